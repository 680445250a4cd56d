// VariantChangeType with OLE Automation's rules in the one fixed (en-US) locale table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "com/strings.h"
#include "values.h"

using namespace vlt::values;

namespace {

// A source value reduced to one of two number forms: exact scaled decimal, or a double.
struct Num {
  bool real = false;
  i128 m = 0;      // value = m / 10^scale when !real
  int scale = 0;
  double d = 0;    // when real
  int digits = 15; // significant digits the real value carries (7 for a float)
};

bool is_number_type(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_DECIMAL:
    case VT_EMPTY:
      return true;
    default:
      return false;
  }
}

// Numbers, booleans, dates and EMPTY as a Num; false for the rest.
bool number_of(const VARIANT& v, Num& n) {
  n = Num{};
  switch (v.vt) {
    case VT_EMPTY: return true;
    case VT_I1: n.m = v.cVal; return true;
    case VT_UI1: n.m = v.bVal; return true;
    case VT_I2: n.m = v.iVal; return true;
    case VT_UI2: n.m = v.uiVal; return true;
    case VT_I4: n.m = v.lVal; return true;
    case VT_UI4: n.m = v.ulVal; return true;
    case VT_INT: n.m = v.intVal; return true;
    case VT_UINT: n.m = v.uintVal; return true;
    case VT_I8: n.m = v.llVal; return true;
    case VT_UI8: n.m = v.ullVal; return true;
    case VT_BOOL: n.m = v.boolVal; return true;  // by value: True is -1, a stray 1 stays 1
    case VT_CY: n.m = v.cyVal.int64; n.scale = 4; return true;
    case VT_DECIMAL: return dec_to_scaled(v.decVal, n.m, n.scale);
    case VT_R4: n.real = true; n.d = v.fltVal; n.digits = 7; return true;
    case VT_R8: n.real = true; n.d = v.dblVal; return true;
    case VT_DATE: n.real = true; n.d = v.date; return true;
    default: return false;
  }
}

double as_double(const Num& n) {
  if (n.real) return n.d;
  if (n.scale == 0 && n.m >= -(static_cast<i128>(1) << 53) && n.m <= (static_cast<i128>(1) << 53))
    return static_cast<double>(n.m);
  Parsed p;  // exact text, rounded once
  parse_number(format_scaled(n.m, n.scale), p);
  return to_double(p);
}

// Banker's rounding to a whole number; false for NaN or far out of range.
bool as_integer(const Num& n, i128& out) {
  if (n.real) return round_real(n.d, out);
  out = rescale(n.m, n.scale, 0);
  return true;
}

bool is_zero(const Num& n) { return n.real ? n.d == 0 : n.m == 0; }

template <class T>
HRESULT integer_result(const Num& n, T& out) {
  i128 v;
  if (!as_integer(n, v)) return DISP_E_OVERFLOW;
  if (v < static_cast<i128>(std::numeric_limits<T>::min()) || v > static_cast<i128>(std::numeric_limits<T>::max()))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(v);
  return S_OK;
}

// Text of a number or date in the fixed locale; false when v is no such value. Booleans are words
// only when the flags ask for them, else their number ("-1", "0").
bool text_of(const VARIANT& v, USHORT flags, std::u16string& out) {
  switch (v.vt) {
    case VT_EMPTY: out.clear(); return true;
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) out = v.boolVal ? u"True" : u"False";
      else out = format_scaled(v.boolVal, 0);
      return true;
    case VT_R4: out = format_double(v.fltVal, 7, true); return true;
    case VT_R8: out = format_double(v.dblVal, 15); return true;
    case VT_DATE:
      if (!in_date_range(v.date)) return false;
      out = format_date(v.date, (flags & VARIANT_USE_NLS) ? LOCALE_USE_NLS : 0);
      return true;
    default: {
      Num n;
      if (!number_of(v, n)) return false;
      out = format_scaled(n.m, n.scale);
      return true;
    }
  }
}

// The words compare without regard to case; their literal forms "#TRUE#" and "#FALSE#" only as
// they are written.
bool parse_bool_text(std::u16string_view s, VARIANT_BOOL& out) {
  std::u16string_view t = trim(s);
  if (vlt::iequals(t, u"true") || t == u"#TRUE#") { out = VARIANT_TRUE; return true; }
  if (vlt::iequals(t, u"false") || t == u"#FALSE#") { out = VARIANT_FALSE; return true; }
  Parsed p;
  if (!parse_number(t, p)) return false;
  out = p.digits.empty() ? VARIANT_FALSE : VARIANT_TRUE;
  return true;
}

HRESULT number_to(const Num& n, VARTYPE vt, VARIANT& out) {
  switch (vt) {
    case VT_I1: return integer_result(n, out.cVal);
    case VT_UI1: return integer_result(n, out.bVal);
    case VT_I2: return integer_result(n, out.iVal);
    case VT_UI2: return integer_result(n, out.uiVal);
    case VT_I4: return integer_result(n, out.lVal);
    case VT_UI4: return integer_result(n, out.ulVal);
    case VT_INT: return integer_result(n, out.intVal);
    case VT_UINT: return integer_result(n, out.uintVal);
    case VT_I8: return integer_result(n, out.llVal);
    case VT_UI8: return integer_result(n, out.ullVal);
    case VT_BOOL: out.boolVal = is_zero(n) ? VARIANT_FALSE : VARIANT_TRUE; return S_OK;
    case VT_R8: out.dblVal = as_double(n); return S_OK;
    case VT_R4: {
      double d = as_double(n);
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_DATE: {
      double d = as_double(n);
      if (!in_date_range(d)) return DISP_E_OVERFLOW;
      out.date = d;
      return S_OK;
    }
    case VT_CY: {
      i128 m;
      if (n.real) {
        if (!round_real(n.d * 10000.0, m)) return DISP_E_OVERFLOW;
      } else {
        m = rescale(n.m, n.scale, 4);
      }
      if (m < std::numeric_limits<LONGLONG>::min() || m > std::numeric_limits<LONGLONG>::max()) return DISP_E_OVERFLOW;
      out.cyVal.int64 = static_cast<LONGLONG>(m);
      return S_OK;
    }
    case VT_DECIMAL: {
      if (n.real) {
        if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
        Parsed p;  // the significant digits the source type carries, as OLE takes them
        parse_number(format_double(n.d, n.digits), p);
        int scale = p.exp10 < 0 ? std::min(-p.exp10, 28) : 0;
        i128 m;
        if (!to_scaled(p, scale, m) || !scaled_to_dec(m, scale, out.decVal)) return DISP_E_OVERFLOW;
        return S_OK;
      }
      return scaled_to_dec(n.m, n.scale, out.decVal) ? S_OK : DISP_E_OVERFLOW;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Text to a number target; the result lands in out (already typed).
HRESULT from_text(std::u16string_view s, VARTYPE vt, VARIANT& out) {
  if (vt == VT_BOOL) {
    VARIANT_BOOL b;
    if (!parse_bool_text(s, b)) return DISP_E_TYPEMISMATCH;
    out.boolVal = b;
    return S_OK;
  }
  if (vt == VT_DATE) {
    DATE d;
    if (!parse_date(s, d)) return DISP_E_TYPEMISMATCH;
    out.date = d;
    return S_OK;
  }
  Parsed p;
  if (!parse_number(s, p)) return DISP_E_TYPEMISMATCH;
  Num n;
  switch (vt) {
    case VT_R4: case VT_R8: {
      n.real = true;
      n.d = to_double(p);
      if (std::isinf(n.d)) return DISP_E_OVERFLOW;
      break;
    }
    case VT_CY:
      n.scale = 4;
      if (!to_scaled(p, 4, n.m)) return DISP_E_OVERFLOW;
      break;
    case VT_DECIMAL: {
      // As many fraction digits as DECIMAL keeps, fewer when the whole part is long.
      int whole = static_cast<int>(p.digits.size()) + p.exp10;
      int scale = p.exp10 < 0 ? std::min({-p.exp10, 28, std::max(0, 38 - whole)}) : 0;
      if (!to_scaled(p, scale, n.m)) return DISP_E_OVERFLOW;
      n.scale = scale;
      break;
    }
    default: {
      if (!to_scaled(p, 0, n.m)) return DISP_E_OVERFLOW;
      // Hex and octal are bit patterns: "&HFFFF" is -1 as a 16-bit integer.
      int bits = vt == VT_I1 ? 8 : vt == VT_I2 ? 16 : vt == VT_I4 || vt == VT_INT ? 32 : vt == VT_I8 ? 64 : 0;
      if (p.radix && !p.neg && bits) {
        i128 top = static_cast<i128>(1) << bits;
        if (n.m >= top / 2 && n.m < top) n.m -= top;
      }
      break;
    }
  }
  return number_to(n, vt, out);
}

bool is_target_type(VARTYPE t) { return is_value_type(t); }

// Reads an object's default member (DISPID_VALUE, property get).
HRESULT default_value(IDispatch* d, LCID lcid, VARIANT& out) {
  if (!d) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(&out);
  HRESULT hr = d->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(&out);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Bits of the integer types; 0 for the rest.
int integer_width(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: return 8;
    case VT_I2: case VT_UI2: return 16;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 32;
    case VT_I8: case VT_UI8: return 64;
    default: return 0;
  }
}
bool is_unsigned(VARTYPE t) { return t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UINT || t == VT_UI8; }

// Converts a by-value source into out (raw storage); no object default values here.
HRESULT coerce(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT& out) {
  VariantInit(&out);
  VARTYPE from = src.vt;
  if (from == vt) return VariantCopy(&out, &src);
  if (from == VT_NULL) return DISP_E_TYPEMISMATCH;
  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  // An error code is no number and no value: it only stays itself.
  if (from == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_EMPTY) return S_OK;
  // EMPTY, a number or a boolean becomes NULL; text and objects do not.
  if (vt == VT_NULL) return is_number_type(from) ? (out.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;

  // A sign change at the same width keeps the bits: UI4 0xFFFFFFFF is I4 -1.
  if (int w = integer_width(from); w && w == integer_width(vt) && is_unsigned(from) != is_unsigned(vt)) {
    out.ullVal = 0;
    std::memcpy(&out.ullVal, &src.ullVal, static_cast<size_t>(w / 8));
    out.vt = vt;
    return S_OK;
  }

  switch (vt) {
    case VT_BSTR: {
      std::u16string text;
      if (!text_of(src, flags, text)) return DISP_E_TYPEMISMATCH;
      out.bstrVal = make_bstr(text);
      if (!out.bstrVal) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      return S_OK;
    }
    case VT_DISPATCH:
      if (from != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      if (src.punkVal) {
        HRESULT hr = src.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out.pdispVal));
        if (FAILED(hr)) return hr;
      }
      out.vt = VT_DISPATCH;
      return S_OK;
    case VT_UNKNOWN:
      if (from != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      if (src.pdispVal) {
        HRESULT hr = src.pdispVal->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&out.punkVal));
        if (FAILED(hr)) return hr;
      }
      out.vt = VT_UNKNOWN;
      return S_OK;
    default:
      break;
  }

  HRESULT hr;
  if (from == VT_BSTR) {
    hr = from_text(bstr_view(src.bstrVal), vt, out);
  } else if (from == VT_BOOL && vt == VT_DECIMAL) {
    // OLE makes a DECIMAL of any true value -1 (the other number types take it by its value).
    Num n;
    n.m = src.boolVal ? -1 : 0;
    hr = number_to(n, vt, out);
  } else if (from == VT_BOOL && integer_width(vt)) {
    // A boolean reaches the integer types as its raw short cut to their width, never an
    // overflow: True is 0xFF in a UI1, a stray 128 is -128 in an I1 and 256 is 0 in a UI1.
    int w = integer_width(vt);
    out.ullVal = static_cast<ULONGLONG>(static_cast<LONGLONG>(src.boolVal));
    if (w < 64) out.ullVal &= (1ull << w) - 1;
    hr = S_OK;
  } else {
    Num n;
    if (!is_number_type(from) || !number_of(src, n)) return DISP_E_TYPEMISMATCH;
    hr = number_to(n, vt, out);
  }
  if (SUCCEEDED(hr)) out.vt = vt;
  else VariantInit(&out);
  return hr;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  if (!is_valid_vt(src->vt)) return DISP_E_BADVARTYPE;
  VARTYPE base = vt & ~VT_ARRAY;
  if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) return DISP_E_BADVARTYPE;
  if (vt == VT_VARIANT || vt == VT_RECORD) return DISP_E_TYPEMISMATCH;  // no value is of these types alone
  if (!(is_target_type(base) || ((vt & VT_ARRAY) && base == VT_VARIANT))) return DISP_E_BADVARTYPE;

  VARIANT val;  // the source, dereferenced and reduced to a plain value
  VariantInit(&val);
  HRESULT hr = VariantCopyInd(&val, src);
  if (FAILED(hr)) return hr;
  for (int depth = 0; val.vt == VT_DISPATCH && vt != VT_DISPATCH && vt != VT_UNKNOWN; ++depth) {
    if ((flags & VARIANT_NOVALUEPROP) || depth == 4) {
      VariantClear(&val);
      return DISP_E_TYPEMISMATCH;
    }
    VARIANT got;
    hr = default_value(val.pdispVal, lcid, got);
    VariantClear(&val);
    if (FAILED(hr)) return hr;
    hr = VariantCopyInd(&val, &got);
    VariantClear(&got);
    if (FAILED(hr)) return hr;
  }

  VARIANT out;
  hr = coerce(val, vt, flags, out);
  VariantClear(&val);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;  // dst keeps its value
  }
  hr = VariantClear(dst);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *dst = out;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}

namespace {
// Text to one typed value through the conversion rules.
template <class T>
HRESULT from_str(const OLECHAR* s, VARTYPE vt, T VARIANT::*field, T* out) {
  if (!out) return E_INVALIDARG;
  if (!s) return DISP_E_TYPEMISMATCH;  // a null BSTR is no number
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = from_text(s, vt, v);
  if (SUCCEEDED(hr)) *out = v.*field;
  return hr;
}

HRESULT to_str(const VARIANT& v, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::u16string text;
  if (!text_of(v, 0, text)) return DISP_E_TYPEMISMATCH;
  *out = make_bstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT VarR8FromStr(const OLECHAR* s, LCID, ULONG, double* out) { return from_str(s, VT_R8, &VARIANT::dblVal, out); }
HRESULT VarI4FromStr(const OLECHAR* s, LCID, ULONG, LONG* out) { return from_str(s, VT_I4, &VARIANT::lVal, out); }
HRESULT VarBoolFromStr(const OLECHAR* s, LCID, ULONG, VARIANT_BOOL* out) {
  return from_str(s, VT_BOOL, &VARIANT::boolVal, out);
}
HRESULT VarDecFromStr(const OLECHAR* s, LCID, ULONG, DECIMAL* out) { return from_str(s, VT_DECIMAL, &VARIANT::decVal, out); }

HRESULT VarBstrFromR8(double d, LCID, ULONG, BSTR* out) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return to_str(v, out);
}

HRESULT VarBstrFromDec(const DECIMAL* d, LCID, ULONG, BSTR* out) {
  if (!d) return E_INVALIDARG;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DECIMAL;
  v.decVal = *d;
  HRESULT hr = to_str(v, out);
  return hr == DISP_E_TYPEMISMATCH ? E_INVALIDARG : hr;  // a malformed DECIMAL
}

HRESULT VarBstrFromCy(CY c, LCID, ULONG, BSTR* out) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_CY;
  v.cyVal = c;
  return to_str(v, out);
}
