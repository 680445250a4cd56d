// The agent from a client's side: a cold start (activation starts the program, Start loads the
// data server, the first call is answered) and an attached client's SessionId round trip, each
// beside the platform's own local server doing the same (the test server built with the tests).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
      state.SkipWithError("the test server (built with the tests) did not start");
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

}  // namespace

int main(int argc, char** argv) {
  std::string home = MakeHome();
  if (home.empty()) return 2;
  if (!InstallAgent({"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so"})) {
    std::fprintf(stderr, "agent_bench: the build tree's libraries could not be registered\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
