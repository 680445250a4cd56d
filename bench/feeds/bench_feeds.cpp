// Downloaded feeds, RSS and Atom, of about 1 MB and 10 MB: parsed into the merge's records beside
// libxml2's own parse of the same bytes in the same run; and a 1 MB feed of 1,000 articles parsed
// and merged (ParseDownloadFeed through the general plug-in's catalog service) into a data file
// that stores 100,000 articles already. Run in a Release build.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>
#include <map>
#include <string>

#include "../common/bench_home.h"
#include "../common/feed_support.h"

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

// A feed of about `megabytes` MB in a format (0 RSS, 1 Atom), with the elements real feeds carry:
// namespaced authors and content, dates with zones, comment links.
const std::string& Sized(int format, int megabytes) {
  static std::map<std::pair<int, int>, std::string> made;
  std::string& s = made[{format, megabytes}];
  if (!s.empty()) return s;
  std::string body(700, 'x');
  if (format == 0) {
    s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" xmlns:slash=\"http://purl.org/rss/1.0/modules/slash/\">"
        "<channel><title>Bench</title><link>http://example.com/</link><description>A feed</description>"
        "<lastBuildDate>Mon, 01 Jan 2024 00:00:00 +0100</lastBuildDate>\n";
    for (int i = 0; s.size() < static_cast<size_t>(megabytes) << 20; ++i) {
      std::string n = std::to_string(i);
      s += "<item><title>Item " + n + " &amp; more</title><link>http://example.com/" + n + "</link><guid>http://example.com/" +
           n + "</guid><dc:creator>Ann</dc:creator><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate><comments>/c/" + n +
           "</comments><slash:comments>3</slash:comments><description>Short text " + n +
           "</description><content:encoded><![CDATA[<p><a href=\"/x/" + n + "\">" + body + "</a></p>]]></content:encoded></item>\n";
    }
    s += "</channel></rss>";
  } else {
    s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
        "xmlns:thr=\"http://purl.org/syndication/thread/1.0\"><title>Bench</title><subtitle>A feed</subtitle>"
        "<link href=\"http://example.com/\"/><link rel=\"self\" href=\"http://example.com/atom\"/>"
        "<updated>2024-01-01T00:00:00+01:00</updated>\n";
    for (int i = 0; s.size() < static_cast<size_t>(megabytes) << 20; ++i) {
      std::string n = std::to_string(i);
      s += "<entry><title type=\"html\">Item " + n + " &amp;amp; more</title><id>urn:x:" + n +
           "</id><link rel=\"alternate\" href=\"http://example.com/" + n + "\"/><link rel=\"replies\" href=\"/c/" + n +
           "\" thr:count=\"3\"/><author><name>Ann</name></author><updated>2024-01-01T00:00:00Z</updated>"
           "<published>2023-12-31T23:00:00-05:00</published><summary>Short text " + n +
           "</summary><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p><a href=\"/x/" + n + "\">" + body +
           "</a></p></div></content></entry>\n";
    }
    s += "</feed>";
  }
  return s;
}

void Setup() { bench_feed::Home(); }

using bench_feed::kFeedPlugin;

// A data file with the general and feed schemas and 100 feeds of 1,000 stored articles each.
struct Store : bench_feed::FeedFile {
  int feeds = 0;
  Store() : FeedFile(bench_feed::Home() + "/feeds.vlt", u"bench", true) {
    LONG level = 0;
    agent->BeginTrans(&level);
    for (int f = 0; f < 100; ++f) {
      std::u16string id = NewFeed();
      for (int a = 0; a < 1000; ++a) {
        std::u16string item = Guid(), n = vlt::from_utf8(std::to_string(f * 1000 + a));
        Sql(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,IsHidden,Flag,Rating) values ('" + item +
            u"','" + kFeedPlugin + u"',1,'stored " + n + u"',false,0,0)");
        Sql(u"insert into VLT_Feed_Item (ItemId,FeedId,Link,ItemGuid,ItemRead,ItemOld,ItemDeleted,LastWriteTime,"
            u"CommentCount) values ('" + item + u"','" + id + u"','http://stored.example/" + n + u"','" + Guid() +
            u"',false,false,false,45000,0)");
      }
    }
    agent->CommitTrans();
  }
  static std::u16string Guid() { return bench_feed::NewGuid(); }
  std::u16string NewFeed() {
    std::u16string id = Guid();
    Sql(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,IsHidden,Flag,Rating) values ('" + id + u"','" +
        kFeedPlugin + u"',0,'feed',false,0,0)");
    Sql(u"insert into VLT_Feed (ItemId,URL,FeedType,MaxItemCount,UpdateInterval,UnreadCount,FormMode) values ('" + id +
        u"','http://example.com/rss',0,2000,0,0,0)");
    ++feeds;
    return id;
  }
  HRESULT Merge(const std::u16string& id) { return FeedFile::Merge(id, Feed()); }
  long Articles(const std::u16string& id) { return Count(u"select count(*) from VLT_Feed_Item where FeedId='" + id + u"'"); }
};
Store& store() {
  static Store s;
  return s;
}

// Load and parse into the records the merge stores: ranges are the format (0 RSS, 1 Atom) and the size in MB.
void BM_ParseFeed(benchmark::State& state) {
  Setup();
  const std::string& feed = Sized(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  vlt::feed::FeedParser parser;
  size_t n = 0;
  for (auto _ : state) {
    msxml::Document doc;
    if (!vlt::feed::LoadFeedDocument(feed, doc)) state.SkipWithError("load failed");
    vlt::feed::FeedRecord info = parser.Feed(doc.document_element(), u"http://example.com/feed");
    std::vector<vlt::feed::ArticleRecord> items = parser.Articles(doc.document_element(), u"http://example.com/feed");
    benchmark::DoNotOptimize(info);
    n = items.size();
    if (n < 500) state.SkipWithError("too few articles");
  }
  state.counters["articles"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}
BENCHMARK(BM_ParseFeed)->ArgsProduct({{0, 1}, {1, 10}})->ArgNames({"atom", "MB"})->Unit(benchmark::kMillisecond);

// The parser's walk alone, over a document loaded once.
void BM_WalkFeed(benchmark::State& state) {
  Setup();
  const std::string& feed = Sized(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  vlt::feed::FeedParser parser;
  msxml::Document doc;
  if (!vlt::feed::LoadFeedDocument(feed, doc)) state.SkipWithError("load failed");
  for (auto _ : state) {
    vlt::feed::FeedRecord info = parser.Feed(doc.document_element(), u"http://example.com/feed");
    std::vector<vlt::feed::ArticleRecord> items = parser.Articles(doc.document_element(), u"http://example.com/feed");
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_WalkFeed)->ArgsProduct({{0, 1}, {1}})->ArgNames({"atom", "MB"})->Unit(benchmark::kMillisecond);

// The load into the DOM alone (the part of the parse that is libxml2's and the DOM's).
void BM_LoadFeed(benchmark::State& state) {
  Setup();
  const std::string& feed = Sized(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    msxml::Document doc;
    if (!vlt::feed::LoadFeedDocument(feed, doc)) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}
BENCHMARK(BM_LoadFeed)->ArgsProduct({{0, 1}, {1, 10}})->ArgNames({"atom", "MB"})->Unit(benchmark::kMillisecond);

// libxml2's own parse of the same bytes: the peer.
void BM_Libxml2Parse(benchmark::State& state) {
  const std::string& feed = Sized(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(feed.data(), static_cast<int>(feed.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
}
BENCHMARK(BM_Libxml2Parse)->ArgsProduct({{0, 1}, {1, 10}})->ArgNames({"atom", "MB"})->Unit(benchmark::kMillisecond);

// 1,000 new articles: each is made an item through the catalog service and the article entity.
void BM_ParseAndMergeNewArticles(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string id = s.NewFeed();
    state.ResumeTiming();
    if (FAILED(s.Merge(id))) state.SkipWithError("merge failed");
    state.PauseTiming();
    if (s.Articles(id) != 1000) state.SkipWithError("wrong article count");
    state.ResumeTiming();
  }
  state.counters["stored"] = static_cast<double>(100000 + 1000 * (s.feeds - 101));
}
BENCHMARK(BM_ParseAndMergeNewArticles)->Unit(benchmark::kMillisecond)->Iterations(5);

// Its peer in the same run, into the same data file.
void BM_RawMergeNewArticles(benchmark::State& state) {
  Store& s = store();
  bench_feed::RawMerge raw(s.file, "bench");
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string id = s.NewFeed();
    state.ResumeTiming();
    if (!raw.Merge(id, Feed())) state.SkipWithError("raw merge failed");
    state.PauseTiming();
    if (s.Articles(id) != 1000) state.SkipWithError("wrong article count");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RawMergeNewArticles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same download again: every article is found stored and unchanged.
void BM_ParseAndMergeUnchanged(benchmark::State& state) {
  Store& s = store();
  std::u16string id = s.NewFeed();
  if (FAILED(s.Merge(id))) state.SkipWithError("merge failed");
  for (auto _ : state)
    if (FAILED(s.Merge(id))) state.SkipWithError("merge failed");
}
BENCHMARK(BM_ParseAndMergeUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);



// A reader's list of 5,000 feeds in 50 folders, as an OPML import of the feed tools gets it.
const std::string& Opml() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"2.0\"><head><title>Subscriptions</title></head><body>";
    for (int f = 0; f < 50; ++f) {
      s += "<outline text=\"Folder " + std::to_string(f) + "\" title=\"Folder " + std::to_string(f) + "\">";
      for (int i = 0; i < 100; ++i) {
        std::string n = std::to_string(f * 100 + i);
        s += "<outline type=\"rss\" text=\"Feed " + n + "\" title=\"Feed " + n + "\" xmlUrl=\"http://f" + n +
             ".example/rss\" htmlUrl=\"http://f" + n + ".example/\"/>";
      }
      s += "</outline>";
    }
    return s + "</body></opml>";
  }();
  return text;
}

void BM_ImportOpml5000(benchmark::State& state) {
  Store& s = store();
  CComPtr<IDispatch> options;
  options.CoCreateInstance(u"VeltraneCore.Entityset");
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, options, u"AddNew");
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, options, u"Item",
                                {CComVariant(u"XMLString"), vltbase::MissingVariant(), CComVariant(vlt::from_utf8(Opml()).c_str())});
  for (auto _ : state) {
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, s.feed, u"ImportOPML",
                                             {CComVariant(options)})))
      state.SkipWithError("import failed");
  }
  CComVariant v;
  s.agent->ExecuteScalar(CComBSTR(u"select count(*) from VLT_Feed where URL like 'http://f%.example/rss'"), vltbase::MissingVariant(),
                         vltbase::MissingVariant(), &v);
  state.counters["feeds"] = static_cast<double>(vltbase::VariantToLong(v, -1));
}
BENCHMARK(BM_ImportOpml5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Libxml2ParseOpml5000(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(Opml().data(), static_cast<int>(Opml().size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_Libxml2ParseOpml5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
