// The popup service: owns the six popups and opens them on request (asynchronous calls of the
// shell tools reach it on the popup thread). Their pages belong to the data file open when they
// were loaded: the file's close ends them, and the next open loads them afresh.
#pragma once

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "common/data_events.h"
#include "popups/popup.h"

namespace vltsystem {

class CWindowService;

class CPopupServices final : public atl::Object<CPopupServices, atl::IDispatchImpl<IPopupServices>,
                                                atl::IProvideClassInfo2Impl<coclass_PopupServices>, ISupportErrorInfo> {
 public:
  void FinalRelease();
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* pContext) override;
  HRESULT PopupServices_OnDataClose() override;
  HRESULT PopupServices_OpenPopup(BSTR bstrPopupType, IDispatch* pEntity) override;

  // What the popups ask of their owner (raise when the context has none).
  CComPtr<IDispatch> ObjectPackage();      // the context's o
  CComPtr<IDispatch> DataObjectPackage();  // the context's o_data
  // The dialogs the popups' pages open.
  CWindowService& Dialogs();

 private:
  CComPtr<IDispatch> context_;
  CComPtr<CPopupWindow> windows_[6];  // log, flag, search, today, organize, startpage
  CComPtr<IDispatch> dialogs_;
  // The popup thread hears of no data event of its plug-in's: the data file's own events tell it.
  vlt::system::DataFileEvents dataEvents_;
  void CloseWindows();
};

}  // namespace vltsystem
