// A test behaviour (Widget: Init registers onping and its name, fire() raises onping, member()
// and label through IDispatch) and its factory for a namespace.
#pragma once

#include "atl/object.h"
#include "fixture.h"
#include "mshtml/behavior.h"

namespace vlt::html::test {

using Log = std::vector<std::string>;

inline std::string text(BSTR b) { return b ? to_utf8(std::u16string_view(b, SysStringLen(b))) : ""; }

inline HRESULT get_by_name(IDispatch* d, const char16_t* name, VARIANT* out) {
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

class Widget final : public atl::Object<Widget, IElementBehavior, IDispatch> {
 public:
  Log* log = nullptr;
  std::string name;
  CComPtr<IElementBehaviorSite> site;
  LONG ping = 0;
  std::string last_return;

  HRESULT Init(IElementBehaviorSite* s) override {
    site = s;
    CComPtr<IElementBehaviorSiteOM> om;
    s->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om));
    om->RegisterEvent(const_cast<LPOLESTR>(u"onping"), 0, &ping);
    om->RegisterName(const_cast<LPOLESTR>(u"Widget"));
    s->RegisterNotification(BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE);
    CComPtr<IHTMLElement> e;
    s->GetElement(&e);
    VARIANT id;
    VariantInit(&id);
    get_by_name(e, u"id", &id);
    name = text(id.bstrVal);
    VariantClear(&id);
    log->push_back(name + " init");
    return S_OK;
  }
  HRESULT Notify(LONG event, VARIANT*) override {
    log->push_back(name + " notify " + std::to_string(event));
    return S_OK;
  }
  HRESULT Detach() override {
    log->push_back(name + " detach");
    site.Release();
    return S_OK;
  }
  // Fires onping and reads back what the page's handlers answered.
  void fire() {
    CComPtr<IElementBehaviorSiteOM> om;
    site->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om));
    CComPtr<IHTMLEventObj> ev;
    om->CreateEventObject(&ev);
    om->FireEvent(ping, ev);
    VARIANT rv;
    VariantInit(&rv);
    get_by_name(ev, u"returnValue", &rv);
    last_return = rv.vt == VT_BOOL ? (rv.boolVal ? "true" : "false") : rv.vt == VT_EMPTY ? "empty" : "other";
    VariantClear(&rv);
  }
  // IDispatch: member() and label.
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (iequals(view(names[0]), u"member")) { *ids = 1; return S_OK; }
    if (iequals(view(names[0]), u"label")) { *ids = 2; return S_OK; }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 1 && !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (id == 1) {
      log->push_back(name + " member(" + std::to_string(p->cArgs ? p->rgvarg[0].lVal : -1) + ")");
      if (r) { r->vt = VT_I4; r->lVal = 42; }
      return S_OK;
    }
    if (id == 2 && (flags & DISPATCH_PROPERTYPUT)) { label = text(p->rgvarg[0].bstrVal); return S_OK; }
    if (id == 2) { r->vt = VT_BSTR; r->bstrVal = SysAllocString(from_utf8(label).c_str()); return S_OK; }
    return DISP_E_MEMBERNOTFOUND;
  }
  std::string label = "start";
};

class Factory final : public atl::Object<Factory, IElementBehaviorFactory, IElementNamespaceFactory,
                                         IElementNamespaceFactoryCallback> {
 public:
  Log* log = nullptr;
  std::vector<CComPtr<Widget>> made;
  HRESULT FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*, IElementBehavior** out) override {
    log->push_back("find " + text(name) + " " + text(url));
    if (!iequals(view(name), u"Widget") && !iequals(view(name), u"Late")) return E_FAIL;
    CComPtr<Widget> w = atl::make<Widget>();
    w->log = log;
    made.push_back(w);
    *out = w.p;
    w->AddRef();
    return S_OK;
  }
  HRESULT Create(IElementNamespace* ns) override {
    BSTR t = SysAllocString(u"Widget");
    ns->AddTag(t, 0);
    SysFreeString(t);
    return S_OK;
  }
  HRESULT Resolve(BSTR, BSTR tag, BSTR, IElementNamespace* ns) override {
    if (iequals(view(tag), u"Late")) ns->AddTag(tag, 0);
    return S_OK;
  }
};

}  // namespace vlt::html::test
