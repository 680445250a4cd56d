// VARIANT <-> script value conversions, OLE dates, and the boxes that carry VT_I8 and SAFEARRAY
// values through script unchanged.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core.h"

namespace vlt::jscript {

// Duktape keeps text as CESU-8: each UTF-16 unit, a lone surrogate too, is a sequence of its own,
// so script sees the code units native code has (a character beyond the BMP is two units).
std::string to_duk_text(std::u16string_view s) {
  std::string out;
  out.resize(s.size() * 3);
  char* p = out.data();
  for (char16_t c : s) {
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

// The reverse; a four-byte sequence (a code point the engine made whole) becomes its surrogate
// pair, and a byte that starts no sequence becomes U+FFFD.
std::u16string from_duk_text(std::string_view s) {
  std::u16string out;
  out.resize(s.size());
  char16_t* p = out.data();
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  auto cont = [&](size_t k) { return i + k < n && (b[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      *p++ = c;
      ++i;
    } else if ((c & 0xE0) == 0xC0 && cont(1)) {
      *p++ = static_cast<char16_t>(((c & 0x1F) << 6) | (b[i + 1] & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      *p++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F));
      i += 3;
    } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      char32_t cp = ((c & 0x07) << 18) | ((b[i + 1] & 0x3F) << 12) | ((b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        *p++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *p++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        *p++ = 0xFFFD;
      }
      i += 4;
    } else {
      *p++ = 0xFFFD;
      ++i;
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

// As from_duk_text, into a BSTR; most texts (a page's markup) are ASCII and go straight in.
BSTR duk_text_bstr(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (s.size() > 0x3FFFFFFF) return nullptr;
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
    if (b) std::copy(s.begin(), s.end(), b);
    return b;
  }
  std::u16string w = from_duk_text(s);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string to_u16(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  // A string (a property key) is read in place; other values (symbols among them, which the C
  // API calls strings) need the protected coercion.
  const char* s = duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx) ? duk_get_lstring(ctx, idx, &n)
                                                                       : duk_safe_to_lstring(ctx, idx, &n);
  return from_duk_text(std::string_view(s, n));
}

void push_u16(duk_context* ctx, std::u16string_view s) {
  std::string u = to_duk_text(s);
  duk_push_lstring(ctx, u.data(), u.size());
}

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr double kOleEpochDays = 25569.0;  // 1970-01-01 as an OLE date

// Seconds east of UTC of the local zone at the UTC instant t (seconds).
long zone_offset(double t) {
  std::time_t tt = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

// OLE dates are local time: days since 1899-12-30; before it the fraction counts forward from the
// (negative) day.
double ole_from_ms(double utc_ms) {
  if (!std::isfinite(utc_ms)) return NAN;
  double local = utc_ms + zone_offset(utc_ms / 1000.0) * 1000.0;
  double days = std::floor(local / kMsPerDay);
  double frac = (local - days * kMsPerDay) / kMsPerDay;
  double d = days + kOleEpochDays;
  return d >= 0 ? d + frac : d - frac;
}

double ms_from_ole(double ole) {
  if (!std::isfinite(ole)) return NAN;
  double day = std::trunc(ole);
  double frac = std::fabs(ole - day);
  double local = (day - kOleEpochDays) * kMsPerDay + std::round(frac * kMsPerDay);
  // The zone offset of the local time: try the offset at the guess, then at its correction.
  double off1 = zone_offset(local / 1000.0) * 1000.0;
  double utc = local - off1;
  double off2 = zone_offset(utc / 1000.0) * 1000.0;
  if (off2 != off1) utc = local - off2;
  return utc;
}

namespace {

void push_date(Core& c, double ole) {
  duk_context* ctx = c.ctx;
  duk_get_global_string(ctx, "Date");
  duk_push_number(ctx, ms_from_ole(ole));
  duk_new(ctx, 1);
}

void push_i8(Core& c, LONGLONG v, bool isUnsigned, ULONGLONG uv) {
  duk_context* ctx = c.ctx;
  const double limit = 9007199254740992.0;  // 2^53: beyond it a number is not exact
  if (!isUnsigned && static_cast<double>(v) > -limit && static_cast<double>(v) < limit) {
    duk_push_number(ctx, static_cast<double>(v));
    return;
  }
  if (isUnsigned && static_cast<double>(uv) < limit) {
    duk_push_number(ctx, static_cast<double>(uv));
    return;
  }
  char text[32];
  if (isUnsigned) std::snprintf(text, sizeof text, "%" PRIu64, static_cast<std::uint64_t>(uv));
  else std::snprintf(text, sizeof text, "%" PRId64, static_cast<std::int64_t>(v));
  duk_push_object(ctx);
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("i8proto"));
  duk_set_prototype(ctx, -3);
  duk_pop(ctx);
  duk_push_string(ctx, text);
  duk_put_prop_string(ctx, -2, isUnsigned ? VLT_HIDDEN("u8") : VLT_HIDDEN("i8"));
}

duk_ret_t i8_value_of(duk_context* ctx) {
  duk_push_this(ctx);
  if (duk_get_prop_literal(ctx, -1, VLT_HIDDEN("i8"))) {
    duk_push_number(ctx, static_cast<double>(std::strtoll(duk_get_string(ctx, -1), nullptr, 10)));
    return 1;
  }
  duk_pop(ctx);
  if (duk_get_prop_literal(ctx, -1, VLT_HIDDEN("u8"))) {
    duk_push_number(ctx, static_cast<double>(std::strtoull(duk_get_string(ctx, -1), nullptr, 10)));
    return 1;
  }
  return DUK_RET_TYPE_ERROR;
}

duk_ret_t i8_to_string(duk_context* ctx) {
  duk_push_this(ctx);
  if (duk_get_prop_literal(ctx, -1, VLT_HIDDEN("i8"))) return 1;
  duk_pop(ctx);
  if (duk_get_prop_literal(ctx, -1, VLT_HIDDEN("u8"))) return 1;
  return DUK_RET_TYPE_ERROR;
}

// ---- VBArray: a SAFEARRAY held for script (`new VBArray(a).toArray()`, lbound, ubound, getItem).
struct ArrayHolder {
  SAFEARRAY* sa = nullptr;
};

ArrayHolder* array_of(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  if (!duk_get_prop_literal(ctx, idx, VLT_HIDDEN("sa"))) {
    duk_pop(ctx);
    return nullptr;
  }
  auto* h = static_cast<ArrayHolder*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return h;
}


duk_ret_t array_finalize(duk_context* ctx) {
  if (ArrayHolder* h = array_of(ctx, 0)) {
    if (h->sa) SafeArrayDestroy(h->sa);
    delete h;
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, VLT_HIDDEN("sa"));
  }
  return 0;
}

void push_array(Core& c, SAFEARRAY* copy) {
  duk_context* ctx = c.ctx;
  auto* h = new ArrayHolder{copy};
  duk_push_object(ctx);
  duk_push_pointer(ctx, h);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("sa"));
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("vbproto"));
  duk_set_prototype(ctx, -3);
  duk_pop(ctx);
  duk_push_c_function(ctx, array_finalize, 1);
  duk_set_finalizer(ctx, -2);
}

ArrayHolder& this_array(duk_context* ctx) {
  duk_push_this(ctx);
  ArrayHolder* h = array_of(ctx, -1);
  duk_pop(ctx);
  if (!h || !h->sa) (void)duk_type_error(ctx, "VBArray expected");
  return *h;
}

LONG dim_arg(duk_context* ctx, SAFEARRAY* sa, duk_idx_t idx) {
  LONG d = duk_is_undefined(ctx, idx) ? 1 : duk_to_int32(ctx, idx);
  if (d < 1 || d > static_cast<LONG>(SafeArrayGetDim(sa))) (void)duk_range_error(ctx, "Subscript out of range");
  return d;
}

void push_element(Core& c, SAFEARRAY* sa, const LONG* indices) {
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(sa, &vt);
  CComVariant v;
  HRESULT hr;
  if (vt == VT_VARIANT) {
    hr = SafeArrayGetElement(sa, indices, &v);
  } else {
    v.vt = vt;
    hr = SafeArrayGetElement(sa, indices, &v.llVal);
    if (FAILED(hr)) v.vt = VT_EMPTY;
  }
  if (FAILED(hr)) throw_hresult(c.ctx, hr, nullptr, u"VBArray");
  push_variant(c, v);
}

duk_ret_t vb_to_array(duk_context* ctx) {
  Core& c = core_of(ctx);
  SAFEARRAY* sa = this_array(ctx).sa;
  UINT dims = SafeArrayGetDim(sa);
  std::vector<LONG> lo(dims), hi(dims), at(dims);
  for (UINT d = 0; d < dims; ++d) {
    SafeArrayGetLBound(sa, d + 1, &lo[d]);
    SafeArrayGetUBound(sa, d + 1, &hi[d]);
    if (hi[d] < lo[d]) {
      duk_push_array(ctx);
      return 1;
    }
    at[d] = lo[d];
  }
  duk_push_array(ctx);
  duk_uarridx_t n = 0;
  // The first dimension varies fastest, as the values lie in memory.
  for (;;) {
    push_element(c, sa, at.data());
    duk_put_prop_index(ctx, -2, n++);
    UINT d = 0;
    while (d < dims && ++at[d] > hi[d]) {
      at[d] = lo[d];
      ++d;
    }
    if (d == dims) break;
  }
  return 1;
}

duk_ret_t vb_lbound(duk_context* ctx) {
  SAFEARRAY* sa = this_array(ctx).sa;
  LONG v = 0;
  SafeArrayGetLBound(sa, dim_arg(ctx, sa, 0), &v);
  duk_push_int(ctx, v);
  return 1;
}

duk_ret_t vb_ubound(duk_context* ctx) {
  SAFEARRAY* sa = this_array(ctx).sa;
  LONG v = 0;
  SafeArrayGetUBound(sa, dim_arg(ctx, sa, 0), &v);
  duk_push_int(ctx, v);
  return 1;
}

duk_ret_t vb_dimensions(duk_context* ctx) {
  duk_push_int(ctx, static_cast<int>(SafeArrayGetDim(this_array(ctx).sa)));
  return 1;
}

duk_ret_t vb_get_item(duk_context* ctx) {
  Core& c = core_of(ctx);
  SAFEARRAY* sa = this_array(ctx).sa;
  UINT dims = SafeArrayGetDim(sa);
  if (static_cast<UINT>(duk_get_top(ctx)) != dims) (void)duk_range_error(ctx, "Subscript out of range");
  std::vector<LONG> at(dims);
  for (UINT d = 0; d < dims; ++d) {
    at[d] = duk_to_int32(ctx, static_cast<duk_idx_t>(d));
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, d + 1, &lo);
    SafeArrayGetUBound(sa, d + 1, &hi);
    if (at[d] < lo || at[d] > hi) (void)duk_range_error(ctx, "Subscript out of range");
  }
  push_element(c, sa, at.data());
  return 1;
}

// new VBArray(safeArray): the same array value.
duk_ret_t vb_construct(duk_context* ctx) {
  if (!array_of(ctx, 0)) return duk_type_error(ctx, "VBArray expected");
  duk_dup(ctx, 0);
  return 1;
}

// Date.prototype.getVarDate: the date as a value native code reads as VT_DATE.
duk_ret_t get_var_date(duk_context* ctx) {
  duk_push_this(ctx);
  duk_get_global_string(ctx, "Date");
  if (!duk_instanceof(ctx, -2, -1)) return duk_type_error(ctx, "Date expected");
  duk_pop(ctx);
  duk_get_global_string(ctx, "Date");
  duk_get_prop_string(ctx, -2, "getTime");
  duk_dup(ctx, -3);
  duk_call_method(ctx, 0);
  duk_new(ctx, 1);
  return 1;
}

bool is_date(Core& c, duk_idx_t idx) {
  duk_context* ctx = c.ctx;
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("Date"));
  bool r = duk_instanceof(ctx, idx, -1);
  duk_pop_2(ctx);
  return r;
}

double date_ms(Core& c, duk_idx_t idx) {
  duk_context* ctx = c.ctx;
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("getTime"));
  duk_dup(ctx, idx < 0 ? idx - 2 : idx);
  duk_call_method(ctx, 0);
  double ms = duk_get_number(ctx, -1);
  duk_pop_2(ctx);
  return ms;
}

}  // namespace

void install_values(Core& c) {
  duk_context* ctx = c.ctx;
  duk_push_global_stash(ctx);
  duk_get_global_string(ctx, "Date");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "getTime");
  duk_put_prop_literal(ctx, -4, VLT_HIDDEN("getTime"));
  duk_push_c_function(ctx, get_var_date, 0);
  duk_put_prop_string(ctx, -2, "getVarDate");
  duk_pop(ctx);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("Date"));

  duk_push_object(ctx);
  duk_push_c_function(ctx, i8_value_of, 0);
  duk_put_prop_string(ctx, -2, "valueOf");
  duk_push_c_function(ctx, i8_to_string, 0);
  duk_put_prop_string(ctx, -2, "toString");
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("i8proto"));

  duk_push_c_function(ctx, vb_construct, 1);
  duk_push_object(ctx);
  const duk_function_list_entry vb[] = {{"toArray", vb_to_array, 0},       {"lbound", vb_lbound, 1},
                                        {"ubound", vb_ubound, 1},          {"dimensions", vb_dimensions, 0},
                                        {"getItem", vb_get_item, DUK_VARARGS}, {nullptr, nullptr, 0}};
  duk_put_function_list(ctx, -1, vb);
  duk_dup(ctx, -1);
  duk_put_prop_literal(ctx, -4, VLT_HIDDEN("vbproto"));
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_global_string(ctx, "VBArray");
  duk_pop(ctx);
}

void push_variant(Core& c, const VARIANT& in) {
  duk_context* ctx = c.ctx;
  const VARIANT* v = &in;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (!v->pvarVal) (void)duk_type_error(ctx, "null VARIANT reference");
    v = v->pvarVal;
  }
  VARTYPE vt = v->vt;
  if (vt & VT_ARRAY) {
    SAFEARRAY* sa = (vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (!sa) {
      duk_push_null(ctx);
      return;
    }
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(sa, &copy);
    if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"array");
    push_array(c, copy);
    return;
  }
  if (vt & VT_BYREF) {
    if (!v->byref) (void)duk_type_error(ctx, "null reference");
    CComVariant deref;
    HRESULT hr = VariantCopyInd(&deref, v);
    if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"reference");
    push_variant(c, deref);
    return;
  }
  switch (vt) {
    case VT_EMPTY: duk_push_undefined(ctx); return;
    case VT_NULL: duk_push_null(ctx); return;
    case VT_I1: duk_push_int(ctx, v->cVal); return;
    case VT_I2: duk_push_int(ctx, v->iVal); return;
    case VT_I4: duk_push_int(ctx, v->lVal); return;
    case VT_INT: duk_push_int(ctx, v->intVal); return;
    case VT_UI1: duk_push_uint(ctx, v->bVal); return;
    case VT_UI2: duk_push_uint(ctx, v->uiVal); return;
    case VT_UI4: duk_push_uint(ctx, v->ulVal); return;
    case VT_UINT: duk_push_uint(ctx, v->uintVal); return;
    case VT_I8: push_i8(c, v->llVal, false, 0); return;
    case VT_UI8: push_i8(c, 0, true, v->ullVal); return;
    case VT_R4: duk_push_number(ctx, v->fltVal); return;
    case VT_R8: duk_push_number(ctx, v->dblVal); return;
    case VT_CY: duk_push_number(ctx, static_cast<double>(v->cyVal.int64) / 10000.0); return;
    case VT_BOOL: duk_push_boolean(ctx, v->boolVal != VARIANT_FALSE); return;
    case VT_DATE: push_date(c, v->date); return;
    case VT_BSTR: push_u16(ctx, std::u16string_view(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal))); return;
    case VT_ERROR:
      if (v->scode == DISP_E_PARAMNOTFOUND) duk_push_undefined(ctx);
      else duk_push_int(ctx, v->scode);
      return;
    case VT_DISPATCH:
      if (!v->pdispVal) duk_push_null(ctx);
      else if (!push_script(c, v->pdispVal)) push_native(c, v->pdispVal);
      return;
    case VT_UNKNOWN:
      if (!v->punkVal) duk_push_null(ctx);
      else if (!push_script(c, v->punkVal)) push_native_unknown(c, v->punkVal);
      return;
    case VT_DECIMAL: {
      CComVariant r;
      HRESULT hr = VariantChangeType(&r, v, 0, VT_R8);
      if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"decimal");
      duk_push_number(ctx, r.dblVal);
      return;
    }
    default:
      (void)duk_type_error(ctx, "unsupported value type %d", static_cast<int>(vt));
  }
}

void to_variant(Core& c, duk_idx_t idx, VARIANT* out) {
  duk_context* ctx = c.ctx;
  idx = duk_require_normalize_index(ctx, idx);
  VariantInit(out);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: return;
    case DUK_TYPE_NULL: out->vt = VT_NULL; return;
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case DUK_TYPE_NUMBER: {
      number_variant(duk_get_number(ctx, idx), out);
      return;
    }
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, idx, &n);
      out->bstrVal = duk_text_bstr(std::string_view(s, n));
      if (!out->bstrVal) (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "out of memory");
      out->vt = VT_BSTR;
      return;
    }
    case DUK_TYPE_OBJECT: {
      if (NativeRef* r = native_of(ctx, idx)) {
        if (r->disp) {
          out->vt = VT_DISPATCH;
          out->pdispVal = r->disp;
          r->disp->AddRef();
        } else if (r->unk) {
          out->vt = VT_UNKNOWN;
          out->punkVal = r->unk;
          r->unk->AddRef();
        } else {
          out->vt = VT_NULL;  // released by close
        }
        return;
      }
      if (is_date(c, idx)) {
        double ole = ole_from_ms(date_ms(c, idx));
        if (std::isnan(ole)) {
          out->vt = VT_NULL;
        } else {
          out->vt = VT_DATE;
          out->date = ole;
        }
        return;
      }
      if (duk_get_prop_literal(ctx, idx, VLT_HIDDEN("i8"))) {
        out->vt = VT_I8;
        out->llVal = std::strtoll(duk_get_string(ctx, -1), nullptr, 10);
        duk_pop(ctx);
        return;
      }
      duk_pop(ctx);
      if (duk_get_prop_literal(ctx, idx, VLT_HIDDEN("u8"))) {
        out->vt = VT_UI8;
        out->ullVal = std::strtoull(duk_get_string(ctx, -1), nullptr, 10);
        duk_pop(ctx);
        return;
      }
      duk_pop(ctx);
      if (ArrayHolder* h = array_of(ctx, idx)) {
        if (!h->sa) {
          out->vt = VT_NULL;
          return;
        }
        SAFEARRAY* copy = nullptr;
        HRESULT hr = SafeArrayCopy(h->sa, &copy);
        if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"array");
        VARTYPE et = VT_VARIANT;
        SafeArrayGetVartype(copy, &et);
        out->vt = static_cast<VARTYPE>(VT_ARRAY | et);
        out->parray = copy;
        return;
      }
      IDispatch* d = nullptr;
      HRESULT hr = wrap_script(c, idx, &d);
      if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"object");
      out->vt = VT_DISPATCH;
      out->pdispVal = d;
      return;
    }
    default:
      // Symbols, buffers and pointers have no VARIANT form: their text stands in.
      {
        std::u16string w = to_u16(ctx, idx);
        out->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
        out->vt = VT_BSTR;
      }
      return;
  }
}

}  // namespace vlt::jscript
