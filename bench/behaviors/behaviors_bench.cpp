// The behaviour benchmarks' program: it registers the built libraries in a private home and runs
// the cases of the sources beside it.
#include "behaviors_bench.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "atl/dispatch.h"
#include "com/api.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/script.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace bench_behaviors {
namespace {

std::string g_libDir;

bool Register(const char* lib) {
  void* h = dlopen((g_libDir + "/" + lib).c_str(), RTLD_NOW);
  if (!h) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  return reg && SUCCEEDED(reg());
}

}  // namespace

Page::Page(std::u16string_view body) {
  auto value = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors",
                                    u"VELTRANE");
  CLSID rootClsid{};
  if (!value || FAILED(CLSIDFromString((u"{" + value->substr(6) + u"}").c_str(), &rootClsid))) return;
    // These pages are opened directly and stay so: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&config))))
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

Page::~Page() {
  if (win_) win_->unload();
}

std::u16string Page::Eval(std::u16string_view body) {
  vlt::html::Value v;
  HRESULT hr = win_->exec_script(u"(function () { try { return String((function () { " + std::u16string(body) +
                                     u" })()); } catch (e) { return 'error: ' + e.message; } })()",
                                 u"javascript", &v);
  return FAILED(hr) ? u"error" : v.to_string();
}

void Page::RunFor(int ms) {
  for (int t = 0; t < ms; t += 10) {
    vlt::win32::advance_clock(10);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
}

}  // namespace bench_behaviors

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vlt-bench-behaviors-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  setenv("VELTRANE_HOME", tmpl, 1);
  bench_behaviors::g_libDir = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib").string();
  if (!bench_behaviors::Register("libVeltraneCore.so") || !bench_behaviors::Register("libVeltraneBehaviors.so") ||
      !bench_behaviors::Register("libvltmsxml.so")) {
    fprintf(stderr, "cannot register the libraries in %s\n", bench_behaviors::g_libDir.c_str());
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  vlt::win32::use_manual_clock(1000000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  CoUninitialize();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
