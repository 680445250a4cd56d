// vlt: requests as a page makes them (XMLHTTP, synchronous GET) on a test install with the agent
// as a real process: a static file of a plug-in's folder, and a .bin request answered by the
// plug-in's Bin in the agent (the tests' fixture plug-in); beside them, reading the same file
// directly and the agent's plainest round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "VltBase.h"
#include "com/com.h"
#include "com/strings.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "../common/agent_support.h"

namespace {

std::string g_build = VLT_BUILD_TREE;
std::string g_home;
constexpr char kGuid[] = "{6B1F0E27-93C4-4A58-B1D6-0E8A7C35F249}";

bool Install() {
  if (!vlt::bench::InstallAgent({"libvltmsxml.so", "libvltinet.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                                 "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneProtocol.so"}))
    return false;
  // The fixture plug-in is built with the benchmark; without it only the static files are measured.
  bool withBin = vlt::bench::Register(g_build + "/protocol/tests/libvlt_protocol_fixture.so");
  std::string folder = g_home + "/plugins/fixture";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/config.xml") << "<plugin guid=\"" << kGuid << "\"><info name=\"fixture\" handleData=\"false\"/>"
                                        << (withBin ? "<handler progid=\"VltProtocolFixture.Plugin\"/>" : "") << "</plugin>";
  std::string page = "<html><body>";
  while (page.size() < 4096) page += "<p>A paragraph of the page, as pages have them.</p>";
  std::ofstream(folder + "/page.htm") << page << "</body></html>";
  return vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + vlt::from_utf8(kGuid), u"",
                              vlt::from_utf8(folder)) == ERROR_SUCCESS;
}

void Get(benchmark::State& state, const char16_t* url) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CLSID clsid;
    CComPtr<IDispatch> xhr;
    if (FAILED(CLSIDFromProgID(u"Msxml2.XMLHTTP", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&xhr)))) {
      state.SkipWithError("no XMLHTTP");
    } else {
      std::size_t bytes = 0;
      for (auto _ : state) {
        CComVariant status, text;
        if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, xhr, u"open",
                                                 {CComVariant(u"GET"), CComVariant(url), CComVariant(false)})) ||
            FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, xhr, u"send")) ||
            FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &status, xhr, u"status")) ||
            vltbase::VariantToLong(status) != 200) {
          state.SkipWithError("the request failed");
          break;
        }
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &text, xhr, u"responseText");
        bytes += text.vt == VT_BSTR ? SysStringLen(text.bstrVal) : 0;
      }
      state.SetItemsProcessed(state.iterations());
      benchmark::DoNotOptimize(bytes);
    }
  }
  CoUninitialize();
}

void BM_StaticFile(benchmark::State& state) { Get(state, u"vlt://{fixture}/page.htm"); }
BENCHMARK(BM_StaticFile)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BinRequest(benchmark::State& state) { Get(state, u"vlt://{fixture}/data.bin?x=1"); }
BENCHMARK(BM_BinRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The peers: the same file read directly, and one by-name call to the agent.
void BM_RawFileRead(benchmark::State& state) {
  std::string path = g_home + "/plugins/fixture/page.htm";
  for (auto _ : state) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFileRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AgentRoundTrip(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IAgent> agent;
    if (FAILED(vltbase::ConnectAgent(&agent))) {
      state.SkipWithError("the agent did not start");
    } else {
      for (auto _ : state) {
        CComBSTR s;
        if (FAILED(agent->get_SessionId(&s))) {
          state.SkipWithError("the call failed");
          break;
        }
      }
      state.SetItemsProcessed(state.iterations());
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_AgentRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  g_home = bench::BenchHome();
  if (!Install()) {
    std::fprintf(stderr, "protocol_bench: the build tree's libraries could not be registered\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The agent outlives its last reference when no client attached: it is told to go.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(vltbase::kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&agent))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Quit", {CComVariant(true)});
  }
  CoUninitialize();
  return 0;
}
