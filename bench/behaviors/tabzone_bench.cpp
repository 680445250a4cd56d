// Toolbar zones and tab strips on an application page: a zone of 10 toolbars with 40 buttons
// each built from its profile XML (bands, cells, toolbars, buttons), and one fitting pass of a
// tab strip with 100 tabs after its element's width changed (alternately narrowing the tabs and
// hiding the least recently used, and showing them again).
#include <benchmark/benchmark.h>

#include <string>

#include "behaviors_bench.h"
#include "com/strings.h"

namespace {

std::string ZoneProfile(int toolbars, int buttons) {
  std::string xml = "<ToolbarZone enableButtonUpdate=\"false\"><toolbars>";
  for (int t = 0; t < toolbars; ++t) {
    xml += "<toolbar name=\"t" + std::to_string(t) + "\"" + (t % 3 ? " break=\"false\"" : "") + "><buttons>";
    for (int b = 0; b < buttons; ++b)
      xml += "<button name=\"b" + std::to_string(b) + "\" text=\"Button " + std::to_string(b) + "\"/>";
    xml += "</buttons></toolbar>";
  }
  return xml + "</toolbars></ToolbarZone>";
}

void BM_ZoneFromProfile(benchmark::State& state) {
  const int toolbars = static_cast<int>(state.range(0)), buttons = static_cast<int>(state.range(1));
  const std::u16string setup = u"P = '" + vlt::from_utf8(ZoneProfile(toolbars, buttons)) + u"'; return 1;";
  const std::u16string build =
      u"var c = page.CreateControl('zone'); c.AddBehavior('##ToolbarZone', P); "
      u"var z = c.GetBehavior('ToolbarZone'); return z.length * 1000 + z.item(toolbars - 1).Length;";
  const std::u16string want = vlt::from_utf8(std::to_string(toolbars * 1000 + buttons));
  vlt::bench::TimeScriptOnFreshPages(
      state, u"<div id=zone></div><script>var P, toolbars = " + vlt::from_utf8(std::to_string(toolbars)) + u";</script>",
      setup, build, want, "the zone was not built", toolbars * buttons);
}
BENCHMARK(BM_ZoneFromProfile)->Args({10, 40})->Unit(benchmark::kMillisecond);

void BM_TabStripFitting(benchmark::State& state) {
  const int tabs = static_cast<int>(state.range(0));
  std::string markup = "<TabStrip usePage=\"false\" tabWidth=\"100\" tabMinWidth=\"40\"><tabs>";
  for (int i = 0; i < tabs; ++i) markup += "<button text=\"Tab " + std::to_string(i) + "\"/>";
  markup += "</tabs></TabStrip>";
  bench_behaviors::Page page(u"<div id=ts style=\"width:12000px;height:200px\"></div><script>var T;</script>");
  if (!page.ok() || page.Eval(u"var c = page.CreateControl('ts'); c.AddBehavior('##TabStrip', '" +
                              vlt::from_utf8(markup) + u"'); T = c.GetBehavior('TabStrip'); return T.length;") !=
                        vlt::from_utf8(std::to_string(tabs))) {
    state.SkipWithError("the tab strip was not built");
    return;
  }
  // The element's resize runs one layout and one fitting pass of the header.
  const std::u16string narrow = u"$('ts').style.width = '2000px'; $('ts').fireEvent('onresize'); return T.getTab(0).width;";
  const std::u16string wide = u"$('ts').style.width = '12000px'; $('ts').fireEvent('onresize'); return T.getTab(0).width;";
  bool isNarrow = false;
  for (auto _ : state) {
    isNarrow = !isNarrow;
    std::u16string w = page.Eval(isNarrow ? narrow : wide);
    if (w != (isNarrow ? u"40" : u"100")) {
      state.SkipWithError(("no fitting: " + vlt::to_utf8(w)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TabStripFitting)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
