// The agent from a client's side: a cold start (activation starts the program, Start loads the
// data server, the first call is answered) and an attached client's SessionId round trip, each
// beside the platform's own local server doing the same (the test server, built with the benchmark);
// and a data plug-in's read call (Echo: the proxy's session check, a lent connection and a
// transaction) and write call (WriteItem: a value written and committed, its change journaled
// and published) from 1, 4 and 16 client processes at once, each client making its calls in turn.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/agent_support.h"
#include "VltBase.h"
#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "vltbase/invoke.h"
#include "win32/registry.h"
#include "win32/sync.h"

extern char** environ;

namespace {

using namespace vlt::bench;

bool AgentRunning() {
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"VeltraneAgent");
  if (!m) return false;
  CloseHandle(m);
  return true;
}

void BM_AgentColdStart(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    CComPtr<IDispatch> agent;
    CComVariant count;
    if (FAILED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&agent))) ||
        FAILED(Call(agent, Id(agent, u"Start"), DISPATCH_METHOD, nullptr)) ||
        FAILED(Call(agent, Id(agent, u"AttachCount"), DISPATCH_PROPERTYGET, &count))) {
      state.SkipWithError("the agent did not answer");
      break;
    }
    state.PauseTiming();
    CComVariant n;
    Call(agent, Id(agent, u"Quit"), DISPATCH_METHOD, &n, {CComVariant(true)});
    agent.Release();
    while (AgentRunning()) Sleep(1);
    Sleep(20);  // the old process leaves its socket behind it
    state.ResumeTiming();
  }
  CoUninitialize();
}
BENCHMARK(BM_AgentColdStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The platform's own local server: started, first call answered, ended.
void BM_RawServerColdStart(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::u16string command = vlt::from_utf8(std::string("\"") + VLT_SERVER_PROGRAM + "\"");
  for (auto _ : state) {
    CComPtr<IClassFactory> f;
    CComPtr<IDispatch> d;
    CComVariant pid;
    if (FAILED(vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                                       reinterpret_cast<void**>(&f))) ||
        FAILED(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d))) ||
        FAILED(Call(d, Id(d, u"Pid"), DISPATCH_METHOD, &pid))) {
      state.SkipWithError("the test server (built with the benchmark) did not start");
      break;
    }
    state.PauseTiming();
    d.Release();
    f.Release();
    kill(pid.lVal, SIGTERM);
    while (kill(pid.lVal, 0) == 0) Sleep(1);
    Sleep(20);
    state.ResumeTiming();
  }
  CoUninitialize();
}
BENCHMARK(BM_RawServerColdStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AgentSessionIdRoundTrip(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> agent;
    CComVariant cookie;
    if (FAILED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&agent))) ||
        FAILED(Call(agent, Id(agent, u"Start"), DISPATCH_METHOD, nullptr)) ||
        FAILED(Call(agent, Id(agent, u"Attach"), DISPATCH_METHOD, &cookie,
                    {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(u"bench"),
                     CComVariant(static_cast<LONG>(getpid()))}))) {
      state.SkipWithError("the agent did not answer");
    } else {
      DISPID id = Id(agent, u"SessionId");
      for (auto _ : state) {
        CComVariant s;
        if (FAILED(Call(agent, id, DISPATCH_PROPERTYGET, &s))) {
          state.SkipWithError("SessionId failed");
          break;
        }
        benchmark::DoNotOptimize(s.vt);
      }
      state.SetItemsProcessed(state.iterations());
      CComVariant n;
      Call(agent, Id(agent, u"Quit"), DISPATCH_METHOD, &n, {CComVariant(true)});
    }
  }
  while (AgentRunning()) Sleep(1);
  CoUninitialize();
}
BENCHMARK(BM_AgentSessionIdRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RawCrossProcessCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef VLT_FIXTURE_LIBRARY
constexpr char16_t kDataPlugin[] = u"{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}";
constexpr int kCallsPerRound = 50;
std::string g_self;

bool InstallDataPlugin(const std::string& home) {
  if (!InstallAgent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                     "libVeltraneServer.so", "libVeltraneGeneral.so", VLT_FIXTURE_LIBRARY}))
    return false;
  return InstallFixturePlugin(home, "dataplugin", kDataPlugin);
}

enum class Calls { Read, Write, Raw };
constexpr const char* kClientSwitch[] = {"--client-read", "--client-write", "--client-raw"};

// The raw peer's client: the platform's test server (started by the benchmark) and its Ping.
int RunRawClient() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 0;
  {
    CComPtr<IDispatch> d = ConnectTestServer();
    if (!d) {
      std::printf("fail\n");
      std::fflush(stdout);
      rc = 1;
    } else {
      DISPID id = Id(d, u"Ping");
      std::printf("ready\n");
      std::fflush(stdout);
      char line[32];
      while (std::fgets(line, sizeof line, stdin)) {
        bool ok = true;
        for (int i = 0; i < kCallsPerRound && ok; ++i) {
          CComVariant r;
          ok = SUCCEEDED(Call(d, id, DISPATCH_METHOD, &r, {CComVariant(7L), CComVariant(u"{00000000-0000-0000-0000-000000000000}")}));
        }
        std::printf(ok ? "done\n" : "fail\n");
        std::fflush(stdout);
      }
    }
  }
  CoUninitialize();
  return rc;
}

// One client process: attached to the agent, its calls run on "go" lines, "done" after each round.
int RunClient(bool write) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> agent;
  CComVariant cookie, session, proxy;
  if (FAILED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent))) ||
      FAILED(Call(agent, Id(agent, u"Start"), DISPATCH_METHOD, nullptr)) ||
      FAILED(Call(agent, Id(agent, u"Attach"), DISPATCH_METHOD, &cookie,
                  {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(u"bench"), CComVariant(static_cast<LONG>(getpid()))})) ||
      FAILED(Call(agent, Id(agent, u"SessionId"), DISPATCH_PROPERTYGET, &session)) ||
      FAILED(Call(agent, Id(agent, u"PluginProxy"), DISPATCH_PROPERTYGET, &proxy, {CComVariant(kDataPlugin)})) ||
      proxy.vt != VT_DISPATCH) {
    std::printf("fail\n");
    std::fflush(stdout);
    return 1;
  }
  IDispatch* p = proxy.pdispVal;
  DISPID id = Id(p, write ? u"WriteItem" : u"Echo");
  std::printf("ready\n");
  std::fflush(stdout);
  char line[32];
  long n = 0;
  while (std::fgets(line, sizeof line, stdin)) {
    bool ok = true;
    for (int i = 0; i < kCallsPerRound && ok; ++i) {
      CComVariant r;
      // The session is the extra last argument, as the plug-in client adds it.
      CComVariant arg = write ? CComVariant((u"bench" + vlt::from_utf8(std::to_string(getpid() % 1000 * 100000 + n++))).c_str())
                              : CComVariant(7L);
      ok = SUCCEEDED(Call(p, id, DISPATCH_METHOD, &r, {arg, session}));
    }
    std::printf(ok ? "done\n" : "fail\n");
    std::fflush(stdout);
  }
  Call(agent, Id(agent, u"Detach"), DISPATCH_METHOD, nullptr, {cookie});
  proxy.Clear();
  agent.Release();
  CoUninitialize();
  return 0;
}

struct ClientProcess {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
  bool Start(Calls kind) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string mode = kClientSwitch[static_cast<int>(kind)];
    char* argv[] = {g_self.data(), mode.data(), nullptr};
    int rc = posix_spawn(&pid, g_self.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    return rc == 0 && Line() == "ready";
  }
  std::string Line() {
    char buf[64] = {};
    if (!from || !std::fgets(buf, sizeof buf, from)) return "eof";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  ~ClientProcess() {
    if (to) fclose(to);
    if (from) fclose(from);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Clients attached to one agent (or, for the peer, to the one apartment of the platform's test
// server), each making its calls in turn; the time is a round's, from the first "go" to the last
// "done": per call it is the round's time over the calls of one client.
void DataCalls(benchmark::State& state, Calls kind) {
  const int clients = static_cast<int>(state.range(0));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // The peer's server is started here, so that the clients find it running and share it.
    CComPtr<IClassFactory> server;
    if (kind == Calls::Raw) {
      std::u16string command = vlt::from_utf8(std::string("\"") + VLT_SERVER_PROGRAM + "\"");
      vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                              reinterpret_cast<void**>(&server));
    }
    std::vector<std::unique_ptr<ClientProcess>> procs;
    bool ok = kind != Calls::Raw || server;
    for (int i = 0; i < clients && ok; ++i) {
      procs.push_back(std::make_unique<ClientProcess>());
      ok = procs.back()->Start(kind);
    }
    if (!ok) state.SkipWithError("a client could not reach the data plug-in");
    for (auto _ : state) {
      if (!ok) break;
      auto t0 = std::chrono::steady_clock::now();
      for (auto& c : procs) {
        std::fputs("go\n", c->to);
        std::fflush(c->to);
      }
      for (auto& c : procs) ok = c->Line() == "done" && ok;
      if (!ok) state.SkipWithError("a call failed");
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kCallsPerRound);
    }
    state.SetItemsProcessed(state.iterations() * clients);
    state.counters["clients"] = clients;
    procs.clear();
    if (kind == Calls::Raw) {
      CComPtr<IDispatch> d;
      CComVariant pid;
      if (server && SUCCEEDED(server->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d))) &&
          SUCCEEDED(Call(d, Id(d, u"Pid"), DISPATCH_METHOD, &pid)))
        kill(pid.lVal, SIGTERM);
    } else {
      CComPtr<IDispatch> agent;
      if (SUCCEEDED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent)))) {
        CComVariant n;
        Call(agent, Id(agent, u"Quit"), DISPATCH_METHOD, &n, {CComVariant(true)});
      }
    }
  }
  while (AgentRunning()) Sleep(1);
  CoUninitialize();
}
void BM_DataPluginReadCall(benchmark::State& state) { DataCalls(state, Calls::Read); }
void BM_DataPluginWriteCall(benchmark::State& state) { DataCalls(state, Calls::Write); }
// The peer of the read call at each count of clients: the same client processes, the same two
// arguments, the platform's raw call into one apartment of another process.
void BM_RawCrossProcessCalls(benchmark::State& state) { DataCalls(state, Calls::Raw); }
BENCHMARK(BM_RawCrossProcessCalls)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataPluginReadCall)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataPluginWriteCall)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCrossProcessCall)->UseRealTime()->Unit(benchmark::kMicrosecond)->Name("BM_RawCrossProcessCall/again");
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef VLT_FIXTURE_LIBRARY
  // A client process of the data-call benchmarks, started by this program with its environment.
  if (argc == 2 && std::string(argv[1]) == kClientSwitch[static_cast<int>(Calls::Raw)]) return RunRawClient();
  if (argc == 2 && (std::string(argv[1]) == "--client-read" || std::string(argv[1]) == "--client-write"))
    return RunClient(std::string(argv[1]) == "--client-write");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self.assign(self, n > 0 ? static_cast<size_t>(n) : 0);
#endif
  return RunInstalledBenchmarks(argc, argv, "agent_bench", [](const std::string& home) {
#ifdef VLT_FIXTURE_LIBRARY
    return InstallDataPlugin(home);
#else
    return InstallAgent({"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so"});
#endif
  });
}
