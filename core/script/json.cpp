#include "json.h"

#include <string>

#include "jscript/engine.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::core {
namespace {

constexpr int kMaxDepth = 512;

HRESULT NotBound() {
  return atl::SetErrorInfoText(E_UNEXPECTED, u"The JSON object is not bound to a page's script");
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

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;

// The engine's own JSON.stringify and JSON.parse do the work: both walk the engine's objects
// directly, where a walk from here costs a call through the bridge for every member. The text is
// still read here first, so that nothing but strict JSON reaches the engine and errors name their
// position. The bridge gets every built-in it uses as a parameter, from the engine's kept
// intrinsics: a page that replaces the global JSON (the page runtime puts this very object
// there), Date, Math, Object or String changes nothing here.
struct Intrinsic {
  const char16_t* param;
  const char16_t* name;
};
constexpr Intrinsic kIntrinsics[] = {
    {u"S", u"JSON.stringify"},      {u"P", u"JSON.parse"},          {u"DateCtor", u"Date"},
    {u"D", u"Date.prototype"},      {u"protoOf", u"Object.getPrototypeOf"},
    {u"ObjProto", u"Object.prototype"}, {u"fromCharCode", u"String.fromCharCode"},
    {u"random", u"Math.random"},    {u"finite", u"isFinite"},
};

constexpr char16_t kBridgeSource[] =
    u"var I8 = null, hasOwn = ObjProto.hasOwnProperty;"
    u"function two(n) { return (n < 10 ? '0' : '') + n; }"
    u"function utc() {"  // whole seconds, as the JSON text of dates has always been written
    u"  if (!finite(this.getTime())) return undefined;"
    u"  var y = this.getUTCFullYear();"
    u"  return (y < 0 ? '-' : '') + ('000' + (y < 0 ? -y : y)).slice(-4) + '-' + two(this.getUTCMonth() + 1) + '-' +"
    u"    two(this.getUTCDate()) + 'T' + two(this.getUTCHours()) + ':' + two(this.getUTCMinutes()) + ':' +"
    u"    two(this.getUTCSeconds()) + 'Z';"
    u"}"
    u"function write(o, rep) {"
    u"  if (typeof rep !== 'function') return S(o);"
    u"  var root = true;"  // the replacer sees (holder, key, value), the root as its own holder
    u"  return S(o, function (k, v) {"
    u"    var h = root ? o : this;"
    u"    root = false;"
    u"    var x = rep(h, k, this[k]);"
    u"    if (x instanceof DateCtor) return utc.call(x);"  // a replaced value gets no toJSON of its own
    u"    return I8 && x !== null && typeof x === 'object' && protoOf(x) === I8 ? x.toJSON() : x;"
    u"  });"
    u"}"
    u"return {"
    // The prototype of the boxes that carry 64-bit integers beyond 2^53 through script.
    u"  adopt: function (big) { I8 = protoOf(big); },"
    u"  encode: function (o, rep) {"
    // Dates take our form and boxed integers their exact digits only for the length of the call.
    // A box is written as a string under a fresh random tag, then unquoted; data cannot hold the
    // tag without guessing it.
    u"    var savedDate = D.toJSON, boxed = false, hadI8 = I8 && hasOwn.call(I8, 'toJSON'), savedI8 = I8 && I8.toJSON;"
    u"    var tag = fromCharCode(0) + random().toString(36).slice(2) + random().toString(36).slice(2) + ':';"
    u"    D.toJSON = utc;"
    u"    if (I8) I8.toJSON = function () { boxed = true; return tag + this.toString(); };"
    u"    try {"
    u"      var t = write(o, rep);"
    u"      if (boxed && typeof t === 'string') {"
    u"        var parts = t.split(S(tag).slice(0, -1));"
    u"        for (var i = 1; i < parts.length; i++) parts[i] = parts[i].replace(/^(-?[0-9]+)\"/, '$1');"
    u"        t = parts.join('');"
    u"      }"
    u"      return t;"
    u"    } finally {"
    u"      D.toJSON = savedDate;"
    u"      if (I8) { if (hadI8) I8.toJSON = savedI8; else delete I8.toJSON; }"
    u"    }"
    u"  },"
    u"  parse: P"
    u"};";

// A strict JSON reader: checks the text and finds the value in it (inside name(...) when padded).
class Reader {
 public:
  explicit Reader(std::u16string_view text) : s_(text) {}

  HRESULT Parse(std::u16string_view padName, size_t& begin, size_t& end) {
    Ws();
    bool padded = !padName.empty();
    if (padded) {
      if (s_.substr(i_, padName.size()) != padName) return Syntax(u"the reply does not call the expected name");
      i_ += padName.size();
      Ws();
      if (!Eat(u'(')) return Syntax(u"'(' expected");
      Ws();
    }
    begin = i_;
    HRESULT hr = Value(0);
    if (FAILED(hr)) return hr;
    end = i_;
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
  bool Digits() {
    size_t d = i_;
    while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
    return i_ != d;
  }

  HRESULT Value(int depth) {
    if (depth > kMaxDepth) return Syntax(u"the text is nested too deeply");
    Ws();
    if (i_ >= s_.size()) return Syntax(u"a value expected");
    char16_t c = s_[i_];
    if (c == u'{') return ObjectValue(depth);
    if (c == u'[') return ArrayValue(depth);
    if (c == u'"') return String();
    if (Word(u"true") || Word(u"false") || Word(u"null")) return S_OK;
    if (c == u'-' || (c >= u'0' && c <= u'9')) return Number();
    return Syntax(u"a value expected");
  }

  HRESULT Number() {
    Eat(u'-');
    if (!Eat(u'0') && !(i_ < s_.size() && s_[i_] >= u'1' && s_[i_] <= u'9' && Digits())) return Syntax(u"a digit expected");
    if (Eat(u'.') && !Digits()) return Syntax(u"a digit expected after the point");
    if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
      ++i_;
      if (!Eat(u'+')) Eat(u'-');
      if (!Digits()) return Syntax(u"a digit expected in the exponent");
    }
    return S_OK;
  }

  static bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  }

  HRESULT String() {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return Syntax(u"the text ends inside a string");
      char16_t c = s_[i_++];
      if (c == u'"') return S_OK;
      if (c < 0x20) return Syntax(u"a control character inside a string");
      if (c != u'\\') continue;
      if (i_ >= s_.size()) return Syntax(u"the text ends inside a string");
      switch (s_[i_++]) {
        case u'"': case u'\\': case u'/': case u'b': case u'f': case u'n': case u'r': case u't': break;
        case u'u':
          if (i_ + 4 > s_.size() || !IsHex(s_[i_]) || !IsHex(s_[i_ + 1]) || !IsHex(s_[i_ + 2]) || !IsHex(s_[i_ + 3]))
            return Syntax(u"four hexadecimal digits expected");
          i_ += 4;
          break;
        default: return Syntax(u"an unknown escape");
      }
    }
  }

  HRESULT ObjectValue(int depth) {
    ++i_;
    Ws();
    if (Eat(u'}')) return S_OK;
    for (;;) {
      Ws();
      if (i_ >= s_.size() || s_[i_] != u'"') return Syntax(u"a member name expected");
      HRESULT hr = String();
      if (FAILED(hr)) return hr;
      Ws();
      if (!Eat(u':')) return Syntax(u"':' expected");
      if (FAILED(hr = Value(depth + 1))) return hr;
      Ws();
      if (Eat(u'}')) return S_OK;
      if (!Eat(u',')) return Syntax(u"',' or '}' expected");
    }
  }

  HRESULT ArrayValue(int depth) {
    ++i_;
    Ws();
    if (Eat(u']')) return S_OK;
    for (;;) {
      HRESULT hr = Value(depth + 1);
      if (FAILED(hr)) return hr;
      Ws();
      if (Eat(u']')) return S_OK;
      if (!Eat(u',')) return Syntax(u"',' or ']' expected");
    }
  }

  std::u16string_view s_;
  size_t i_ = 0;
};

}  // namespace

HRESULT CAjaxJSON::BindScript(IDispatch* scriptGlobal) {
  script_ = scriptGlobal;
  bridge_.Release();
  return S_OK;
}

// The engine's encode and parse functions, made once from the engine's own Function and
// built-ins. The bound object is a script value of the engine (a background script's global) or
// a page's window, which gives its engine's built-ins as a service.
HRESULT CAjaxJSON::Bridge(IDispatch** out) {
  *out = nullptr;
  if (!script_) return NotBound();
  if (!bridge_) {
    CComPtr<jscript::IScriptIntrinsics> engine;
    if (FAILED(script_->QueryInterface(jscript::IScriptIntrinsics::iid, reinterpret_cast<void**>(&engine)))) {
      CComQIPtr<IServiceProvider> services(script_);
      if (!services ||
          FAILED(services->QueryService(jscript::IScriptIntrinsics::iid, jscript::IScriptIntrinsics::iid,
                                        reinterpret_cast<void**>(&engine))) ||
          !engine)
        return NotBound();
    }
    auto intrinsic = [&](const char16_t* name, CComVariant& v) {
      return engine->GetIntrinsic(CComBSTR(name), &v);
    };
    CComVariant fn;
    HRESULT hr = intrinsic(u"Function", fn);
    if (FAILED(hr)) return hr;
    CComQIPtr<IDispatchEx> ctor(fn.vt == VT_DISPATCH ? fn.pdispVal : nullptr);
    if (!ctor) return E_NOINTERFACE;
    constexpr UINT n = sizeof kIntrinsics / sizeof kIntrinsics[0];
    // Arguments go last first: the parameter names, then the body last of all.
    CComVariant params[n + 1], values[n];
    params[0] = kBridgeSource;
    for (UINT i = 0; i < n; ++i) {
      params[n - i] = kIntrinsics[i].param;
      if (FAILED(hr = intrinsic(kIntrinsics[i].name, values[n - 1 - i]))) return hr;
    }
    DISPPARAMS dp{params, nullptr, n + 1, 0};
    CComVariant made;
    hr = ctor->InvokeEx(DISPID_VALUE, 0x800, DISPATCH_CONSTRUCT, &dp, &made, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (made.vt != VT_DISPATCH || !made.pdispVal) return E_FAIL;
    DISPPARAMS args{values, nullptr, n, 0};
    CComVariant bridge;
    hr = made.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0x800, DISPATCH_METHOD, &args, &bridge, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (bridge.vt != VT_DISPATCH || !bridge.pdispVal) return E_FAIL;
    CComVariant big;
    big.vt = VT_I8;
    big.llVal = 0x7FFFFFFFFFFFFFFFLL;  // beyond 2^53: reaches script boxed
    hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, bridge.pdispVal, u"adopt", {big});
    if (FAILED(hr)) return hr;
    bridge_ = bridge.pdispVal;
  }
  *out = bridge_;
  (*out)->AddRef();
  return S_OK;
}

HRESULT CAjaxJSON::Encode(IDispatch* pObject, VARIANT vReplacer, VARIANT, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!pObject) return Error(u"Encode needs an object", E_INVALIDARG);
    CComPtr<IDispatch> bridge;
    HRESULT hr = Bridge(&bridge);
    if (FAILED(hr)) return hr;
    CComVariant replacer;
    if (vReplacer.vt == VT_DISPATCH && vReplacer.pdispVal) replacer = vReplacer.pdispVal;
    CComVariant text;
    hr = InvokeDispatchByName(kInvokeMethod, false, &text, bridge, u"encode", {CComVariant(pObject), replacer});
    if (FAILED(hr)) return hr;
    // No JSON form (a function, or a replacer that dropped the root) is the empty text.
    if (text.vt != VT_BSTR) return (*result = SysAllocStringLen(u"", 0)) ? S_OK : E_OUTOFMEMORY;
    *result = text.bstrVal;
    text.vt = VT_EMPTY;
    return S_OK;
  });
}

HRESULT CAjaxJSON::Decode(BSTR bstrText, VARIANT vJSONName, VARIANT, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!script_) return NotBound();
    std::u16string name = vltbase::VariantToString(vJSONName, u"");
    std::u16string_view text = vlt::bstr_view(bstrText);
    size_t begin = 0, end = 0;
    HRESULT hr = Reader(text).Parse(name, begin, end);
    if (FAILED(hr)) return hr;
    if (text[begin] != u'{' && text[begin] != u'[')
      return Error(u"The JSON text is not an object or an array", DISP_E_TYPEMISMATCH);
    CComPtr<IDispatch> bridge;
    if (FAILED(hr = Bridge(&bridge))) return hr;
    CComVariant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data() + begin, static_cast<UINT>(end - begin));
    if (!value.bstrVal) return E_OUTOFMEMORY;
    CComVariant v;
    hr = InvokeDispatchByName(kInvokeMethod, false, &v, bridge, u"parse", {value});
    if (FAILED(hr)) return hr;
    if (v.vt != VT_DISPATCH || !v.pdispVal) return E_FAIL;
    *result = v.pdispVal;
    v.vt = VT_EMPTY;
    return S_OK;
  });
}

}  // namespace vlt::core
