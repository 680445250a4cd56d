// What the benchmarks on application pages share: the built core, behaviour and XML libraries
// registered in a fresh home, and pages made as the organiser makes them (the registered root
// behaviour attached, its script objects on the window) on the manual clock.
// Each program that includes it defines VLT_BUILD_TREE.
#pragma once
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "atl/dispatch.h"
#include "com/api.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "bench_home.h"
#include "../../platform/testsupport/include/testsupport/page_script.h"

namespace vlt::bench {

class AppPage {
 public:
  // An application page of the body's markup on a trusted address.
  explicit AppPage(std::u16string_view body) {
    auto value = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors",
                                      u"VELTRANE");
    CLSID rootClsid{};
    if (!value || FAILED(CLSIDFromString((u"{" + value->substr(6) + u"}").c_str(), &rootClsid))) return;
    // Opened directly and kept so: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                     IDispatch::iid, reinterpret_cast<void**>(&config))))
        atl::PutPropertyByName(config, u"EnableFrame", CComVariant(0L));
    }
    win_ = vlt::html::Window::create();
    vlt::html::enable_script(*win_);
    win_->load(u"<html><body>" + std::u16string(body) + u"<xml><page><root/></page></xml></body></html>",
               u"vlt://{system}/bench.htm");
    win_->document().layout().set_viewport(1600, 1000);
    CComPtr<IUnknown> factory;
    if (FAILED(CoCreateInstance(rootClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&factory))))
      return;
    ok_ = SUCCEEDED(vlt::html::add_behavior(*win_->document().document_element(), u"#default#VELTRANE", factory, nullptr));
  }
  ~AppPage() {
    if (win_) win_->unload();
  }
  AppPage(const AppPage&) = delete;
  AppPage& operator=(const AppPage&) = delete;

  bool ok() const { return ok_; }
  vlt::html::Window& window() { return *win_; }
  // Runs a function body in the page; its result as text ("error: ..." when it threw).
  std::u16string Eval(std::u16string_view body) {
    return vlt::test::ScriptText(*win_, u"(function () { " + std::u16string(body) + u" })()");
  }
  // The value of a script expression as native code sees it.
  HRESULT Value(std::u16string_view expr, VARIANT* out) {
    vlt::html::Value v;
    HRESULT hr = win_->exec_script(std::u16string(expr), u"javascript", &v);
    if (FAILED(hr)) return hr;
    vlt::html::to_variant(v, out);
    return S_OK;
  }
  // Runs the page's timers for that many milliseconds.
  void RunFor(int ms) {
    for (int t = 0; t < ms; t += 10) {
      vlt::win32::advance_clock(10);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }

 private:
  std::shared_ptr<vlt::html::Window> win_;
  bool ok_ = false;
};

// Times `script` on one page each iteration: an answer other than `want` stops the run, naming
// `what` and the answer. False when it stopped.
inline bool TimeScript(benchmark::State& state, AppPage& page, std::u16string_view script, std::u16string_view want,
                       const char* what) {
  for (auto _ : state) {
    std::u16string got = page.Eval(script);
    if (got != want) {
      state.SkipWithError((std::string(what) + ": " + vlt::to_utf8(got)).c_str());
      return false;
    }
  }
  return true;
}

// Times `script` on a page of `body` made afresh for each iteration, after `setup` (which must
// answer "1"); the page's making, the setup and its end stay outside the timing. An answer other
// than `want` stops the run, naming `what` and the answer. `items` counted per iteration.
inline void TimeScriptOnFreshPages(benchmark::State& state, std::u16string_view body, std::u16string_view setup,
                                   std::u16string_view script, std::u16string_view want, const char* what, long items) {
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<AppPage>(body);
    if (!page->ok() || page->Eval(setup) != u"1") {
      state.SkipWithError("the page did not load");
      break;
    }
    state.ResumeTiming();
    std::u16string got = page->Eval(script);
    state.PauseTiming();
    if (got != want) {
      state.SkipWithError((std::string(what) + ": " + vlt::to_utf8(got)).c_str());
      break;
    }
    page.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * items);
}

// Registers the libraries in the program's own home (bench_home.h), runs its benchmarks.
inline int RunPageBenchmarks(int argc, char** argv) {
  for (const char* lib : {"libVeltraneCore.so", "libVeltraneBehaviors.so", "libvltmsxml.so"}) {
    if (!::bench::RegisterBuilt(lib)) {
      std::fprintf(stderr, "cannot register %s from %s/lib\n", lib, ::bench::BuildDir().c_str());
      return 2;
    }
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  vlt::win32::use_manual_clock(1000000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  CoUninitialize();
  return 0;
}

}  // namespace vlt::bench
