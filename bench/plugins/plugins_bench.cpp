// Page script to a plug-in method in the agent and back, by name: a script function of the core
// library's script engine calls the plug-in client, which calls the plug-in's proxy in the agent
// process, which calls the plug-in's handler on its thread. Beside it, in the same run, the
// platform's raw cross-process call (the test server, built with the benchmark).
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

#include "../common/agent_support.h"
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

using namespace vlt::bench;

constexpr char16_t kPlain[] = u"{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}";

bool Install(const std::string& home) {
  if (!InstallAgent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                     "libVeltraneServer.so", "libVeltraneBehaviors.so", VLT_FIXTURE_LIBRARY}))
    return false;
  return InstallFixturePlugin(home, "plainplugin", kPlain);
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

BENCHMARK(BM_RawCrossProcessCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunInstalledBenchmarks(argc, argv, "plugins_bench", Install); }
