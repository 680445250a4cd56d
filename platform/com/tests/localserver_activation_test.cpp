#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "../../win32/tests/kernel_wait_helpers.h"
#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "testsupport/child.h"
#include "testsupport/home.h"
#include "win32/registry.h"

extern char** environ;

namespace {
using vlt::test::call;
using vlt::test::long_of;

std::string program() { return vlt::test::build_dir() + "/bin/vlt_localserver_testprogram"; }

bool is_disconnect(HRESULT hr) {
  return hr == RPC_E_DISCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE_HR || hr == RPC_S_CALL_FAILED_DNE_HR;
}

// A second client process, driven through its standard input and output.
struct ClientProcess : vlt::test::Child {
  explicit ClientProcess(const std::string& command) : Child("vlt_localserver_testprogram", {"client", command}, "quit") {}
  std::string ask(const char* cmd) { return Ask(cmd); }
};

class RetryCounter final : public atl::Object<RetryCounter, IMessageFilter> {
 public:
  std::atomic<int> retries{0};
  HANDLE release = nullptr;
  DWORD HandleInComingCall(DWORD, void*, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
  DWORD RetryRejectedCall(void*, DWORD, DWORD type) override {
    if (type == SERVERCALL_RETRYLATER && ++retries == 3) SetEvent(release);
    return 0;  // below 100: at once
  }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// Registers the test program as the class's local server and activates it by CLSID.
CComPtr<IDispatch> activate(const std::string& command, HRESULT* hr_out = nullptr) {
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{8E1C2B44-3F5A-4C6D-9B7E-1A2B3C4D5E6F}\\LocalServer32",
                       u"", vlt::from_utf8(command));
  CComPtr<IDispatch> obj;
  HRESULT hr = CoCreateInstance(CLSID_VltTestServer, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&obj));
  if (hr_out) *hr_out = hr;
  return obj;
}

TEST(LocalServer, TwoClientsShareOneStartedServerRetryWhileBusyAndSeeItDie) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string command = "\"" + program() + "\"";
  HRESULT hr;
  CComPtr<IDispatch> obj = activate(command, &hr);
  ASSERT_EQ(hr, S_OK);
  CComVariant n, pid;
  ASSERT_EQ(call(obj, u"Increment", {}, &n), S_OK);
  EXPECT_EQ(long_of(n), 1);
  ASSERT_EQ(call(obj, u"Pid", {}, &pid), S_OK);
  pid_t server = long_of(pid);
  EXPECT_NE(server, getpid());

  // A second client process reaches the same singleton in the same server.
  ClientProcess b(command);
  EXPECT_EQ(b.ask("inc"), "ok 2 " + std::to_string(server));

  // The server is made busy by a call that waits on an object of ours; our call meanwhile is
  // asked to retry later, our filter retries, and lets the server go on the third retry.
  vlt::com::ApartmentThread holder, busy_caller;
  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CComPtr<IDispatch> waiter;
  IStream* ws = nullptr;
  holder.run([&] {
    auto w = vlt::test::scripted();
    waiter = static_cast<IDispatch*>(w.p);
    w->add(u"Wait", [&](auto&, VARIANT*) {
      SetEvent(inside);
      WaitForSingleObject(release, INFINITE);
      return S_OK;
    });
    return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(w.p), &ws);
  });
  busy_caller.post([&, ws] {
    CComPtr<IDispatch> w, o;
    CoGetInterfaceAndReleaseStream(ws, IDispatch::iid, reinterpret_cast<void**>(&w));
    o = activate(command);
    CComVariant r;
    if (o) call(o, u"Hold", {CComVariant(static_cast<IDispatch*>(w.p))}, &r);
  });
  ASSERT_TRUE(vlt::test::signalled_within(inside));
  // A client that activates the class meanwhile hears that the running server is busy, as its
  // calls do; it is not told that the server does not start.
  vlt::com::ApartmentThread late;
  HRESULT busy = S_OK;
  late.run([&] {
    activate(command, &busy);
    return S_OK;
  });
  EXPECT_EQ(busy, RPC_E_SERVERCALL_RETRYLATER) << std::hex << busy;
  auto filter = atl::make<RetryCounter>();
  filter->release = release;
  CoRegisterMessageFilter(filter, nullptr);
  CComVariant ping;
  EXPECT_EQ(call(obj, u"Ping", {}, &ping), S_OK);
  EXPECT_EQ(long_of(ping), 1);
  EXPECT_GE(filter->retries.load(), 3);
  CoRegisterMessageFilter(nullptr, nullptr);
  busy_caller.stop();

  // Killing the server: both clients' next calls fail with a disconnect code, at once.
  ASSERT_EQ(kill(server, SIGKILL), 0);
  auto start = std::chrono::steady_clock::now();
  CComVariant after;
  HRESULT dead = call(obj, u"Increment", {}, &after);
  EXPECT_TRUE(is_disconnect(dead)) << std::hex << dead;
  std::string other = b.ask("inc");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(other == "err 800706BA" || other == "err 800706BF" || other == "err 80010108") << other;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  // The dead server's hold on our waiter is dropped by its connection's reader, which may come
  // after the holder's apartment ended: let go of it in its own apartment first.
  holder.run([&] {
    CoDisconnectObject(waiter, 0);
    waiter.Release();
    return S_OK;
  });
  CloseHandle(inside);
  CloseHandle(release);
  obj.Release();
  CoUninitialize();
}

TEST(LocalServer, CoCreateInstanceStartsTheServerRegisteredForTheClass) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string command = "\"" + program() + "\"";
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER,
                                 u"Software\\Classes\\CLSID\\{8E1C2B44-3F5A-4C6D-9B7E-1A2B3C4D5E6F}\\LocalServer32", u"",
                                 vlt::from_utf8(command)),
            ERROR_SUCCESS);
  CComPtr<IDispatch> a, b;
  ASSERT_EQ(CoCreateInstance(CLSID_VltTestServer, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                             reinterpret_cast<void**>(&a)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VltTestServer, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                             reinterpret_cast<void**>(&b)),
            S_OK);
  EXPECT_EQ(a.p, b.p);  // one singleton, one proxy in this apartment
  CComVariant n, pid;
  ASSERT_EQ(call(a, u"Increment", {}, &n), S_OK);
  EXPECT_EQ(long_of(n), 1);
  ASSERT_EQ(call(b, u"Pid", {}, &pid), S_OK);
  a.Release();
  b.Release();
  kill(long_of(pid), SIGTERM);
  CoUninitialize();
}

TEST(LocalServer, ClientsRacingToStartTheServerEndWithOne) {
  std::string command = "\"" + program() + "\"";
  std::vector<std::unique_ptr<ClientProcess>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<ClientProcess>(command));
  std::set<std::string> pids;
  std::set<std::string> counts;
  for (auto& c : clients) {
    std::string r = c->ask("inc");  // "ok <count> <pid>"
    ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
    auto sp = r.find(' ', 3);
    counts.insert(r.substr(3, sp - 3));
    pids.insert(r.substr(sp + 1));
  }
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_EQ(counts, (std::set<std::string>{"1", "2", "3"}));
  kill(std::stoi(*pids.begin()), SIGTERM);
}

std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Activating a class of a server this process is connected to already asks over that connection:
// no connection (and no reader on either side) is left behind per activation, and a callback
// handed over meanwhile, from another thread, stays reachable through every one of them.
TEST(LocalServer, ActivationsOfARunningServerShareItsConnectionAndKeepCallbacksReachable) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> obj = activate("\"" + program() + "\"");
  ASSERT_TRUE(obj);
  CComVariant pid;
  ASSERT_EQ(call(obj, u"Pid", {}, &pid), S_OK);
  std::size_t before = open_files();
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::atomic<HRESULT> failure{S_OK};
  std::thread other([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < 40; ++i) {
      CComPtr<IClassFactory> f;
      HRESULT hr;
      // The server turns calls away while it calls back (its message filter): asked again.
      do {
        hr = CoGetClassObject(CLSID_VltTestServer, CLSCTX_LOCAL_SERVER, nullptr, IClassFactory::iid,
                              reinterpret_cast<void**>(&f));
      } while (hr == RPC_E_SERVERCALL_RETRYLATER);
      if (FAILED(hr)) ++failed, failure = hr;
    }
    done = true;
    CoUninitialize();
  });
  auto callback = vlt::test::pinger();
  int calls = 0;
  while (!done || calls < 5) {
    CComVariant r;
    ASSERT_EQ(call(obj, u"Keep", {CComVariant(static_cast<IDispatch*>(callback.p))}, nullptr), S_OK);
    ASSERT_EQ(call(obj, u"CallKept", {CComVariant(static_cast<LONG>(calls))}, &r), S_OK) << "call " << calls;
    EXPECT_EQ(long_of(r), calls + 1);
    ++calls;
  }
  other.join();
  EXPECT_EQ(failed, 0) << std::hex << failure.load();
  EXPECT_LE(open_files(), before + 2) << "one connection per activation";
  obj.Release();
  kill(long_of(pid), SIGTERM);
  CoUninitialize();
}

TEST(LocalServer, AProgramThatDoesNotStartGivesAnErrorNotAHang) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IClassFactory> f;
  HRESULT hr = vlt::com::get_local_server_class_object(CLSID_VltTestServer, u"/nonexistent/vlt-server",
                                                       IClassFactory::iid, reinterpret_cast<void**>(&f));
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  CoUninitialize();
}

}  // namespace
