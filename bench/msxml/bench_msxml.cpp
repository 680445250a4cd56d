// loadXML and selection on a feed-shaped document of about 1 MB, beside libxml2's own parse and
// XPath on the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "com/strings.h"
#include "msxml/dom.h"

namespace {

const std::u16string& Feed() {
  static const std::u16string text = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
        "<channel><title>Bench</title>\n";
    for (int i = 0; s.size() < (1u << 20); ++i) {
      std::string n = std::to_string(i);
      s += "  <item><title>Item " + n + " &amp; more</title><link>http://example.com/" + n + "</link>"
           "<guid isPermaLink=\"false\">item-" + n + "</guid><dc:date>2024-01-01T00:00:00Z</dc:date>"
           "<content:encoded><![CDATA[<p>Body of item " + n + " with some text.</p>]]></content:encoded></item>\n";
    }
    s += "</channel></rss>";
    return vlt::from_utf8(s);
  }();
  return text;
}

// About 3 MB of elements with `n` attributes each: with n at the bound, the worst a document may
// make the parser's per-element attribute check cost; past it, the load is refused.
void BM_LoadCrowdedElements(benchmark::State& state) {
  std::string s = "<r>";
  std::string element = "<e";
  for (int i = 0; i < state.range(0); ++i) element += " a" + std::to_string(i) + "=\"\"";
  element += "/>";
  while (s.size() < 3000000) s += element;
  s += "</r>";
  bool expect = state.range(0) <= 256;
  for (auto _ : state) {
    msxml::Document doc;
    if (doc.load_bytes(s) != expect) state.SkipWithError("unexpected load result");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_LoadCrowdedElements)->Arg(16)->Arg(256)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LoadXml(benchmark::State& state) {
  for (auto _ : state) {
    msxml::Document doc;
    if (!doc.load_xml(Feed())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.document_element());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size() * 2));
}
BENCHMARK(BM_LoadXml)->Unit(benchmark::kMillisecond);

void BM_LoadXmlAndSelect(benchmark::State& state) {
  for (auto _ : state) {
    msxml::Document doc;
    if (!doc.load_xml(Feed())) state.SkipWithError("load failed");
    auto items = doc.document_element().select(u"channel/item[dc:date]");
    msxml::Node last = doc.document_element().select_single(u"channel/item[guid=\"item-4000\"]/content:encoded");
    if (items.empty() || !last) state.SkipWithError("selection failed");
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size() * 2));
}
BENCHMARK(BM_LoadXmlAndSelect)->Unit(benchmark::kMillisecond);

const std::string& FeedUtf8() {
  static const std::string bytes = vlt::to_utf8(Feed());
  return bytes;
}

// With the parser's name dictionary, as the load parses: names interned once, not copied per node.
xmlDocPtr PeerParse(int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS) {
  const std::string& b = FeedUtf8();
  return xmlReadMemory(b.data(), static_cast<int>(b.size()), nullptr, "UTF-8", options);
}

void BM_PeerLibxml2Parse(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = PeerParse();
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size() * 2));
}
BENCHMARK(BM_PeerLibxml2Parse)->Unit(benchmark::kMillisecond);

// The peer as it was measured before: every name copied into its node (no dictionary).
void BM_PeerLibxml2ParseNoDict(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = PeerParse(XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS);
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_PeerLibxml2ParseNoDict)->Unit(benchmark::kMillisecond);

void BM_PeerLibxml2ParseAndXPath(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = PeerParse();
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "dc", BAD_CAST "http://purl.org/dc/elements/1.1/");
    xmlXPathRegisterNs(ctx, BAD_CAST "content", BAD_CAST "http://purl.org/rss/1.0/modules/content/");
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr items = xmlXPathEvalExpression(BAD_CAST "channel/item[dc:date]", ctx);
    xmlXPathObjectPtr last =
        xmlXPathEvalExpression(BAD_CAST "channel/item[guid=\"item-4000\"]/content:encoded", ctx);
    if (!items || xmlXPathNodeSetIsEmpty(items->nodesetval) || !last || xmlXPathNodeSetIsEmpty(last->nodesetval))
      state.SkipWithError("selection failed");
    xmlXPathFreeObject(items);
    xmlXPathFreeObject(last);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Feed().size() * 2));
}
BENCHMARK(BM_PeerLibxml2ParseAndXPath)->Unit(benchmark::kMillisecond);

void BM_Select(benchmark::State& state) {
  msxml::Document doc;
  doc.load_xml(Feed());
  msxml::Node root = doc.document_element();
  const char16_t* pattern = state.range(0) == 0 ? u"channel/item/guid" : u"channel/item/dc:date";
  for (auto _ : state) benchmark::DoNotOptimize(root.select(pattern).size());
  state.SetLabel(vlt::to_utf8(pattern));
}
BENCHMARK(BM_Select)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Serialise(benchmark::State& state) {
  msxml::Document doc;
  doc.load_xml(Feed());
  for (auto _ : state) benchmark::DoNotOptimize(doc.xml().size());
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
