// The tray service: the system plug-in's object on the tray thread. It owns the notice window and
// is the one entry notices reach it by (producers publish through the shell tools, which call it
// on this thread); the message page takes records and hides the window through it.
#pragma once

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "tray/notice.h"

namespace vltsystem {

class CTrayService final : public atl::Object<CTrayService, atl::IDispatchImpl<ITrayService>,
                                              atl::IProvideClassInfo2Impl<coclass_TrayService>, ISupportErrorInfo> {
 public:
  void FinalRelease();
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* pContext) override;
  HRESULT TrayService_Hide() override;
  HRESULT TrayService_Publish(VARIANT vEntityParams) override;
  HRESULT TrayService_GetMessage(VARIANT* pvEntityParams) override;

  // The context's object package; null when it has none.
  CComPtr<IDispatch> ObjectPackage();
  IDispatch* Language() const { return language_; }

 private:
  CComPtr<IDispatch> context_, language_;
  CComPtr<CTrayHtmlWnd> window_;
};

}  // namespace vltsystem
