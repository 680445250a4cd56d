// Parsing a 1 MB page: gumbo alone, and gumbo plus building our document tree (names recovered
// from the source, islands, attributes, the mutation log).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "com/strings.h"
#include "mshtml/script.h"
#include "mshtml/window.h"

namespace {

// A page like the system's: toolbars of scoped tags, tables, lists with inline handlers, islands.
std::string make_page(bool self_closed) {
  {
    std::string s = "<html><head><title>Bench</title><style>.row{border:1px solid;padding:2px}</style></head><body>";
    int i = 0;
    while (s.size() < (1u << 20)) {
      std::string n = std::to_string(i++);
      s += "<Veltrane:Toolbar id=tb" + n + " name=main><Veltrane:Button id=b" + n + " caption=\"Open\"" +
           (self_closed ? " />" : "></Veltrane:Button>") + "</Veltrane:Toolbar>";
      s += "<table class=row><tr><td style=\"width:40\">" + n + "</td><td><a href=\"item.htm?id=" + n +
           "\" onclick=\"return Sys.Invoke(" + n + ",this);\">Item &amp; more</a></td></tr></table>";
      s += "<ul><li>first</li><li>second <b>bold</b></li></ul>";
      if (i % 50 == 0) s += "<xml id=x" + n + "><data><item a=\"1\">text</item></data></xml>";
    }
    s += "</body></html>";
    return s;
  }
}

// Custom tags with end tags: what gumbo parses well by itself.
const std::string& page() {
  static const std::string p = make_page(false);
  return p;
}
// Self-closed custom tags ("<ns:Tag />"), as the system's pages write them.
const std::string& page_self_closed() {
  static const std::string p = make_page(true);
  return p;
}

// gumbo with the options the engine uses (no error recording).
void BM_GumboOnly(benchmark::State& state) {
  const std::string& p = page();
  GumboOptions opts = kGumboDefaultOptions;
  opts.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&opts, p.data(), p.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_GumboOnly)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuild(benchmark::State& state) {
  const std::u16string p = vlt::from_utf8(page());
  for (auto _ : state) {
    auto doc = vlt::html::Document::create();
    doc->load_html(p);
    benchmark::DoNotOptimize(doc->body());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page().size()));
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuildSelfClosed(benchmark::State& state) {
  const std::u16string p = vlt::from_utf8(page_self_closed());
  for (auto _ : state) {
    auto doc = vlt::html::Document::create();
    doc->load_html(p);
    benchmark::DoNotOptimize(doc->body());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page_self_closed().size()));
}
BENCHMARK(BM_ParseAndBuildSelfClosed)->Unit(benchmark::kMillisecond);

// The same page as innerHTML of one element (fragment parsing into a live document).
void BM_InnerHtml(benchmark::State& state) {
  const std::u16string p = vlt::from_utf8(page());
  auto doc = vlt::html::Document::create();
  doc->load_html(u"<body><div id=host></div></body>");
  vlt::html::Element* host = doc->get_element_by_id(u"host");
  for (auto _ : state) {
    host->set_inner_html(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page().size()));
}
BENCHMARK(BM_InnerHtml)->Unit(benchmark::kMillisecond);

// The engine's own handling of a click on the view bench's page (bench/view/bench.htm): the
// inline handler's free names through the element's and the document's scopes, the window's
// `document`, a look-up by id and a text set. What a burst of clicks costs the engine per click.
void BM_ClickHandler(benchmark::State& state) {
  auto win = vlt::html::Window::create();
  vlt::html::enable_script(*win);
  win->load(u"<html><head><title>View bench</title></head><body>"
            u"<button id=\"go\" onclick=\"bump()\">go</button><span id=\"n\">0</span>"
            u"<script>var n = 0; function bump() { document.getElementById('n').innerText = String(++n); }</script>"
            u"</body></html>",
            u"about:blank");
  vlt::html::Document& doc = win->document();
  vlt::html::Element* go = doc.get_element_by_id(u"go");
  vlt::html::Element* n = doc.get_element_by_id(u"n");
  if (!go || !n) {
    state.SkipWithError("the page did not load");
    return;
  }
  for (auto _ : state) doc.click(go);
  if (n->inner_text() == u"0") state.SkipWithError("the handler did not run");
  win->unload();
}
BENCHMARK(BM_ClickHandler)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
