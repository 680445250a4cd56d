// The browser event sink: native hosts receive a browser's DWebBrowserEvents2 as typed calls.
#pragma once

#include "VeltraneCorePage.h"

namespace vlt::page {

inline constexpr IID DIID_DWebBrowserEvents2 = "34A715A0-6587-11D0-924A-00C04FD705A2"_guid;
inline constexpr DISPID kDispidBeforeNavigate2 = 250, kDispidNavigateComplete2 = 252, kDispidDocumentComplete = 259;

// A new sink (the library's own class, not looked up in the registry).
HRESULT CreateWebBrowserEventHandler(IWebBrowserEventHandler** out);

}  // namespace vlt::page

// What the host implements to hear the browser's events.
struct IWebBrowserEventHandler_Callback : IUnknown {
  VLT_IID("E641497D-D263-4641-B947-ED27405C69DA");
  using base_type = IUnknown;
  virtual HRESULT NavigateComplete2(IDispatch* frame, VARIANT* url) = 0;
  virtual HRESULT DocumentComplete(IDispatch* frame, VARIANT* url) = 0;
  // Every other event, with Invoke's arguments unchanged (a BeforeNavigate2 handler can set its
  // cancel flag through them).
  virtual HRESULT DefaultEvents(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excep, UINT* argErr) = 0;
};
