// The object model through IDispatch/IDispatchEx: every member by name in any case, expandos
// (ids from 10000), and on elements the members of attached behaviours (ids from 20000).
#include <algorithm>
#include <cmath>
#include <map>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/window.h"

namespace vlt::html {

// ---- values ------------------------------------------------------------------------------------

static BSTR make_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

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
    case VT_BSTR: return Value(String(view(v->bstrVal)));
    case VT_DISPATCH: return Value(static_cast<IUnknown*>(v->pdispVal));
    case VT_UNKNOWN: return Value(v->punkVal);
    default: {
      VARIANT t;
      VariantInit(&t);
      if (SUCCEEDED(VariantChangeType(&t, v, 0, VT_BSTR))) {
        Value r(String(view(t.bstrVal)));
        VariantClear(&t);
        return r;
      }
      return Value();
    }
  }
}

static Node* native_node(const Value& v) {
  IUnknown* o = v.object();
  if (!o) return nullptr;
  CComPtr<IHTMLNative> n;
  if (FAILED(o->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) || !n) return nullptr;
  return n->node();
}

Value node_value(Node* n);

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

Handler handler_for(Document* doc, const Value& v, bool this_is_element) {
  IUnknown* o = v.object();
  if (!o) return nullptr;
  if (doc && doc->script())
    if (Handler h = doc->script()->handler_from_object(o)) return h;
  CComPtr<IDispatch> d;
  if (FAILED(o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
  return std::make_shared<DispatchHandler>(d, this_is_element);
}

}  // namespace

CComPtr<IHTMLEventObj> event_face(EventObject& e);

Handler dispatch_handler(IUnknown* function, bool this_is_element) {
  CComPtr<IDispatch> d;
  if (!function || FAILED(function->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
  return std::make_shared<DispatchHandler>(d, this_is_element);
}

HRESULT DispatchHandler::call(Node* self, EventObject& e, Value& result) {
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

// ---- the dynamic dispatch base -----------------------------------------------------------------

namespace {

struct Call {
  WORD flags;
  std::vector<Value> args;  // natural order, without the put value
  Value value;              // the put value
  VARIANT* result;
  bool get() const { return !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)); }
  bool put() const { return !get(); }
  const Value& arg(std::size_t i) const {
    static const Value none;
    return i < args.size() ? args[i] : none;
  }
  HRESULT ret(const Value& v) {
    if (result) to_variant(v, result);
    return S_OK;
  }
};

// Members called as methods: read as a property they answer DISP_E_MEMBERNOTFOUND, which tells
// callers (the script engine among them) that the name is a method.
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
      u"showModalDialog", u"navigate", u"back", u"forward", u"go", u"setData", u"getData", u"clearData"};
  for (auto* m : k)
    if (n == m) return true;
  return false;
}

constexpr DISPID kExpandoBase = 10000;
constexpr DISPID kForwardBase = 20000;

template <class Derived, class... Itfs>
class Dyn : public atl::Object<Derived, Itfs..., IDispatchEx, IHTMLNative> {
 public:
  using Fn = HRESULT (*)(Derived&, Call&);
  struct Member {
    const char16_t* name;
    Fn fn;
  };

  HRESULT GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_POINTER;
    HRESULT hr = lookup(view(names[0]), false, &ids[0]);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex,
                 UINT*) override {
    return InvokeEx(id, lcid, flags, p, result, ex, nullptr);
  }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    return lookup(view(name), (grfdex & fdexNameEnsure) != 0, id);
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep,
                   IServiceProvider*) override {
    if (result) VariantInit(result);
    Call c{flags, {}, {}, result};
    if (p) {
      UINT named_put = 0;
      for (UINT i = 0; i < p->cNamedArgs; ++i)
        if (p->rgdispidNamedArgs && p->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) {
          c.value = from_variant(p->rgvarg[i]);
          named_put = 1;
        }
      UINT named = p->cNamedArgs;
      for (UINT i = p->cArgs; i > named; --i) c.args.push_back(from_variant(p->rgvarg[i - 1]));
      if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !named_put && !c.args.empty()) {
        c.value = c.args.back();
        c.args.pop_back();
      }
    }
    HRESULT hr = atl::guard([&]() -> HRESULT { return dispatch(id, c); });
    if (FAILED(hr) && excep && hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) {
      atl::FillExcepInfo(excep, hr);
      return DISP_E_EXCEPTION;
    }
    return hr;
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD) override {
    return static_cast<Derived*>(this)->expando_remove(view(name)) ? S_OK : S_FALSE;
  }
  HRESULT DeleteMemberByDispID(DISPID id) override {
    if (id < kExpandoBase || id >= kForwardBase) return S_FALSE;
    std::size_t i = static_cast<std::size_t>(id - kExpandoBase);
    if (i >= names_.size()) return S_FALSE;
    return static_cast<Derived*>(this)->expando_remove(names_[i]) ? S_OK : S_FALSE;
  }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD* props) override {
    if (props) *props = 0;
    return S_OK;
  }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    auto& t = Derived::members();
    if (id >= 1 && id <= static_cast<DISPID>(t.size())) *name = make_bstr(t[static_cast<std::size_t>(id - 1)].name);
    else if (id >= kExpandoBase && id < kForwardBase && static_cast<std::size_t>(id - kExpandoBase) < names_.size())
      *name = make_bstr(names_[static_cast<std::size_t>(id - kExpandoBase)]);
    else return DISP_E_MEMBERNOTFOUND;
    return S_OK;
  }
  HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    // fdexEnumAll: the built-in members too (the script engine makes the window's globals from
    // them); otherwise the own properties, the expandos present now.
    std::vector<DISPID> ids;
    if (grfdex & fdexEnumAll)
      for (std::size_t i = 0; i < Derived::members().size(); ++i) ids.push_back(static_cast<DISPID>(i + 1));
    for (auto& n : static_cast<Derived*>(this)->expando_names()) {
      DISPID d;
      if (SUCCEEDED(lookup(n, true, &d)) && d >= kExpandoBase && d < kForwardBase) ids.push_back(d);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (DISPID d : ids)
      if (id == DISPID_UNKNOWN || d > id) {
        *next = d;
        return S_OK;
      }
    *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  Node* node() override { return nullptr; }
  EventObject* event_object() override { return nullptr; }
  Window* window() override { return nullptr; }

  // The object answers the dispatch-only faces of its kind with its IDispatchEx.
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (!static_cast<Derived*>(this)->answers(riid)) return E_NOINTERFACE;
    *ppv = static_cast<IDispatchEx*>(this);
    this->AddRef();
    return S_OK;
  }
  bool answers(REFIID) { return false; }

  // Hooks with defaults.
  std::vector<String> expando_names() { return {}; }
  bool expando_get(std::u16string_view, Value&) { return false; }
  void expando_put(std::u16string_view, Value) {}
  bool expando_remove(std::u16string_view) { return false; }
  bool forward_lookup(std::u16string_view, DISPID*) { return false; }
  HRESULT forward_invoke(DISPID, Call&) { return DISP_E_MEMBERNOTFOUND; }
  static constexpr bool accepts_expandos = true;

 protected:
  HRESULT lookup(std::u16string_view name, bool ensure, DISPID* id) {
    auto& t = Derived::members();
    for (std::size_t i = 0; i < t.size(); ++i)
      if (iequals(t[i].name, name)) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    Derived& self = *static_cast<Derived*>(this);
    if (self.forward_lookup(name, id)) return S_OK;
    // A name handed out once keeps its id.
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (iequals(names_[i], name)) {
        *id = kExpandoBase + static_cast<DISPID>(i);
        return S_OK;
      }
    Value v;
    bool exists = self.expando_get(name, v);
    if (!exists && !(ensure && Derived::accepts_expandos)) {
      *id = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    names_.emplace_back(name);
    *id = kExpandoBase + static_cast<DISPID>(names_.size() - 1);
    return S_OK;
  }

  HRESULT dispatch(DISPID id, Call& c) {
    Derived& self = *static_cast<Derived*>(this);
    auto& t = Derived::members();
    if (id == DISPID_VALUE) return self.default_member(c);
    if (id >= 1 && id <= static_cast<DISPID>(t.size())) {
      const Member& m = t[static_cast<std::size_t>(id - 1)];
      if (!(c.flags & DISPATCH_METHOD) && is_method_name(m.name)) return DISP_E_MEMBERNOTFOUND;
      return m.fn(self, c);
    }
    if (id >= kForwardBase) return self.forward_invoke(id, c);
    if (id >= kExpandoBase && static_cast<std::size_t>(id - kExpandoBase) < names_.size()) {
      const String& name = names_[static_cast<std::size_t>(id - kExpandoBase)];
      if (c.put()) {
        self.expando_put(name, c.value);
        return S_OK;
      }
      Value v;
      if (!self.expando_get(name, v)) return c.ret(Value());
      if ((c.flags & DISPATCH_METHOD) && !(c.flags & DISPATCH_PROPERTYGET) && v.is_object()) {
        // A function kept as an expando (a replaced alert): call it.
        CComPtr<IDispatch> f;
        if (FAILED(v.object()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f))) || !f) return DISP_E_TYPEMISMATCH;
        std::vector<VARIANT> args(c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) to_variant(c.args[c.args.size() - 1 - i], &args[i]);
        DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        HRESULT hr = f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, c.result, nullptr, nullptr);
        for (auto& a : args) VariantClear(&a);
        return hr;
      }
      return c.ret(v);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT default_member(Call& c) { return DISP_E_MEMBERNOTFOUND; }

  std::vector<String> names_;
};

#define M(name, ...) Member{u"" name, [](Self& o, Call& c) -> HRESULT __VA_ARGS__}

// Names that resolve to an object each time they are read (document.formName, window.frameName).
struct NamedForwards {
  std::vector<String> names;
  DISPID id_of(std::u16string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (iequals(names[i], name)) return kForwardBase + static_cast<DISPID>(i);
    names.emplace_back(name);
    return kForwardBase + static_cast<DISPID>(names.size() - 1);
  }
  const String* name_of(DISPID id) const {
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    return i < names.size() ? &names[i] : nullptr;
  }
};

// ---- collections -------------------------------------------------------------------------------

class Collection final : public Dyn<Collection> {
 public:
  using Self = Collection;
  explicit Collection(std::vector<NodePtr> items) : items_(std::move(items)) {}
  bool answers(REFIID r) { return r == IHTMLElementCollection::iid; }
  static const std::vector<Member>& members();
  HRESULT default_member(Call& c) { return item(c); }
  static constexpr bool accepts_expandos = false;
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    // coll.name and coll["3"]
    for (std::size_t i = 0; i < items_.size(); ++i) {
      Element* e = items_[i]->as_element();
      if (e && (iequals(e->id(), name) || iequals(e->attr(u"name"), name))) {
        *id = kForwardBase + static_cast<DISPID>(i);
        return true;
      }
    }
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; })) {
      std::size_t i = std::stoul(to_utf8(name));
      if (i < items_.size()) {
        *id = kForwardBase + static_cast<DISPID>(i);
        return true;
      }
    }
    return false;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    if (c.put() || i >= items_.size()) return DISP_E_MEMBERNOTFOUND;
    return c.ret(node_value(items_[i].get()));
  }
  // IE's item(name or index[, sub-index]): one element, a collection of those named, or null.
  HRESULT item(Call& c) {
    const Value& a = c.arg(0);
    if (a.is_number() || (a.is_string() && a.to_number() == a.to_number() && !a.string_ptr()->empty())) {
      double d = a.to_number();
      if (d < 0 || d >= static_cast<double>(items_.size())) return c.ret(Value(Null{}));
      return c.ret(node_value(items_[static_cast<std::size_t>(d)].get()));
    }
    if (!a.is_string()) return c.ret(Value(Null{}));
    std::vector<NodePtr> named;
    for (auto& n : items_)
      if (Element* e = n->as_element(); e && (iequals(e->id(), *a.string_ptr()) || iequals(e->attr(u"name"), *a.string_ptr())))
        named.push_back(n);
    if (!c.arg(1).empty()) {
      int k = c.arg(1).to_int(-1);
      if (k < 0 || k >= static_cast<int>(named.size())) return c.ret(Value(Null{}));
      return c.ret(node_value(named[static_cast<std::size_t>(k)].get()));
    }
    if (named.empty()) return c.ret(Value(Null{}));
    if (named.size() == 1) return c.ret(node_value(named[0].get()));
    CComPtr<Collection> sub = atl::make<Collection>(std::move(named));
    return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatch*>(sub.p))));
  }
  std::vector<NodePtr> items_;
};

const std::vector<Collection::Member>& Collection::members() {
  static const std::vector<Member> m = {
      M("length", { return c.ret(Value(static_cast<int>(o.items_.size()))); }),
      M("item", { return o.item(c); }),
      M("namedItem", { return o.item(c); }),
      M("tags", {
        std::vector<NodePtr> out;
        for (auto& n : o.items_)
          if (Element* e = n->as_element(); e && iequals(e->local_name(), c.arg(0).to_string())) out.push_back(n);
        CComPtr<Collection> sub = atl::make<Collection>(std::move(out));
        return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatch*>(sub.p))));
      }),
  };
  return m;
}

Value collection_value(std::vector<NodePtr> items) {
  CComPtr<Collection> c = atl::make<Collection>(std::move(items));
  return Value(static_cast<IUnknown*>(static_cast<IDispatch*>(c.p)));
}

template <class T>
Value collection_of(const std::vector<T*>& v) {
  std::vector<NodePtr> items;
  for (T* x : v) items.push_back(x->shared_from_this());
  return collection_value(std::move(items));
}

// ---- styles -------------------------------------------------------------------------------------

class StyleObject final : public Dyn<StyleObject> {
 public:
  using Self = StyleObject;
  enum Kind { inline_style, runtime, current };
  StyleObject(ElementPtr e, Kind k) : e_(std::move(e)), kind_(k) {}
  bool answers(REFIID r) { return kind_ == current ? r == IHTMLCurrentStyle::iid : (r == IHTMLStyle::iid || r == IHTMLStyle2::iid); }
  static const std::vector<Member>& members();
  static constexpr bool accepts_expandos = true;
  Style* style() { return kind_ == inline_style ? &e_->style() : kind_ == runtime ? &e_->runtime_style() : nullptr; }
  Value read(std::u16string_view name) {
    String css = Style::css_name(name);
    String v;
    if (kind_ == current) {
      auto d = e_->document();
      v = d ? d->layout().current_style(*e_, css) : String();
    } else {
      v = style()->get(css);
    }
    if (css == u"z-index") {
      if (v.empty() || v == u"auto") return kind_ == current ? Value(String(u"auto")) : Value(0);
      return Value(Value(v).to_int(0));
    }
    return Value(v);
  }
  // Any CSS property by its script name reads and writes the declaration.
  bool expando_get(std::u16string_view name, Value& v) {
    if (!known_property(name)) return false;
    v = read(name);
    return true;
  }
  void expando_put(std::u16string_view name, Value v) {
    if (Style* s = style()) s->set(name, v.is_number() && !v.is_int() ? Value(v.to_number()).to_string() : v.to_string());
  }
  bool known_property(std::u16string_view name) {
    if (name.empty() || !((name[0] >= u'a' && name[0] <= u'z') || (name[0] >= u'A' && name[0] <= u'Z'))) return false;
    return std::all_of(name.begin(), name.end(), [](char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); });
  }
  ElementPtr e_;
  Kind kind_;
};

const std::vector<StyleObject::Member>& StyleObject::members() {
  static const std::vector<Member> m = {
      M("cssText", {
        if (c.get()) return c.ret(Value(o.style() ? o.style()->css_text() : String()));
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        o.style()->set_css_text(c.value.to_string());
        return S_OK;
      }),
      M("getAttribute", { return c.ret(o.read(c.arg(0).to_string())); }),
      M("setAttribute", {
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        o.style()->set(c.arg(0).to_string(), c.arg(1).to_string());
        return S_OK;
      }),
      M("removeAttribute", {
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        return c.ret(Value(o.style()->remove(c.arg(0).to_string())));
      }),
  };
  return m;
}

// ---- event objects ------------------------------------------------------------------------------

class EventCom final : public Dyn<EventCom, IHTMLEventObj> {
 public:
  using Self = EventCom;
  EventCom(EventObject* live, std::shared_ptr<EventObject> owned) : e_(live), owned_(std::move(owned)) {
    if (owned_) e_ = owned_.get();
  }
  ~EventCom() override;
  static const std::vector<Member>& members();
  EventObject* event_object() override { return e_; }
  std::vector<String> expando_names() {
    std::vector<String> n;
    for (auto& [k, v] : e_->expandos()) n.push_back(k);
    return n;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    if (const Value* x = e_->expando(name)) {
      v = *x;
      return true;
    }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) { e_->set_expando(name, std::move(v)); }
  // The dispatch ended while script still holds the object: keep what it saw.
  void orphan() {
    owned_ = std::make_shared<EventObject>(*e_);
    e_ = owned_.get();
  }
  EventObject* e_;
  std::shared_ptr<EventObject> owned_;
};

std::map<EventObject*, EventCom*>& live_events() {
  thread_local std::map<EventObject*, EventCom*> m;
  return m;
}

EventCom::~EventCom() {
  auto& m = live_events();
  auto it = m.find(e_);
  if (it != m.end() && it->second == this) m.erase(it);
}

#define EV_INT(name, field) M(name, { if (c.get()) return c.ret(Value(o.e_->field)); o.e_->field = c.value.to_int(0); return S_OK; })
#define EV_BOOL(name, field) M(name, { if (c.get()) return c.ret(Value(o.e_->field)); o.e_->field = c.value.to_bool(); return S_OK; })
#define EV_EL(name, field) M(name, { if (c.get()) return c.ret(node_value(o.e_->field.get())); \
    Node* n = native_node(c.value); o.e_->field = n && n->as_element() ? std::static_pointer_cast<Element>(n->shared_from_this()) : nullptr; return S_OK; })

const std::vector<EventCom::Member>& EventCom::members() {
  static const std::vector<Member> m = {
      M("type", { if (c.get()) return c.ret(Value(o.e_->type)); o.e_->type = c.value.to_string(); return S_OK; }),
      EV_EL("srcElement", src),
      EV_EL("fromElement", from),
      EV_EL("toElement", to),
      EV_INT("keyCode", key_code),
      EV_BOOL("shiftKey", shift),
      EV_BOOL("ctrlKey", ctrl),
      EV_BOOL("altKey", alt),
      EV_INT("button", button),
      EV_INT("clientX", client_x),
      EV_INT("clientY", client_y),
      EV_INT("screenX", screen_x),
      EV_INT("screenY", screen_y),
      EV_INT("offsetX", offset_x),
      EV_INT("offsetY", offset_y),
      EV_INT("x", client_x),
      EV_INT("y", client_y),
      M("returnValue", { if (c.get()) return c.ret(o.e_->return_value); o.e_->return_value = c.value; return S_OK; }),
      EV_BOOL("cancelBubble", cancel_bubble),
      M("getAttribute", {
        Call g{DISPATCH_PROPERTYGET, {}, {}, c.result};
        DISPID id;
        BSTR n = make_bstr(c.arg(0).to_string());
        HRESULT hr = o.GetDispID(n, 0, &id);
        SysFreeString(n);
        if (FAILED(hr)) return c.ret(Value(Null{}));
        return o.dispatch(id, g);
      }),
      M("setAttribute", {
        Call p{DISPATCH_PROPERTYPUT, {}, c.arg(1), nullptr};
        DISPID id;
        BSTR n = make_bstr(c.arg(0).to_string());
        HRESULT hr = o.GetDispID(n, fdexNameEnsure, &id);
        SysFreeString(n);
        if (FAILED(hr)) return hr;
        return o.dispatch(id, p);
      }),
  };
  return m;
}

}  // namespace

CComPtr<IHTMLEventObj> event_face(EventObject& e) {
  auto& m = live_events();
  auto it = m.find(&e);
  if (it != m.end()) return CComPtr<IHTMLEventObj>(it->second);
  CComPtr<EventCom> c = atl::make<EventCom>(&e, nullptr);
  m[&e] = c.p;
  return CComPtr<IHTMLEventObj>(c.p);
}

CComPtr<IHTMLEventObj> event_com(std::shared_ptr<EventObject> e) {
  CComPtr<EventCom> c = atl::make<EventCom>(nullptr, std::move(e));
  return CComPtr<IHTMLEventObj>(c.p);
}

void event_finished(EventObject* e) {
  auto& m = live_events();
  auto it = m.find(e);
  if (it == m.end()) return;
  EventCom* c = it->second;
  m.erase(it);
  c->orphan();
}


// ---- nodes --------------------------------------------------------------------------------------

namespace {

Value obj(IDispatch* d) { return Value(static_cast<IUnknown*>(d)); }

class RectObject final : public Dyn<RectObject> {
 public:
  using Self = RectObject;
  explicit RectObject(Rect r) : r_(r) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("left", { return c.ret(Value(o.r_.left)); }),
        M("top", { return c.ret(Value(o.r_.top)); }),
        M("right", { return c.ret(Value(o.r_.left + o.r_.width)); }),
        M("bottom", { return c.ret(Value(o.r_.top + o.r_.height)); }),
        M("width", { return c.ret(Value(o.r_.width)); }),
        M("height", { return c.ret(Value(o.r_.height)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  Rect r_;
};

class AttrObject final : public Dyn<AttrObject> {
 public:
  using Self = AttrObject;
  AttrObject(ElementPtr e, String name) : e_(std::move(e)), name_(std::move(name)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("nodeName", { return c.ret(Value(o.name_)); }),
        M("name", { return c.ret(Value(o.name_)); }),
        M("nodeValue", { if (c.get()) return c.ret(o.e_->get_attribute(o.name_)); o.e_->set_attribute(o.name_, c.value); return S_OK; }),
        M("value", { if (c.get()) return c.ret(Value(o.e_->attr(o.name_))); o.e_->set_attribute(o.name_, c.value); return S_OK; }),
        M("specified", { return c.ret(Value(o.e_->has_attribute(o.name_))); }),
        M("nodeType", { return c.ret(Value(2)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  ElementPtr e_;
  String name_;
};

class AttrList final : public Dyn<AttrList> {
 public:
  using Self = AttrList;
  explicit AttrList(ElementPtr e) : e_(std::move(e)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("length", { return c.ret(Value(static_cast<int>(o.e_->attributes().size()))); }),
        M("item", { return o.default_member(c); }),
        M("getNamedItem", {
          if (!o.e_->has_attribute(c.arg(0).to_string())) return c.ret(Value(Null{}));
          CComPtr<AttrObject> a = atl::make<AttrObject>(o.e_, c.arg(0).to_string());
          return c.ret(obj(a.p));
        }),
    };
    return m;
  }
  HRESULT default_member(Call& c) {
    auto& at = e_->attributes();
    String name;
    if (c.arg(0).is_number()) {
      int i = c.arg(0).to_int(-1);
      if (i < 0 || i >= static_cast<int>(at.size())) return c.ret(Value(Null{}));
      name = at[static_cast<std::size_t>(i)].name;
    } else {
      name = c.arg(0).to_string();
      if (!e_->has_attribute(name)) return c.ret(Value(Null{}));
    }
    CComPtr<AttrObject> a = atl::make<AttrObject>(e_, name);
    return c.ret(obj(a.p));
  }
  static constexpr bool accepts_expandos = false;
  ElementPtr e_;
};

// The fake filters collection: any filter by name, with a writable Strength.
class FiltersObject final : public Dyn<FiltersObject> {
 public:
  using Self = FiltersObject;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("length", { return c.ret(Value(0)); }),
        M("item", { return o.default_member(c); }),
    };
    return m;
  }
  HRESULT default_member(Call& c) {
    CComPtr<FiltersObject> f = this;  // each filter keeps its own expandos (Strength, enabled)
    return c.ret(obj(f.p));
  }
  std::map<String, Value> values;
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : values) n.push_back(k); return n; }
  bool expando_get(std::u16string_view name, Value& v) {
    for (auto& [k, x] : values) if (iequals(k, name)) { v = x; return true; }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) {
    for (auto& [k, x] : values) if (iequals(k, name)) { x = std::move(v); return; }
    values.emplace(String(name), std::move(v));
  }
};

class TextObject final : public Dyn<TextObject> {
 public:
  using Self = TextObject;
  explicit TextObject(NodePtr n) : n_(std::move(n)) { n_->com_face = static_cast<IDispatch*>(this); }
  ~TextObject() override { if (n_->com_face == static_cast<IDispatch*>(this)) n_->com_face = nullptr; }
  Node* node() override { return n_.get(); }
  static const std::vector<Member>& members();
  static constexpr bool accepts_expandos = false;
  NodePtr n_;
};

const std::vector<TextObject::Member>& TextObject::members() {
  static const std::vector<Member> m = {
      M("nodeType", { return c.ret(Value(static_cast<int>(o.n_->type()))); }),
      M("nodeName", { return c.ret(Value(o.n_->node_name())); }),
      M("nodeValue", {
        auto* cd = static_cast<CharacterData*>(o.n_.get());
        if (c.get()) return c.ret(Value(cd->data()));
        cd->set_data(c.value.to_string());
        return S_OK;
      }),
      M("data", {
        auto* cd = static_cast<CharacterData*>(o.n_.get());
        if (c.get()) return c.ret(Value(cd->data()));
        cd->set_data(c.value.to_string());
        return S_OK;
      }),
      M("length", { return c.ret(Value(static_cast<int>(static_cast<CharacterData*>(o.n_.get())->data().size()))); }),
      M("parentNode", { return c.ret(node_value(o.n_->parent())); }),
      M("nextSibling", { return c.ret(node_value(o.n_->next_sibling())); }),
      M("previousSibling", { return c.ret(node_value(o.n_->previous_sibling())); }),
      M("removeNode", { o.n_->remove_node(true); return c.ret(node_value(o.n_.get())); }),
      M("cloneNode", { return c.ret(node_value(o.n_->clone(true).get())); }),
  };
  return m;
}

// Keeps nodes made for script alive while their COM face lives (a clone nobody inserted).
Value node_value_owned(NodePtr n);

class ElementObject final : public Dyn<ElementObject, IHTMLElement> {
 public:
  using Self = ElementObject;
  explicit ElementObject(ElementPtr e) : e_(std::move(e)) { e_->com_face = static_cast<IHTMLElement*>(this); }
  ~ElementObject() override { if (e_->com_face == static_cast<IHTMLElement*>(this)) e_->com_face = nullptr; }
  Node* node() override { return e_.get(); }
  static const std::vector<Member>& members();
  bool answers(REFIID r) {
    if (r == IHTMLElement2::iid || r == IHTMLElement3::iid || r == IHTMLDOMNode::iid) return true;
    if (r == IHTMLTextAreaElement::iid) return e_->is(u"textarea");
    if (r == IHTMLInputElement::iid) return e_->is(u"input");
    if (r == IHTMLFrameBase::iid) return e_->is(u"iframe") || e_->is(u"frame");
    if (r == IHTMLTable::iid) return e_->is(u"table");
    if (r == IHTMLTableRow::iid) return e_->is(u"tr");
    if (r == IHTMLTableSection::iid) return e_->is(u"tbody") || e_->is(u"thead") || e_->is(u"tfoot");
    return false;
  }
  std::shared_ptr<Document> doc() { return e_->document(); }
  LayoutProvider* layout() { auto d = doc(); return d ? &d->layout() : nullptr; }

  // Attributes are the expandos, as in IE.
  std::vector<String> expando_names() {
    std::vector<String> n;
    for (auto& a : e_->attributes()) n.push_back(a.name);
    return n;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    if (const Value* x = e_->attribute(name)) {
      v = *x;
      return true;
    }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) { e_->set_attribute(name, std::move(v)); }
  bool expando_remove(std::u16string_view name) { return e_->remove_attribute(name); }

  // Behaviours: a named one is a property; their members are the element's.
  struct Forward {
    LONG cookie;
    DISPID id;  // DISPID_UNKNOWN: the behaviour itself
  };
  std::vector<Forward> forwards_;
  NamedForwards named_;
  Element* form_control(std::u16string_view name) {
    if (!e_->is(u"form")) return nullptr;
    for (Element* c : e_->form_elements())
      if (iequals(c->attr(u"name"), name) || iequals(c->id(), name)) return c;
    return nullptr;
  }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    if (form_control(name)) {
      *id = kForwardBase + 100000 + (named_.id_of(name) - kForwardBase);
      return true;
    }
    auto add = [&](Forward f) {
      for (std::size_t i = 0; i < forwards_.size(); ++i)
        if (forwards_[i].cookie == f.cookie && forwards_[i].id == f.id) return kForwardBase + static_cast<DISPID>(i);
      forwards_.push_back(f);
      return kForwardBase + static_cast<DISPID>(forwards_.size() - 1);
    };
    for (auto& s : e_->behaviors())
      if (iequals(s->name, name) && s->dispatch()) {
        *id = add({s->cookie, DISPID_UNKNOWN});
        return true;
      }
    for (auto& s : e_->behaviors()) {
      IDispatch* d = s->dispatch();
      if (!d) continue;
      BSTR n = make_bstr(name);
      DISPID inner = DISPID_UNKNOWN;
      HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &inner);
      SysFreeString(n);
      if (SUCCEEDED(hr)) {
        *id = add({s->cookie, inner});
        return true;
      }
    }
    return false;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    if (id >= kForwardBase + 100000) {
      const String* n = named_.name_of(id - 100000);
      Element* ctl = n ? form_control(*n) : nullptr;
      if (!ctl || c.put()) return DISP_E_MEMBERNOTFOUND;
      return c.ret(node_value(ctl));
    }
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    if (i >= forwards_.size()) return DISP_E_MEMBERNOTFOUND;
    Forward f = forwards_[i];
    BehaviorSlot* slot = nullptr;
    for (auto& s : e_->behaviors())
      if (s->cookie == f.cookie) slot = s.get();
    if (!slot) return DISP_E_MEMBERNOTFOUND;
    CComPtr<IDispatch> d = slot->dispatch();
    if (!d) return DISP_E_MEMBERNOTFOUND;
    if (f.id == DISPID_UNKNOWN) return c.get() ? c.ret(obj(d.p)) : DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT> args(c.args.size() + (c.put() ? 1 : 0));
    std::size_t k = 0;
    DISPID put_id = DISPID_PROPERTYPUT;
    if (c.put()) to_variant(c.value, &args[k++]);
    for (std::size_t j = c.args.size(); j-- > 0;) to_variant(c.args[j], &args[k++]);
    DISPPARAMS p{args.data(), c.put() ? &put_id : nullptr, static_cast<UINT>(args.size()), c.put() ? 1u : 0u};
    EXCEPINFO ex{};
    HRESULT hr = d->Invoke(f.id, IID_NULL, 0, c.flags, &p, c.result, &ex, nullptr);
    for (auto& a : args) VariantClear(&a);
    if (hr == DISP_E_EXCEPTION) {
      hr = ex.scode ? ex.scode : E_FAIL;
      if (ex.bstrDescription) atl::SetErrorInfoText(hr, view(ex.bstrDescription));
    }
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
    return hr;
  }

  HRESULT attr_prop(Call& c, const char16_t* name) {
    if (c.get()) return c.ret(Value(e_->attr(name)));
    e_->set_attribute(name, Value(c.value.to_string()));
    return S_OK;
  }
  HRESULT attr_int(Call& c, const char16_t* name, int def) {
    if (c.get()) {
      const Value* v = e_->attribute(name);
      return c.ret(Value(v ? v->to_int(def) : def));
    }
    e_->set_attribute(name, Value(c.value.to_int(def)));
    return S_OK;
  }
  HRESULT flag_prop(Call& c, const char16_t* name) {
    if (c.get()) {
      const Value* v = e_->attribute(name);
      return c.ret(Value(v && v->to_string() != u"false"));
    }
    if (c.value.to_bool()) e_->set_attribute(name, Value(String(name)));
    else e_->remove_attribute(name);
    return S_OK;
  }
  ElementPtr e_;
};

}  // namespace

Value node_value(Node* n) {
  if (!n) return Value(Null{});
  if (n->com_face) return Value(n->com_face);  // IDispatch-derived face
  if (Element* e = n->as_element()) {
    CComPtr<IHTMLElement> c = element_com(*e);
    return Value(static_cast<IUnknown*>(c.p));
  }
  if (n->type() == NodeType::document) {
    CComPtr<IDispatch> d = document_com(*static_cast<Document*>(n));
    return obj(d.p);
  }
  CComPtr<TextObject> t = atl::make<TextObject>(n->shared_from_this());
  return obj(t.p);
}

namespace {

ElementPtr element_arg(const Value& v) {
  Node* n = native_node(v);
  return n && n->as_element() ? std::static_pointer_cast<Element>(n->shared_from_this()) : nullptr;
}

HRESULT geometry(ElementObject& o, Call& c, int which) {
  LayoutProvider* l = o.layout();
  if (!l) return c.ret(Value(0));
  Element& e = *o.e_;
  switch (which) {
    case 0: return c.ret(Value(l->offset_rect(e).left));
    case 1: return c.ret(Value(l->offset_rect(e).top));
    case 2: return c.ret(Value(l->offset_rect(e).width));
    case 3: return c.ret(Value(l->offset_rect(e).height));
    case 4: return c.ret(Value(l->client_rect(e).left));
    case 5: return c.ret(Value(l->client_rect(e).top));
    case 6: return c.ret(Value(l->client_rect(e).width));
    case 7: return c.ret(Value(l->client_rect(e).height));
    case 8: {
      Rect s = l->scroll_rect(e);
      if (c.put()) { l->set_scroll(e, c.value.to_int(0), s.top); return S_OK; }
      return c.ret(Value(s.left));
    }
    case 9: {
      Rect s = l->scroll_rect(e);
      if (c.put()) { l->set_scroll(e, s.left, c.value.to_int(0)); return S_OK; }
      return c.ret(Value(s.top));
    }
    case 10: return c.ret(Value(l->scroll_rect(e).width));
    case 11: return c.ret(Value(l->scroll_rect(e).height));
  }
  return E_INVALIDARG;
}

HRESULT append_or_insert(ElementObject& o, Call& c, bool insert) {
  Node* child = native_node(c.arg(0));
  if (!child) return E_INVALIDARG;
  Node* ref = insert ? native_node(c.arg(1)) : nullptr;
  NodePtr keep = child->shared_from_this();
  HRESULT hr = o.e_->insert_before(keep, ref);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node cannot be inserted there");
  attach_fragment_behaviors(*o.e_, {keep});
  return c.ret(node_value(child));
}

const std::vector<ElementObject::Member>& ElementObject::members() {
  static const std::vector<Member> m = {
      M("id", { return o.attr_prop(c, u"id"); }),
      M("tagName", { return c.ret(Value(o.e_->tag_name())); }),
      M("nodeName", { return c.ret(Value(o.e_->tag_name())); }),
      M("scopeName", { return c.ret(Value(o.e_->scope_name())); }),
      M("nodeType", { return c.ret(Value(1)); }),
      M("nodeValue", { return c.ret(Value(Null{})); }),
      M("className", { return o.attr_prop(c, u"class"); }),
      M("title", { return o.attr_prop(c, u"title"); }),
      M("name", { return o.attr_prop(c, u"name"); }),
      M("href", { return o.attr_prop(c, u"href"); }),
      M("target", { return o.attr_prop(c, u"target"); }),
      M("src", {
        if (c.get()) return o.attr_prop(c, u"src");
        o.e_->set_attribute(u"src", Value(c.value.to_string()));
        return S_OK;
      }),
      M("type", {
        if (c.get()) return c.ret(Value(o.e_->is(u"input") || o.e_->is(u"button") ? o.e_->input_type() : o.e_->attr(u"type")));
        return o.attr_prop(c, u"type");
      }),
      M("value", { if (c.get()) return c.ret(Value(o.e_->value())); o.e_->set_value(c.value.to_string()); return S_OK; }),
      M("defaultValue", { return o.attr_prop(c, u"value"); }),
      M("checked", { if (c.get()) return c.ret(Value(o.e_->checked())); o.e_->set_checked(c.value.to_bool()); return S_OK; }),
      M("defaultChecked", { return o.flag_prop(c, u"checked"); }),
      M("disabled", { return o.flag_prop(c, u"disabled"); }),
      M("readOnly", { return o.flag_prop(c, u"readonly"); }),
      M("maxLength", { return o.attr_int(c, u"maxlength", 2147483647); }),
      M("tabIndex", { return o.attr_int(c, u"tabindex", 0); }),
      M("colSpan", { return o.attr_int(c, u"colspan", 1); }),
      M("rowSpan", { return o.attr_int(c, u"rowspan", 1); }),
      M("border", { return o.attr_prop(c, u"border"); }),
      M("cellPadding", { return o.attr_prop(c, u"cellpadding"); }),
      M("cellSpacing", { return o.attr_prop(c, u"cellspacing"); }),
      M("cols", { return o.attr_int(c, u"cols", 0); }),
      M("width", { return o.attr_prop(c, u"width"); }),
      M("height", { return o.attr_prop(c, u"height"); }),
      M("contentEditable", {
        if (c.get()) { String v = o.e_->attr(u"contenteditable"); return c.ret(Value(v.empty() ? String(u"inherit") : v)); }
        return o.attr_prop(c, u"contenteditable");
      }),
      M("isContentEditable", {
        for (Element* p = o.e_.get(); p; p = p->parent_element()) {
          String v = to_lower(p->attr(u"contenteditable"));
          if (v == u"true" || v == u"") { if (p->has_attribute(u"contenteditable")) return c.ret(Value(true)); }
          if (v == u"false") return c.ret(Value(false));
        }
        return c.ret(Value(false));
      }),
      M("unselectable", { return o.attr_prop(c, u"unselectable"); }),
      M("uniqueID", { return c.ret(Value(u"ms__id" + from_utf8(std::to_string(o.e_->uid())))); }),
      M("parentElement", { return c.ret(node_value(o.e_->parent_element())); }),
      M("parentNode", { return c.ret(node_value(o.e_->parent())); }),
      M("firstChild", { return c.ret(node_value(o.e_->first_child())); }),
      M("lastChild", { return c.ret(node_value(o.e_->last_child())); }),
      M("previousSibling", { return c.ret(node_value(o.e_->previous_sibling())); }),
      M("nextSibling", { return c.ret(node_value(o.e_->next_sibling())); }),
      M("childNodes", { return c.ret(collection_value(o.e_->children())); }),
      M("children", {
        std::vector<NodePtr> v;
        for (auto& n : o.e_->children()) if (n->as_element()) v.push_back(n);
        return c.ret(collection_value(std::move(v)));
      }),
      M("all", {
        std::vector<NodePtr> v;
        std::vector<Node*> stack;
        for (auto it = o.e_->children().rbegin(); it != o.e_->children().rend(); ++it) stack.push_back(it->get());
        while (!stack.empty()) {
          Node* n = stack.back();
          stack.pop_back();
          if (!n->as_element()) continue;
          v.push_back(n->shared_from_this());
          for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
        }
        return c.ret(collection_value(std::move(v)));
      }),
      M("document", { auto d = o.doc(); return c.ret(d ? node_value(d.get()) : Value(Null{})); }),
      M("ownerDocument", { auto d = o.doc(); return c.ret(d ? node_value(d.get()) : Value(Null{})); }),
      M("contains", { Node* n = native_node(c.arg(0)); return c.ret(Value(n && o.e_->contains(n))); }),
      M("hasChildNodes", { return c.ret(Value(!o.e_->children().empty())); }),
      M("appendChild", { return append_or_insert(o, c, false); }),
      M("insertBefore", { return append_or_insert(o, c, true); }),
      M("removeChild", {
        Node* n = native_node(c.arg(0));
        if (!n) return E_INVALIDARG;
        NodePtr keep = n->shared_from_this();
        HRESULT hr = o.e_->remove_child(n);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node is no child of this element");
        return c.ret(node_value(n));
      }),
      M("replaceChild", {
        Node* n = native_node(c.arg(0));
        Node* old = native_node(c.arg(1));
        if (!n || !old) return E_INVALIDARG;
        NodePtr keep = old->shared_from_this();
        HRESULT hr = o.e_->replace_child(n->shared_from_this(), old);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node cannot be replaced");
        return c.ret(node_value(old));
      }),
      M("removeNode", { o.e_->remove_node(c.arg(0).to_bool()); return c.ret(node_value(o.e_.get())); }),
      M("cloneNode", { return c.ret(node_value_owned(o.e_->clone(c.arg(0).to_bool()))); }),
      M("getElementsByTagName", {
        String name = c.arg(0).to_string();
        std::vector<NodePtr> v;
        std::vector<Node*> stack;
        for (auto it = o.e_->children().rbegin(); it != o.e_->children().rend(); ++it) stack.push_back(it->get());
        while (!stack.empty()) {
          Node* n = stack.back();
          stack.pop_back();
          Element* e = n->as_element();
          if (!e) continue;
          if (name == u"*" || iequals(e->local_name(), name)) v.push_back(n->shared_from_this());
          for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
        }
        return c.ret(collection_value(std::move(v)));
      }),
      M("innerHTML", {
        if (c.get()) return c.ret(Value(o.e_->inner_html()));
        HRESULT hr = o.e_->set_inner_html(c.value.to_string());
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"this element takes no content") : S_OK;
      }),
      M("outerHTML", {
        if (c.get()) return c.ret(Value(o.e_->outer_html()));
        HRESULT hr = o.e_->set_outer_html(c.value.to_string());
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"the element has no parent") : S_OK;
      }),
      M("innerText", { if (c.get()) return c.ret(Value(o.e_->inner_text())); return o.e_->set_inner_text(c.value.to_string()); }),
      M("text", {
        if (c.get()) return c.ret(Value(o.e_->is(u"option") ? o.e_->text_content() : o.e_->inner_text()));
        return o.e_->set_inner_text(c.value.to_string());
      }),
      M("insertAdjacentHTML", {
        HRESULT hr = o.e_->insert_adjacent_html(c.arg(0).to_string(), c.arg(1).to_string());
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"invalid position for insertAdjacentHTML: " + c.arg(0).to_string()) : S_OK;
      }),
      M("insertAdjacentText", {
        auto d = o.doc();
        if (!d) return E_UNEXPECTED;
        auto w = parse_where(c.arg(0).to_string());
        if (!w) return atl::SetErrorInfoText(E_INVALIDARG, u"invalid position: " + c.arg(0).to_string());
        NodePtr t = d->create_text(c.arg(1).to_string());
        Node* p = o.e_->parent();
        switch (*w) {
          case Where::before_begin: return p ? p->insert_before(t, o.e_.get()) : E_INVALIDARG;
          case Where::after_end: return p ? p->insert_before(t, o.e_->next_sibling()) : E_INVALIDARG;
          case Where::after_begin: return o.e_->insert_before(t, o.e_->first_child());
          case Where::before_end: return o.e_->append_child(t);
        }
        return E_INVALIDARG;
      }),
      M("insertAdjacentElement", {
        ElementPtr e = element_arg(c.arg(1));
        HRESULT hr = o.e_->insert_adjacent_element(c.arg(0).to_string(), e);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"invalid position or element for insertAdjacentElement");
        attach_fragment_behaviors(o.e_->parent() ? *o.e_->parent() : static_cast<Node&>(*o.e_), {e});
        return c.ret(node_value(e.get()));
      }),
      M("getAttribute", {
        String n = c.arg(0).to_string();
        if (iequals(n, u"readyState") && (o.e_->is(u"iframe") || o.e_->is(u"frame"))) {
          auto w = o.e_->content_window();
          return c.ret(Value(w ? w->document().ready_state() : String(u"uninitialized")));
        }
        return c.ret(o.e_->get_attribute(n, c.arg(1).to_int(0)));
      }),
      M("setAttribute", { o.e_->set_attribute(c.arg(0).to_string(), c.arg(1), c.arg(2).empty() ? 1 : c.arg(2).to_int(1)); return S_OK; }),
      M("removeAttribute", { return c.ret(Value(o.e_->remove_attribute(c.arg(0).to_string(), c.arg(1).empty() ? 1 : c.arg(1).to_int(1)))); }),
      M("attributes", { CComPtr<AttrList> a = atl::make<AttrList>(o.e_); return c.ret(obj(a.p)); }),
      M("style", { CComPtr<StyleObject> s = atl::make<StyleObject>(o.e_, StyleObject::inline_style); return c.ret(obj(s.p)); }),
      M("runtimeStyle", { CComPtr<StyleObject> s = atl::make<StyleObject>(o.e_, StyleObject::runtime); return c.ret(obj(s.p)); }),
      M("currentStyle", { CComPtr<StyleObject> s = atl::make<StyleObject>(o.e_, StyleObject::current); return c.ret(obj(s.p)); }),
      M("filters", { CComPtr<FiltersObject> f = atl::make<FiltersObject>(); return c.ret(obj(f.p)); }),
      M("attachEvent", {
        auto d = o.doc();
        Handler h = handler_for(d.get(), c.arg(1), false);
        if (!h) return c.ret(Value(false));
        return c.ret(Value(o.e_->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        IUnknown* f = c.arg(1).object();
        CComPtr<IUnknown> id;
        if (f) f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
        auto d = o.doc();
        Handler h = handler_for(d.get(), c.arg(1), false);
        o.e_->detach_event(c.arg(0).to_string(), h ? h->identity() : id.p);
        return S_OK;
      }),
      M("fireEvent", {
        auto d = o.doc();
        if (!d) return E_UNEXPECTED;
        EventObject* templ = nullptr;
        if (IUnknown* u = c.arg(1).object()) {
          CComPtr<IHTMLNative> n;
          if (SUCCEEDED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n) templ = n->event_object();
        }
        return c.ret(Value(d->fire_event(o.e_.get(), c.arg(0).to_string(), templ)));
      }),
      M("click", { auto d = o.doc(); if (d) d->click(o.e_.get()); return S_OK; }),
      M("focus", { auto d = o.doc(); if (d) d->focus(o.e_.get()); return S_OK; }),
      M("blur", { auto d = o.doc(); if (d && d->active_element() == o.e_.get()) d->blur(); return S_OK; }),
      M("select", { return S_OK; }),
      M("setActive", { auto d = o.doc(); if (d) d->focus(o.e_.get()); return S_OK; }),
      M("addBehavior", {
        LONG cookie = 0;
        HRESULT hr = add_behavior(*o.e_, c.arg(0).to_string(), c.arg(1).object(), &cookie);
        if (FAILED(hr)) return hr;
        return c.ret(Value(static_cast<int>(cookie)));
      }),
      M("removeBehavior", { return c.ret(Value(remove_behavior(*o.e_, c.arg(0).to_int(0)))); }),
      M("offsetLeft", { return geometry(o, c, 0); }),
      M("offsetTop", { return geometry(o, c, 1); }),
      M("offsetWidth", { return geometry(o, c, 2); }),
      M("offsetHeight", { return geometry(o, c, 3); }),
      M("offsetParent", { LayoutProvider* l = o.layout(); return c.ret(node_value(l ? l->offset_parent(*o.e_) : nullptr)); }),
      M("clientLeft", { return geometry(o, c, 4); }),
      M("clientTop", { return geometry(o, c, 5); }),
      M("clientWidth", { return geometry(o, c, 6); }),
      M("clientHeight", { return geometry(o, c, 7); }),
      M("scrollLeft", { return geometry(o, c, 8); }),
      M("scrollTop", { return geometry(o, c, 9); }),
      M("scrollWidth", { return geometry(o, c, 10); }),
      M("scrollHeight", { return geometry(o, c, 11); }),
      M("getBoundingClientRect", {
        LayoutProvider* l = o.layout();
        CComPtr<RectObject> r = atl::make<RectObject>(l ? l->bounding_rect(*o.e_) : Rect{});
        return c.ret(obj(r.p));
      }),
      M("form", { return c.ret(node_value(o.e_->form())); }),
      M("elements", { return c.ret(collection_of(o.e_->form_elements())); }),
      M("submit", { auto d = o.doc(); if (d) d->submit_form(o.e_.get()); return S_OK; }),
      M("reset", { auto d = o.doc(); if (d) d->reset_form(o.e_.get()); return S_OK; }),
      M("selectedIndex", {
        if (c.get()) return c.ret(Value(static_cast<int>(o.e_->selected_index())));
        o.e_->set_selected_index(c.value.to_int(-1));
        return S_OK;
      }),
      M("options", { return c.ret(collection_of(o.e_->options())); }),
      M("item", {
        std::vector<Element*> v = o.e_->is(u"select") ? o.e_->options() : o.e_->is(u"form") ? o.e_->form_elements() : std::vector<Element*>{};
        const Value& a = c.arg(0);
        if (a.is_number()) {
          int i = a.to_int(-1);
          return c.ret(i >= 0 && i < static_cast<int>(v.size()) ? node_value(v[static_cast<std::size_t>(i)]) : Value(Null{}));
        }
        for (Element* e : v)
          if (iequals(e->attr(u"name"), a.to_string()) || iequals(e->id(), a.to_string())) return c.ret(node_value(e));
        return c.ret(Value(Null{}));
      }),
      M("length", {
        if (o.e_->is(u"select")) return c.ret(Value(static_cast<int>(o.e_->options().size())));
        if (o.e_->is(u"form")) return c.ret(Value(static_cast<int>(o.e_->form_elements().size())));
        return c.ret(Value());
      }),
      M("selected", {
        Element* sel = nullptr;
        for (Element* p = o.e_->parent_element(); p && !sel; p = p->parent_element()) if (p->is(u"select")) sel = p;
        auto opts = sel ? sel->options() : std::vector<Element*>{};
        long idx = static_cast<long>(std::find(opts.begin(), opts.end(), o.e_.get()) - opts.begin());
        if (c.get()) return c.ret(Value(sel && sel->selected_index() == idx));
        if (sel && c.value.to_bool()) sel->set_selected_index(idx);
        return S_OK;
      }),
      M("rows", { return c.ret(collection_of(o.e_->rows())); }),
      M("cells", { return c.ret(collection_of(o.e_->cells())); }),
      M("tBodies", {
        std::vector<NodePtr> v;
        for (auto& n : o.e_->children()) if (Element* e = n->as_element(); e && e->is(u"tbody")) v.push_back(n);
        return c.ret(collection_value(std::move(v)));
      }),
      M("insertRow", {
        Element* r = o.e_->insert_row(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1));
        if (!r) return atl::SetErrorInfoText(E_INVALIDARG, u"row index out of range");
        return c.ret(node_value(r));
      }),
      M("deleteRow", { return o.e_->delete_row(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1)); }),
      M("insertCell", {
        Element* r = o.e_->insert_cell(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1));
        if (!r) return atl::SetErrorInfoText(E_INVALIDARG, u"cell index out of range");
        return c.ret(node_value(r));
      }),
      M("deleteCell", {
        auto cells = o.e_->cells();
        int i = c.arg(0).empty() ? static_cast<int>(cells.size()) - 1 : c.arg(0).to_int(-1);
        if (i < 0 || i >= static_cast<int>(cells.size())) return E_INVALIDARG;
        cells[static_cast<std::size_t>(i)]->remove_node(true);
        return S_OK;
      }),
      M("rowIndex", { return c.ret(Value(static_cast<int>(o.e_->row_index()))); }),
      M("sectionRowIndex", { return c.ret(Value(static_cast<int>(o.e_->section_row_index()))); }),
      M("cellIndex", { return c.ret(Value(static_cast<int>(o.e_->cell_index()))); }),
      M("contentWindow", {
        auto w = o.e_->content_window();
        if (!w) return c.ret(Value(Null{}));
        CComPtr<IDispatch> d = window_com(*w);
        return c.ret(obj(d.p));
      }),
      M("readyState", {
        if (o.e_->is(u"iframe") || o.e_->is(u"frame")) {
          auto w = o.e_->content_window();
          return c.ret(Value(w ? w->document().ready_state() : String(u"uninitialized")));
        }
        auto d = o.doc();
        return c.ret(Value(d ? d->ready_state() : String(u"uninitialized")));
      }),
      M("XMLDocument", { IUnknown* x = o.e_->xml_document(); return c.ret(x ? Value(x) : Value(Null{})); }),
      M("canHaveChildren", { return c.ret(Value(!is_void_element(o.e_->local_name()))); }),
  };
  return m;
}

}  // namespace

CComPtr<IHTMLElement> element_com(Element& e) {
  if (e.com_face) return CComPtr<IHTMLElement>(static_cast<IHTMLElement*>(static_cast<ElementObject*>(static_cast<IHTMLElement*>(e.com_face))));
  CComPtr<ElementObject> o = atl::make<ElementObject>(std::static_pointer_cast<Element>(e.shared_from_this()));
  return CComPtr<IHTMLElement>(static_cast<IHTMLElement*>(o.p));
}

IUnknown* element_object(Element& e) { return element_com(e).p; }

namespace {
Value node_value_owned(NodePtr n) { return node_value(n.get()); }
}  // namespace


// ---- document and window ------------------------------------------------------------------------

namespace {

Value window_value(Window* w) {
  if (!w) return Value(Null{});
  CComPtr<IDispatch> d = window_com(*w);
  return Value(static_cast<IUnknown*>(d.p));
}

class SelectionObject final : public Dyn<SelectionObject> {
 public:
  using Self = SelectionObject;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("type", { return c.ret(Value(String(u"None"))); }),
        M("empty", { return S_OK; }),
        M("clear", { return S_OK; }),
        M("createRange", { return atl::SetErrorInfoText(E_NOTIMPL, u"text ranges are not available"); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
};

class DocumentObject final : public Dyn<DocumentObject> {
 public:
  using Self = DocumentObject;
  explicit DocumentObject(std::shared_ptr<Document> d) : d_(std::move(d)) { d_->com_face = static_cast<IDispatchEx*>(this); }
  ~DocumentObject() override { if (d_->com_face == static_cast<IDispatchEx*>(this)) d_->com_face = nullptr; }
  Node* node() override { return d_.get(); }
  static const std::vector<Member>& members();
  bool answers(REFIID r) { return r == IHTMLDocument2::iid || r == IHTMLDocument3::iid || r == IHTMLDocument4::iid || r == IHTMLDOMNode::iid; }
  std::map<String, Value> expandos;
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : expandos) n.push_back(k); return n; }
  bool expando_get(std::u16string_view name, Value& v) {
    for (auto& [k, x] : expandos) if (iequals(k, name)) { v = x; return true; }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) {
    for (auto& [k, x] : expandos) if (iequals(k, name)) { x = std::move(v); return; }
    expandos.emplace(String(name), std::move(v));
  }
  // document.formName, as IE answers for forms, images and frames by name.
  Element* named(std::u16string_view name) {
    for (Element* e : d_->all())
      if ((e->is(u"form") || e->is(u"img") || e->is(u"iframe")) && iequals(e->attr(u"name"), name)) return e;
    return nullptr;
  }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    Value v;
    if (expando_get(name, v) || !named(name)) return false;
    *id = named_.id_of(name);
    return true;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    const String* n = named_.name_of(id);
    Element* e = n ? named(*n) : nullptr;
    if (!e || c.put()) return DISP_E_MEMBERNOTFOUND;
    return c.ret(node_value(e));
  }
  NamedForwards named_;
  std::shared_ptr<Document> d_;
};


const std::vector<DocumentObject::Member>& DocumentObject::members() {
  static const std::vector<Member> m = {
      M("all", { return c.ret(collection_of(o.d_->all())); }),
      M("body", { return c.ret(node_value(o.d_->body())); }),
      M("documentElement", { return c.ret(node_value(o.d_->document_element())); }),
      M("head", { return c.ret(node_value(o.d_->head())); }),
      M("getElementById", { return c.ret(node_value(o.d_->get_element_by_id(c.arg(0).to_string()))); }),
      M("getElementsByTagName", { return c.ret(collection_of(o.d_->get_elements_by_tag_name(c.arg(0).to_string()))); }),
      M("getElementsByName", {
        std::vector<Element*> v;
        for (Element* e : o.d_->all()) if (iequals(e->attr(u"name"), c.arg(0).to_string())) v.push_back(e);
        return c.ret(collection_of(v));
      }),
      M("createElement", {
        ElementPtr e = o.d_->create_element(c.arg(0).to_string());
        if (!e) return atl::SetErrorInfoText(E_INVALIDARG, u"invalid element name or markup: " + c.arg(0).to_string());
        return c.ret(node_value_owned(e));
      }),
      M("createTextNode", { return c.ret(node_value_owned(o.d_->create_text(c.arg(0).to_string()))); }),
      M("createEventObject", {
        auto e = std::make_shared<EventObject>();
        if (IUnknown* u = c.arg(0).object()) {
          CComPtr<IHTMLNative> n;
          if (SUCCEEDED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n && n->event_object())
            *e = *n->event_object();
        }
        CComPtr<IHTMLEventObj> ev = event_com(e);
        return c.ret(Value(static_cast<IUnknown*>(ev.p)));
      }),
      M("elementFromPoint", { return c.ret(node_value(o.d_->element_from_point(c.arg(0).to_int(0), c.arg(1).to_int(0)))); }),
      M("URL", { if (c.get()) return c.ret(Value(o.d_->url())); o.d_->set_url(c.value.to_string()); return S_OK; }),
      M("title", { if (c.get()) return c.ret(Value(o.d_->title())); o.d_->set_title(c.value.to_string()); return S_OK; }),
      M("readyState", { return c.ret(Value(o.d_->ready_state())); }),
      M("parentWindow", { return c.ret(window_value(o.d_->parent_window())); }),
      M("defaultView", { return c.ret(window_value(o.d_->parent_window())); }),
      M("activeElement", { return c.ret(node_value(o.d_->active_element())); }),
      M("childNodes", { return c.ret(collection_value(o.d_->children())); }),
      M("firstChild", { return c.ret(node_value(o.d_->first_child())); }),
      M("nodeType", { return c.ret(Value(9)); }),
      M("selection", { CComPtr<SelectionObject> s = atl::make<SelectionObject>(); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(s.p)))); }),
      M("queryCommandEnabled", { return c.ret(Value(false)); }),
      M("queryCommandState", { return c.ret(Value(false)); }),
      M("open", { return S_OK; }),
      M("close", { return S_OK; }),
      M("write", {
        Element* b = o.d_->body();
        String html;
        for (auto& a : c.args) html += a.to_string();
        if (b) b->insert_adjacent_html(u"beforeEnd", html);
        return S_OK;
      }),
      M("attachEvent", {
        Handler h = handler_for(o.d_.get(), c.arg(1), false);
        return c.ret(Value(h && o.d_->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        Handler h = handler_for(o.d_.get(), c.arg(1), false);
        if (h) o.d_->detach_event(c.arg(0).to_string(), h->identity());
        return S_OK;
      }),
  };
  return m;
}

class LocationObject final : public Dyn<LocationObject> {
 public:
  using Self = LocationObject;
  explicit LocationObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("href", { if (c.get()) return c.ret(Value(o.win()->document().url())); o.win()->navigate(c.value.to_string(), u"_self"); return S_OK; }),
        M("assign", { o.win()->navigate(c.arg(0).to_string(), u"_self"); return S_OK; }),
        M("replace", { o.win()->navigate(c.arg(0).to_string(), u"_self"); return S_OK; }),
        M("reload", { o.win()->navigate(o.win()->document().url(), u"_self"); return S_OK; }),
        M("toString", { return c.ret(Value(o.win()->document().url())); }),
        M("protocol", {
          String u = o.win()->document().url();
          auto colon = u.find(u':');
          return c.ret(Value(colon == String::npos ? String() : u.substr(0, colon + 1)));
        }),
    };
    return m;
  }
  HRESULT default_member(Call& c) { return c.ret(Value(win()->document().url())); }
  static constexpr bool accepts_expandos = false;
  // Weak: a location kept in the page must not keep its window alive.
  std::shared_ptr<Window> win() {
    auto w = weak_.lock();
    if (!w) throw atl::com_error(E_UNEXPECTED, u"the window is closed");
    return w;
  }
  std::weak_ptr<Window> weak_;
};

class HistoryObject final : public Dyn<HistoryObject> {
 public:
  using Self = HistoryObject;
  explicit HistoryObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("back", { return o.go(-1); }),
        M("forward", { return o.go(1); }),
        M("go", { return o.go(c.arg(0).to_int(0)); }),
        M("length", { return c.ret(Value(0)); }),
    };
    return m;
  }
  HRESULT go(int delta) {
    auto w = weak_.lock();
    if (!w) return E_UNEXPECTED;
    if (w->host()) w->host()->history(*w, delta);
    return S_OK;
  }
  static constexpr bool accepts_expandos = false;
  std::weak_ptr<Window> weak_;
};

// clipboardData: text only, kept by the window (the desktop's clipboard comes with a view).
class ClipboardObject final : public Dyn<ClipboardObject> {
 public:
  using Self = ClipboardObject;
  explicit ClipboardObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("setData", {
          auto w = o.weak_.lock();
          if (!w || !iequals(c.arg(0).to_string(), u"Text")) return c.ret(Value(false));
          w->clipboard_text = c.arg(1).to_string();
          return c.ret(Value(true));
        }),
        M("getData", {
          auto w = o.weak_.lock();
          if (!w || !iequals(c.arg(0).to_string(), u"Text")) return c.ret(Value(Null{}));
          return c.ret(Value(w->clipboard_text));
        }),
        M("clearData", { if (auto w = o.weak_.lock()) w->clipboard_text.clear(); return c.ret(Value(true)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  std::weak_ptr<Window> weak_;
};

class NavigatorObject final : public Dyn<NavigatorObject> {
 public:
  using Self = NavigatorObject;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("userAgent", { return c.ret(Value(String(u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Veltrane)"))); }),
        M("appName", { return c.ret(Value(String(u"Microsoft Internet Explorer"))); }),
        M("appVersion", { return c.ret(Value(String(u"4.0 (compatible; MSIE 7.0; Windows NT 6.1)"))); }),
        M("platform", { return c.ret(Value(String(u"Win32"))); }),
        M("cookieEnabled", { return c.ret(Value(true)); }),
        M("onLine", { return c.ret(Value(true)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
};

// A timer callback: a function (called with no arguments) or code text.
std::function<void()> timer_callback(Window& w, const Value& cb) {
  std::weak_ptr<Window> weak = w.weak_from_this();
  if (IUnknown* u = cb.object()) {
    CComPtr<IDispatch> f;
    u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f));
    return [weak, f]() {
      auto w = weak.lock();
      if (!w || !f) return;
      DISPPARAMS p{nullptr, nullptr, 0, 0};
      VARIANT r;
      VariantInit(&r);
      HRESULT hr = f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
      VariantClear(&r);
      if (FAILED(hr)) w->report_error(u"error in a timer callback: " + atl::TakeErrorDescription());
    };
  }
  String code = cb.to_string();
  return [weak, code]() {
    auto w = weak.lock();
    if (!w) return;
    HRESULT hr = w->exec_script(code, u"javascript");
    if (FAILED(hr)) w->report_error(u"error in a timer script: " + atl::TakeErrorDescription());
  };
}

class WindowObject final : public Dyn<WindowObject> {
 public:
  using Self = WindowObject;
  explicit WindowObject(const std::shared_ptr<Window>& w) : weak_(w), raw_(w.get()) { w->com_face = static_cast<IDispatchEx*>(this); }
  ~WindowObject() override {
    if (auto w = weak_.lock(); w && w->com_face == static_cast<IDispatchEx*>(this)) w->com_face = nullptr;
  }
  Window* window() override { return weak_.lock().get(); }
  bool answers(REFIID r) { return r == IHTMLWindow2::iid || r == IHTMLWindow3::iid; }
  static const std::vector<Member>& members();
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : win()->expandos) n.push_back(k); return n; }
  bool expando_get(std::u16string_view name, Value& v) {
    auto w = win();
    for (auto& [k, x] : w->expandos) if (iequals(k, name)) { v = x; return true; }
    // Script's own globals read as the window's properties (frame.contentWindow.someVar). The
    // engine asks the window for names it lacks, so a nested ask is answered "no".
    thread_local bool asking = false;
    IDispatch* g = w->script() ? w->script()->global_object() : nullptr;
    if (!g || asking) return false;
    asking = true;
    struct Reset { bool& b; ~Reset() { b = false; } } reset{asking};
    CComPtr<IDispatchEx> ex;
    if (FAILED(g->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex))) || !ex) return false;
    BSTR n = make_bstr(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = ex->GetDispID(n, fdexNameCaseSensitive, &id);
    SysFreeString(n);
    if (FAILED(hr)) return false;
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    if (FAILED(hr) || r.vt == VT_EMPTY) {
      VariantClear(&r);
      return false;
    }
    v = from_variant(r);
    VariantClear(&r);
    return true;
  }
  void expando_put(std::u16string_view name, Value v) {
    for (auto& [k, x] : win()->expandos) if (iequals(k, name)) { x = std::move(v); return; }
    win()->expandos.emplace(String(name), std::move(v));
  }
  bool expando_remove(std::u16string_view name) {
    for (auto it = win()->expandos.begin(); it != win()->expandos.end(); ++it)
      if (iequals(it->first, name)) { win()->expandos.erase(it); return true; }
    return false;
  }
  // window.frameName gives the frame's window, window.elementId the element, as in IE (after
  // the window's own expandos, so script globals win).
  Value named(std::u16string_view name) {
    for (Element* e : win()->document().all()) {
      if ((e->is(u"iframe") || e->is(u"frame")) && iequals(e->attr(u"name"), name)) {
        auto cw = e->content_window();
        return cw ? window_value(cw.get()) : Value();
      }
    }
    if (Element* e = win()->document().get_element_by_id(name); e && e->id() == name) return node_value(e);
    return Value();
  }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    Value v;
    if (expando_get(name, v) || named(name).empty()) return false;
    *id = named_.id_of(name);
    return true;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    const String* n = named_.name_of(id);
    if (!n) return DISP_E_MEMBERNOTFOUND;
    if (c.put()) {
      expando_put(*n, c.value);  // script assigning the name makes it its own
      return S_OK;
    }
    Value v = named(*n);
    return v.empty() ? c.ret(Value()) : c.ret(v);
  }
  NamedForwards named_;
  // Weak: the window object is kept by script and by the page (attributes, expandos), which the
  // window itself owns.
  std::shared_ptr<Window> win() {
    auto w = weak_.lock();
    if (!w) throw atl::com_error(E_UNEXPECTED, u"the window is closed");
    return w;
  }
  std::weak_ptr<Window> weak_;
  Window* raw_;
};

const std::vector<WindowObject::Member>& WindowObject::members() {
  static const std::vector<Member> m = {
      M("document", { return c.ret(node_value(&o.win()->document())); }),
      M("event", { EventObject* e = o.win()->event(); if (!e) return c.ret(Value(Null{})); CComPtr<IHTMLEventObj> f = event_face(*e); return c.ret(Value(static_cast<IUnknown*>(f.p))); }),
      M("window", { return c.ret(window_value(o.win().get())); }),
      M("self", { return c.ret(window_value(o.win().get())); }),
      M("parent", { return c.ret(window_value(o.win()->parent())); }),
      M("top", { return c.ret(window_value(o.win()->top())); }),
      M("frameElement", { return c.ret(node_value(o.win()->frame_element())); }),
      M("name", { if (c.get()) return c.ret(Value(o.win()->name)); o.win()->name = c.value.to_string(); return S_OK; }),
      M("location", {
        if (c.put()) { o.win()->navigate(c.value.to_string(), u"_self"); return S_OK; }
        CComPtr<LocationObject> l = atl::make<LocationObject>(o.win());
        return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(l.p))));
      }),
      M("navigator", { CComPtr<NavigatorObject> n = atl::make<NavigatorObject>(); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(n.p)))); }),
      M("setTimeout", { return c.ret(Value(static_cast<int>(o.win()->set_timeout(timer_callback(*o.win(), c.arg(0)), c.arg(1).to_int(0))))); }),
      M("setInterval", { return c.ret(Value(static_cast<int>(o.win()->set_interval(timer_callback(*o.win(), c.arg(0)), c.arg(1).to_int(0))))); }),
      M("clearTimeout", { o.win()->clear_timeout(c.arg(0).to_int(0)); return S_OK; }),
      M("clearInterval", { o.win()->clear_interval(c.arg(0).to_int(0)); return S_OK; }),
      M("execScript", {
        String lang = c.arg(1).empty() ? String(u"javascript") : c.arg(1).to_string();
        Value r;
        HRESULT hr = o.win()->exec_script(c.arg(0).to_string(), lang, &r);
        if (FAILED(hr)) return hr;
        return c.ret(Value());
      }),
      M("alert", { o.win()->alert(c.arg(0).to_string()); return S_OK; }),
      M("confirm", { return c.ret(Value(o.win()->confirm(c.arg(0).to_string()))); }),
      M("prompt", {
        auto r = o.win()->prompt(c.arg(0).to_string(), c.arg(1).empty() ? String(u"undefined") : c.arg(1).to_string());
        return c.ret(r ? Value(*r) : Value(Null{}));
      }),
      M("showModalDialog", { return c.ret(o.win()->show_modal_dialog(c.arg(0).to_string(), c.arg(1), c.arg(2).to_string())); }),
      M("open", {
        auto w = o.win()->open(c.arg(0).to_string(), c.arg(1).to_string(), c.arg(2).to_string(), c.arg(3).to_bool());
        return c.ret(window_value(w.get()));
      }),
      M("navigate", { o.win()->navigate(c.arg(0).to_string(), u"_self"); return S_OK; }),
      M("close", { auto w = o.win(); if (w->host()) w->host()->close(*w); return S_OK; }),
      M("history", { CComPtr<HistoryObject> h = atl::make<HistoryObject>(o.win()); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(h.p)))); }),
      M("clipboardData", { CComPtr<ClipboardObject> h = atl::make<ClipboardObject>(o.win()); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(h.p)))); }),
      M("frames", { return c.ret(window_value(o.win().get())); }),
      M("focus", { return S_OK; }),
      M("blur", { return S_OK; }),
      M("dialogArguments", { return c.ret(o.win()->dialog_arguments); }),
      M("returnValue", { if (c.get()) return c.ret(o.win()->return_value); o.win()->return_value = c.value; return S_OK; }),
      M("attachEvent", {
        Handler h = handler_for(&o.win()->document(), c.arg(1), false);
        return c.ret(Value(h && o.win()->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        Handler h = handler_for(&o.win()->document(), c.arg(1), false);
        if (h) o.win()->detach_event(c.arg(0).to_string(), h->identity());
        return S_OK;
      }),
  };
  return m;
}

}  // namespace

CComPtr<IDispatch> document_com(Document& d) {
  if (d.com_face) return CComPtr<IDispatch>(static_cast<IDispatchEx*>(d.com_face));
  CComPtr<DocumentObject> o = atl::make<DocumentObject>(std::static_pointer_cast<Document>(d.shared_from_this()));
  return CComPtr<IDispatch>(static_cast<IDispatchEx*>(o.p));
}

CComPtr<IDispatch> window_com(Window& w) {
  if (w.com_face) return CComPtr<IDispatch>(static_cast<IDispatchEx*>(w.com_face));
  // (the face is weak: it answers E_UNEXPECTED once the window is gone)
  CComPtr<WindowObject> o = atl::make<WindowObject>(w.shared_from_this());
  return CComPtr<IDispatch>(static_cast<IDispatchEx*>(o.p));
}

}  // namespace vlt::html
