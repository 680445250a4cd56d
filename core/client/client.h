// The client side of the core library: what its classes share with each other and with the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VltBase.h"
#include "vltbase/agent.h"
#include "VeltraneCoreClient.h"
#include "atl/ptr.h"

namespace vlt::client {

inline constexpr std::u16string_view kSafePluginGuid = u"{00000000-0000-0000-0001-000000000002}";
inline constexpr std::u16string_view kOptionsGuid = u"{00000000-0000-2001-0001-000000000001}";
inline constexpr std::u16string_view kLoginPage = u"vlt://{system}/login.htm";

// Reaching the agent lives with the shared helpers (the protocol handler uses it too).
using vltbase::BusyRetryLimits;
using vltbase::ConnectAgent;
using vltbase::IsAgentProgramPath;
using vltbase::IsRunningInAgent;
using vltbase::OverrideRunningInAgent;
using vltbase::RetryWhileBusy;
using vltbase::StartAgentWithRetry;

// "{safe}" or the safe plug-in's GUID, without regard to case.
bool IsSafePluginGuid(std::u16string_view guid);

// The process-wide switches of Config.
LONG AutoLoginSwitch();
LONG OpenExternalUrlSwitch();
LONG EnableFrameSwitch();
HRESULT CreateConfig(IConfig** out);
HRESULT CreateMessageFilter(IUnknown** out);

// Objects the client context makes (same apartment only).
HRESULT CreatePluginClient(BSTR sessionId, IDispatch* proxy, IClientPage* page, IDispatch** out);
void UninitializePluginClient(IDispatch* client);
HRESULT CreateEventProxy(IDispatch* eventObject, IDispatch** out);
HRESULT CreateProfileManager(IClientPage* page, IDispatch** out);
void DisposeProfileManager(IDispatch* manager);
// The built-in profile provider (the library's own class, not looked up in the registry).
HRESULT CreateProfileProvider(IDispatch** out);

// The client context of a page: Initialize(page, agent or null, session id). A second call is
// E_FAIL. The page is not referenced; it must outlive the context or dispose it first.
HRESULT CreateClientContext(IDispatch** out);
HRESULT InitializeClientContext(IDispatch* context, IClientPage* page, IAgent* agent, BSTR sessionId);

// An XPath string literal of any text (concat() when it holds both kinds of quote).
std::u16string XPathLiteral(std::u16string_view text);

}  // namespace vlt::client
