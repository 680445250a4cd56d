// The event bus: publish-to-delivery latency and publications per second with 1, 10 and 100
// simple subscribers, in process (subscribers on an apartment thread of their own) and across
// processes (subscribers in the event client program), beside the platform's raw small dispatch
// call across threads and across processes in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "apartment_testobjects.h"
#include "atl/module.h"
#include "com/apartment.h"
#include "com/internal/activation.h"
#include "eventservice.h"
#include "localserver_testprogram.h"
#include "vltbase/variant_util.h"
#include "../common/bench_home.h"
#include "../common/call_loop.h"

extern char** environ;

namespace {

using server::CVeskEventAssist;
using vlt::com::ApartmentThread;
using vltbase::MissingVariant;

constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kFront = "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B"_guid;  // what the client program looks for
std::string g_dir;

bool Register(const std::string& lib) {
  void* h = dlopen((g_dir + "/lib/" + lib).c_str(), RTLD_NOW);
  auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return reg && SUCCEEDED(reg());
}

CComPtr<IAjaxList> NewList() {
  CComPtr<IAjaxSystem> sys;
  CComPtr<IDispatch> d;
  if (SUCCEEDED(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IAjaxSystem::iid, reinterpret_cast<void**>(&sys))))
    sys->get_EventParamList(&d);
  return CComQIPtr<IAjaxList>(d);
}

// A subscriber's callback: counts its calls and signals when a target is reached.
class Counter final : public atl::Object<Counter, IDispatch> {
 public:
  std::atomic<long> count{0}, target{0};
  HANDLE reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Counter() override { CloseHandle(reached); }
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return *ids = DISPID_UNKNOWN, DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (++count == target) SetEvent(reached);
    return S_OK;
  }
};

// The service running, with n simple subscriptions of one counter on a thread of their own.
struct Bus {
  ApartmentThread subscribers;
  CComPtr<Counter> counter;
  explicit Bus(int n) {
    CVeskEventAssist::Instance().Start();
    subscribers.run([&] {
      counter = atl::make<Counter>();
      for (int i = 0; i < n; ++i) {
        auto list = NewList();
        LONGLONG pos = 0;
        list->AddTail(CComVariant(static_cast<IDispatch*>(counter.p)), &pos);
        LONG cookie = 0;
        HRESULT hr = CVeskEventAssist::Instance().AddSubscription(CComVariant(2L), list, MissingVariant(), &cookie);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    });
  }
  ~Bus() {
    CVeskEventAssist::Instance().Stop(true);
    subscribers.run([&] { return counter.Release(), S_OK; });
  }
};

HRESULT PublishOne(int selector) {
  auto list = NewList();
  LONGLONG pos = 0;
  list->AddTail(CComVariant(u"tick"), &pos);
  return CVeskEventAssist::Instance().Publish(CComVariant(2L), CComVariant(static_cast<IDispatch*>(list.p)),
                                              MissingVariant(), CComVariant(static_cast<LONG>(selector)));
}

// Latency: one publication, timed until every subscriber was called.
void BM_PublishToDelivery(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    int n = static_cast<int>(state.range(0));
    Bus bus(n);
    for (auto _ : state) {
      bus.counter->count = 0;
      bus.counter->target = n;
      PublishOne(-1);
      if (WaitForSingleObject(bus.counter->reached, 30000) != WAIT_OBJECT_0) {
        state.SkipWithError("a delivery did not arrive");
        break;
      }
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_PublishToDelivery)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// Throughput: 100 publications queued at once, timed until all were delivered to everyone.
void BM_PublicationsPerSecond(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    int n = static_cast<int>(state.range(0));
    constexpr int kBatch = 100;
    Bus bus(n);
    for (auto _ : state) {
      bus.counter->count = 0;
      bus.counter->target = static_cast<long>(n) * kBatch;
      for (int i = 0; i < kBatch; ++i) PublishOne(-1);
      if (WaitForSingleObject(bus.counter->reached, 60000) != WAIT_OBJECT_0) {
        state.SkipWithError("a delivery did not arrive");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
  }
  CoUninitialize();
}
BENCHMARK(BM_PublicationsPerSecond)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// The client program with n counting subscriptions; reads its "reached" lines.
struct Client {
  pid_t pid = -1;
  FILE* in = nullptr;
  int out = -1;
  std::string pending;
  Client() {
    int to[2], from[2];
    if (pipe(to) || pipe(from)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    std::string prog = g_dir + "/bin/vlt_event_client";
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    in = fdopen(to[1], "w");
    out = from[0];
  }
  std::string Line() {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "timeout";
      char buf[256];
      ssize_t k = read(out, buf, sizeof buf);
      if (k <= 0) return "eof";
      pending.append(buf, static_cast<size_t>(k));
    }
  }
  std::string Ask(const std::string& c) {
    std::fprintf(in, "%s\n", c.c_str());
    std::fflush(in);
    return Line();
  }
  ~Client() {
    if (in) {
      std::fprintf(in, "exit\n");
      std::fclose(in);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (out >= 0) close(out);
  }
};

CComPtr<IDispatch> NewFront() {
  CComPtr<IDispatch> front;
  for (const auto& e : atl::detail::auto_entries())
    if (e.info && e.info->clsid == CLSID_VeskEvent) e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&front));
  return front;
}

void AcrossProcesses(benchmark::State& state, int batch) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    int n = static_cast<int>(state.range(0));
    CVeskEventAssist::Instance().Start();
    ApartmentThread host;
    DWORD cookie = 0;
    host.run([&] { return RegisterActiveObject(NewFront(), kFront, ACTIVEOBJECT_STRONG, &cookie); });
    {
      Client client;
      if (client.Line() != "ready" || client.Ask("quiet 2 " + std::to_string(n)).rfind("ok", 0) != 0 ||
          client.Ask("every " + std::to_string(n * batch)) != "ok ") {
        state.SkipWithError("the event client program did not start (it is built with the benchmark)");
      } else {
        for (auto _ : state) {
          for (int i = 0; i < batch; ++i) PublishOne(-1);
          if (client.Line() != "reached") {
            state.SkipWithError("a delivery did not arrive");
            break;
          }
        }
        if (batch > 1) state.SetItemsProcessed(state.iterations() * batch);
      }
    }
    CVeskEventAssist::Instance().Stop(true);
    host.run([&] { return RevokeActiveObject(cookie, nullptr); });
  }
  CoUninitialize();
}

void BM_PublishToDeliveryAcrossProcesses(benchmark::State& state) { AcrossProcesses(state, 1); }
BENCHMARK(BM_PublishToDeliveryAcrossProcesses)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
void BM_PublicationsPerSecondAcrossProcesses(benchmark::State& state) { AcrossProcesses(state, 100); }
BENCHMARK(BM_PublicationsPerSecondAcrossProcesses)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// The platform's own calls, the floor of what a delivery costs: a small dispatch call across
// threads and across processes.
void BM_RawCallAcrossThreads(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    ApartmentThread worker;
    CComPtr<IDispatch> d = vlt::test::made_on(worker, vlt::test::pinger);
    bench::CallLoop(state, d, u"Ping");
  }
  CoUninitialize();
}
BENCHMARK(BM_RawCallAcrossThreads)->UseRealTime();

void BM_RawCallAcrossProcesses(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IClassFactory> f;
    CComPtr<IDispatch> d;
    std::u16string command = vlt::from_utf8("\"" + g_dir + "/bin/vlt_localserver_testprogram\"");
    if (FAILED(vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                                       reinterpret_cast<void**>(&f))) ||
        FAILED(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d)))) {
      state.SkipWithError("the test server (built with the benchmark) did not start");
    } else {
      bench::CallLoop(state, d, u"Ping");
      CComVariant pid;
      vlt::test::call(d, u"Pid", {}, &pid);
      d.Release();
      f.Release();
      kill(pid.lVal, SIGTERM);
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_RawCallAcrossProcesses)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::BenchHome();
  g_dir = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  if (!Register("libVeltraneCore.so") || !Register("libVeltraneGeneral2.so")) {
    std::fprintf(stderr, "cannot register the libraries in %s/lib\n", g_dir.c_str());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
