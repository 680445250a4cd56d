// The object package: the ready-made references a behaviour works with. Bound to a behaviour site
// it starts from the element (the page is found through the body's control); given a page it
// starts from the page. Most members are computed on first use from other members and cached.
#include <type_traits>

#include "VeltraneCoreHost.h"
#include "VeltraneCoreStrings.h"
#include "VeltraneCoreSys.h"
#include "VeltraneCoreSysObj.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "page_runtime.h"
#include "vltbase/invoke.h"

namespace vlt::page {
namespace {

HRESULT Out(IUnknown* obj, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!obj) return S_OK;
  return obj->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
}

bool IsElementArg(const VARIANT& ve) { return ve.vt == VT_DISPATCH && ve.pdispVal; }

// A property read by name that must give an object.
HRESULT ReadObject(IDispatch* from, const char16_t* name, CComPtr<IDispatch>& out) {
  out.Release();
  if (!from) return E_FAIL;
  CComVariant v;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, from, name);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_DISPATCH || !v.pdispVal) return E_FAIL;
  out = v.pdispVal;
  return S_OK;
}

// The object a getter of `from` gives, queried for I; a missing link answers E_FAIL.
template <class I, class From>
HRESULT Step(From* from, HRESULT (From::*get)(IDispatch**), CComPtr<I>& out) {
  // Cached: a second query into the held pointer would leak the reference it holds.
  if (out) return S_OK;
  if (!from) return E_FAIL;
  CComPtr<IDispatch> d;
  HRESULT hr = (from->*get)(&d);
  if (FAILED(hr)) return hr;
  if (!d) return E_FAIL;
  return d->QueryInterface(I::iid, reinterpret_cast<void**>(&out));
}

}  // namespace

class CObjectPackage : public atl::Object<CObjectPackage, atl::IDispatchImpl<IObjectPackage>,
                                          atl::IProvideClassInfo2Impl<coclass_ObjectPackage>> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() {
    site_.Release();
    element_.Release();
    element2_.Release();
    control_.Release();
    page_.Release();
    ajax_.Release();
    sys_.Release();
    ui_.Release();
    net_.Release();
    domElement_.Release();
    document_.Release();
    trace_.Release();
    timer_.Release();
    root_.Release();
    clientContext_.Release();
    language_.Release();
    string_.Release();
    json_.Release();
    tools_.Release();
    configNode_.Release();
    vltTools_.Release();
  }

  HRESULT Parse(IUnknown* pSite, BSTR name) override {
    return atl::guard([&]() -> HRESULT {
      site_.Release();
      element_.Release();
      element2_.Release();
      if (!pSite) return S_OK;
      pSite->QueryInterface(IElementBehaviorSite::iid, reinterpret_cast<void**>(&site_));
      if (!site_) return S_OK;
      CComPtr<IElementBehaviorSiteOM> om;
      if (SUCCEEDED(site_->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om))) && om && name &&
          SysStringLen(name))
        om->RegisterName(name);
      site_->GetElement(&element_);
      if (element_) element_->QueryInterface(IHTMLElement2::iid, reinterpret_cast<void**>(&element2_));
      return S_OK;
    });
  }
  HRESULT get_OMSite(IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!site_) return E_FAIL;
    return atl::guard([&] { return site_->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(result)); });
  }
  HRESULT get_Element(VARIANT ve, IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!IsElementArg(ve)) return Out(element_, result);
      CComPtr<IHTMLElement> e;
      HRESULT hr = ve.pdispVal->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(&e));
      if (FAILED(hr)) return hr;
      return Out(e, result);
    });
  }
  HRESULT get_Element2(VARIANT ve, IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!IsElementArg(ve)) return Out(element2_, result);
      CComPtr<IHTMLElement2> e;
      HRESULT hr = ve.pdispVal->QueryInterface(IHTMLElement2::iid, reinterpret_cast<void**>(&e));
      if (FAILED(hr)) return hr;
      return Out(e, result);
    });
  }
  HRESULT get_Control(VARIANT ve, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (IsElementArg(ve)) {
        CComPtr<IVeskControl> c;
        HRESULT hr = FindPackageControl(ve, c);
        if (FAILED(hr)) return hr;
        return Out(c, result);
      }
      if (!control_) FindPackageControl(ve, control_);
      return Out(control_, result);
    });
  }
  HRESULT get_page(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = Page();
      if (FAILED(hr)) return hr;
      return Out(page_, result);
    });
  }
  HRESULT put_page(IDispatch* value) override {
    return atl::guard([&]() -> HRESULT {
      page_.Release();
      if (value) return value->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page_));
      return S_OK;
    });
  }
  HRESULT get_Ajax(IDispatch** result) override { return Get(result, &CObjectPackage::Ajax, ajax_); }
  HRESULT get_Sys(IDispatch** result) override { return Get(result, &CObjectPackage::Sys, sys_); }
  HRESULT get_UI(IDispatch** result) override { return Get(result, &CObjectPackage::UI, ui_); }
  HRESULT get_Net(IDispatch** result) override {
    return Get(result, [this] { return Ajax() != S_OK ? E_FAIL : Step(ajax_.p, &IAjax::get_Net, net_); }, net_);
  }
  HRESULT get_DomElement(IDispatch** result) override {
    return Get(result, [this] { return UI() != S_OK ? E_FAIL : Step(ui_.p, &IAjaxUI::get_DomElement, domElement_); },
               domElement_);
  }
  HRESULT get_Document(IDispatch** result) override { return Get(result, &CObjectPackage::Document, document_); }
  HRESULT get_Root(IDispatch** result) override { return Get(result, &CObjectPackage::Root, root_); }
  HRESULT get_Trace(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!trace_) {
        HRESULT hr = Root();
        if (FAILED(hr)) return hr;
        if (!root_) return E_FAIL;
        CComBSTR name(u"Trace");
        hr = root_->GetBehavior(name, &trace_);
        if (FAILED(hr)) return hr;
      }
      return Out(trace_, result);
    });
  }
  HRESULT get_Timer(IDispatch** result) override {
    return Get(result, [this] { return Sys() != S_OK ? E_FAIL : Step(sys_.p, &IAjaxSystem::get_Timer, timer_); }, timer_);
  }
  HRESULT get_Window(IDispatch** result) override { return Uncached(result, [this](CComPtr<IDispatch>& w) { return Window(w); }); }
  HRESULT get_TopWindow(IDispatch** result) override {
    return Uncached(result, [this](CComPtr<IDispatch>& out) {
      CComPtr<IDispatch> w;
      HRESULT hr = Window(w);
      return FAILED(hr) ? hr : ReadObject(w, u"top", out);
    });
  }
  HRESULT get_Event(IDispatch** result) override {
    return Uncached(result, [this](CComPtr<IDispatch>& out) {
      CComPtr<IDispatch> w;
      HRESULT hr = Window(w);
      if (FAILED(hr)) return hr;
      // No event is being dispatched: S_OK without an object.
      CComVariant v;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, w, u"event");
      if (SUCCEEDED(hr) && v.vt == VT_DISPATCH) out = v.pdispVal;
      return hr;
    });
  }
  HRESULT get_ClientContext(IDispatch** result) override {
    return Get(result, &CObjectPackage::ClientContext, clientContext_);
  }
  HRESULT get_Language(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!language_) {
        HRESULT hr = ClientContext();
        if (FAILED(hr)) return hr;
        hr = clientContext_->get_Language(&language_);
        if (FAILED(hr)) return hr;
      }
      return Out(language_, result);
    });
  }
  HRESULT get_String(IDispatch** result) override {
    return Get(result, [this] { return Sys() != S_OK ? E_FAIL : Step(sys_.p, &IAjaxSystem::get_String, string_); },
               string_);
  }
  HRESULT get_ElementNode(VARIANT ve, IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      IDispatch* e = IsElementArg(ve) ? ve.pdispVal : element_.p;
      if (!e) return E_FAIL;
      CComPtr<IHTMLDOMNode> n;
      HRESULT hr = e->QueryInterface(IHTMLDOMNode::iid, reinterpret_cast<void**>(&n));
      if (FAILED(hr)) return hr;
      return Out(n, result);
    });
  }
  HRESULT get_Style(VARIANT ve, IDispatch** result) override { return StyleOf(ve, false, u"style", result); }
  HRESULT get_CurrentStyle(VARIANT ve, IDispatch** result) override { return StyleOf(ve, true, u"currentStyle", result); }
  HRESULT get_RuntimeStyle(VARIANT ve, IDispatch** result) override { return StyleOf(ve, true, u"runtimeStyle", result); }
  HRESULT get_Body(IDispatch** result) override {
    return Uncached(result, [this](CComPtr<IDispatch>& out) {
      HRESULT hr = Document();
      if (FAILED(hr)) return hr;
      // A document without a body yet answers S_OK without an object.
      CComVariant v;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, document_, u"body");
      if (SUCCEEDED(hr) && v.vt == VT_DISPATCH) out = v.pdispVal;
      return hr;
    });
  }
  HRESULT get_Sys2(IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = Sys();
      if (FAILED(hr)) return hr;
      return sys_->QueryInterface(IAjaxSystem_helper::iid, reinterpret_cast<void**>(result));
    });
  }
  HRESULT get_Tools(IDispatch** result) override {
    return Get(result, [this] { return Page() != S_OK ? E_FAIL : Step(page_.p, &IPage::get_Tools, tools_); }, tools_);
  }
  // The page's shell tools object, as the page gives it (none on a restricted page).
  HRESULT get_VLTTools(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!vltTools_) {
        if (Page() != S_OK) return E_FAIL;
        CComPtr<IDispatch> tools;
        HRESULT hr = page_->get_VLTTools(&tools);
        if (FAILED(hr)) return hr;
        vltTools_ = tools;
      }
      return Out(vltTools_, result);
    });
  }
  HRESULT get_ProfileManager(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = ClientContext();
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> m;
      hr = clientContext_->get_ProfileManager(&m);
      if (FAILED(hr)) return hr;
      CComPtr<IProfileManager> pm;
      if (m && FAILED(hr = m->QueryInterface(IProfileManager::iid, reinterpret_cast<void**>(&pm)))) return hr;
      return Out(pm, result);
    });
  }
  HRESULT get_Profile(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = Page();
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> p;
      hr = page_->get_Profile(&p);
      if (FAILED(hr)) return hr;
      CComPtr<IProfile> profile;
      if (p && FAILED(hr = p->QueryInterface(IProfile::iid, reinterpret_cast<void**>(&profile)))) return hr;
      return Out(profile, result);
    });
  }
  HRESULT get_ConfigNode(IDispatch** result) override {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!configNode_) {
        HRESULT hr = ClientContext();
        if (FAILED(hr)) return hr;
        CComPtr<IDispatch> config;
        if (FAILED(clientContext_->get_Config(&config)) || !config) return E_FAIL;
        CComVariant xml;
        if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &xml, config, u"getConfigXML")) ||
            xml.vt != VT_BSTR)
          return E_FAIL;
        if (Tools() != S_OK) return E_FAIL;
        CComPtr<IDispatch> w;
        Window(w);
        CComVariant window(w.p);
        hr = tools_->NodeFromXML(xml.bstrVal, window, &configNode_);
        if (FAILED(hr) || !configNode_) return E_FAIL;
      }
      return Out(configNode_, result);
    });
  }
  HRESULT get_JSON(IDispatch** result) override {
    return Get(result, [this] { return Sys() != S_OK ? E_FAIL : Step(sys_.p, &IAjaxSystem::get_JSON, json_); }, json_);
  }

 private:
  // A cached member: compute fills the field (S_OK) or fails; the field goes out.
  template <class F, class Field>
  HRESULT Get(IDispatch** result, F compute, Field& field) {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!field) {
        HRESULT hr;
        if constexpr (std::is_member_function_pointer_v<F>) hr = (this->*compute)();
        else hr = compute();
        if (FAILED(hr)) return hr;
      }
      return Out(field, result);
    });
  }
  template <class F>
  HRESULT Uncached(IDispatch** result, F compute) {
    if (result) *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> d;
      HRESULT hr = compute(d);
      if (FAILED(hr)) return hr;
      return Out(d, result);
    });
  }

  // Each fills its field (S_OK) or answers why it cannot; nothing is cached on failure.
  HRESULT Root() {
    if (root_) return S_OK;
    CComPtr<IDispatch> body;
    if (FAILED(get_Body(&body)) || !body) return E_FAIL;
    CComVariant control;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &control, body, u"getAttribute",
                                             {CComVariant(u"control"), CComVariant(0)})))
      return S_OK;
    if (control.vt == VT_DISPATCH && control.pdispVal)
      control.pdispVal->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&root_));
    return S_OK;
  }
  HRESULT Page() {
    if (page_) return S_OK;
    if (FAILED(Root()) || !root_) return E_FAIL;
    CComPtr<IDispatch> p;
    if (FAILED(root_->get_page(&p)) || !p) return E_FAIL;
    return p->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page_));
  }
  HRESULT Ajax() { return ajax_ ? S_OK : Page() != S_OK ? E_FAIL : Step(page_.p, &IPage::get_Ajax, ajax_); }
  HRESULT Sys() { return sys_ ? S_OK : Ajax() != S_OK ? E_FAIL : Step(ajax_.p, &IAjax::get_Sys, sys_); }
  HRESULT UI() { return ui_ ? S_OK : Ajax() != S_OK ? E_FAIL : Step(ajax_.p, &IAjax::get_UI, ui_); }
  HRESULT ClientContext() {
    return clientContext_ ? S_OK : Page() != S_OK ? E_FAIL : Step(page_.p, &IPage::get_ClientContext, clientContext_);
  }
  HRESULT Tools() { return tools_ ? S_OK : Page() != S_OK ? E_FAIL : Step(page_.p, &IPage::get_Tools, tools_); }
  HRESULT Document() {
    if (document_) return S_OK;
    if (page_) return Step(page_.p, &IPage::get_Document, document_);
    CComPtr<IDispatch> d;
    HRESULT hr = ReadObject(element_, u"document", d);
    if (FAILED(hr)) return hr;
    return d->QueryInterface(IHTMLDocument2::iid, reinterpret_cast<void**>(&document_));
  }
  HRESULT Window(CComPtr<IDispatch>& out) {
    HRESULT hr = Document();
    return FAILED(hr) ? hr : ReadObject(document_, u"parentWindow", out);
  }
  HRESULT StyleOf(const VARIANT& ve, bool second, const char16_t* name, IDispatch** result) {
    return Uncached(result, [&](CComPtr<IDispatch>& out) -> HRESULT {
      CComPtr<IDispatch> e;
      if (IsElementArg(ve)) {
        HRESULT hr = second ? get_Element2(ve, &e) : get_Element(ve, &e);
        if (FAILED(hr)) return hr;
      } else {
        e = second ? static_cast<IDispatch*>(element2_.p) : static_cast<IDispatch*>(element_.p);
      }
      return ReadObject(e, name, out);
    });
  }
  HRESULT FindPackageControl(const VARIANT& ve, CComPtr<IVeskControl>& out) {
    if (Page() != S_OK) return E_FAIL;
    CComPtr<IDispatch> e;
    if (FAILED(get_Element(ve, &e)) || !e) return E_FAIL;
    CComVariant id;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &id, e, u"id");
    CComPtr<IDispatch> found;
    if (id.vt != VT_BSTR || !SysStringLen(id.bstrVal)) page_->get_Root(&found);
    else page_->FindControl(id, &found);
    if (!found) return E_FAIL;
    return found->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&out));
  }

  CComPtr<IElementBehaviorSite> site_;
  CComPtr<IHTMLElement> element_;
  CComPtr<IHTMLElement2> element2_;
  CComPtr<IVeskControl> control_;
  CComPtr<IPage> page_;
  CComPtr<IAjax> ajax_;
  CComPtr<IDispatch> vltTools_;
  CComPtr<IAjaxSystem> sys_;
  CComPtr<IAjaxUI> ui_;
  CComPtr<IAjaxNet> net_;
  CComPtr<IAjaxDomElement> domElement_;
  CComPtr<IHTMLDocument2> document_;
  CComPtr<IDispatch> trace_;
  CComPtr<IAjaxTimer> timer_;
  CComPtr<IVeskControl> root_;
  CComPtr<IClientContext> clientContext_;
  CComPtr<IDispatch> language_;
  CComPtr<IAjaxString> string_;
  CComPtr<IAjaxJSON> json_;
  CComPtr<ITools> tools_;
  CComPtr<IDispatch> configNode_;
};

HRESULT CreateObjectPackage(IObjectPackage** out) {
  return atl::CreateAndQuery<CObjectPackage>(nullptr, IObjectPackage::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(ObjectPackage, vlt::page::CObjectPackage)
