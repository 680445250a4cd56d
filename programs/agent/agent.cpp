// The agent: the session's one local server. It hosts the data server (the agent context, loaded
// in process by CLSID), attaches and detaches clients, and quits when the last client has gone or
// on a forced quit: class object revoked, the agent disconnected from its clients, every thread
// of the data server ended, the context disposed.
//
//   VeltraneAgent -Embedding      started by the platform's activation for the first client
//   VeltraneAgent -RegServer      registers the Agent class as a local server (-UnregServer)
//   VeltraneAgent                 by hand: opens the organiser through the launcher
//
// When a client detaches and more than two minutes have passed since the last look, the agent
// also drops clients whose process ended without detaching. VELTRANE_CLIENT_SWEEP_MS, read when
// the agent starts, sets that spacing in milliseconds (0: every detach looks), for tests.
//
// The agent quits once no outside client (one in another process) is attached: when the last one
// has detached and no outside client reached it for five seconds (the next page of a navigating
// client is on its way), looked at every second; and an agent that nobody attaches quits when
// VELTRANE_AGENT_IDLE_MS (30 s by default; a shorter one shortens the five seconds too) has passed
// since an outside client last reached it (activated, started or called it). A client that reaches
// it while it quits is answered busy and comes back to a new agent. An agent whose tray thread
// another process started (the launcher's /tray), or whose class object is locked (its tray icon
// shows, whoever started it), stays until a quit. A forced quit from inside the agent (the tray's
// Quit, after the person said the open programs end too) ends the attached programs of the
// system's own with SIGTERM, as closing their windows would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "VeltraneServer.h"
#include "VltBase.h"
#include "agent/threads.h"
#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/opener.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "atl/setout.h"

extern char** environ;

namespace {

constexpr CLSID kMessageFilter = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;
constexpr CLSID kVeskEvent = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;
// The system plug-in's tray thread: an outside start of it (the launcher's /tray at the session's
// start) shows the tray icon, which stays until the person quits from its menu.
constexpr IID kTrayThread = "83F8AF17-2468-4EA9-A06B-0AB7C531DAFC"_guid;
// Thread messages of the agent's main loop.
constexpr UINT kMsgCheckQuit = WM_APP + 1;  // a client detached: quit when none is left
constexpr UINT kMsgTeardown = WM_APP + 2;   // tear everything down
constexpr WPARAM kIfStillIdle = 1;          // kMsgTeardown: only when no client came meanwhile
// Between the tries of ReadyDispose(TRUE), and how long they may take in all.
constexpr DWORD kDisposePollMs = 50;
constexpr DWORD kDisposeLimitMs = 30000;
constexpr std::uint64_t kSweepSpacingMs = 120000;
constexpr std::uint64_t kIdleLimitMs = 30000;
// How long after a client reached the agent its attach is still waited for before a detach of
// another client ends the agent. A page that navigates detaches before the next page attaches, and
// under load that page can take seconds to load: a shorter wait closes the data file between two
// pages of one organiser.
constexpr std::uint64_t kConnectGraceMs = 5000;
// Held by a running agent until its data server has ended.
constexpr char16_t kRunningMutex[] = u"VeltraneAgent";
// How long a starting agent waits for the one before it to end: longer than that one's teardown
// may take, after which it ends by itself.
constexpr DWORD kPredecessorLimitMs = kDisposeLimitMs + 10000;

std::uint64_t MillisecondsFromEnvironment(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || *end || *v == '-') {
    std::fprintf(stderr, "VeltraneAgent: %s=%s is not a number of milliseconds\n", name, v);
    return fallback;
  }
  return n;
}
std::uint64_t SweepSpacingMs() { return MillisecondsFromEnvironment("VELTRANE_CLIENT_SWEEP_MS", kSweepSpacingMs); }
std::uint64_t IdleLimitMs() { return MillisecondsFromEnvironment("VELTRANE_AGENT_IDLE_MS", kIdleLimitMs); }

DWORD g_mainThread = 0;

// For tests: VELTRANE_AGENT_QUIT_HOLD names a file. A quitting agent, its class object withdrawn
// and its data server still running, writes "<file>.quitting" and waits while the file exists.
void HoldInQuitForTests() {
  const char* path = std::getenv("VELTRANE_AGENT_QUIT_HOLD");
  if (!path || !*path) return;
  if (FILE* f = std::fopen((std::string(path) + ".quitting").c_str(), "w")) std::fclose(f);
  while (access(path, F_OK) == 0) usleep(10000);
}

struct Client {
  CComPtr<IDispatch> object;
  std::u16string logo;
  LONG pid = 0;
};

class CAgent final : public atl::Object<CAgent, atl::IDispatchImpl<IAgent>, ISupportErrorInfo> {
 public:
  HRESULT Start() override {
    return atl::guard([&]() -> HRESULT {
      if (quitting_) return Error(u"The agent is quitting", VLT_E_AGENT_BUSY);
      Reached();
      if (context_) return S_OK;
      if (starting_) return Error(u"The agent is starting", VLT_E_AGENT_BUSY);
      starting_ = true;
      HRESULT hr = StartContext();
      starting_ = false;
      Reached();  // a start that took longer than the idle limit must not end the agent at once
      return hr;
    });
  }

  HRESULT Attach(VARIANT client, VARIANT logo, VARIANT pid, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    return atl::guard([&]() -> HRESULT {
      if (quitting_) return Error(u"The agent is quitting", VLT_E_AGENT_BUSY);
      if (!context_) return Error(u"The agent is not started", E_FAIL);
      Reached();
      Client c;
      const VARIANT* v = client.vt == (VT_BYREF | VT_VARIANT) && client.pvarVal ? client.pvarVal : &client;
      if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal)
        v->punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&c.object));
      c.logo = vltbase::VariantToString(logo);
      c.pid = vltbase::VariantToLong(pid, 0);
      bool first = c.pid != static_cast<LONG>(getpid()) && !hadOutsideClient_;
      if (c.pid != static_cast<LONG>(getpid())) hadOutsideClient_ = true;
      *cookie = ++lastCookie_;
      clients_[*cookie] = std::move(c);
      // The data server's start-up "autorun" notice waits for this (this loop hands it the message).
      if (first) PostThreadMessageW(g_mainThread, server::kMsgFirstClient, 0, 0);
      return S_OK;
    });
  }

  HRESULT Detach(LONG cookie) override {
    return atl::guard([&] {
      clients_.erase(cookie);
      Reached();
      SweepDeadClients();
      PostThreadMessageW(g_mainThread, kMsgCheckQuit, 0, 0);
    });
  }

  HRESULT DetachOnly(LONG cookie) override {
    clients_.erase(cookie);
    return S_OK;
  }

  HRESULT get_AttachCount(LONG* n) override { return atl::SetOut(n, static_cast<LONG>(clients_.size())); }

  HRESULT get_PluginProxy(BSTR guid, IDispatch** out) override { return Proxy(guid, true, out); }
  HRESULT get_PluginProxyTry(BSTR guid, IDispatch** out) override { return Proxy(guid, false, out); }

  HRESULT get_SessionId(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    IAgentContext* context = Context();
    if (!context) return S_FALSE;
    return context->get_SessionId(out);
  }

  HRESULT get_Config(IDispatch** o) override { return Service(o, &IAgentContext::get_Config); }
  HRESULT get_Language(IDispatch** o) override { return Service(o, &IAgentContext::get_Language); }
  HRESULT get_Event(IDispatch** o) override { return Service(o, &IAgentContext::get_Event); }
  HRESULT get_DataManager(IDispatch** o) override { return Service(o, &IAgentContext::get_DataManager); }
  HRESULT get_RemoteObject(IDispatch** o) override { return Service(o, &IAgentContext::get_RemoteObject); }

  HRESULT GetGuidPath(BSTR guid, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    IAgentContext* context = Context();
    if (!context) return Error(u"The agent is not started", E_FAIL);
    Reached();
    return context->GetGuidPath(guid, out);
  }
  HRESULT GetNameGuid(BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    IAgentContext* context = Context();
    if (!context) return Error(u"The agent is not started", E_FAIL);
    Reached();
    return context->GetNameGuid(name, out);
  }

  HRESULT Quit(VARIANT force, LONG* count) override {
    if (!count) return E_POINTER;
    // The programs a quit would end: the agent's own helpers are not asked about.
    *count = OutsideClients();
    bool forced = !vltbase::IsVariantMissing(force) && vltbase::VariantToBool(force, false);
    // Forced from inside (the tray's Quit, which asked the person whether they end too): the
    // programs still attached end as closing their windows ends them.
    if (forced && *count > 0 && !vlt::com::serving_call_from_another_process()) EndOutsidePrograms();
    if (*count == 0 || forced) PostThreadMessageW(g_mainThread, kMsgTeardown, 0, 0);
    return S_OK;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAgent::iid ? S_OK : S_FALSE; }

  // ---- the main loop's side
  IAgentContext_helper* Helper() { return helper_; }
  bool NoClients() const { return clients_.empty(); }
  // The agent's own helpers attach as clients too; they do not keep it running.
  bool NoOutsideClients() const { return OutsideClients() == 0; }
  LONG OutsideClients() const {
    LONG n = 0;
    for (auto& [cookie, c] : clients_)
      if (c.pid != static_cast<LONG>(getpid())) ++n;
    return n;
  }
  // SIGTERM to each outside client's process, only where it runs one of the system's own programs
  // (a program of the agent's own folder): the process id is the client's word.
  void EndOutsidePrograms() {
    std::set<pid_t> ended;
    std::string folder = ProgramPath(getpid());
    folder = folder.substr(0, folder.rfind('/') + 1);
    for (auto& [cookie, c] : clients_) {
      auto p = static_cast<pid_t>(c.pid);
      if (p <= 1 || p == getpid() || !ended.insert(p).second) continue;
      std::string program = ProgramPath(p);
      if (!folder.empty() && program.size() > folder.size() && program.compare(0, folder.size(), folder) == 0 &&
          program.find('/', folder.size()) == std::string::npos)
        kill(p, SIGTERM);
    }
  }
  static std::string ProgramPath(pid_t pid) {
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  // A client whose process has ended never detaches: its attach must not keep the agent and its
  // data file alive after the organiser was killed.
  void DropClientsOfEndedProcesses() {
    for (auto it = clients_.begin(); it != clients_.end();) {
      auto p = static_cast<pid_t>(it->second.pid);
      if (p > 0 && p != getpid() && vlt::win32::process_ended(static_cast<unsigned>(p)))
        it = clients_.erase(it);
      else
        ++it;
    }
  }
  // A client of another process activated, started or called the agent, attached or detached (the
  // page that follows a navigating one is waited for from the detach: a page long in use calls the
  // data manager, not the agent, and measured from its attach the agent ended before the next page
  // attached, with the notices of a file just opened on their way). The agent's
  // own helpers do not count: their background calls (services refreshing, pages of its autorun
  // items) kept it running long after its last outside client had gone.
  void Reached() {
    if (vlt::com::serving_call_from_another_process()) lastReached_ = vlt::win32::clock_now();
  }
  // Whether to quit now: no outside client, and none on its way (after the last one detached), or
  // none for the idle limit (an agent nobody attached).
  bool ShouldQuit() const {
    if (quitting_ || trayShown_ || locks_ > 0 || !NoOutsideClients()) return false;
    std::uint64_t quiet = vlt::win32::clock_now() - lastReached_;
    return quiet >= (hadOutsideClient_ ? std::min(kConnectGraceMs, idleLimit_) : idleLimit_);
  }
  // How often the main loop asks ShouldQuit without a detach.
  UINT CheckSpacingMs() const {
    return static_cast<UINT>(std::clamp<std::uint64_t>(std::min(idleLimit_, kConnectGraceMs) / 2, 10, 1000));
  }
  bool Quitting() const { return quitting_; }
  // The class object's LockServer: a lock holds the agent as a client does (the tray icon takes
  // one while it shows, since it is the person's way back in); the last unlock lets it quit.
  void Lock(bool on) {
    if (on) {
      ++locks_;
      return;
    }
    if (locks_ > 0 && --locks_ == 0) PostThreadMessageW(g_mainThread, kMsgCheckQuit, 0, 0);
  }

  // Ends the data server. False when its threads did not all end in time.
  bool Teardown() {
    quitting_ = true;
    clients_.clear();
    CComPtr<IAgentContext> context = std::move(context_);
    helper_.Release();
    bool ended = true;
    if (context) {
      VARIANT_BOOL ready = VARIANT_FALSE;
      context->ReadyDispose(VARIANT_FALSE, &ready);
      std::uint64_t start = vlt::win32::clock_now();
      for (;;) {
        ready = VARIANT_FALSE;
        context->ReadyDispose(VARIANT_TRUE, &ready);
        if (ready) break;
        if (vlt::win32::clock_now() - start >= kDisposeLimitMs) {
          ended = false;
          break;
        }
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kDisposePollMs, QS_ALLINPUT);
      }
      if (ended) context->Dispose();
      if (!ended) context.Detach();  // its threads still run on it: left alone, the process ends
    }
    if (mutex_) {
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
    return ended;
  }

 private:
  HRESULT StartContext() {
    // The agent before this one may still be ending: its class object is withdrawn, so the
    // platform started this one, but its data server still holds the data file. This one starts
    // its own once that one has ended, or it would find the file held and start without it.
    if (HANDLE before = OpenMutexW(SYNCHRONIZE, FALSE, kRunningMutex)) {
      DWORD w = WaitForSingleObject(before, kPredecessorLimitMs);
      if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) ReleaseMutex(before);
      CloseHandle(before);
      if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return Error(u"The agent before this one did not end", E_FAIL);
    }
    CComPtr<IAgentContext> context;
    HRESULT hr = CoCreateInstance(CLSID_AgentContext, nullptr, CLSCTX_ALL, IAgentContext::iid,
                                  reinterpret_cast<void**>(&context));
    if (FAILED(hr)) return Error(u"The data server could not be loaded", hr);
    VARIANT_BOOL needAttach = VARIANT_FALSE;
    startingContext_ = context;
    hr = context->Initialize(static_cast<IDispatch*>(this), &needAttach);
    startingContext_.Release();
    if (FAILED(hr)) {
      // What was made is destroyed; a later Start tries again.
      VARIANT_BOOL ready = VARIANT_FALSE;
      context->ReadyDispose(VARIANT_FALSE, &ready);
      context->Dispose();
      return hr;
    }
    context->QueryInterface(IAgentContext_helper::iid, reinterpret_cast<void**>(&helper_));
    context_ = context;
    mutex_ = CreateMutexW(nullptr, TRUE, kRunningMutex);  // marks the agent as running until its teardown ends
    lastSweep_ = vlt::win32::clock_now();
    return S_OK;
  }

  // What the getters answer from: the context being started as well. Its own threads ask the agent
  // as they start (the autorun thread reads the configuration), and those calls are served while
  // Initialize waits; answering them "not started" left the autorun services unloaded.
  IAgentContext* Context() const { return context_ ? context_.p : startingContext_.p; }

  static bool IsTrayThread(BSTR guid) {
    IID id{};
    return guid && SUCCEEDED(IIDFromString(guid, &id)) && id == kTrayThread;
  }

  HRESULT Proxy(BSTR guid, bool create, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!context_) return S_FALSE;
    Reached();
    if (create && IsTrayThread(guid) && vlt::com::serving_call_from_another_process()) trayShown_ = true;
    // Hand-outs may nest (a build is waited for while other clients' calls are served): the
    // plug-in manager shares a build in flight, so none is turned away as busy.
    CComPtr<IAgentContext> context = context_;
    return create ? context->get_PluginProxy(guid, out) : context->get_PluginProxyTry(guid, out);
  }

  HRESULT Service(IDispatch** out, HRESULT (IAgentContext::*get)(IDispatch**)) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<IAgentContext> context = Context();
    if (!context) return Error(u"The agent is not started", E_FAIL);
    Reached();  // a client that uses the agent without attaching keeps it while it does
    return (context.p->*get)(out);
  }

  // Clients whose process ended without detaching, looked for at most every two minutes.
  void SweepDeadClients() {
    std::uint64_t now = vlt::win32::clock_now();
    if (sweepSpacing_ && now - lastSweep_ <= sweepSpacing_) return;
    lastSweep_ = now;
    CComPtr<IDispatch> service;
    if (SUCCEEDED(CoCreateInstance(kVeskEvent, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&service)))) {
      RequestClientCheck(service);
      return;
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->second.pid > 0 && kill(it->second.pid, 0) != 0 && errno == ESRCH) it = clients_.erase(it);
      else ++it;
    }
  }

  // The event service's workers check the clients' objects and detach the dead ones.
  void RequestClientCheck(IDispatch* service) {
    CComPtr<IDispatch> list;
    if (FAILED(vltbase::NewAjaxList(&list))) return;
    auto call = [&](const char16_t* name, CComVariant v) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, list, name, {v});
    };
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, list, u"AsDCOM", {CComVariant(true)});
    call(u"AddTail", CComVariant(static_cast<IDispatch*>(this)));
    for (auto& [cookie, c] : clients_) {
      if (!c.object) continue;
      call(u"AddTail", CComVariant(cookie));
      call(u"AddTail", CComVariant(static_cast<IDispatch*>(c.object)));
    }
    LONG count = vltbase::VariantToLong(vltbase::GetPropertyByName(list, u"Count"), 0);
    call(u"AddHead", CComVariant(count));
    call(u"AddHead", CComVariant(u"Action"));
    call(u"AddHead", CComVariant(u"VeltraneGeneral2.EventClassCheckClient"));
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, service, u"AsyncMethod",
                                  {CComVariant(static_cast<IDispatch*>(list))});
  }

  CComPtr<IAgentContext> context_;
  CComPtr<IAgentContext> startingContext_;  // during its Initialize only
  CComPtr<IAgentContext_helper> helper_;
  std::map<LONG, Client> clients_;
  LONG lastCookie_ = 0;
  bool starting_ = false;
  bool quitting_ = false;
  HANDLE mutex_ = nullptr;
  std::uint64_t lastSweep_ = 0;
  std::uint64_t sweepSpacing_ = SweepSpacingMs();
  std::uint64_t idleLimit_ = IdleLimitMs();
  bool hadOutsideClient_ = false;
  bool trayShown_ = false;  // kept until a quit: the icon is the person's way back in
  std::atomic<int> locks_{0};  // LockServer, from any of the process's threads
  std::uint64_t lastReached_ = vlt::win32::clock_now();
};

// One agent for every client.
class CAgentFactory final : public atl::Object<CAgentFactory, IClassFactory> {
 public:
  CComPtr<CAgent> agent;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!agent || agent->Quitting()) return VLT_E_AGENT_BUSY;
    agent->Reached();
    return agent->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (agent) agent->Lock(lock != FALSE);
    return S_OK;
  }
};

int Serve() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  g_mainThread = GetCurrentThreadId();
  // Mail of the plug-ins hosted here goes to the desktop's mail program.
  vlt::desktop::mail_with_desktop();
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // New top-level calls are asked to retry while the agent waits on a call of its own.
  CComPtr<IDispatch> filter;
  if (SUCCEEDED(CoCreateInstance(kMessageFilter, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&filter))))
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"Register");

  CComPtr<CAgent> agent = atl::make<CAgent>();
  CComPtr<CAgentFactory> factory = atl::make<CAgentFactory>();
  factory->agent = agent;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(factory.p), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie))) {
    std::fprintf(stderr, "VeltraneAgent: another agent serves this session\n");
    return 1;
  }
  bool ended = true;
  // Also an agent that is activated but never attached ends.
  UINT_PTR quitCheck = SetTimer(nullptr, 0, agent->CheckSpacingMs(), nullptr);
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (IAgentContext_helper* h = agent->Helper(); h && h->PreTranslateMessage(&msg) == S_FALSE) continue;
    if (!msg.hwnd && msg.message == kMsgCheckQuit) {
      if (agent->ShouldQuit()) PostThreadMessageW(g_mainThread, kMsgTeardown, kIfStillIdle, 0);
      continue;
    }
    if (!msg.hwnd && msg.message == WM_TIMER && msg.wParam == quitCheck) {
      agent->DropClientsOfEndedProcesses();
      if (agent->ShouldQuit()) PostThreadMessageW(g_mainThread, kMsgTeardown, kIfStillIdle, 0);
      continue;
    }
    if (!msg.hwnd && msg.message == kMsgTeardown) {
      if (agent->Quitting()) continue;
      // A client may have attached between the decision and now: it keeps the agent.
      if (msg.wParam == kIfStillIdle && !agent->ShouldQuit()) continue;
      KillTimer(nullptr, quitCheck);
      CoRevokeClassObject(cookie);
      cookie = 0;
      CoDisconnectObject(static_cast<IDispatch*>(agent.p), 0);
      HoldInQuitForTests();
      ended = agent->Teardown();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (cookie) CoRevokeClassObject(cookie);
  if (!ended) {
    std::fprintf(stderr, "VeltraneAgent: the data server's threads did not end\n");
    _exit(4);  // they still run on the data server: no orderly unload is possible
  }
  factory.Release();
  agent.Release();
  if (filter) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"UnRegister");
  filter.Release();
  CoUninitialize();
  return 0;
}

// Started by hand: the launcher opens the organiser.
int OpenOrganiser(const char* self) {
  std::string me = self;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) me.assign(buf, static_cast<size_t>(n));
  std::string launcher = me.substr(0, me.rfind('/') + 1) + "VeltraneStart";
  if (access(launcher.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "VeltraneAgent: the launcher %s is not installed\n", launcher.c_str());
    return 1;
  }
  char arg[] = "/organize";
  char* argv[] = {launcher.data(), arg, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
  return 0;
}

bool IsSwitch(const char* a, const char* name) {
  return (a[0] == '-' || a[0] == '/') && vlt::iequals(vlt::from_utf8(a + 1), vlt::from_utf8(name));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsSwitch(argv[i], "RegServer") || IsSwitch(argv[i], "UnregServer")) {
      bool install = IsSwitch(argv[i], "RegServer");
      HRESULT hr = atl::ProgramRegisterServer({&coclass_Agent}, nullptr, install);
      if (FAILED(hr)) std::fprintf(stderr, "VeltraneAgent: registration failed: 0x%08X\n", static_cast<unsigned>(hr));
      return FAILED(hr) ? 1 : 0;
    }
    if (IsSwitch(argv[i], "Embedding") || IsSwitch(argv[i], "Automation")) return Serve();
  }
  return OpenOrganiser(argv[0]);
}
