// Helpers shared by the VARIANT, SAFEARRAY and conversion sources (not part of the contract).
#pragma once

#include <string>
#include <string_view>

#include "com/interfaces.h"
#include "com/strings.h"

namespace vlt::values {

using vlt::bstr_view;

// True for the base types a VARIANT may hold by value (records are not supported: the VARIANT
// here has no record-info slot).
inline bool is_value_type(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A whole vt (with ARRAY/BYREF bits) that a VARIANT may legally carry.
inline bool is_valid_vt(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  VARTYPE base = vt & VT_TYPEMASK;
  bool byref = vt & VT_BYREF, array = vt & VT_ARRAY;
  if (base == VT_VARIANT) return byref || array;
  if ((base == VT_EMPTY || base == VT_NULL) && (byref || array)) return false;
  return is_value_type(base);
}

// Size of one element of a SAFEARRAY of type t; 0 when t cannot be an element type.
inline ULONG element_size(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_I8: case VT_UI8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

inline BSTR make_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// ---- numbers in the fixed locale (decimal point '.', thousands ',', sign in front)
using i128 = __int128;

// value = (neg ? -1 : 1) * digits * 10^exp10; digits has no leading zeros ("" is zero).
struct Parsed {
  bool neg = false;
  std::string digits;
  int exp10 = 0;
  bool radix = false;  // written in hex or octal ("&H", "&O"): a bit pattern
};
bool parse_number(std::u16string_view s, Parsed& out);
bool is_space(char16_t c);
std::u16string_view trim(std::u16string_view s);

// Scaled decimals: value = m / 10^scale. Rounding is banker's (half to even) throughout.
bool to_scaled(const Parsed& p, int scale, i128& m);  // false when |m| would pass 10^38
double to_double(const Parsed& p);                     // +-inf when out of range
i128 rescale(i128 m, int from, int to);                // to < from rounds; caller checks range
bool round_real(double d, i128& out);                  // false for NaN or beyond 10^38
i128 pow10i(int n);
std::u16string format_scaled(i128 m, int scale);       // trailing zeros of the fraction dropped
// Plain digits while they fit `precision` significant places ("0.000000000056789" at 15), else
// "1E+20", "1.5E-16". half_up rounds a decimal tie up (as an R4's text does), else to even.
std::u16string format_double(double d, int precision, bool half_up = false);

// DECIMAL <-> scaled (scale 0..28, |m| < 2^96).
bool dec_to_scaled(const DECIMAL& d, i128& m, int& scale);
bool scaled_to_dec(i128 m, int scale, DECIMAL& out);   // reduces scale to fit; false when too big

// ---- dates
bool date_to_parts(DATE d, SYSTEMTIME& st);            // rounded to the second; false out of range
bool parts_to_date(const SYSTEMTIME& st, DATE& out);
std::u16string format_date(DATE d, ULONG flags);       // caller checked the range
bool parse_date(std::u16string_view s, DATE& out);
// 0100-01-01 00:00 is -657434.0 and its last second nearly -657435.0; 10000-01-01 is 2958466.0.
inline constexpr DATE kMinDate = -657435.0;  // exclusive
inline constexpr DATE kMaxDate = 2958466.0;  // exclusive
inline bool in_date_range(DATE d) { return d > kMinDate && d < kMaxDate; }

}  // namespace vlt::values
