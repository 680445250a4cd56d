// CWebBrowserEventHandler: connects itself to a browser's DWebBrowserEvents2 and forwards
// NavigateComplete2 and DocumentComplete as typed calls, every other event raw. Its Invoke is the
// event sink, so its own members are reached through the vtable only.
#include "atl/module.h"
#include "browser_events.h"

namespace vlt::page {

class CWebBrowserEventHandler
    : public atl::Object<CWebBrowserEventHandler, atl::IDispatchImpl<IWebBrowserEventHandler>> {
 public:
  static constexpr bool aggregatable = true;

  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    *ppv = nullptr;
    // The browser's connection point asks its sinks for the event interface.
    if (riid != DIID_DWebBrowserEvents2) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  void FinalRelease() { Dispose(); }

  HRESULT Init(IUnknown* punk, IUnknown* browser) override {
    if (!punk || !browser) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      CComPtr<IWebBrowserEventHandler_Callback> callback;
      HRESULT hr = punk->QueryInterface(IWebBrowserEventHandler_Callback::iid, reinterpret_cast<void**>(&callback));
      if (FAILED(hr)) return hr;
      CComPtr<IConnectionPointContainer> container;
      hr = browser->QueryInterface(IConnectionPointContainer::iid, reinterpret_cast<void**>(&container));
      if (FAILED(hr)) return hr;
      DetachBrowserEvents();
      callback_ = callback;
      browser_ = container;
      return S_OK;
    });
  }
  HRESULT Dispose() override {
    DetachBrowserEvents();
    callback_.Release();
    browser_.Release();
    return S_OK;
  }
  HRESULT AttachBrowserEvents() override {
    return atl::guard([&]() -> HRESULT {
      if (!browser_) return E_UNEXPECTED;
      if (cookie_) return S_OK;  // connected once only: a second sink would hear every event twice
      CComPtr<IConnectionPoint> point;
      HRESULT hr = browser_->FindConnectionPoint(DIID_DWebBrowserEvents2, &point);
      if (FAILED(hr)) return hr;
      DWORD cookie = 0;
      hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
      if (FAILED(hr)) return hr;
      cookie_ = cookie;
      return S_OK;
    });
  }
  HRESULT DetachBrowserEvents() override {
    return atl::guard([&]() -> HRESULT {
      if (!cookie_ || !browser_) return cookie_ = 0, S_OK;
      DWORD cookie = cookie_;
      cookie_ = 0;
      CComPtr<IConnectionPoint> point;
      if (SUCCEEDED(browser_->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) point->Unadvise(cookie);
      return S_OK;
    });
  }

  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return atl::guard([&]() -> HRESULT {
      if (!callback_) return S_OK;
      CComPtr<IWebBrowserEventHandler_Callback> callback = callback_;
      if (id == kDispidNavigateComplete2 || id == kDispidDocumentComplete) {
        // Arguments arrive reversed: slot 1 is the frame, slot 0 the address.
        if (!params || params->cArgs < 2) return DISP_E_BADPARAMCOUNT;
        VARIANT* frameArg = &params->rgvarg[1];
        if (frameArg->vt == (VT_BYREF | VT_VARIANT) && frameArg->pvarVal) frameArg = frameArg->pvarVal;
        IDispatch* frame = frameArg->vt == VT_DISPATCH ? frameArg->pdispVal : nullptr;
        VARIANT* url = &params->rgvarg[0];
        return id == kDispidNavigateComplete2 ? callback->NavigateComplete2(frame, url)
                                              : callback->DocumentComplete(frame, url);
      }
      return callback->DefaultEvents(id, riid, lcid, flags, params, result, excep, argErr);
    });
  }

 private:
  CComPtr<IWebBrowserEventHandler_Callback> callback_;
  CComPtr<IConnectionPointContainer> browser_;
  DWORD cookie_ = 0;
};

HRESULT CreateWebBrowserEventHandler(IWebBrowserEventHandler** out) {
  return atl::CreateAndQuery<CWebBrowserEventHandler>(nullptr, IWebBrowserEventHandler::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(WebBrowserEventHdr, vlt::page::CWebBrowserEventHandler)
