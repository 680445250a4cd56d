#include "tray/notice.h"

#include "mshtml/behavior.h"
#include "mshtml/window.h"
#include "tray/service.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "windows/placement.h"

namespace vltsystem {

namespace {

constexpr char16_t kMessagePage[] = u"vlt://{system}/message.htm";

// The service as the page holds it: calls reach it while the window lives. The page must not hold
// the service itself, which holds the window, whose page would then keep both alive.
class CServiceLink final : public atl::Object<CServiceLink, IDispatch> {
 public:
  IDispatch* target = nullptr;  // not counted; cleared when the window ends
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return target ? target->GetIDsOfNames(riid, names, count, lcid, ids) : E_UNEXPECTED;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) override {
    return target ? target->Invoke(id, riid, lcid, flags, p, r, e, a) : E_UNEXPECTED;
  }
};

}  // namespace

void CTrayHtmlWnd::Init(CTrayService* owner, const std::u16string& title) {
  owner_ = owner;
  caption_ = title.empty() ? u"Veltrane" : title + u" - Veltrane";
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Created hidden with its page loaded: the page is there before the first notice.
  doc_.Create(this, kMessagePage, caption_, NoticePlacement(area), {});
}

void CTrayHtmlWnd::Term() {
  if (link_) static_cast<CServiceLink*>(link_.p)->target = nullptr;
  link_.Release();
  queue_.clear();
  doc_.Destroy();
  owner_ = nullptr;
}

bool CTrayHtmlWnd::Visible() const {
  auto w = vlt::desktop::find_window(doc_.window);
  return w && w->visible;
}

HRESULT CTrayHtmlWnd::Publish(const VARIANT& record) {
  CComVariant copy;
  atl::check(VariantCopyInd(&copy, &record));
  queue_.push_back(std::move(copy));
  return ShowNext();
}

void CTrayHtmlWnd::GetMessage(VARIANT* out) {
  if (queue_.empty()) return;
  CComVariant first = std::move(queue_.front());
  queue_.pop_front();
  VariantClear(out);
  first.Detach(out);
}

void CTrayHtmlWnd::ShowWindowAnimated(bool show) {
  if (!doc_.window) return;
  if (show) {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    vlt::desktop::move_window(doc_.window, NoticePlacement(area));
    vlt::desktop::show_window(doc_.window);
    return;
  }
  vlt::desktop::hide_window(doc_.window);
  ShowNext();
}

HRESULT CTrayHtmlWnd::ShowNext() {
  return atl::guard([&] {
    if (queue_.empty() || Visible()) return;
    ShowWindowAnimated(true);
    // The page is told a notice waits: on the event bus, and through its own function, which
    // takes the record from the service it was handed.
    if (CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr)
      if (CComPtr<IDispatch> client = vltbase::DispatchProperty(o, u"ClientContext"))
        if (CComPtr<IDispatch> events = vltbase::DispatchProperty(client, u"Event"))
          vltbase::InvokeMemberByName(events, u"publish",
                                      {CComVariant(u"VeltraneGeneral2.EventClassSimple"), vltbase::MissingVariant(),
                                       CComVariant(u"trayHtmlWnd")});
    vlt::shdocvw::WebBrowser* native = doc_.Native();
    vlt::html::Window* page = native ? native->window() : nullptr;
    if (!page || !owner_) return;
    if (!link_) {
      CComPtr<CServiceLink> link = atl::make<CServiceLink>();
      link->target = static_cast<ITrayService*>(owner_);
      link_ = link.p;
    }
    page->expandos[u"trayService"] = vlt::html::Value(static_cast<IUnknown*>(link_.p));
    page->exec_script(u"if (typeof trayHtmlWnd == 'function') trayHtmlWnd();", u"javascript");
  });
}

// ---- IToolsExternalObjects

HRESULT CTrayHtmlWnd::GetPage(IDispatch** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  return S_OK;
}
HRESULT CTrayHtmlWnd::GetWebBrowser(IDispatch** browser) {
  if (!browser) return E_POINTER;
  *browser = nullptr;
  return S_OK;
}
HRESULT CTrayHtmlWnd::CloseWindow(VARIANT) {
  return atl::guard([&] { ShowWindowAnimated(false); });
}
HRESULT CTrayHtmlWnd::GetWindowName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(u"trayHtml");
  return *name ? S_OK : E_OUTOFMEMORY;
}

// ---- the browser's host

bool CTrayHtmlWnd::page_closing(vlt::shdocvw::WebBrowser&) {
  // The close box, window.close() and Escape hide it as the service's Hide does.
  ShowWindowAnimated(false);
  return false;
}

void CTrayHtmlWnd::browser_changed(vlt::shdocvw::WebBrowser& b) {
  if (doc_.window) vlt::desktop::set_window_document(doc_.window, b.url());
}

HRESULT CTrayHtmlWnd::query_service(REFGUID sid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (sid != IToolsExternalObjects::iid) return E_NOINTERFACE;
  return QueryInterface(riid, ppv);
}

}  // namespace vltsystem
