#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace core {
namespace {

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;

constexpr int kMaxDepth = 512;

HRESULT NotBound() {
  return atl::SetErrorInfoText(E_UNEXPECTED, u"The JSON object is not bound to a page's script");
}

void AppendAscii(std::u16string& out, std::string_view s) { out.append(s.begin(), s.end()); }

// Shortest text that reads back as the same double; non-finite values have no JSON form.
void AppendDouble(std::u16string& out, double d) {
  if (!std::isfinite(d)) {
    AppendAscii(out, "null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  AppendAscii(out, std::string_view(buf, r.ptr - buf));
}

void AppendFloat(std::u16string& out, float f) {
  if (!std::isfinite(f)) {
    AppendAscii(out, "null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  AppendAscii(out, std::string_view(buf, r.ptr - buf));
}

}  // namespace

// Every control character is escaped, NUL included, so the text is valid JSON and nothing is cut.
void JsonQuote(std::u16string& out, std::u16string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back(u'"');
  for (char16_t c : s) {
    switch (c) {
      case u'\b': out += u"\\b"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\f': out += u"\\f"; break;
      case u'\r': out += u"\\r"; break;
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back(u'"');
}

namespace {

void QuoteString(std::u16string& out, std::u16string_view s) { JsonQuote(out, s); }

// "YYYY-MM-DDTHH:MM:SSZ" of a UTC time in whole seconds since 1970.
void AppendUtc(std::u16string& out, long long secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  AppendAscii(out, buf);
}

// An OLE date is local time; its UTC instant follows the zone's rules for that day, daylight
// saving included.
long long LocalOleDateToUnix(DATE d) {
  double days = std::floor(d);
  double frac = std::fabs(d - days);
  if (d < 0) {  // OLE counts negative dates' time part forwards from the day
    days = std::ceil(d);
    frac = std::fabs(d - days);
  }
  long long dayNumber = static_cast<long long>(days) - 25569;  // 1970-01-01
  long long secsOfDay = std::llround(frac * 86400.0);
  // Civil date of dayNumber (days since 1970-01-01).
  long long z = dayNumber + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++y;
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(secsOfDay / 3600);
  tm.tm_min = static_cast<int>(secsOfDay / 60 % 60);
  tm.tm_sec = static_cast<int>(secsOfDay % 60);
  tm.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&tm));
}

class Encoder {
 public:
  Encoder(IDispatch* script, IDispatch* replacer) : script_(script), replacer_(replacer) {}

  // Appends the value's text; false when the value has no JSON form.
  HRESULT Value(IDispatch* holder, const std::u16string& key, const VARIANT& in, bool& wrote, int depth) {
    wrote = false;
    if (depth > kMaxDepth) return atl::SetErrorInfoText(E_FAIL, u"The value is nested too deeply to encode");
    CComVariant v;
    HRESULT hr = VariantCopyInd(&v, &in);
    if (FAILED(hr)) return hr;
    if (replacer_) {
      CComVariant replaced;
      hr = InvokeDispatchByName(kInvokeMethod, false, &replaced, replacer_, nullptr,
                                {CComVariant(holder), CComVariant(key), v});
      if (FAILED(hr)) return hr;
      v = replaced;
    }
    char buf[32];
    switch (v.vt) {
      case VT_EMPTY: case VT_ERROR: return S_OK;
      case VT_NULL: AppendAscii(out, "null"); break;
      case VT_I1: AppendAscii(out, std::to_string(static_cast<int>(v.cVal))); break;
      case VT_I2: AppendAscii(out, std::to_string(v.iVal)); break;
      case VT_I4: AppendAscii(out, std::to_string(v.lVal)); break;
      case VT_I8: AppendAscii(out, std::to_string(v.llVal)); break;
      case VT_R4: AppendFloat(out, v.fltVal); break;
      case VT_R8: AppendDouble(out, v.dblVal); break;
      case VT_DATE: AppendUtc(out, LocalOleDateToUnix(v.date)); break;
      case VT_BOOL: AppendAscii(out, v.boolVal ? "true" : "false"); break;
      case VT_BSTR: QuoteString(out, vlt::view(v.bstrVal)); break;
      case VT_DISPATCH:
        if (!v.pdispVal) return S_OK;
        return Object(v.pdispVal, wrote, depth);
      default: (void)buf; return S_OK;
    }
    wrote = true;
    return S_OK;
  }

  std::u16string out;

 private:
  HRESULT TypeTag(IDispatch* obj, std::u16string& tag) {
    if (!script_) return NotBound();
    if (!toString_) {
      CComVariant object, proto, fn;
      HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &object, script_, u"Object");
      if (FAILED(hr)) return hr;
      if (object.vt != VT_DISPATCH || !object.pdispVal) return E_FAIL;
      hr = InvokeDispatchByName(kInvokeGet, false, &proto, object.pdispVal, u"prototype");
      if (FAILED(hr)) return hr;
      if (proto.vt != VT_DISPATCH || !proto.pdispVal) return E_FAIL;
      hr = InvokeDispatchByName(kInvokeGet, false, &fn, proto.pdispVal, u"toString");
      if (FAILED(hr)) return hr;
      if (fn.vt != VT_DISPATCH || !fn.pdispVal) return E_FAIL;
      toString_ = fn.pdispVal;
      std::u16string apply = u"apply";
      LPOLESTR names[] = {apply.data()};
      hr = toString_->GetIDsOfNames(IID_NULL, names, 1, 0x400, &applyId_);
      if (FAILED(hr)) return hr;
    }
    // Object.prototype.toString.apply(obj), the name looked up once per encoding.
    CComVariant r;
    VARIANT arg;
    arg.vt = VT_DISPATCH;
    arg.pdispVal = obj;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    HRESULT hr = toString_->Invoke(applyId_, IID_NULL, 0x800, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    tag = vltbase::VariantToString(r);
    return S_OK;
  }

  HRESULT Object(IDispatch* obj, bool& wrote, int depth) {
    std::u16string tag;
    HRESULT hr = TypeTag(obj, tag);
    if (FAILED(hr)) return hr;
    if (vlt::iequals(tag, u"[object Date]")) {
      CComVariant ms;
      hr = InvokeDispatchByName(kInvokeMethod, false, &ms, obj, u"getTime");
      if (FAILED(hr)) return hr;
      CComVariant d;
      if (FAILED(VariantChangeType(&d, &ms, 0, VT_R8)) || !std::isfinite(d.dblVal)) return S_OK;
      AppendUtc(out, static_cast<long long>(std::floor(d.dblVal / 1000.0)));
      wrote = true;
      return S_OK;
    }
    if (vlt::iequals(tag, u"[object Array]")) return Array(obj, wrote, depth);
    if (vlt::iequals(tag, u"[object Object]")) return Members(obj, wrote, depth);
    return S_OK;  // functions and the rest have no JSON form
  }

  HRESULT Array(IDispatch* arr, bool& wrote, int depth) {
    CComVariant lenV;
    HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &lenV, arr, u"length");
    if (FAILED(hr)) return hr;
    CComVariant lenI;
    hr = VariantChangeType(&lenI, &lenV, 0, VT_I4);
    if (FAILED(hr)) return hr;
    out.push_back(u'[');
    for (LONG i = 0; i < lenI.lVal; ++i) {
      if (i) out.push_back(u',');
      std::u16string key = vlt::from_utf8(std::to_string(i));
      CComVariant item;
      hr = InvokeDispatchByName(kInvokeGet, false, &item, arr, key.c_str());
      if (FAILED(hr)) return hr;
      bool w = false;
      hr = Value(arr, key, item, w, depth + 1);
      if (FAILED(hr)) return hr;
      if (!w) AppendAscii(out, "null");
    }
    out.push_back(u']');
    wrote = true;
    return S_OK;
  }

  HRESULT Members(IDispatch* obj, bool& wrote, int depth) {
    CComQIPtr<IDispatchEx> ex(obj);
    out.push_back(u'{');
    bool first = true;
    if (ex) {
      DISPID id = DISPID_STARTENUM;
      while (ex->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
        CComBSTR name;
        if (FAILED(ex->GetMemberName(id, &name))) continue;
        CComVariant own;
        if (SUCCEEDED(InvokeDispatchByName(kInvokeMethod, false, &own, obj, u"hasOwnProperty", {CComVariant(name)})) &&
            !vltbase::VariantToBool(own, true))
          continue;
        CComVariant value;
        DISPPARAMS none{};
        if (FAILED(ex->InvokeEx(id, 0x800, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) continue;
        std::u16string key(name.view());
        size_t mark = out.size();
        if (!first) out.push_back(u',');
        QuoteString(out, key);
        out.push_back(u':');
        bool w = false;
        HRESULT hr = Value(obj, key, value, w, depth + 1);
        if (FAILED(hr)) return hr;
        if (!w) out.resize(mark);  // members without a JSON form are left out entirely
        else first = false;
      }
    }
    out.push_back(u'}');
    wrote = true;
    return S_OK;
  }

  IDispatch* script_;
  IDispatch* replacer_;
  CComPtr<IDispatch> toString_;
  DISPID applyId_ = DISPID_UNKNOWN;
};

// A strict JSON parser that builds the page's script objects; text is never evaluated.
class Decoder {
 public:
  Decoder(IDispatch* script, std::u16string_view text) : script_(script), s_(text) {}

  HRESULT Parse(std::u16string_view padName, VARIANT* result) {
    Ws();
    bool padded = !padName.empty();
    if (padded) {
      if (s_.substr(i_, padName.size()) != padName) return Syntax(u"the reply does not call the expected name");
      i_ += padName.size();
      Ws();
      if (!Eat(u'(')) return Syntax(u"'(' expected");
    }
    HRESULT hr = Value(result, 0);
    if (FAILED(hr)) return hr;
    Ws();
    if (padded) {
      if (!Eat(u')')) return Syntax(u"')' expected");
      Ws();
      Eat(u';');
      Ws();
    }
    if (i_ != s_.size()) return Syntax(u"unexpected text after the value");
    return S_OK;
  }

 private:
  HRESULT Syntax(std::u16string_view what) {
    std::u16string msg = u"JSON syntax error at character " + vlt::from_utf8(std::to_string(i_ + 1)) + u": ";
    msg += what;
    return atl::SetErrorInfoText(E_INVALIDARG, msg);
  }
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == u'\n' || s_[i_] == u'\r')) ++i_;
  }
  bool Eat(char16_t c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::u16string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // The page's Object or Array constructor, read once per decoding.
  HRESULT NewScriptObject(const char16_t* ctor, CComPtr<IDispatchEx>& out) {
    if (!script_) return NotBound();
    CComPtr<IDispatchEx>& fx = ctor[0] == u'O' ? objectCtor_ : arrayCtor_;
    HRESULT hr;
    if (!fx) {
      CComVariant fn;
      hr = InvokeDispatchByName(kInvokeGet, false, &fn, script_, ctor);
      if (FAILED(hr)) return hr;
      CComQIPtr<IDispatchEx> f(fn.vt == VT_DISPATCH ? fn.pdispVal : nullptr);
      if (!f) return E_NOINTERFACE;
      fx = f;
    }
    DISPPARAMS none{};
    CComVariant obj;
    hr = fx->InvokeEx(DISPID_VALUE, 0x800, DISPATCH_CONSTRUCT, &none, &obj, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    CComQIPtr<IDispatchEx> ox(obj.vt == VT_DISPATCH ? obj.pdispVal : nullptr);
    if (!ox) return E_NOINTERFACE;
    out = ox;
    return S_OK;
  }

  static HRESULT PutMember(IDispatchEx* obj, const std::u16string& name, VARIANT& value) {
    CComBSTR n(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = obj->GetDispID(n, fdexNameEnsure | fdexNameCaseSensitive, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&value, &put, 1, 1};
    WORD flags = value.vt == VT_DISPATCH ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    hr = obj->InvokeEx(id, 0x800, flags, &dp, nullptr, nullptr, nullptr);
    if (hr == DISP_E_MEMBERNOTFOUND && flags == DISPATCH_PROPERTYPUTREF)
      hr = obj->InvokeEx(id, 0x800, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
    return hr;
  }

  HRESULT Value(VARIANT* out, int depth) {
    if (depth > kMaxDepth) return Syntax(u"the text is nested too deeply");
    Ws();
    if (i_ >= s_.size()) return Syntax(u"a value expected");
    char16_t c = s_[i_];
    if (c == u'{') return ObjectValue(out, depth);
    if (c == u'[') return ArrayValue(out, depth);
    if (c == u'"') {
      std::u16string str;
      HRESULT hr = String(str);
      if (FAILED(hr)) return hr;
      CComVariant(str).Detach(out);
      return S_OK;
    }
    if (Word(u"true")) {
      CComVariant(true).Detach(out);
      return S_OK;
    }
    if (Word(u"false")) {
      CComVariant(false).Detach(out);
      return S_OK;
    }
    if (Word(u"null")) {
      VariantClear(out);
      out->vt = VT_NULL;
      return S_OK;
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) return Number(out);
    return Syntax(u"a value expected");
  }

  HRESULT Number(VARIANT* out) {
    size_t start = i_;
    Eat(u'-');
    if (Eat(u'0')) {
    } else if (i_ < s_.size() && s_[i_] >= u'1' && s_[i_] <= u'9') {
      while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
    } else {
      return Syntax(u"a digit expected");
    }
    bool integral = true;
    if (Eat(u'.')) {
      integral = false;
      size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
      if (i_ == d) return Syntax(u"a digit expected after the point");
    }
    if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
      integral = false;
      ++i_;
      if (!Eat(u'+')) Eat(u'-');
      size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
      if (i_ == d) return Syntax(u"a digit expected in the exponent");
    }
    std::string text(s_.begin() + static_cast<std::ptrdiff_t>(start), s_.begin() + static_cast<std::ptrdiff_t>(i_));
    VariantClear(out);
    if (integral) {
      long long n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec == std::errc() && n >= INT32_MIN && n <= INT32_MAX && text != "-0") {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(n);
        return S_OK;
      }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    else if (r.ec != std::errc()) return Syntax(u"not a number");
    out->vt = VT_R8;
    out->dblVal = d;
    return S_OK;
  }

  static int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  HRESULT String(std::u16string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return Syntax(u"the text ends inside a string");
      char16_t c = s_[i_++];
      if (c == u'"') return S_OK;
      if (c < 0x20) return Syntax(u"a control character inside a string");
      if (c != u'\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return Syntax(u"the text ends inside a string");
      char16_t e = s_[i_++];
      switch (e) {
        case u'"': out.push_back(u'"'); break;
        case u'\\': out.push_back(u'\\'); break;
        case u'/': out.push_back(u'/'); break;
        case u'b': out.push_back(u'\b'); break;
        case u'f': out.push_back(u'\f'); break;
        case u'n': out.push_back(u'\n'); break;
        case u'r': out.push_back(u'\r'); break;
        case u't': out.push_back(u'\t'); break;
        case u'u': {
          if (i_ + 4 > s_.size()) return Syntax(u"four hexadecimal digits expected");
          int v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = Hex(s_[i_ + k]);
            if (h < 0) return Syntax(u"four hexadecimal digits expected");
            v = v * 16 + h;
          }
          i_ += 4;
          out.push_back(static_cast<char16_t>(v));
          break;
        }
        default: return Syntax(u"an unknown escape");
      }
    }
  }

  HRESULT ObjectValue(VARIANT* out, int depth) {
    ++i_;
    CComPtr<IDispatchEx> obj;
    HRESULT hr = NewScriptObject(u"Object", obj);
    if (FAILED(hr)) return hr;
    Ws();
    if (!Eat(u'}')) {
      for (;;) {
        Ws();
        if (i_ >= s_.size() || s_[i_] != u'"') return Syntax(u"a member name expected");
        std::u16string name;
        if (FAILED(hr = String(name))) return hr;
        Ws();
        if (!Eat(u':')) return Syntax(u"':' expected");
        CComVariant v;
        if (FAILED(hr = Value(&v, depth + 1))) return hr;
        if (FAILED(hr = PutMember(obj, name, v))) return hr;
        Ws();
        if (Eat(u'}')) break;
        if (!Eat(u',')) return Syntax(u"',' or '}' expected");
      }
    }
    VariantClear(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = obj.Detach();
    return S_OK;
  }

  HRESULT ArrayValue(VARIANT* out, int depth) {
    ++i_;
    CComPtr<IDispatchEx> arr;
    HRESULT hr = NewScriptObject(u"Array", arr);
    if (FAILED(hr)) return hr;
    Ws();
    if (!Eat(u']')) {
      for (LONG n = 0;; ++n) {
        CComVariant v;
        if (FAILED(hr = Value(&v, depth + 1))) return hr;
        if (FAILED(hr = PutMember(arr, vlt::from_utf8(std::to_string(n)), v))) return hr;
        Ws();
        if (Eat(u']')) break;
        if (!Eat(u',')) return Syntax(u"',' or ']' expected");
      }
    }
    VariantClear(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = arr.Detach();
    return S_OK;
  }

  IDispatch* script_;
  std::u16string_view s_;
  size_t i_ = 0;
  CComPtr<IDispatchEx> objectCtor_, arrayCtor_;
};

}  // namespace

HRESULT CAjaxJSON::BindScript(IDispatch* scriptGlobal) {
  script_ = scriptGlobal;
  return S_OK;
}

HRESULT CAjaxJSON::Encode(IDispatch* pObject, VARIANT vReplacer, VARIANT, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!pObject) return Error(u"Encode needs an object", E_INVALIDARG);
    IDispatch* replacer = vReplacer.vt == VT_DISPATCH ? vReplacer.pdispVal : nullptr;
    Encoder enc(script_, replacer);
    bool wrote = false;
    HRESULT hr = enc.Value(pObject, u"", CComVariant(pObject), wrote, 0);
    if (FAILED(hr)) return hr;
    *result = SysAllocStringLen(enc.out.data(), static_cast<UINT>(enc.out.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CAjaxJSON::Decode(BSTR bstrText, VARIANT vJSONName, VARIANT, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!script_) return NotBound();
    std::u16string name = vltbase::VariantToString(vJSONName, u"");
    Decoder dec(script_, vlt::view(bstrText));
    CComVariant v;
    HRESULT hr = dec.Parse(name, &v);
    if (FAILED(hr)) return hr;
    if (v.vt != VT_DISPATCH) return Error(u"The JSON text is not an object or an array", DISP_E_TYPEMISMATCH);
    *result = v.pdispVal;
    v.vt = VT_EMPTY;
    return S_OK;
  });
}

}  // namespace core
