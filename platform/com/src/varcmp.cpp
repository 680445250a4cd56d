// VarCmp: numbers by value across their types, text as text, a number below any text, EMPTY as 0
// or "", NULL as unknown. Every LCID uses the one fixed table.
#include <algorithm>
#include <cmath>

#include "com/strings.h"
#include "values.h"

using namespace vlt::values;

namespace {

// A comparable value: text, or a number kept exact (scaled) or as a long double.
struct Key {
  enum { Empty, Text, Number } kind = Empty;
  std::u16string_view text;
  bool real = false;
  i128 m = 0;
  int scale = 0;
  long double d = 0;
};

bool key_of(const VARIANT& v, Key& k) {
  k = Key{};
  switch (v.vt) {
    case VT_EMPTY: return true;
    case VT_BSTR: k.kind = Key::Text; k.text = bstr_view(v.bstrVal); return true;
    case VT_R4: k.kind = Key::Number; k.real = true; k.d = v.fltVal; return true;
    case VT_R8: k.kind = Key::Number; k.real = true; k.d = v.dblVal; return true;
    case VT_DATE: k.kind = Key::Number; k.real = true; k.d = v.date; return true;
    case VT_I1: k.m = v.cVal; break;
    case VT_UI1: k.m = v.bVal; break;
    case VT_I2: k.m = v.iVal; break;
    case VT_UI2: k.m = v.uiVal; break;
    case VT_I4: k.m = v.lVal; break;
    case VT_UI4: k.m = v.ulVal; break;
    case VT_INT: k.m = v.intVal; break;
    case VT_UINT: k.m = v.uintVal; break;
    case VT_I8: k.m = v.llVal; break;
    case VT_UI8: k.m = v.ullVal; break;
    case VT_BOOL: k.m = v.boolVal ? -1 : 0; break;
    case VT_CY: k.m = v.cyVal.int64; k.scale = 4; break;
    case VT_DECIMAL:
      if (!dec_to_scaled(v.decVal, k.m, k.scale)) return false;
      break;
    default:
      return false;
  }
  k.kind = Key::Number;
  return true;
}

template <class T>
HRESULT order(T a, T b) { return a < b ? VARCMP_LT : b < a ? VARCMP_GT : VARCMP_EQ; }

long double as_long_double(const Key& k) {
  if (k.real) return k.d;
  long double v = static_cast<long double>(k.m);
  for (int i = 0; i < k.scale; ++i) v /= 10;
  return v;
}

HRESULT compare_numbers(const Key& a, const Key& b) {
  if (!a.real && !b.real) {
    // Exact at the common scale unless that passes 10^38 (huge DECIMALs with long fractions).
    auto fits = [](i128 m, int up) { return up <= 37 && (m < 0 ? -m : m) < pow10i(38 - up); };
    int s = std::max(a.scale, b.scale);
    if (fits(a.m, s - a.scale) && fits(b.m, s - b.scale))
      return order(rescale(a.m, a.scale, s), rescale(b.m, b.scale, s));
  }
  long double x = as_long_double(a), y = as_long_double(b);
  if (std::isnan(x) || std::isnan(y)) return VARCMP_NULL;
  return order(x, y);
}

}  // namespace

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID, ULONG flags) {
  if (!left || !right) return E_INVALIDARG;
  if (!is_valid_vt(left->vt) || !is_valid_vt(right->vt)) return DISP_E_BADVARTYPE;
  VARIANT l, r;
  VariantInit(&l);
  VariantInit(&r);
  HRESULT hr = VariantCopyInd(&l, left);
  if (SUCCEEDED(hr)) hr = VariantCopyInd(&r, right);
  if (FAILED(hr)) {
    VariantClear(&l);
    return hr;
  }
  Key a, b;
  if (l.vt == VT_NULL || r.vt == VT_NULL) hr = VARCMP_NULL;
  else if (!key_of(l, a) || !key_of(r, b)) hr = DISP_E_TYPEMISMATCH;
  else if (a.kind == Key::Empty && b.kind == Key::Empty) hr = VARCMP_EQ;
  else {
    // EMPTY takes the other side's kind: "" beside text, 0 beside a number.
    if (a.kind == Key::Empty) a.kind = b.kind == Key::Text ? Key::Text : Key::Number;
    if (b.kind == Key::Empty) b.kind = a.kind == Key::Text ? Key::Text : Key::Number;
    if (a.kind == Key::Text && b.kind == Key::Text) {
      int c = (flags & NORM_IGNORECASE) ? vlt::icompare(a.text, b.text) : a.text.compare(b.text);
      hr = c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
    } else if (a.kind == Key::Text) {
      hr = VARCMP_GT;  // a number is less than any text
    } else if (b.kind == Key::Text) {
      hr = VARCMP_LT;
    } else {
      hr = compare_numbers(a, b);
    }
  }
  VariantClear(&l);
  VariantClear(&r);
  return hr;
}
