// The root default behaviour (VELTRANE): makes the page object when the document is ready and
// ends it when the window unloads.
#include "atl/module.h"
#include "com/strings.h"
#include "page_runtime.h"
#include "tools_open.h"
#include "vltbase/invoke.h"
#include "win32/registry.h"

namespace vlt::page {
namespace {

constexpr GUID kMessageFilterClsid = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;

}  // namespace

class CRootBehavior;
const vlt::behaviors::BehaviorEntry* RootBehaviorTable();

class CRootBehavior
    : public vlt::behaviors::__CVeskBehaviorFactory<CRootBehavior, atl::IDispatchImpl<IRootBehavior>, IElementBehavior> {
 public:
  static constexpr bool aggregatable = true;
  static const vlt::behaviors::BehaviorEntry* behavior_table() { return RootBehaviorTable(); }

  void FinalRelease() { UnhookWindow(); }

  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&]() -> HRESULT {
      // The thread's message filter, when the host services provide one.
      CComPtr<IDispatch> filter;
      if (SUCCEEDED(CoCreateInstance(kMessageFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&filter))) && filter) {
        vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, filter, u"HandleTopLevelCallPending",
                                      {CComVariant(false)});
        if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"Register")))
          filter_ = filter;
      }
      site_ = site;
      if (!site) return E_INVALIDARG;
      return site->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om_));
    });
  }

  HRESULT Notify(LONG event, VARIANT*) override {
    if (event != BEHAVIOREVENT_DOCUMENTREADY) return S_OK;
    return atl::guard([&]() -> HRESULT {
      unloadRequested_ = false;
      HRESULT hr = CreatePage();
      if (unloadRequested_) UnloadPageCore();
      return FAILED(hr) ? hr : S_OK;
    });
  }

  HRESULT Detach() override {
    // A behaviour that goes away ends its page too: nothing else would release it.
    UnloadPageCore();
    site_.Release();
    om_.Release();
    if (filter_) {
      CComPtr<IDispatch> f = std::move(filter_);
      filter_.Release();
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, f, u"UnRegister");
    }
    return S_OK;
  }

  HRESULT UnloadPage() override {
    return atl::guard([&] {
      UnloadPageCore();
      return S_OK;
    });
  }

  IPage* page() const { return page_; }

 private:
  HRESULT CreatePage() {
    if (!site_) return E_FAIL;
    CComPtr<IHTMLElement> he;
    if (FAILED(site_->GetElement(&he)) || !he) return E_FAIL;
    std::shared_ptr<Element> e = ElementOf(he);
    std::shared_ptr<vlt::html::Document> doc = e ? e->document() : nullptr;
    if (!doc) return E_FAIL;
    CComPtr<IPage> page;
    HRESULT hr = atl::CreateAndQuery<CPage>(nullptr, IPage::iid, reinterpret_cast<void**>(&page));
    if (FAILED(hr)) return hr;
    page_ = page;
    vlt::html::Window* w = doc->parent_window();
    if (!w) return E_FAIL;
    HookWindow(*w);
    CComPtr<IDispatch> docDisp = vlt::html::document_com(*doc);
    CComBSTR logo(u"__logo_rootbehavior"), session(u"");
    VARIANT_BOOL ready = VARIANT_FALSE;
    // The browser that shows the page, when its window has one.
    CComPtr<IDispatch> browser;
    if (CComQIPtr<IServiceProvider> sp{CComPtr<IDispatch>(vlt::html::window_com(*w))})
      sp->QueryService(vlt::core::host::kSidWebBrowserApp, IDispatch::iid, reinterpret_cast<void**>(&browser));
    hr = page->Parse(logo, docDisp, browser, session, &ready);
    if (!ready) {
      UnloadPageCore();
      // A page that did not come up (one redirected into the organiser, or failed) runs none of
      // its script's timers: they were written against the page's objects.
      w->clear_timers();
    }
    return hr;
  }

  void HookWindow(vlt::html::Window& w) {
    UnhookWindow();
    window_ = w.weak_from_this();
    handler_ = vlt::html::make_handler([this](vlt::html::Node*, vlt::html::EventObject& ev) -> vlt::html::Value {
      if (ev.type == u"beforeunload") {
        if (page_) {
          // The page's handlers see the window's event through a copy whose answer is taken back.
          auto copy = std::make_shared<vlt::html::EventObject>(ev);
          CComPtr<IHTMLEventObj> e = vlt::html::event_com(copy);
          CComPtr<IDispatch> d;
          if (e) e->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
          page_->BeforeUnload(d);
          ev.return_value = copy->return_value;
          if (ev.return_value.empty()) unloadRequested_ = true;
        }
      } else if (ev.type == u"unload") {
        CComPtr<IRootBehavior> self = this;
        UnloadPageCore();
      }
      return {};
    });
    w.attach_event(u"onbeforeunload", handler_);
    w.attach_event(u"onunload", handler_);
  }

  void UnhookWindow() {
    if (!handler_) return;
    if (auto w = window_.lock()) {
      w->detach_event(u"onbeforeunload", handler_->identity());
      w->detach_event(u"onunload", handler_->identity());
    }
    handler_.reset();
    window_.reset();
  }

  void UnloadPageCore() {
    if (!page_) return;
    UnhookWindow();
    CComPtr<IPage> p = std::move(page_);
    page_.Release();
    p->Dispose();
  }

  CComPtr<IElementBehaviorSite> site_;
  CComPtr<IElementBehaviorSiteOM> om_;
  CComPtr<IPage> page_;
  CComPtr<IDispatch> filter_;
  bool unloadRequested_ = false;
  std::weak_ptr<vlt::html::Window> window_;
  vlt::html::Handler handler_;
};

const vlt::behaviors::BehaviorEntry* RootBehaviorTable() {
  static const vlt::behaviors::BehaviorEntry table[] = {
      {u"Veltrane", GUID_NULL, &atl::CreateAndQuery<CRootBehavior>},
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

HRESULT AttachRootBehavior(vlt::html::Document& doc, LONG* cookie) {
  return atl::guard([&]() -> HRESULT {
    // The registered default behaviour, as the browser finds it; the library's own class when the
    // value is not there (a library that is used without being registered).
    CComPtr<IUnknown> own;
    HRESULT hr = atl::CreateAndQuery<CRootBehavior>(nullptr, IUnknown::iid, reinterpret_cast<void**>(&own));
    if (FAILED(hr)) return hr;
    return vlt::html::attach_default_behavior(doc, u"VELTRANE", own, cookie);
  });
}

}  // namespace vlt::page

// The root behaviour is the browser's default behaviour VELTRANE.
VLT_OBJECT_ENTRY_AUTO_SCRIPT(RootBehavior, vlt::page::CRootBehavior,
                             u"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Microsoft\n    {\n      NoRemove 'Internet Explorer'\n"
                             u"      {\n        NoRemove 'Default Behaviors'\n        {\n"
                             u"          val VELTRANE = s 'CLSID:0D39D109-5212-4B67-833C-0FBE88B62D30'\n"
                             u"        }\n      }\n    }\n  }\n}\n")
