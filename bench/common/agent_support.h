// What the benchmarks against a real agent share: an install of the build tree in a fresh home,
// calls by dispatch id, and the platform's raw cross-process call as the peer in the same run.
// Each program that includes it defines VLT_BUILD_TREE and VLT_SERVER_PROGRAM.
#pragma once
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "win32/registry.h"
#include "bench_home.h"

extern char** environ;

namespace vlt::bench {

inline const std::string kBuild = VLT_BUILD_TREE;

inline HRESULT Call(IDispatch* d, DISPID id, WORD kind, VARIANT* r, std::initializer_list<VARIANT> args = {}) {
  std::vector<VARIANT> rev(args.begin(), args.end());
  std::reverse(rev.begin(), rev.end());
  DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  return d->Invoke(id, IID_NULL, 0, kind, &dp, r, nullptr, nullptr);
}

inline DISPID Id(IDispatch* d, const char16_t* name) {
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  return id;
}

// Registers a library of the build tree's lib/ (or the absolute path given).
inline bool Register(const std::string& lib) {
  std::string path = lib.front() == '/' ? lib : kBuild + "/lib/" + lib;
  void* h = dlopen(path.c_str(), RTLD_NOW);
  auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return fn && SUCCEEDED(fn());
}

// The libraries, the agent as the local server, and the install root of the build tree.
inline bool InstallAgent(std::initializer_list<const char*> libs) {
  for (const char* lib : libs)
    if (!Register(lib)) return false;
  std::string agent = kBuild + "/bin/VeltraneAgent";
  char sw[] = "-RegServer";
  char* argv[] = {agent.data(), sw, nullptr};
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, agent.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      status != 0)
    return false;
  return vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(kBuild + "/install")) ==
         ERROR_SUCCESS;
}

// The run's own home (bench/common/bench_home.h).
inline std::string MakeHome() { return ::bench::BenchHome(); }

#ifdef VLT_FIXTURE_PLUGINS
// A fixture plug-in's folder (server/tests/fixtures/<name>) copied into the home's plugins/ and
// registered under its GUID.
inline bool InstallFixturePlugin(const std::string& home, const char* name, std::u16string_view guid) {
  std::string folder = home + "/plugins/" + name;
  std::error_code ec;
  std::filesystem::create_directories(home + "/plugins", ec);
  std::filesystem::copy(std::string(VLT_FIXTURE_PLUGINS) + "/" + name, folder, std::filesystem::copy_options::recursive, ec);
  if (ec) return false;
  return vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + std::u16string(guid), u"",
                              vlt::from_utf8(folder)) == ERROR_SUCCESS;
}
#endif

// A benchmark program's run: a fresh home, `install` into it, the benchmarks, `after` (say, the
// agent told to quit), and the home removed. 2 when the install failed.
inline int RunInstalledBenchmarks(int argc, char** argv, const char* program,
                                  const std::function<bool(const std::string& home)>& install,
                                  const std::function<void()>& after = {}) {
  std::string home = MakeHome();
  if (home.empty()) return 2;
  if (!install(home)) {
    std::fprintf(stderr, "%s: the build tree's libraries could not be registered\n", program);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (after) after();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}

// The platform's own test server (built with the benchmark) in another process; null when it did
// not start.
inline CComPtr<IDispatch> ConnectTestServer() {
  std::u16string command = vlt::from_utf8(std::string("\"") + VLT_SERVER_PROGRAM + "\"");
  CComPtr<IClassFactory> f;
  CComPtr<IDispatch> d;
  if (FAILED(vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                                     reinterpret_cast<void**>(&f))) ||
      FAILED(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d))))
    return nullptr;
  return d;
}

// The peer: one small call to the platform's own local server in another process.
inline void BM_RawCrossProcessCall(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> d = ConnectTestServer();
    if (!d) {
      state.SkipWithError("the test server (built with the benchmark) did not start");
    } else {
      DISPID id = Id(d, u"Ping");
      for (auto _ : state) {
        CComVariant r;
        if (FAILED(Call(d, id, DISPATCH_METHOD, &r, {CComVariant(41L)}))) {
          state.SkipWithError("call failed");
          break;
        }
        benchmark::DoNotOptimize(r.vt);
      }
      state.SetItemsProcessed(state.iterations());
      CComVariant pid;
      Call(d, Id(d, u"Pid"), DISPATCH_METHOD, &pid);
      d.Release();
      kill(pid.lVal, SIGTERM);
    }
  }
  CoUninitialize();
}

}  // namespace vlt::bench
