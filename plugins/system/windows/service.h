// The window service: opens vlt: pages as modal dialogs that return a value and as free windows
// beside their opener, and owns the free windows it opened until they close or it goes.
#pragma once

#include <vector>

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "windows/htmlwindow.h"

namespace vltsystem {

class CWindowService final : public atl::Object<CWindowService, atl::IDispatchImpl<IWindowService>,
                                                atl::IProvideClassInfo2Impl<coclass_WindowService>, ISupportErrorInfo> {
 public:
  void FinalRelease() { CloseAllWindows(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* pContext) override;
  HRESULT WindowService_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams, VARIANT* pvArgOut) override;
  HRESULT WindowService_OpenWindow(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams, VARIANT* pvWindow) override;

  // For the windows (on this thread). Raise on failure.
  CComVariant RunDialog(const std::u16string& url, const std::u16string& title, const VARIANT& argIn, const WindowOptions& o);
  CComPtr<CHtmlWindow> OpenWindow(const std::u16string& url, const std::u16string& title, const VARIANT& argIn,
                                  const VARIANT& params);
  // A page's showModalDialog or showModelessDialog: its answer, or its window.
  vlt::html::Value ShowDialog(const vlt::shdocvw::DialogRequest& r);
  void RemoveWindow(CHtmlWindow* w, bool selfRelease);
  void CloseAllWindows();
  std::size_t OpenWindows() const { return windows_.size(); }

 private:
  CComPtr<IDispatch> context_;
  std::vector<CHtmlWindow*> windows_;  // each holds one reference
};

}  // namespace vltsystem
