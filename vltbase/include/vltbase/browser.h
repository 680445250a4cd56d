// Reaching browsers through their service providers, as the Tools object and the shell tools
// object both do: a browser's top-level browser, and the services of the window that hosts it.
#pragma once

#include "atl/ptr.h"

namespace vltbase {

inline constexpr GUID kSidTopLevelBrowser = "4C96BE40-915C-11CF-99D3-00AA004AE837"_guid;
inline constexpr GUID kSidWebBrowserApp = "0002DF05-0000-0000-C000-000000000046"_guid;

// The service sid of the object as interface I; null when the object or the service is missing.
template <class I>
CComPtr<I> Service(IUnknown* site, REFGUID sid) {
  CComPtr<I> out;
  CComPtr<IServiceProvider> sp;
  if (!site || FAILED(site->QueryInterface(IServiceProvider::iid, reinterpret_cast<void**>(&sp))) || !sp) return out;
  sp->QueryService(sid, I::iid, reinterpret_cast<void**>(&out));
  return out;
}

// The browser at the top of the frame hierarchy that holds site (through its top-level-browser
// service); null when there is none.
inline CComPtr<IDispatch> TopLevelBrowser(IUnknown* site) {
  CComPtr<IServiceProvider> top = Service<IServiceProvider>(site, kSidTopLevelBrowser);
  return top ? Service<IDispatch>(top, kSidWebBrowserApp) : nullptr;
}

}  // namespace vltbase
