// PageEvents: on the page's root control it turns the page's init, load, unload, before-unload
// and uninit into element events of the root element ("onpageinit" ...), which markup handlers
// and attachEvent receive. A returnValue that the handlers set on the event goes back to the
// window's own event (before unload: the question put to the user).
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/page_events.h"

namespace vlt::behaviors {

class CPageEvents : public CBehaviorImpl<CPageEvents, IPageEvents, IPageEvents_helper> {
 public:
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"PageEvents");
    return S_OK;
  }
  HRESULT Init(IElementBehaviorSite* site) override {
    HRESULT hr = CBehaviorImpl::Init(site);
    if (FAILED(hr)) return hr;
    return atl::guard([&]() -> HRESULT {
      if (!site || FAILED(site->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om_)))) return S_OK;
      for (int i = 0; i < kCount; ++i) {
        std::u16string n(kNames[i]);
        if (FAILED(om_->RegisterEvent(n.data(), 0, &cookies_[i]))) cookies_[i] = -1;
      }
      return S_OK;
    });
  }
  HRESULT Detach() override {
    om_.Release();
    return S_OK;
  }
  HRESULT OnDispose() override {
    om_.Release();
    return S_OK;
  }

  HRESULT RaisePageInit(IDispatch* e) override { return Fire(0, e); }
  HRESULT RaisePageLoad(IDispatch* e) override { return Fire(1, e); }
  HRESULT RaisePageUnload(IDispatch* e) override { return Fire(2, e); }
  HRESULT RaisePageBeforeUnload(IDispatch* e) override { return Fire(3, e); }
  HRESULT RaisePageUnInit(IDispatch* e) override { return Fire(4, e); }

 private:
  static constexpr int kCount = 5;
  static constexpr const char16_t* kNames[kCount] = {u"onpageinit", u"onpageload", u"onpageunload",
                                                     u"onpagebeforeunload", u"onpageuninit"};

  HRESULT Fire(int which, IDispatch* pageEvent) {
    return atl::guard([&]() -> HRESULT {
      if (!om_ || cookies_[which] < 0) return S_OK;
      CComPtr<IElementBehaviorSiteOM> om = om_;
      CComPtr<IHTMLEventObj> event;
      HRESULT hr = om->CreateEventObject(&event);
      if (FAILED(hr)) return hr;
      hr = om->FireEvent(cookies_[which], event);
      if (FAILED(hr) || !pageEvent || !event) return hr;
      // What the handlers answered goes back to the window's own event.
      CComVariant answer;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &answer, event, u"returnValue")) &&
          !vltbase::IsVariantEmpty(answer))
        vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, pageEvent, u"returnValue", {answer});
      return hr;
    });
  }

  CComPtr<IElementBehaviorSiteOM> om_;
  LONG cookies_[kCount] = {-1, -1, -1, -1, -1};
};

HRESULT CreatePageEvents(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageEvents>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageEvents, vlt::behaviors::CPageEvents)
