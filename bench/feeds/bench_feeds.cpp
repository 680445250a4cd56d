// Parsing a downloaded feed of about 1 MB with 1,000 articles into the merge's records, beside
// libxml2's own parse of the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "com/com.h"
#include "parser.h"

namespace {

const std::string& Feed() {
  static const std::string text = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Bench</title>"
        "<link>http://example.com/</link><lastBuildDate>Mon, 01 Jan 2024 00:00:00 GMT</lastBuildDate>\n";
    std::string body(800, 'x');
    for (int i = 0; i < 1000; ++i) {
      std::string n = std::to_string(i);
      s += "<item><title>Item " + n + " &amp; more</title><link>http://example.com/" + n + "</link><dc:creator>Ann</dc:creator>"
           "<pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate><content:encoded><![CDATA[<p>" + body +
           "</p>]]></content:encoded></item>\n";
    }
    return s + "</channel></rss>";
  }();
  return text;
}

void Setup() {
  static bool done = [] {
    char templ[] = "/tmp/vlt-bench-XXXXXX";
    setenv("VELTRANE_HOME", mkdtemp(templ), 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib =
        std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/libVeltraneCore.so";
    if (void* h = dlopen(lib.c_str(), RTLD_NOW))
      if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
    return true;
  }();
  (void)done;
}

void BM_ParseFeed(benchmark::State& state) {
  Setup();
  vlt::feed::FeedParser parser;
  for (auto _ : state) {
    msxml::Document doc;
    if (!vlt::feed::LoadFeedDocument(Feed(), doc)) state.SkipWithError("load failed");
    CComPtr<IEntityset> info = parser.Info(doc.document_element());
    CComPtr<IEntityset> items = parser.Items(doc.document_element());
    LONG n = 0;
    items->get_RecordCount(&n);
    if (n != 1000) state.SkipWithError("wrong article count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size()));
}
BENCHMARK(BM_ParseFeed)->Unit(benchmark::kMillisecond);

void BM_Libxml2Parse(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(Feed().data(), static_cast<int>(Feed().size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size()));
}
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
