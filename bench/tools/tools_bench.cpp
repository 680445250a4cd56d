// A session-kept list of the shell tools object (the menu list of two fixture plug-ins) read by a
// page in another process than the agent: once kept, a read is one call to the system plug-in's
// session values with the list copied back; built, it is the walk over the configuration with each
// plug-in's menu translated and parsed, then stored. Beside them, in the same run, the platform's
// raw cross-process call (the platform's test server, built with the benchmark).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "../common/agent_support.h"
#include "VltBase.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

using namespace vlt::bench;

constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kMenuKey[] = u"{54328A11-9DF7-4ae3-AACF-E8DDD8C94D8D}";

bool Install(const std::string& home) {
  if (!InstallAgent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                     "libVeltraneServer.so", "libVeltraneBehaviors.so", "libVeltraneSystem.so", VLT_FIXTURE_LIBRARY}))
    return false;
  return InstallFixturePlugin(home, "toolsplugin", u"{C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1B01}") &&
         InstallFixturePlugin(home, "toolsplugin2", u"{C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1B02}");
}

// kept: read the list the session holds; otherwise drop it first (not timed), so that it is built.
void RunMenuList(benchmark::State& state, bool kept) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> helper;
    CComVariant package, tools, context, system;
    bool ok = SUCCEEDED(CoCreateInstance("99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid, nullptr, CLSCTX_ALL,
                                         IDispatch::iid, reinterpret_cast<void**>(&helper))) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize")) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &package, helper, u"o")) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &tools, package.pdispVal, u"VLTTools")) &&
              tools.vt == VT_DISPATCH && tools.pdispVal &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &context, helper, u"ClientContext")) &&
              SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &system, context.pdispVal, u"Plugin",
                                                      {CComVariant(kSystem)})) &&
              system.vt == VT_DISPATCH;
    if (!ok) {
      state.SkipWithError("the page could not reach its shell tools object");
    } else {
      DISPID menu = Id(tools.pdispVal, u"GetMenuItems");
      DISPID remove = Id(system.pdispVal, u"RemoveSessionValue");
      CComVariant first;
      Call(tools.pdispVal, menu, DISPATCH_METHOD, &first);
      for (auto _ : state) {
        if (!kept) {
          state.PauseTiming();
          CComVariant none;
          Call(system.pdispVal, remove, DISPATCH_METHOD, &none, {CComVariant(kMenuKey)});
          state.ResumeTiming();
        }
        CComVariant r;
        if (FAILED(Call(tools.pdispVal, menu, DISPATCH_METHOD, &r)) || r.vt != VT_DISPATCH) {
          state.SkipWithError("the list was not given");
          break;
        }
        benchmark::DoNotOptimize(r.pdispVal);
      }
      state.SetItemsProcessed(state.iterations());
    }
    if (helper) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
  }
  CoUninitialize();
}

void BM_KeptMenuList(benchmark::State& state) { RunMenuList(state, true); }
void BM_BuiltMenuList(benchmark::State& state) { RunMenuList(state, false); }
BENCHMARK(BM_KeptMenuList)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuiltMenuList)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCrossProcessCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

void QuitAgent() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&agent)))) {
      CComVariant n;
      Call(agent, Id(agent, u"Quit"), DISPATCH_METHOD, &n, {CComVariant(true)});
    }
  }
  CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) { return RunInstalledBenchmarks(argc, argv, "tools_bench", Install, QuitAgent); }
