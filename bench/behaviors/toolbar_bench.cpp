// Toolbars on an application page: 10 stand-alone toolbars of 40 buttons each, every one built
// from its profile XML (the table, a control and a button object per button, ids written back).
#include <benchmark/benchmark.h>

#include <string>

#include "behaviors_bench.h"
#include "com/strings.h"

namespace {

// Text, image and address buttons, a radio group and separators.
std::string ToolbarProfile(int buttons) {
  std::string xml = "<Toolbar name=\"bench\" enableButtonUpdate=\"false\"><buttons>";
  for (int i = 0; i < buttons; ++i) {
    std::string n = std::to_string(i);
    if (i % 10 == 9) xml += "<separator/>";
    else if (i % 10 < 3) xml += "<button name=\"r" + n + "\" text=\"Radio " + n + "\" groupName=\"g\"/>";
    else xml += "<button name=\"b" + n + "\" text=\"Button " + n + "\" imageUrl=\"b" + n + ".gif\" navigateUrl=\"vlt://{x}/" + n + ".htm\"/>";
  }
  return xml + "</buttons></Toolbar>";
}

void BM_ToolbarsFromProfiles(benchmark::State& state) {
  const int bars = static_cast<int>(state.range(0)), buttons = static_cast<int>(state.range(1));
  std::u16string body = u"<script>var P;</script>";
  for (int i = 0; i < bars; ++i) body += u"<div id=tb" + vlt::from_utf8(std::to_string(i)) + u"></div>";
  const std::u16string setup = u"P = '" + vlt::from_utf8(ToolbarProfile(buttons)) + u"'; return 1;";
  const std::u16string build = u"var n = 0; for (var i = 0; i < " + vlt::from_utf8(std::to_string(bars)) +
                               u"; ++i) { var c = page.CreateControl('tb' + i); c.AddBehavior('##Toolbar', P);"
                               u" n += c.GetBehavior('Toolbar').Length; } return n;";
  const std::u16string want = vlt::from_utf8(std::to_string(bars * buttons));
  vlt::bench::TimeScriptOnFreshPages(state, body, setup, build, want, "the toolbars were not built", bars * buttons);
}
BENCHMARK(BM_ToolbarsFromProfiles)->Args({10, 40})->Unit(benchmark::kMillisecond);

}  // namespace
