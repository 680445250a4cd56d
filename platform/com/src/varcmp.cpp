// VarCmp: numbers by value across their types, text in the locale's order (VarBstrCmp), a number
// below any text, EMPTY as 0 or "", NULL as unknown. Every LCID uses the one fixed (en-US) table.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "com/strings.h"
#include "values.h"

using namespace vlt::values;

namespace {

// ---- text in the en-US order: letters by their base letter, then accents, then case (lower
// before upper); symbols before digits before letters. Each unit is one collation element, so
// the whole length counts, except one NUL at the end of either text ("a" equals "a\0").
char16_t base_letter(char16_t c) {
  // Latin-1 letters with accents, folded: U+00E0 to U+00FF.
  static const char kLatin1[] = "aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y";
  if (c >= 0xE0 && c <= 0xFF && c != 0xF7 && kLatin1[c - 0xE0]) return static_cast<char16_t>(kLatin1[c - 0xE0]);
  return c;
}

bool is_letter(char16_t c) {
  if (c < 0x100) return (c >= u'a' && c <= u'z') || (c >= 0xDF && c != 0xF7);
  return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFF40);
}

struct Weights {
  unsigned primary;
  char16_t accent;
  bool upper;
};

Weights weights_of(char16_t c) {
  char16_t f = vlt::fold_case(c);
  Weights w{0, 0, f != c};
  if (f >= u'0' && f <= u'9') {
    w.primary = 0x20000u | f;
  } else if (is_letter(f)) {
    char16_t b = base_letter(f);
    w.primary = 0x30000u | b;
    w.accent = b == f ? 0 : f;
  } else {
    w.primary = 0x10000u | f;
  }
  return w;
}

int compare_text(std::u16string_view a, std::u16string_view b, ULONG flags) {
  size_t n = std::min(a.size(), b.size());
  int accent = 0, kase = 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    Weights x = weights_of(a[i]), y = weights_of(b[i]);
    if (x.primary != y.primary) return x.primary < y.primary ? -1 : 1;
    if (!accent && x.accent != y.accent) accent = x.accent < y.accent ? -1 : 1;
    if (!kase && x.upper != y.upper) kase = x.upper ? 1 : -1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (accent) return accent;
  return (flags & NORM_IGNORECASE) ? 0 : kase;
}

// A comparable value: text, or a number kept exact (scaled) or as a long double.
struct Key {
  enum { Empty, Text, Number } kind = Empty;
  std::u16string_view text;
  bool real = false;
  bool single = false;  // an R4: a real beside it compares at R4 precision
  i128 m = 0;
  int scale = 0;
  long double d = 0;
};

bool key_of(const VARIANT& v, Key& k) {
  k = Key{};
  switch (v.vt) {
    case VT_EMPTY: return true;
    case VT_BSTR: k.kind = Key::Text; k.text = bstr_view(v.bstrVal); return true;
    case VT_R4: k.kind = Key::Number; k.real = true; k.d = v.fltVal; k.single = true; return true;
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

// A finite double, or a scaled decimal, as its exact decimal digits.
Parsed exact_of(const Key& k) {
  Parsed p;
  if (k.real) {
    char buf[800];  // every double's exact expansion fits
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(k.d), std::chars_format::scientific, 767);
    std::u16string t(buf, r.ptr);
    parse_number(t, p);
  } else {
    parse_number(format_scaled(k.m, k.scale), p);
  }
  return p;
}

// Orders two decimals given as digits and exponents.
HRESULT order_exact(const Parsed& x, const Parsed& y) {
  bool xz = x.digits.empty(), yz = y.digits.empty();
  int xs = xz ? 0 : x.neg ? -1 : 1, ys = yz ? 0 : y.neg ? -1 : 1;
  if (xs != ys) return xs < ys ? VARCMP_LT : VARCMP_GT;
  if (xs == 0) return VARCMP_EQ;
  long long xm = static_cast<long long>(x.digits.size()) + x.exp10, ym = static_cast<long long>(y.digits.size()) + y.exp10;
  int mag = xm != ym ? (xm < ym ? -1 : 1) : x.digits.compare(y.digits) < 0 ? -1 : x.digits.compare(y.digits) > 0 ? 1 : 0;
  if (xs < 0) mag = -mag;
  return mag < 0 ? VARCMP_LT : mag > 0 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT compare_numbers(const Key& a, const Key& b) {
  if (!a.real && !b.real) {
    // Exact at the common scale unless that passes 10^38 (huge DECIMALs with long fractions).
    auto fits = [](i128 m, int up) { return up <= 37 && (m < 0 ? -m : m) < pow10i(38 - up); };
    int s = std::max(a.scale, b.scale);
    if (fits(a.m, s - a.scale) && fits(b.m, s - b.scale))
      return order(rescale(a.m, a.scale, s), rescale(b.m, b.scale, s));
    return order_exact(exact_of(a), exact_of(b));
  }
  long double x = as_long_double(a), y = as_long_double(b);
  if (std::isnan(x) || std::isnan(y)) return VARCMP_NULL;
  if (a.real && b.real) return order(x, y);
  // A double against an exact value: by their exact values, not through a rounded one.
  if (std::isinf(x) || std::isinf(y) || std::fabs(x - y) > std::fabs(x + y) * 1e-12L) return order(x, y);
  return order_exact(exact_of(a), exact_of(b));
}

}  // namespace

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) {
  // One NUL ending a longer text does not count; a text of only a NUL is not empty.
  auto text = [](BSTR s) {
    std::u16string_view v = bstr_view(s);
    if (v.size() > 1 && v.back() == u'\0') v.remove_suffix(1);
    return v;
  };
  int c = compare_text(text(left), text(right), flags);
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags) {
  if (!left || !right) return E_INVALIDARG;
  // VT_RESERVED marks a value for its holder only: it compares as its base type.
  VARIANT lv = *left, rv = *right;
  lv.vt &= ~VT_RESERVED;
  rv.vt &= ~VT_RESERVED;
  if (!is_valid_vt(lv.vt) || !is_valid_vt(rv.vt)) return DISP_E_BADVARTYPE;
  VARIANT l, r;
  VariantInit(&l);
  VariantInit(&r);
  HRESULT hr = VariantCopyInd(&l, &lv);
  if (SUCCEEDED(hr)) hr = VariantCopyInd(&r, &rv);
  if (FAILED(hr)) {
    VariantClear(&l);
    return hr;
  }
  Key a, b;
  if (l.vt == VT_NULL || r.vt == VT_NULL) hr = VARCMP_NULL;
  else if (l.vt == VT_ERROR && r.vt == VT_ERROR) hr = order(l.scode, r.scode);
  else if (!key_of(l, a) || !key_of(r, b)) hr = DISP_E_TYPEMISMATCH;
  else if (a.kind == Key::Empty && b.kind == Key::Empty) hr = VARCMP_EQ;
  else {
    // EMPTY takes the other side's kind: "" beside text, 0 beside a number.
    if (a.kind == Key::Empty) a.kind = b.kind == Key::Text ? Key::Text : Key::Number;
    if (b.kind == Key::Empty) b.kind = a.kind == Key::Text ? Key::Text : Key::Number;
    if (a.kind == Key::Text && b.kind == Key::Text) {
      hr = VarBstrCmp(l.vt == VT_BSTR ? l.bstrVal : nullptr, r.vt == VT_BSTR ? r.bstrVal : nullptr, lcid, flags);
    } else if (a.kind == Key::Text) {
      hr = VARCMP_GT;  // a number is less than any text
    } else if (b.kind == Key::Text) {
      hr = VARCMP_LT;
    } else {
      if (a.real && b.real && a.single != b.single) {  // R4 against R8 or DATE: at R4 precision
        a.d = static_cast<float>(a.d);
        b.d = static_cast<float>(b.d);
      }
      hr = compare_numbers(a, b);
    }
  }
  VariantClear(&l);
  VariantClear(&r);
  return hr;
}
