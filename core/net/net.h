// HTTP requests and network polling of the core library: what the Net object of an Ajax root and
// other native callers use.
#pragma once

#include "VeltraneCoreNet.h"

namespace vlt::net {

// How the request manager finds the page its Ajax root belongs to. The root answers this; the
// page is then called by name for CombineUrl(url), Restricted and ActiveXObject(progId).
struct INetPageSite : IUnknown {
  VLT_IID("3E9B5C21-8A4D-4F70-B6E2-1D7C9A03F5B8");
  using base_type = IUnknown;
  // The page with an added reference; S_FALSE and null when the root has none (any more).
  virtual HRESULT GetNetPage(IDispatch** page) = 0;
};

// A request manager bound to an Ajax root (the root is kept until Dispose).
HRESULT CreateXMLHttpManager(IUnknown* root, IXMLHttpManager** out);
// A network-change watcher bound to an Ajax root. It answers IDisposable: its owner calls
// Dispose before the last release, which stops the polling and drops the listeners and the root.
HRESULT CreateNetworkChange(IUnknown* root, INetworkChange** out);
// A URL-moniker request that falls back through manager for an empty answer to a GET; params are
// the request's parameters (an entity set or a script object, or empty).
HRESULT CreateXMLHttpMoniker(IXMLHttpManager* manager, const VARIANT& params, IXMLHttpMoniker** out);

}  // namespace vlt::net
