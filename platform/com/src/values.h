// Helpers shared by the VARIANT, SAFEARRAY and conversion sources (not part of the contract).
#pragma once

#include <string>
#include <string_view>

#include "com/interfaces.h"

namespace vlt::values {

// True for the base types a VARIANT may hold by value.
inline bool is_value_type(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
    case VT_RECORD:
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
  if (base == VT_RECORD && array) return false;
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

inline std::u16string_view bstr_view(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }
inline BSTR make_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

}  // namespace vlt::values
