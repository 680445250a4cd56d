// The object package: the ready-made references a behaviour works with (its element, control,
// page, document, window and body), found from its behaviour site.
#include "VeltraneCoreSysObj.h"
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

// An object-valued property of `from`, kept in `cache` once it is there.
HRESULT Chain(IDispatch* from, const char16_t* name, CComPtr<IDispatch>& cache, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!cache) {
    if (!from) return E_FAIL;
    CComVariant v;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, from, name);
    if (FAILED(hr)) return hr;
    if (v.vt != VT_DISPATCH || !v.pdispVal) return S_OK;
    cache = v.pdispVal;
  }
  return Out(cache, result);
}

}  // namespace

class CObjectPackage : public atl::Object<CObjectPackage, atl::IDispatchImpl<IObjectPackage>> {
 public:
  HRESULT Parse(IUnknown* pSite, BSTR name) override {
    return atl::guard([&]() -> HRESULT {
      site_.Release();
      element_.reset();
      if (!pSite) return S_OK;
      pSite->QueryInterface(IElementBehaviorSite::iid, reinterpret_cast<void**>(&site_));
      if (!site_) return S_OK;
      CComPtr<IElementBehaviorSiteOM> om;
      if (SUCCEEDED(site_->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om))) && om && name &&
          *name)
        om->RegisterName(name);
      CComPtr<IHTMLElement> e;
      site_->GetElement(&e);
      element_ = ElementOf(e);
      return S_OK;
    });
  }
  HRESULT get_OMSite(IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!site_) return E_FAIL;
    return site_->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(result));
  }
  HRESULT get_Element(VARIANT ve, IDispatch** result) override {
    if (ve.vt == VT_DISPATCH && ve.pdispVal) {
      CComPtr<IHTMLElement> e;
      HRESULT hr = ve.pdispVal->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(&e));
      if (FAILED(hr)) return hr;
      return Out(e, result);
    }
    return Out(element_ ? vlt::html::element_com(*element_).p : nullptr, result);
  }
  HRESULT get_Element2(VARIANT ve, IDispatch** result) override { return Face(ve, IHTMLElement2::iid, result); }
  HRESULT get_ElementNode(VARIANT ve, IDispatch** result) override { return Face(ve, IHTMLDOMNode::iid, result); }
  HRESULT get_Style(VARIANT ve, IDispatch** result) override {
    CComPtr<IDispatch> e;
    HRESULT hr = get_Element(ve, &e);
    if (FAILED(hr)) return hr;
    if (!e) return Out(nullptr, result);
    CComPtr<IDispatch> none;
    return Chain(e, u"style", none, result);
  }
  HRESULT get_Sys(IDispatch** result) override {
    CComPtr<IDispatch> page, ajax;
    get_page(&page);
    if (!sys_ && page && SUCCEEDED(Chain(page, u"Ajax", ajax_, &ajax)) && ajax) {
      CComPtr<IDispatch> s;
      Chain(ajax, u"Sys", sys_, &s);
    }
    return sys_ ? Out(sys_, result) : (result ? (*result = nullptr, E_FAIL) : E_POINTER);
  }
  HRESULT get_Sys2(IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComPtr<IDispatch> sys;
    HRESULT hr = get_Sys(&sys);
    if (FAILED(hr)) return hr;
    return sys->QueryInterface(IAjaxSystem_helper::iid, reinterpret_cast<void**>(result));
  }
  HRESULT get_DomElement(IDispatch** result) override {
    if (!dom_) {
      CComPtr<IDispatch> page, ajax, ui, none;
      get_page(&page);
      if (!page || FAILED(Chain(page, u"Ajax", ajax_, &ajax)) || !ajax || FAILED(Chain(ajax, u"UI", none, &ui)) || !ui)
        return result ? (*result = nullptr, E_FAIL) : E_POINTER;
      CComPtr<IDispatch> d;
      Chain(ui, u"DomElement", dom_, &d);
    }
    return Out(dom_, result);
  }
  HRESULT get_Timer(IDispatch** result) override {
    CComPtr<IDispatch> sys;
    HRESULT hr = get_Sys(&sys);
    if (FAILED(hr)) return hr;
    return Chain(sys, u"Timer", timer_, result);
  }
  HRESULT get_Tools(IDispatch** result) override {
    CComPtr<IDispatch> page;
    get_page(&page);
    return Chain(page, u"Tools", tools_, result);
  }
  HRESULT get_Language(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!language_) {
      CComPtr<IDispatch> page, context, none;
      get_page(&page);
      HRESULT hr = Chain(page, u"ClientContext", none, &context);
      if (FAILED(hr)) return hr;
      if (!context) return E_FAIL;
      CComPtr<IDispatch> l;
      hr = Chain(context, u"Language", language_, &l);
      if (FAILED(hr)) return hr;
    }
    return Out(language_, result);
  }
  HRESULT get_Control(VARIANT ve, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::shared_ptr<Element> e = ve.vt == VT_DISPATCH && ve.pdispVal ? ElementOf(ve.pdispVal) : element_;
    bool own = !(ve.vt == VT_DISPATCH && ve.pdispVal);
    if (own && control_) return Out(control_, result);
    CComPtr<IDispatch> page;
    get_page(&page);
    CPage* p = PageOf(page);
    if (!p || !e) return own ? S_OK : E_FAIL;
    CComPtr<IDispatch> found;
    if (e->id().empty()) {
      p->get_Root(&found);
    } else {
      CComVariant id(e->id());
      p->FindControl(id, &found);
    }
    if (!found) return own ? S_OK : E_FAIL;
    CComPtr<IVeskControl> c;
    HRESULT hr = found->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&c));
    if (FAILED(hr)) return own ? S_OK : hr;
    if (own) control_ = c;
    return Out(c, result);
  }
  HRESULT get_page(IDispatch** result) override {
    if (!page_) {
      CComPtr<IDispatch> root;
      get_Root(&root);
      CComPtr<IVeskControl> rc;
      if (root && SUCCEEDED(root->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&rc)))) {
        CComPtr<IDispatch> p;
        rc->get_page(&p);
        if (p) p->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page_));
      }
    }
    return Out(page_, result);
  }
  HRESULT put_page(IDispatch* value) override {
    page_.Release();
    if (value) value->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page_));
    return S_OK;
  }
  HRESULT get_Document(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::shared_ptr<vlt::html::Document> d = element_ ? element_->document() : nullptr;
    if (!d) return E_FAIL;
    return Out(vlt::html::document_com(*d), result);
  }
  HRESULT get_Root(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!root_) {
      std::shared_ptr<vlt::html::Document> d = element_ ? element_->document() : nullptr;
      Element* body = d ? d->body() : nullptr;
      const vlt::html::Value* v = body ? body->attribute(u"control") : nullptr;
      if (v && v->object()) v->object()->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&root_));
    }
    return Out(root_, result);
  }
  HRESULT get_Window(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::shared_ptr<vlt::html::Document> d = element_ ? element_->document() : nullptr;
    if (!d || !d->parent_window()) return E_FAIL;
    return Out(vlt::html::window_com(*d->parent_window()), result);
  }
  HRESULT get_Body(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::shared_ptr<vlt::html::Document> d = element_ ? element_->document() : nullptr;
    if (!d || !d->body()) return d ? S_OK : E_FAIL;
    return Out(vlt::html::element_com(*d->body()), result);
  }

 private:
  // The element (or the given one) as one of its faces.
  HRESULT Face(const VARIANT& ve, REFIID iid, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComPtr<IDispatch> e;
    HRESULT hr = get_Element(ve, &e);
    if (FAILED(hr) || !e) return hr;
    CComPtr<IUnknown> face;
    hr = e->QueryInterface(iid, reinterpret_cast<void**>(&face));
    if (FAILED(hr)) return hr;
    return Out(face, result);
  }
  CComPtr<IDispatch> ajax_, sys_, dom_, timer_, tools_, language_;
  CComPtr<IElementBehaviorSite> site_;
  std::shared_ptr<Element> element_;
  CComPtr<IVeskControl> control_, root_;
  CComPtr<IPage> page_;
};

HRESULT CreateObjectPackage(IObjectPackage** out) {
  return atl::CreateAndQuery<CObjectPackage>(nullptr, IObjectPackage::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(ObjectPackage, vlt::page::CObjectPackage)
