// The page events behaviour's native face: the page raises its five events through it, and the
// behaviour library's page events behaviour implements it.
#pragma once

#include "com/interfaces.h"

struct IPageEvents_helper : IUnknown {
  VLT_IID("032176BB-FC67-425E-A58E-E41E019D2B7D");
  using base_type = IUnknown;
  virtual HRESULT RaisePageInit(IDispatch* event) = 0;
  virtual HRESULT RaisePageLoad(IDispatch* event) = 0;
  virtual HRESULT RaisePageUnload(IDispatch* event) = 0;
  virtual HRESULT RaisePageBeforeUnload(IDispatch* event) = 0;
  virtual HRESULT RaisePageUnInit(IDispatch* event) = 0;
};
