// A small dispatch call (one I4 argument, an I4 result) across threads and across processes, and
// the cross-process call's fair peer in the same run: a ping-pong of the same bytes between two
// processes over a Unix socket. Also the processor time a call spends while the other process is
// inside a call of its own and asks it to retry.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "../common/bench_home.h"
#include "../common/call_loop.h"

namespace {
using vlt::test::call;

// Context switches of every thread of a process so far (voluntary and not).
long long switches(pid_t pid) {
  long long n = 0;
  std::error_code ec;
  for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stoll(line.substr(line.find(':') + 1));
  }
  return n;
}

// Reports the switches a call made in both processes together.
struct SwitchCount {
  pid_t a, b;
  long long start;
  SwitchCount(pid_t x, pid_t y) : a(x), b(y), start(switches(x) + switches(y)) {}
  void report(benchmark::State& state) const {
    if (state.iterations())
      state.counters["switches/call"] =
          static_cast<double>(switches(a) + switches(b) - start) / static_cast<double>(state.iterations());
  }
};

// The test server's object, in a process of its own.
bool start_test_server(CComPtr<IClassFactory>& f, CComPtr<IDispatch>& d) {
  std::u16string command = vlt::from_utf8(std::string("\"") + VLT_SERVER_PROGRAM + "\"");
  return SUCCEEDED(vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                                           reinterpret_cast<void**>(&f))) &&
         SUCCEEDED(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d)));
}

void BM_CallInSameApartment(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    bench::CallLoop(state, vlt::test::pinger(), u"Ping");
  }
  CoUninitialize();
}
BENCHMARK(BM_CallInSameApartment);

void BM_CallAcrossThreads(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    vlt::com::ApartmentThread worker;
    CComPtr<IDispatch> d = vlt::test::made_on(worker, vlt::test::pinger);
    bench::CallLoop(state, d, u"Ping");
  }
  CoUninitialize();
}
BENCHMARK(BM_CallAcrossThreads)->UseRealTime();

void BM_CallAcrossProcesses(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IClassFactory> f;
    CComPtr<IDispatch> d;
    if (!start_test_server(f, d)) {
      state.SkipWithError("the test server (built with the benchmark) did not start");
    } else {
      CComVariant pid;
      call(d, u"Pid", {}, &pid);
      SwitchCount count(getpid(), static_cast<pid_t>(pid.lVal));
      bench::CallLoop(state, d, u"Ping");
      count.report(state);
      d.Release();
      f.Release();
      kill(pid.lVal, SIGTERM);
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_CallAcrossProcesses)->UseRealTime();

// The frames of the call above: a 76-byte request and a 40-byte reply.
constexpr size_t kRequestBytes = 76, kReplyBytes = 40;

bool exchange(int fd, const char* out, size_t outLen, char* in, size_t inLen) {
  for (size_t k = 0; k < outLen;) {
    ssize_t n = send(fd, out + k, outLen - k, MSG_NOSIGNAL);
    if (n <= 0) return false;
    k += static_cast<size_t>(n);
  }
  for (size_t k = 0; k < inLen;) {
    ssize_t n = recv(fd, in + k, inLen - k, 0);
    if (n <= 0) return false;
    k += static_cast<size_t>(n);
  }
  return true;
}

void BM_PeerSocketPingPong(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char in[kRequestBytes], out[kReplyBytes] = {};
    for (;;) {
      size_t k = 0;
      while (k < kRequestBytes) {
        ssize_t n = recv(sv[1], in + k, kRequestBytes - k, 0);
        if (n <= 0) _exit(0);
        k += static_cast<size_t>(n);
      }
      if (send(sv[1], out, kReplyBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kReplyBytes)) _exit(0);
    }
  }
  close(sv[1]);
  char req[kRequestBytes] = {}, rep[kReplyBytes];
  SwitchCount count(getpid(), pid);
  for (auto _ : state)
    if (!exchange(sv[0], req, kRequestBytes, rep, kReplyBytes)) {
      state.SkipWithError("peer went away");
      break;
    }
  count.report(state);
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerSocketPingPong)->UseRealTime();

// Processor time of a process so far, in seconds (every thread).
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(f);  // utime, stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Retries every call the callee asks to retry later at once, as the system's filter does.
class RetryAtOnce final : public atl::Object<RetryAtOnce, IMessageFilter> {
 public:
  DWORD HandleInComingCall(DWORD, void*, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
  DWORD RetryRejectedCall(void*, DWORD, DWORD type) override { return type == SERVERCALL_RETRYLATER ? 0 : 0xFFFFFFFF; }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// A call to the test server while it is inside a call of its own for 200 ms (it turns new calls
// away meanwhile): "caller cpu" and "server cpu" are the shares of one processor the two
// processes spend while the call waits.
void BM_CallToAServerBusyInACallOfItsOwn(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IClassFactory> f;
    CComPtr<IDispatch> d;
    if (!start_test_server(f, d)) {
      state.SkipWithError("the test server (built with the benchmark) did not start");
      CoUninitialize();
      return;
    }
    CComVariant pid;
    call(d, u"Pid", {}, &pid);
    const pid_t server = static_cast<pid_t>(pid.lVal);
    // The server's call of its own waits on an object of the thread that asked for it.
    vlt::com::ApartmentThread busy;
    HANDLE inside = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CComPtr<IDispatch> fromBusy = vlt::test::marshal_into(busy, d.p);
    CoRegisterMessageFilter(atl::make<RetryAtOnce>(), nullptr);
    double callerCpu = 0, serverCpu = 0, waited = 0;
    for (auto _ : state) {
      busy.post([&] {
        auto waiter = vlt::test::scripted();
        waiter->add(u"Wait", [&](auto&, VARIANT*) {
          SetEvent(inside);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return S_OK;
        });
        CComVariant r;
        call(fromBusy, u"Hold", {CComVariant(static_cast<IDispatch*>(waiter.p))}, &r);
      });
      WaitForSingleObject(inside, INFINITE);
      const double s0 = process_cpu_seconds(server), c0 = thread_cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      CComVariant r;
      if (FAILED(call(d, u"Ping", {}, &r))) {
        state.SkipWithError("the call failed");
        break;
      }
      waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      callerCpu += thread_cpu_seconds() - c0;
      serverCpu += process_cpu_seconds(server) - s0;
    }
    CoRegisterMessageFilter(nullptr, nullptr);
    if (waited > 0) {
      state.counters["caller cpu"] = callerCpu / waited;
      state.counters["server cpu"] = serverCpu / waited;
    }
    busy.run([&] {
      fromBusy.Release();
      return S_OK;
    });
    CloseHandle(inside);
    d.Release();
    f.Release();
    kill(server, SIGTERM);
  }
  CoUninitialize();
}
BENCHMARK(BM_CallToAServerBusyInACallOfItsOwn)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  bench::BenchHome();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
