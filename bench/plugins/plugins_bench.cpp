// Page script to a plug-in method in the agent and back, by name: a script function of the core
// library's script engine calls the plug-in client, which calls the plug-in's proxy in the agent
// process, which calls the plug-in's handler on its thread. Beside it, in the same run, the
// platform's raw cross-process call (the test server built with the tests).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "VltBase.h"
#include "apartment_testobjects.h"
#include "atl/object.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "vltbase/invoke.h"
#include "win32/registry.h"
#include "win32/sync.h"

extern char** environ;

namespace {

std::string g_build = VLT_BUILD_TREE;
constexpr char16_t kPlain[] = u"{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}";

bool Register(const std::string& lib) {
  std::string path = lib.front() == '/' ? lib : g_build + "/lib/" + lib;
  void* h = dlopen(path.c_str(), RTLD_NOW);
  auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return fn && SUCCEEDED(fn());
}

bool Install(const std::string& home) {
  for (const char* lib : {"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                          "libVeltraneServer.so", "libVeltraneBehaviors.so", VLT_FIXTURE_LIBRARY})
    if (!Register(lib)) return false;
  std::string agent = g_build + "/bin/VeltraneAgent";
  char sw[] = "-RegServer";
  char* argv[] = {agent.data(), sw, nullptr};
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, agent.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      status != 0)
    return false;
  std::string folder = home + "/plugins/plainplugin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(VLT_FIXTURE_PLUGINS) + "/plainplugin/config.xml", folder + "/config.xml");
  vlt::reg::set_string(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\Veltrane\\plugins\\") + kPlain, u"",
                       vlt::from_utf8(folder));
  return vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(g_build + "/install")) ==
         ERROR_SUCCESS;
}

HRESULT Call(IDispatch* d, DISPID id, WORD kind, VARIANT* r, std::initializer_list<VARIANT> args = {}) {
  std::vector<VARIANT> rev(args.begin(), args.end());
  std::reverse(rev.begin(), rev.end());
  DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  return d->Invoke(id, IID_NULL, 0, kind, &dp, r, nullptr, nullptr);
}

DISPID Id(IDispatch* d, const char16_t* name) {
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  return id;
}

void BM_PageScriptToPluginByName(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> helper, engine;
    CComVariant cc, plugin, global;
    bool ok = SUCCEEDED(CoCreateInstance("99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper))) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize")) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &cc, helper, u"ClientContext")) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, cc.pdispVal, u"Plugin",
                                                      {CComVariant(kPlain)})) &&
              plugin.vt == VT_DISPATCH && SUCCEEDED(CoCreateInstance("732CA459-8D0C-4C1B-9C2F-D1A31051B13B"_guid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&engine))) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"Init2")) &&
              true;
    // The plug-in client reaches script as a value (a named item would need type information).
    if (ok) {
      CComVariant g;
      ok = SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"ParseScript",
                                                   {CComVariant(u"var p = null; function once(n) { return p.Echo(n); }")})) &&
           SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &global, engine, u"GetScriptDispatch")) &&
           global.vt == VT_DISPATCH &&
           SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, global.pdispVal, u"p", {plugin}));
    }
    if (!ok) {
      state.SkipWithError("the page's script could not reach the plug-in");
    } else {
      DISPID once = Id(global.pdispVal, u"once");
      for (auto _ : state) {
        CComVariant r;
        if (FAILED(Call(global.pdispVal, once, DISPATCH_METHOD, &r, {CComVariant(7)})) || r.vt == VT_EMPTY) {
          state.SkipWithError("the call failed");
          break;
        }
        benchmark::DoNotOptimize(r.vt);
      }
      state.SetItemsProcessed(state.iterations());
    }
    if (engine) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, engine, u"Dispose");
    if (helper) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&agent)))) {
      CComVariant n;
      Call(agent, Id(agent, u"Quit"), DISPATCH_METHOD, &n, {CComVariant(true)});
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_PageScriptToPluginByName)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawCrossProcessCall(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    std::u16string command = vlt::from_utf8(std::string("\"") + VLT_SERVER_PROGRAM + "\"");
    CComPtr<IClassFactory> f;
    CComPtr<IDispatch> d;
    if (FAILED(vlt::com::get_local_server_class_object(CLSID_VltTestServer, command, IClassFactory::iid,
                                                       reinterpret_cast<void**>(&f))) ||
        FAILED(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&d)))) {
      state.SkipWithError("the test server (built with the tests) did not start");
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
      f.Release();
      kill(pid.lVal, SIGTERM);
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_RawCrossProcessCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vlt-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  setenv("VELTRANE_HOME", tmpl, 1);
  setenv("HOME", tmpl, 1);
  setenv("XDG_DATA_HOME", (std::string(tmpl) + "/xdg-data").c_str(), 1);
  if (!Install(tmpl)) {
    std::fprintf(stderr, "plugins_bench: the build tree's libraries could not be registered\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
