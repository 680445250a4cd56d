// The page helper: a page, its object package and its client context for code that runs without
// an HTML page (the data server, event classes, protocol handler, background scripts). It makes
// a bind-only page of its own on first use, or borrows a page handed in.
#include <string>

#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "bg.h"
#include "com/api.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::bg {
namespace {

class CPageHelper : public atl::Object<CPageHelper, atl::IDispatchImpl<IPageHelper>,
                                       atl::IProvideClassInfo2Impl<coclass_PageHelper>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { Release_(); }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IPageHelper::iid ? S_OK : S_FALSE; }

  HRESULT Initialize(VARIANT vLogo, VARIANT vDocument, VARIANT vWebBrowser, VARIANT vSessionId) override {
    return atl::guard([&] {
      logo_ = vltbase::VariantToString(vLogo);
      if (CComPtr<IUnknown> d = vltbase::UnknownIn(vDocument)) document_ = d;
      if (CComPtr<IUnknown> b = vltbase::UnknownIn(vWebBrowser)) webBrowser_ = b;
      session_ = vltbase::VariantToString(vSessionId);
      return S_OK;
    });
  }

  HRESULT Initialize2(IDispatch* pPage) override {
    return atl::guard([&] {
      if (!pPage) return atl::SetErrorInfoText(E_INVALIDARG, u"Initialize2 needs a page");
      CComPtr<IPage> page;
      HRESULT hr = pPage->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The object handed to Initialize2 is not a page");
      CComPtr<IObjectPackage> package;
      hr = CoCreateInstance(CLSID_ObjectPackage, nullptr, CLSCTX_ALL, IObjectPackage::iid,
                            reinterpret_cast<void**>(&package));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The object package could not be created");
      // A page made here before is ended, not just dropped: its client context would stay
      // attached to the agent.
      DropPage();
      page_ = page;
      ownsPage_ = false;
      hr = package->put_page(page_);
      if (FAILED(hr)) return hr;
      package_ = package;
      failure_ = S_OK;
      return S_OK;
    });
  }

  HRESULT Dispose() override {
    return atl::guard([&] {
      Release_();
      return S_OK;
    });
  }

  HRESULT get_o(IObjectPackage** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      HRESULT hr = EnsurePage();
      if (FAILED(hr)) return hr;
      // The page stays after a failed bind or package; its package is missing then.
      if (!package_)
        return atl::SetErrorInfoText(FAILED(failure_) ? failure_ : E_FAIL,
                                     u"The page helper has no object package: its page could not be set up");
      return package_.CopyTo(result);
    });
  }

  HRESULT get_page(IPage** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      HRESULT hr = EnsurePage();
      if (FAILED(hr)) return hr;
      return page_.CopyTo(result);
    });
  }

  HRESULT get_ClientContext(IClientContext** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      return Context(result);
    });
  }

  HRESULT get_Plugin(VARIANT vGuid, IDispatch** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      CComPtr<IClientContext> context;
      HRESULT hr = Context(&context);
      if (FAILED(hr)) return hr;
      return context->get_Plugin(vGuid, result);
    });
  }

  HRESULT get_pluginGeneral(IDispatch** result) override {
    CComVariant guid(std::u16string(kGeneralPluginGuid).c_str());
    return get_Plugin(guid, result);
  }

 private:
  HRESULT EnsurePage() {
    if (page_) return S_OK;
    ownsPage_ = true;
    failure_ = S_OK;
    HRESULT hr = CoCreateInstance(CLSID_Page, nullptr, CLSCTX_ALL, IPage::iid, reinterpret_cast<void**>(&page_));
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The page object could not be created");
    CComQIPtr<IDispatch> document(document_), browser(webBrowser_);
    CComBSTR logo(logo_.c_str()), session(session_.c_str());
    VARIANT_BOOL ready = VARIANT_FALSE;
    // Held for the set-up: a Dispose reached from inside it (a nested event) drops page_.
    CComPtr<IPage> page = page_;
    hr = page->Parse(logo, document, browser, session, &ready);
    if (page_ != page) return atl::SetErrorInfoText(E_ABORT, u"The page helper was disposed while its page was set up");
    if (FAILED(hr)) return failure_ = hr;  // the page is kept: no second try until Dispose
    CComPtr<IObjectPackage> package;
    hr = CoCreateInstance(CLSID_ObjectPackage, nullptr, CLSCTX_ALL, IObjectPackage::iid,
                          reinterpret_cast<void**>(&package));
    if (FAILED(hr)) return failure_ = atl::SetErrorInfoText(hr, u"The object package could not be created");
    hr = package->put_page(page);
    if (page_ != page) return atl::SetErrorInfoText(E_ABORT, u"The page helper was disposed while its page was set up");
    if (FAILED(hr)) return failure_ = hr;
    package_ = package;
    return S_OK;
  }

  // The page's client context. The page object answers it by name (its "ClientContext").
  HRESULT Context(IClientContext** out) {
    HRESULT hr = EnsurePage();
    if (FAILED(hr)) return hr;
    CComVariant v;
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, page_, u"ClientContext");
    if (FAILED(hr)) return hr;
    if (V_VT(&v) != VT_DISPATCH && V_VT(&v) != VT_UNKNOWN) return atl::SetErrorInfoText(E_FAIL, u"The page has no client context");
    if (!V_UNKNOWN(&v)) return atl::SetErrorInfoText(E_FAIL, u"The page has no client context");
    return V_UNKNOWN(&v)->QueryInterface(IClientContext::iid, reinterpret_cast<void**>(out));
  }

  void DropPage() {
    CComPtr<IPage> page;
    page.Attach(page_.Detach());
    package_.Release();
    if (page && ownsPage_) page->Dispose();
  }

  void Release_() {
    DropPage();
    document_.Release();
    webBrowser_.Release();
    ownsPage_ = true;
    failure_ = S_OK;
  }

  bool ownsPage_ = true;
  CComPtr<IPage> page_;
  CComPtr<IObjectPackage> package_;
  CComPtr<IUnknown> document_, webBrowser_;
  std::u16string logo_, session_;
  HRESULT failure_ = S_OK;  // why the kept page has no package
};

}  // namespace
}  // namespace vlt::bg

VLT_OBJECT_ENTRY_AUTO(PageHelper, vlt::bg::CPageHelper)
