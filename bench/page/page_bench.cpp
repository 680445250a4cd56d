// The full parse of an application page with 500 behaviour-bearing elements: the registered
// default behaviour makes the page, which reads its markup, registers the script object model,
// prepares the page profile and builds 500 controls, each with a behaviour of the default
// namespace, between the init and load events.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "atl/dispatch.h"
#include "com/api.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "win32/registry.h"
#include "../common/bench_home.h"

namespace {

std::string g_libDir;

bool Register(const char* lib) {
  void* h = dlopen((g_libDir + "/" + lib).c_str(), RTLD_NOW);
  if (!h) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  return reg && SUCCEEDED(reg());
}

std::u16string PageOf(int controls) {
  std::string body, markup;
  for (int i = 0; i < controls; ++i) {
    std::string id = "c" + std::to_string(i);
    body += "<div id=" + id + "><span>item " + std::to_string(i) + "</span></div>";
    markup += "<control id=\"" + id + "\"><behaviors><DelayManager/></behaviors>"
              "<events><onclick handler=\"clicked\" context=\"" + id + "\"/></events></control>";
  }
  return vlt::from_utf8("<html><body>" + body + "<script>var loaded = 0; function clicked() {}"
                        " function onLoad() { loaded++; }</script><xml><page><root><events>"
                        "<onpageload handler=\"onLoad\"/></events><controls>" + markup +
                        "</controls></root></page></xml></body></html>");
}

void BM_ParseApplicationPage(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::u16string html = PageOf(static_cast<int>(state.range(0)));
  auto value = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors",
                                    u"VELTRANE");
  CLSID rootClsid{};
  if (!value || FAILED(CLSIDFromString((u"{" + value->substr(6) + u"}").c_str(), &rootClsid))) {
    state.SkipWithError("the root behaviour is not registered");
    CoUninitialize();
    return;
  }
    // These pages are opened directly and stay so: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&config))))
        atl::PutPropertyByName(config, u"EnableFrame", CComVariant(0L));
    }
  for (auto _ : state) {
    state.PauseTiming();
    auto win = vlt::html::Window::create();
    vlt::html::enable_script(*win);
    state.ResumeTiming();
    win->load(html, u"vlt://{system}/bench.htm");
    CComPtr<IUnknown> factory;
    CoCreateInstance(rootClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&factory));
    HRESULT hr = vlt::html::add_behavior(*win->document().document_element(), u"#default#VELTRANE", factory, nullptr);
    state.PauseTiming();
    vlt::html::Value loaded;
    if (FAILED(hr) || FAILED(win->exec_script(u"loaded", u"javascript", &loaded)) || loaded.to_string() != u"1")
      state.SkipWithError("the page did not load");
    win->unload();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  CoUninitialize();
}
BENCHMARK(BM_ParseApplicationPage)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::BenchHome();
  g_libDir = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib").string();
  if (!Register("libVeltraneCore.so") || !Register("libVeltraneBehaviors.so") || !Register("libvltmsxml.so")) {
    fprintf(stderr, "cannot register the libraries in %s\n", g_libDir.c_str());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
