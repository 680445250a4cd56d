// The page trace: page script writes lines for the developer. Every line goes into the trace store
// (the INI files of the temporary folder, written only while a developer has enabled the store);
// a browser that publishes a trace bar's line sink under "__Veltrane:Tracebar" gets the line too.
// Browsers here have no Explorer bars, so that sink is only ever one a host put there itself.
#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "vltbase/browser.h"
#include "vltbase/trace.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kBar[] = u"__Veltrane:Tracebar";
constexpr char16_t kCache[] = u"__Veltrane:Tracebar_Cache";
constexpr char16_t kContainer[] = u"__Veltrane:Tracebar_Container";
constexpr char16_t kBarClsid[] = u"{F3552187-F0F5-43CB-8D53-0E9D658BCB28}";

// The browser of a site: the object itself when it is one, else its browser service.
CComPtr<IDispatch> GetWebBrowser(IUnknown* site) {
  if (!site) return nullptr;
  CComPtr<IDispatch> browser = vltbase::Service<IDispatch>(site, vltbase::kSidWebBrowserApp);
  return browser;
}
CComPtr<IDispatch> GetBrowserProperty(IUnknown* site, const char16_t* name) {
  CComPtr<IDispatch> browser = GetWebBrowser(site);
  CComVariant v;
  if (!browser || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &v, browser, u"GetProperty",
                                                        {CComVariant(name)})))
    return nullptr;
  return QueryDispatchIn(v);
}
void ClearBrowserProperty(IUnknown* site, const char16_t* name) {
  CComPtr<IDispatch> browser = GetWebBrowser(site);
  CComVariant null;
  null.vt = VT_NULL;
  if (browser) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, browser, u"PutProperty", {CComVariant(name), null});
}

}  // namespace

class CPageTrace : public CBehaviorImpl<CPageTrace, IPageTrace> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Trace";

  HRESULT PutLine(VARIANT vText) override {
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      std::u16string url = Text(Prop(pkg.Document(), u"URL"));
      std::u16string key = url + u":" + vlt::from_utf8(std::to_string(++lines_));
      vltbase::TraceWrite(u"PageTrace", key.c_str(), Text(vText).c_str(), 1);
      // A restricted page writes its lines to the store only: it opens no bar of the browser.
      if (pkg.Restricted()) return S_OK;
      CComPtr<IElementBehaviorSiteOM> site = pkg.OMSite();
      CComPtr<IDispatch> sink = GetBrowserProperty(site, kBar);
      CComVariant visible;
      if (sink) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &visible, sink, u"visible");
      if (!sink || !vltbase::VariantToBool(visible, false)) {
        if (CComPtr<IDispatch> browser = GetWebBrowser(site)) {
          CComVariant empty;
          vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, browser, u"ShowBrowserBar",
                                        {CComVariant(kBarClsid), CComVariant(true), empty});
        }
      }
      sink = GetBrowserProperty(site, kBar);
      if (!sink) return S_OK;
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, sink, u"putLine", {vText});
    });
  }
  HRESULT get_Cache(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      if (pkg.Restricted()) return E_FAIL;
      CComPtr<IElementBehaviorSiteOM> site = pkg.OMSite();
      CComPtr<IDispatch> v = GetBrowserProperty(site, kCache);
      ClearBrowserProperty(site, kCache);
      *result = v.Detach();
      return S_OK;
    });
  }
  HRESULT get_MainFrame(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      if (pkg.Restricted()) return E_FAIL;
      CComPtr<IDispatch> container = GetBrowserProperty(pkg.OMSite(), kContainer);
      CComVariant doc;
      if (!container || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &doc, container, u"Document")))
        return S_OK;
      CComVariant window;
      if (QueryDispatchIn(doc)) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &window, QueryDispatchIn(doc), u"parentWindow");
      *result = QueryDispatchIn(window).Detach();
      return S_OK;
    });
  }

 private:
  LONG lines_ = 0;
};

HRESULT CreatePageTrace(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageTrace>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageTrace, vlt::behaviors::CPageTrace)
