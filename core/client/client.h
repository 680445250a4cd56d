// The client side of the core library: what its classes share with each other and with the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VltBase.h"
#include "VeltraneCoreClient.h"
#include "atl/ptr.h"

namespace vlt::client {

// The system's own answers that the client side reacts to.
inline constexpr HRESULT E_SESSION_CHANGED = static_cast<HRESULT>(0x80040320u);
inline constexpr HRESULT E_PLUGIN_OLDER = static_cast<HRESULT>(0x80040321u);
inline constexpr HRESULT E_NO_DATA_FILE = static_cast<HRESULT>(0x80040322u);
inline constexpr HRESULT E_DATA_MANAGER_BUSY = static_cast<HRESULT>(0x80040324u);
inline constexpr HRESULT E_AGENT_BUSY = static_cast<HRESULT>(0x80040325u);

inline constexpr std::u16string_view kSafePluginGuid = u"{00000000-0000-0000-0001-000000000002}";
inline constexpr std::u16string_view kOptionsGuid = u"{00000000-0000-2001-0001-000000000001}";
inline constexpr std::u16string_view kLoginPage = u"vlt://{system}/login.htm";

// How long a busy agent is asked again. Each busy answer is retried at once while both limits
// hold; the time is read from the platform clock (the manual clock in tests).
struct BusyRetryLimits {
  unsigned attempts = 1000000;
  DWORD milliseconds = 30000;
};
// Calls fn while it answers the agent's busy code or RPC_E_CALL_REJECTED, yielding in between.
// When the limits run out the last busy answer is returned with a description.
HRESULT RetryWhileBusy(const std::function<HRESULT()>& fn, const BusyRetryLimits& limits = {});

// Creates the agent (local server), refuses inside the agent program without outside clients, and
// starts it (busy answers retried). agent may be null: the reference is then dropped.
HRESULT ConnectAgent(IAgent** agent);
HRESULT StartAgentWithRetry(IAgent* agent);

// True when this program is the agent program: its file name, not any part of its path.
bool IsRunningInAgent();
bool IsAgentProgramPath(std::u16string_view path);
// Tests stand in for the agent program with this (nullopt: ask the program's path).
void OverrideRunningInAgent(std::optional<bool> inAgent);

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
