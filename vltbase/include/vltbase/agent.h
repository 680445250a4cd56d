// Reaching the session's agent: its creation as a local server with busy answers retried, its
// start, and the test of whether this program is the agent. Shared by the core library's client
// side and the protocol handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VltBase.h"
#include "atl/ptr.h"

namespace vltbase {

// The agent is starting or quitting: ask again.
inline constexpr CLSID kAgentClsid = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;

// How long a busy agent is asked again. Each busy answer is retried at once while both limits
// hold; the time is read from the platform clock (the manual clock in tests).
struct BusyRetryLimits {
  unsigned attempts = 1000000;
  DWORD milliseconds = 30000;
};
// Calls fn while it answers the agent's busy code, RPC_E_CALL_REJECTED or RPC_E_SERVERCALL_RETRYLATER,
// yielding in between.
// When the limits run out the last busy answer is returned with a description.
HRESULT RetryWhileBusy(const std::function<HRESULT()>& fn, const BusyRetryLimits& limits = {});

// Creates the agent (local server), refuses inside the agent program without outside clients, and
// starts it (busy answers retried; an agent that ends meanwhile because it was quitting is
// replaced by a new activation within the same limits). agent may be null: the reference is then
// dropped.
HRESULT ConnectAgent(IAgent** agent);
HRESULT StartAgentWithRetry(IAgent* agent);
// Inside the agent program: the agent's own class object, never an activation (once the agent has
// withdrawn it as it quits, an activation would start a second agent). E_FAIL elsewhere, and once
// it is withdrawn.
HRESULT GetOwnAgentClassObject(IClassFactory** out);
// The agent reached has ended under its caller: disconnected, or its process gone.
bool IsAgentGone(HRESULT hr);
// What a client tells its caller when its agent has gone (killed, or ended under it).
inline constexpr char16_t kAgentGoneText[] =
    u"The organiser's background service stopped; open the page again to start it anew.";
// For a code of IsAgentGone: sets the error information to kAgentGoneText. Returns hr unchanged.
HRESULT ReportAgentGone(HRESULT hr);
// The data side refused a page's call for the page's data file: replaced since the page opened,
// none open, or busy. The page's plug-in client refreshes the page or sends it to the login page
// for it once the call has returned.
bool IsDataFileRefusal(HRESULT hr);

// Installs the core library's message filter on the calling thread for its lifetime: new top-level
// calls are told to retry while the thread waits on its own outgoing call (unless it serves them),
// and a call the other side asks to retry is retried for a while instead of failing at once.
// Without the core library the thread runs without a filter.
class ThreadMessageFilter {
 public:
  explicit ThreadMessageFilter(bool serveWhileWaiting = false);
  ~ThreadMessageFilter();
  ThreadMessageFilter(const ThreadMessageFilter&) = delete;
  ThreadMessageFilter& operator=(const ThreadMessageFilter&) = delete;

 private:
  CComPtr<IDispatch> filter_;
};

// The named mutex an agent holds while a data file is open in it.
inline constexpr char16_t kDataFileMutex[] = u"VeltraneAgent:DataFile";
// Each open of a data file takes the next number of this user's count (in the registry), so that
// a client that only polls sees a file closed and another opened between two of its polls.
// 0: no open counted yet (or the registry could not be read).
void CountDataFileOpening();
DWORD DataFileOpening();
// The data file this user's agent opened last (the open one while one is open), as the data
// manager keeps it in the registry beside the count; empty when none was.
inline constexpr char16_t kCurrentDataFileValue[] = u"CurrentDataFile";
std::u16string LastOpenedDataFile();

// True when this program is the agent program: its file name, not any part of its path.
bool IsRunningInAgent();
bool IsAgentProgramPath(std::u16string_view path);
// Tests stand in for the agent program with this (nullopt: ask the program's path).
void OverrideRunningInAgent(std::optional<bool> inAgent);

}  // namespace vltbase
