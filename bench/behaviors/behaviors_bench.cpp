// The toolbar family on an application page loaded through the built core and behaviour
// libraries: building toolbars from their profile XML (the table, one control and button object
// per button, the ids written back into the XML).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "com/api.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "win32/registry.h"

namespace {

std::string g_libDir;

bool Register(const char* lib) {
  void* h = dlopen((g_libDir + "/" + lib).c_str(), RTLD_NOW);
  if (!h) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  return reg && SUCCEEDED(reg());
}

// An application page with `bars` empty elements for toolbars.
std::u16string PageOf(int bars) {
  std::string body;
  for (int i = 0; i < bars; ++i) body += "<div id=tb" + std::to_string(i) + "></div>";
  return vlt::from_utf8("<html><body>" + body + "<xml><page><root/></page></xml></body></html>");
}

// A toolbar profile of `buttons` buttons: text, image, a few separators and a radio group.
std::u16string ProfileOf(int buttons) {
  std::string xml = "<Toolbar name=\"bench\"><buttons>";
  for (int i = 0; i < buttons; ++i) {
    std::string n = std::to_string(i);
    if (i % 10 == 9) xml += "<separator/>";
    else if (i % 10 < 3) xml += "<button name=\"r" + n + "\" text=\"Radio " + n + "\" groupName=\"g\"/>";
    else xml += "<button name=\"b" + n + "\" text=\"Button " + n + "\" imageUrl=\"b" + n + ".gif\" navigateUrl=\"vlt://{x}/" + n + ".htm\"/>";
  }
  return vlt::from_utf8(xml + "</buttons></Toolbar>");
}

// A page with the root behaviour attached; null when it cannot be made.
std::shared_ptr<vlt::html::Window> LoadPage(const CLSID& rootClsid, int bars) {
  auto win = vlt::html::Window::create();
  vlt::html::enable_script(*win);
  win->load(PageOf(bars), u"vlt://{system}/bench.htm");
  CComPtr<IUnknown> factory;
  CoCreateInstance(rootClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&factory));
  if (FAILED(vlt::html::add_behavior(*win->document().document_element(), u"#default#VELTRANE", factory, nullptr)))
    return nullptr;
  return win;
}

bool RootClsid(CLSID& out) {
  auto value = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors",
                                    u"VELTRANE");
  return value && SUCCEEDED(CLSIDFromString((u"{" + value->substr(6) + u"}").c_str(), &out));
}

// 10 toolbars of range(0) buttons each, every one built from its profile XML.
void BM_BuildToolbarsFromProfiles(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int bars = 10, buttons = static_cast<int>(state.range(0));
  CLSID rootClsid{};
  if (!RootClsid(rootClsid)) {
    state.SkipWithError("the root behaviour is not registered");
    CoUninitialize();
    return;
  }
  std::u16string xml = ProfileOf(buttons);
  std::u16string build = u"(function () { var n = 0; for (var i = 0; i < " + vlt::from_utf8(std::to_string(bars)) +
                         u"; ++i) { var c = page.CreateControl('tb' + i); c.AddBehavior('##Toolbar', xml);"
                         u" n += c.GetBehavior('Toolbar').Length; } return n; })()";
  for (auto _ : state) {
    state.PauseTiming();
    auto win = LoadPage(rootClsid, bars);
    vlt::html::Value ignored;
    if (!win || FAILED(win->exec_script(u"var xml = '" + xml + u"';", u"javascript", &ignored))) {
      state.SkipWithError("the page did not load");
      break;
    }
    state.ResumeTiming();
    vlt::html::Value made;
    HRESULT hr = win->exec_script(build, u"javascript", &made);
    state.PauseTiming();
    if (FAILED(hr) || made.to_int(0) != bars * buttons) state.SkipWithError("the toolbars were not built");
    win->unload();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * bars * buttons);
  CoUninitialize();
}
BENCHMARK(BM_BuildToolbarsFromProfiles)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vlt-bench-behaviors-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  setenv("VELTRANE_HOME", tmpl, 1);
  g_libDir = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib").string();
  if (!Register("libVeltraneCore.so") || !Register("libVeltraneBehaviors.so") || !Register("libvltmsxml.so")) {
    fprintf(stderr, "cannot register the libraries in %s\n", g_libDir.c_str());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
