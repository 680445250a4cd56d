// Values across IDispatch, handlers made from script functions, and the names called as methods.
#include "dynamic_dispatch.h"

namespace vlt::html {

// ---- values ------------------------------------------------------------------------------------

void to_variant(const Value& v, VARIANT* out) {
  if (!out) return;
  VariantInit(out);
  if (v.null()) {
    out->vt = VT_NULL;
  } else if (v.is_bool()) {
    out->vt = VT_BOOL;
    out->boolVal = v.to_bool() ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (v.is_int()) {
    out->vt = VT_I4;
    out->lVal = v.to_int();
  } else if (v.is_number()) {
    out->vt = VT_R8;
    out->dblVal = v.to_number();
  } else if (v.is_string()) {
    out->vt = VT_BSTR;
    out->bstrVal = make_bstr(*v.string_ptr());
  } else if (v.is_object()) {
    IUnknown* o = v.object();
    IDispatch* d = nullptr;
    if (o && SUCCEEDED(o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
      out->vt = VT_DISPATCH;
      out->pdispVal = d;
    } else {
      out->vt = VT_UNKNOWN;
      out->punkVal = o;
      if (o) o->AddRef();
    }
  }
}

Value from_variant(const VARIANT& v0) {
  const VARIANT* v = &v0;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY: case VT_ERROR: return Value();
    case VT_NULL: return Value(Null{});
    case VT_BOOL: return Value(v->boolVal != VARIANT_FALSE);
    case VT_I1: return Value(static_cast<int>(v->cVal));
    case VT_UI1: return Value(static_cast<int>(v->bVal));
    case VT_I2: return Value(static_cast<int>(v->iVal));
    case VT_UI2: return Value(static_cast<int>(v->uiVal));
    case VT_I4: case VT_INT: return Value(static_cast<int>(v->lVal));
    case VT_UI4: case VT_UINT: return Value(static_cast<double>(v->ulVal));
    case VT_I8: return Value(static_cast<double>(v->llVal));
    case VT_UI8: return Value(static_cast<double>(v->ullVal));
    case VT_R4: return Value(static_cast<double>(v->fltVal));
    case VT_R8: case VT_DATE: return Value(v->dblVal);
    case VT_BSTR: return Value(String(bstr_view(v->bstrVal)));
    case VT_DISPATCH: return Value(static_cast<IUnknown*>(v->pdispVal));
    case VT_UNKNOWN: return Value(v->punkVal);
    default: {
      VARIANT t;
      VariantInit(&t);
      if (SUCCEEDED(VariantChangeType(&t, v, 0, VT_BSTR))) {
        Value r(String(bstr_view(t.bstrVal)));
        VariantClear(&t);
        return r;
      }
      return Value();
    }
  }
}


Node* native_node(const Value& v) {
  IUnknown* o = v.object();
  if (!o) return nullptr;
  CComPtr<IHTMLNative> n;
  if (FAILED(o->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) || !n) return nullptr;
  return n->node();
}

// ---- handlers from script functions ------------------------------------------------------------

namespace {

class DispatchHandler final : public EventHandler {
 public:
  DispatchHandler(IDispatch* fn, bool this_is_element) : fn_(fn), this_element_(this_is_element) {
    fn->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity_));
    if (identity_) identity_->Release();  // held through fn_; only compared
  }
  HRESULT call(Node* self, EventObject& e, Value& result) override;
  const void* identity() const override { return identity_; }

 private:
  CComPtr<IDispatch> fn_;
  bool this_element_;
  IUnknown* identity_ = nullptr;
};

}  // namespace

Handler handler_for(Document* doc, const Value& v, bool this_is_element) {
  IUnknown* o = v.object();
  if (!o) return nullptr;
  if (doc && doc->script())
    if (Handler h = doc->script()->handler_from_object(o)) return h;
  CComPtr<IDispatch> d;
  if (FAILED(o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
  return std::make_shared<DispatchHandler>(d, this_is_element);
}

Handler dispatch_handler(IUnknown* function, bool this_is_element) {
  CComPtr<IDispatch> d;
  if (!function || FAILED(function->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
  return std::make_shared<DispatchHandler>(d, this_is_element);
}

Handler property_handler(const std::map<String, Value>& properties, std::u16string_view type, bool this_is_node) {
  for (auto& [name, v] : properties)
    if (name.size() == type.size() + 2 && iequals(std::u16string_view(name).substr(0, 2), u"on") &&
        iequals(std::u16string_view(name).substr(2), type))
      return v.is_object() ? dispatch_handler(v.object(), this_is_node) : nullptr;
  return nullptr;
}

HRESULT DispatchHandler::call(Node* self, EventObject& e, Value& result) {
  if (!e.arguments.empty()) {
    std::vector<VARIANT> args(e.arguments.size());
    for (std::size_t i = 0; i < args.size(); ++i) to_variant(e.arguments[args.size() - 1 - i], &args[i]);
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = fn_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    for (auto& a : args) VariantClear(&a);
    if (SUCCEEDED(hr)) result = from_variant(r);
    VariantClear(&r);
    return hr;
  }
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  CComPtr<IHTMLEventObj> ev = event_face(e);
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = ev.p;
  DISPID named = DISPID_THIS;
  DISPPARAMS p{args, nullptr, 1, 0};
  Value self_v = this_element_ && self ? node_value(self) : Value();
  CComPtr<IDispatchEx> ex;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr;
  if (self_v.is_object() && SUCCEEDED(fn_->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex))) && ex) {
    // args are reversed: [1] is the first argument, [0] the named this.
    args[1] = args[0];
    to_variant(self_v, &args[0]);
    p = DISPPARAMS{args, &named, 2, 1};
    hr = ex->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    VariantClear(&args[0]);
  } else {
    hr = fn_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
  }
  if (SUCCEEDED(hr)) result = from_variant(r);
  VariantClear(&r);
  return hr;
}

bool is_method_name(std::u16string_view n) {
  static const char16_t* const k[] = {
      u"getAttribute", u"setAttribute", u"removeAttribute", u"item", u"namedItem", u"tags", u"getNamedItem",
      u"appendChild", u"insertBefore", u"removeChild", u"replaceChild", u"removeNode", u"cloneNode", u"contains",
      u"hasChildNodes", u"getElementsByTagName", u"getElementById", u"getElementsByName", u"createElement",
      u"createTextNode", u"createEventObject", u"elementFromPoint", u"insertAdjacentHTML", u"insertAdjacentText",
      u"insertAdjacentElement", u"attachEvent", u"detachEvent", u"fireEvent", u"click", u"focus", u"blur", u"select",
      u"setActive", u"addBehavior", u"removeBehavior", u"getBoundingClientRect", u"submit", u"reset", u"insertRow",
      u"deleteRow", u"insertCell", u"deleteCell", u"empty", u"clear", u"createRange", u"queryCommandEnabled",
      u"queryCommandState", u"open", u"close", u"write", u"assign", u"replace", u"reload", u"toString", u"setTimeout",
      u"setInterval", u"clearTimeout", u"clearInterval", u"execScript", u"alert", u"confirm", u"prompt",
      u"showModalDialog", u"navigate", u"execCommand", u"createTextRange", u"pasteHTML", u"moveToElementText",
      u"collapse", u"duplicate", u"moveStart", u"moveEnd", u"expand", u"moveToPoint", u"setEndPoint", u"getClientRects", u"back", u"forward", u"go", u"setData", u"getData", u"clearData",
      u"setSelectionRange", u"readString", u"writeString"};
  for (auto* m : k)
    if (n == m) return true;
  return false;
}


}  // namespace vlt::html
