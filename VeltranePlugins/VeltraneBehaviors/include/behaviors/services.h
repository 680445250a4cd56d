// What the library's behaviours use of their object package and of the core library's script
// objects (Sys, Sys2, DomElement, Tools, the root control), reached through their interfaces;
// every failure is raised as a COM error, for the entry point's guard to return.
#pragma once

#include <initializer_list>
#include <string>

#include "VeltraneCorePage.h"
#include "VeltraneCoreSysObj.h"
#include "atl/object.h"
#include "mshtml/behavior.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/url_policy.h"

namespace vlt::behaviors {

using vltbase::MissingVariant;

inline CComVariant Call(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
  return vltbase::InvokeMemberByName(target, name, args, vltbase::kInvokeMethod);
}
inline CComVariant Prop(IDispatch* target, const char16_t* name) { return vltbase::GetPropertyByName(target, name); }
inline void Put(IDispatch* target, const char16_t* name, const VARIANT& value) {
  vltbase::PutPropertyByName(target, name, value);
}
// The object of a VARIANT (null for anything else).
using vltbase::QueryDispatchIn;
inline LONG PropLong(IDispatch* target, const char16_t* name, LONG def = 0) {
  return vltbase::VariantToLong(Prop(target, name), def);
}
inline std::u16string Text(const VARIANT& v, std::u16string_view def = {}) { return vltbase::VariantToString(v, def); }
inline CComVariant Var(const std::u16string& s) { return CComVariant(std::u16string_view(s)); }
inline CComVariant Var(IUnknown* u) {
  CComVariant v(static_cast<IDispatch*>(nullptr));
  if (u) u->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&v.pdispVal));
  return v;
}
inline CComVariant I4(LONG n) { return CComVariant(n); }
// The same COM object (IUnknown identity).
inline bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  CComPtr<IUnknown> x, y;
  a->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&x));
  b->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&y));
  return x.p == y.p;
}
// Whether the element `inner` is `outer` or inside it (the DOM's contains); false for a null one.
inline bool Contains(IDispatch* outer, IDispatch* inner) {
  return outer && inner && vltbase::VariantToBool(Call(outer, u"contains", {Var(inner)}), false);
}
template <class Itf>
CComPtr<Itf> As(IUnknown* u) {
  CComPtr<Itf> out;
  if (u) u->QueryInterface(Itf::iid, reinterpret_cast<void**>(&out));
  return out;
}

// A native callback of a script delegate: the call's first argument (the event object for DOM
// and behaviour events), the bound context, the bound instance.
using DelegateCallback = HRESULT (*)(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT* result);

// The typed view of one behaviour's object package.
class Package {
 public:
  // Counted: a call made through it may wait, and the behaviour's page may go meanwhile (its
  // dispose releases the behaviour's own reference); what runs on then still has a live package.
  explicit Package(IDispatch* package) : p_(package) {
    // A behaviour without its package has left its page: it answers as an object no longer
    // connected, so that whoever still holds its delegates (a pending event) knows it is gone.
    if (!p_) throw atl::com_error(CO_E_OBJNOTCONNECTED, u"the behaviour has no object package");
  }
  IDispatch* get() const { return p_; }
  CComPtr<IDispatch> Member(const char16_t* name) const {
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(p_, name));
    if (!d) throw atl::com_error(E_FAIL, std::u16string(u"the object package has no ") + name);
    return d;
  }
  // May be null (a member that answers nothing). A missing argument is not passed: a member that
  // takes none (Event) refuses any.
  CComPtr<IDispatch> MemberIfAny(const char16_t* name, const VARIANT& arg = MissingVariant()) const {
    CComVariant v;
    bool none = arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND;
    atl::check(none ? vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, p_, name)
                    : vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, p_, name, {arg}));
    return QueryDispatchIn(v);
  }
  CComPtr<IDispatch> Sys() const { return Member(u"Sys"); }
  CComPtr<IAjaxDomElement> Dom() const { return Need<IAjaxDomElement>(Member(u"DomElement")); }
  CComPtr<IDispatch> Tools() const { return Member(u"Tools"); }
  CComPtr<IDispatch> page() const { return Member(u"page"); }
  // The page is not one of the system's trusted pages; a page that does not say is restricted.
  bool Restricted() const { return vltbase::VariantToBool(Prop(page(), u"Restricted"), true); }
  // Registers a script function with Sys for markup to call by id; its id.
  LONG AppendFunction(IDispatch* function) const {
    return vltbase::VariantToLong(Call(Sys(), u"AppendFunction", {Var(function)}));
  }
  // Removes the registered functions of the ids that are set, and clears them.
  void RemoveFunctions(std::initializer_list<LONG*> ids) const {
    CComPtr<IDispatch> sys = Sys();
    for (LONG* id : ids) {
      if (*id) Call(sys, u"RemoveFunction", {I4(*id)});
      *id = 0;
    }
  }
  // The page's trust, as the URL policy takes it.
  vltbase::url::Trust Trust() const { return Restricted() ? vltbase::url::Trust::kRestricted : vltbase::url::Trust::kTrusted; }
  CComPtr<IDispatch> Body() const { return Member(u"Body"); }
  CComPtr<IDispatch> Window() const { return Member(u"Window"); }
  CComPtr<IDispatch> Document() const { return Member(u"Document"); }
  CComPtr<IVeskControl> Root() const { return Need<IVeskControl>(Member(u"Root")); }
  // The own element's control (or the given element's).
  CComPtr<IVeskControl> Control(IDispatch* element = nullptr) const {
    CComPtr<IDispatch> c = MemberIfAny(u"Control", element ? Var(element) : MissingVariant());
    if (!c) throw atl::com_error(E_FAIL, u"the element has no control");
    return Need<IVeskControl>(c);
  }
  CComPtr<IDispatch> Element() const { return Member(u"Element"); }
  CComPtr<IElementBehaviorSiteOM> OMSite() const {
    CComVariant v = Prop(p_, u"OMSite");
    CComPtr<IElementBehaviorSiteOM> om = As<IElementBehaviorSiteOM>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
    if (!om) throw atl::com_error(E_FAIL, u"the behaviour has no site");
    return om;
  }
  // A script delegate around a native callback bound to `instance`.
  CComPtr<IDispatch> Delegate(IUnknown* instance, DelegateCallback cb, const VARIANT& context = MissingVariant()) const {
    CComVariant v = Prop(p_, u"Sys2");
    CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
    if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
    CComPtr<IDispatch> d;
    atl::check(sys2->CreateDelegateVC1(instance, reinterpret_cast<LONGLONG>(cb), context, &d));
    return d;
  }
  // A script delegate of arity 0 to 3 (the native callback takes that many call arguments before
  // the context, the instance and the result).
  CComPtr<IDispatch> DelegateN(int arity, IUnknown* instance, void* cb, const VARIANT& context = MissingVariant()) const {
    CComVariant v = Prop(p_, u"Sys2");
    CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
    if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
    CComPtr<IDispatch> d;
    LONGLONG address = reinterpret_cast<LONGLONG>(cb);
    switch (arity) {
      case 0: atl::check(sys2->CreateDelegateVC0(instance, address, context, &d)); break;
      case 1: atl::check(sys2->CreateDelegateVC1(instance, address, context, &d)); break;
      case 2: atl::check(sys2->CreateDelegateVC2(instance, address, context, &d)); break;
      default: atl::check(sys2->CreateDelegateVC3(instance, address, context, &d)); break;
    }
    return d;
  }
  // IAjaxSystem::GetAttribute with a default.
  CComVariant Attr(IDispatch* object, const char16_t* name, const VARIANT& def) const {
    return Call(Sys(), u"GetAttribute", {Var(object), CComVariant(name), def});
  }
  std::u16string AttrText(IDispatch* object, const char16_t* name, std::u16string_view def = {}) const {
    return Text(Attr(object, name, CComVariant(def)), def);
  }
  LONG AttrLong(IDispatch* object, const char16_t* name, LONG def) const {
    return vltbase::VariantToLong(Attr(object, name, CComVariant(def)), def);
  }
  bool AttrBool(IDispatch* object, const char16_t* name, bool def) const {
    return vltbase::VariantToBool(Attr(object, name, CComVariant(def)), def);
  }
  // A setting of a behaviour's parameter object: an item of an entity set (IAjaxSystem::GetItem),
  // else a property of the script object that pages pass, which GetItem cannot read.
  CComVariant Setting(IDispatch* params, const char16_t* name, const VARIANT& def) const {
    if (As<IEntityset>(params)) return Call(Sys(), u"GetItem", {Var(params), CComVariant(name), def});
    return Attr(params, name, def);
  }
  void SetAttr(IDispatch* object, const char16_t* name, const VARIANT& value) const {
    Call(Sys(), u"SetAttribute", {Var(object), CComVariant(name), value});
  }
  CComPtr<IDispatch> AttrObject(IDispatch* object, const char16_t* name) const {
    return QueryDispatchIn(Call(Sys(), u"GetAttributeObject", {Var(object), CComVariant(name)}));
  }
  CComPtr<IDispatch> ElementById(const std::u16string& id) const {
    if (id.empty()) return nullptr;
    return QueryDispatchIn(Call(Sys(), u"GetElementById", {Var(id)}));
  }
  template <class Itf>
  static CComPtr<Itf> Need(IUnknown* u) {
    CComPtr<Itf> out = As<Itf>(u);
    if (!out) throw atl::com_error(E_NOINTERFACE);
    return out;
  }
  // The change context of the window tab this page stands in: one GUID shared by the top page
  // and every page framed in it (an organiser's sidebar, its tabs, its details pane), kept in the
  // top page's item store. Deletes carry it, so that the pages of the window that deleted tell
  // their own delete from another window's. A page whose top page cannot be reached keeps one of
  // its own.
  std::u16string WindowContext() const {
    static constexpr char16_t kName[] = u"vltWindowContext";
    CComPtr<IDispatch> holder = TopPage();
    if (!holder) holder = page();
    std::u16string context = Text(vltbase::InvokeMemberByName(holder, u"Item", {CComVariant(kName), CComVariant(u"")},
                                                              vltbase::kInvokeGet));
    if (context.empty()) {
      context = Text(Call(Tools(), u"NewGuid"));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, holder, u"Item",
                                               {CComVariant(kName), Var(context)}));
    }
    return context;
  }

 private:
  // The page of the window's top document, through its body's root control; null when it cannot
  // be reached (a document without a page, or one this page may not read): a delete never fails
  // for want of it.
  CComPtr<IDispatch> TopPage() const {
    try {
      CComPtr<IDispatch> top = QueryDispatchIn(Prop(Window(), u"top"));
      CComPtr<IDispatch> document = top ? AttrObject(top, u"document") : nullptr;
      CComPtr<IDispatch> body = document ? QueryDispatchIn(Prop(document, u"body")) : nullptr;
      CComPtr<IVeskControl> root = body ? As<IVeskControl>(AttrObject(body, u"control")) : nullptr;
      CComPtr<IDispatch> p;
      if (root && SUCCEEDED(root->get_page(&p))) return p;
    } catch (const atl::com_error&) {
      SetErrorInfo(0, nullptr);
    }
    return nullptr;
  }

  CComPtr<IDispatch> p_;
};

// A text property's out-parameter.
inline HRESULT OutText(const std::u16string& s, BSTR* r) {
  if (!r) return E_POINTER;
  *r = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *r || s.empty() ? S_OK : E_OUTOFMEMORY;
}

// The package's page is restricted; no package or no page counts as restricted.
inline bool PackageRestricted(IDispatch* package) {
  CComPtr<IDispatch> page = package ? QueryDispatchIn(Prop(package, u"page")) : nullptr;
  return !page || vltbase::VariantToBool(Prop(page, u"Restricted"), true);
}

// Script events of a behaviour site.
inline LONG RegisterEvent(IElementBehaviorSiteOM* om, const char16_t* name) {
  LONG cookie = -1;
  std::u16string n(name);
  atl::check(om->RegisterEvent(n.data(), 0, &cookie));
  return cookie;
}
inline CComPtr<IHTMLEventObj> NewEvent(IElementBehaviorSiteOM* om) {
  CComPtr<IHTMLEventObj> e;
  atl::check(om->CreateEventObject(&e));
  return e;
}
inline void Fire(IElementBehaviorSiteOM* om, LONG cookie, IHTMLEventObj* event) {
  if (cookie < 0) return;
  atl::check(om->FireEvent(cookie, event));
}
// Creates an event object, sets its returnValue when one is given, fires the registered event
// and returns the event's returnValue.
inline CComVariant FireBehaviorEvent(IElementBehaviorSiteOM* om, LONG cookie, const VARIANT* returnValue = nullptr) {
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  if (returnValue) Put(e, u"returnValue", *returnValue);
  Fire(om, cookie, e);
  return Prop(e, u"returnValue");
}

// Fires a registered event with the event attribute "byCode" (true when script or a form reset
// made the change, false when the user did), on the given event object or a new one; answers
// the event's returnValue.
inline CComVariant FireBehaviorEventByCode(const Package& pkg, LONG cookie, bool byCode, IHTMLEventObj* given = nullptr) {
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = given ? CComPtr<IHTMLEventObj>(given) : NewEvent(om);
  pkg.SetAttr(e, u"byCode", CComVariant(byCode));
  Fire(om, cookie, e);
  return Prop(e, u"returnValue");
}

// A drag of an item list's rows, as the pages that take it know it: its context, its data type
// and, as its data, the dragged item's id.
inline constexpr char16_t kItemRowDragContext[] = u"drag_itemRow";
inline constexpr char16_t kItemDragDataType[] = u"item";

// Geometry records.
struct Rect {
  LONG x = 0, y = 0, width = 0, height = 0;
};
inline Rect BoundsOf(IAjaxDomElement* dom, IDispatch* element) {
  CComPtr<IDispatch> b;
  atl::check(dom->GetBounds(element, &b));
  return {PropLong(b, u"x"), PropLong(b, u"y"), PropLong(b, u"width"), PropLong(b, u"height")};
}

// The engine lays boxes out content-box (a style width is the content's), while the behaviours
// work in outer sizes: an outer size is written less the element's own borders and padding.
inline LONG FrameOf(IAjaxDomElement* dom, IDispatch* element, const char16_t* axis) {
  CComPtr<IDispatch> border, padding;
  atl::check(dom->GetBorderBox(element, &border));
  atl::check(dom->GetPaddingBox(element, &padding));
  return PropLong(border, axis) + PropLong(padding, axis);
}
inline void SetOuterWidth(IAjaxDomElement* dom, IDispatch* element, LONG w) {
  atl::check(dom->SetWidth(element, I4(w - FrameOf(dom, element, u"Horizontal"))));
}
inline void SetOuterHeight(IAjaxDomElement* dom, IDispatch* element, LONG h) {
  atl::check(dom->SetHeight(element, I4(h - FrameOf(dom, element, u"Vertical"))));
}
// Runs `change` (a change of the element's classes) with the element's outer size kept; a hidden
// element (width 0) keeps none.
template <class F>
void KeepingSize(IAjaxDomElement* dom, IDispatch* element, F change) {
  CComPtr<IDispatch> size;
  atl::check(dom->GetSize(element, &size));
  change();
  if (PropLong(size, u"width") <= 0) return;
  SetOuterWidth(dom, element, PropLong(size, u"width"));
  SetOuterHeight(dom, element, PropLong(size, u"height"));
}

// Behaviour hooks around a delegate: `Derived::OnEvent(IDispatch* event, const VARIANT& context)`
// receives the calls of delegates made with `Derived::Callback` on this instance. A handler ended
// by the data side refusing the page's call for its data file is no error of the page: the page's
// plug-in client refreshes it or sends it to the login page for it once the handler has returned.
template <class Derived, class Face>
struct DelegateTarget {
  static HRESULT Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
    HRESULT hr = atl::guard([&]() -> HRESULT {
      Derived* self = static_cast<Derived*>(static_cast<Face*>(instance));
      CComPtr<Derived> keep = self;
      return self->OnEvent(QueryDispatchIn(arg), context);
    });
    return vltbase::IsDataFileRefusal(hr) ? S_OK : hr;
  }
  IUnknown* delegate_instance() { return static_cast<Face*>(static_cast<Derived*>(this)); }
};

}  // namespace vlt::behaviors
