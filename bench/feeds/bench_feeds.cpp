// Downloaded feeds, RSS and Atom, of about 1 MB and 10 MB: parsed into the merge's records beside
// libxml2's own parse of the same bytes in the same run; and a 1 MB feed of 1,000 articles parsed
// and merged (ParseDownloadFeed through the general plug-in's catalog service) into a data file
// that stores 100,000 articles already. Run in a Release build.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "ado/automation.h"
#include "ado/database.h"
#include "com/com.h"
#include "com/strings.h"
#include "dataagent.h"
#include "parser.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "../common/bench_home.h"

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

std::string g_dir;

void Setup() {
  static bool done = [] {
    g_dir = bench::BenchHome();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/";
    for (const char* name : {"libVeltraneCore.so", "libVeltraneGeneral.so", "libVeltraneFeed.so"})
      if (void* h = dlopen((lib + name).c_str(), RTLD_NOW))
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
    return true;
  }();
  (void)done;
}

constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";

// The plug-in context the feed and catalog objects read: the data object, the catalog service and
// a server that makes the plug-in's classes with this context.
class CContext final : public atl::Object<CContext, IDispatch> {
 public:
  CComPtr<IDispatch> data, catalog;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = vlt::to_lower(names[0]);
    if (n == u"veskdata") return *ids = 1, S_OK;
    if (n == u"server") return *ids = 2, S_OK;
    if (n == u"createobject") return *ids = 3, S_OK;
    if (n == u"catalog") return *ids = 4, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 3) {
      CComPtr<IDispatch> o;
      HRESULT hr = o.CoCreateInstance(vlt::bstr_view(p->rgvarg[0].bstrVal).data());
      if (FAILED(hr)) return hr;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, o, u"OnStartPage",
                                    {CComVariant(static_cast<IDispatch*>(this))});
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = o.Detach();
      return S_OK;
    }
    IDispatch* d = id == 1 ? data.p : id == 4 ? catalog.p : static_cast<IDispatch*>(this);
    if (!d) return DISP_E_MEMBERNOTFOUND;
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = d;
    d->AddRef();
    return S_OK;
  }
};

// A data file with the general and feed schemas and 100 feeds of 1,000 stored articles each.
struct Store {
  std::string file;
  CComPtr<server::CVeskDataAgent> agent;
  CComPtr<CContext> context;
  CComPtr<IDispatch> feed;
  int feeds = 0;
  Store() {
    Setup();
    file = g_dir + "/feeds.vlt";
    vlt::ado::create_file(file, u"bench");
    CComPtr<_Connection> c;
    vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(file, u"bench"), u"", &c);
    atl::CreateInstance(agent);
    agent->SetConnection(c, false);
    atl::CreateInstance(context);
    context->data = static_cast<IDispatch*>(static_cast<IVeskDataAgent*>(agent.p));
    CComPtr<IDispatch> tools;
    tools.CoCreateInstance(u"VeltraneGeneral.Tools");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"CheckData",
                                  {CComVariant(static_cast<IDispatch*>(context.p)), CComVariant(static_cast<IDispatch*>(nullptr)),
                                   CComVariant(static_cast<IDispatch*>(nullptr))});
    for (int i = 0; i < 2; ++i)
      Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kFeedPlugin) +
          u"'," + (i ? u"1,'VeltraneFeed.FeedItem')" : u"0,'VeltraneFeed.Feed')"));
    context->catalog.CoCreateInstance(u"VeltraneGeneral.Catalog");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context->catalog, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(context.p))});
    CComPtr<IPluginEvents> plugin;
    CoCreateInstance("A122806A-90BE-47ED-933A-9A68C03331A6"_guid, nullptr, CLSCTX_INPROC_SERVER, IPluginEvents::iid,
                     reinterpret_cast<void**>(&plugin));
    for (LONG step = 1; step <= 7; ++step) plugin->OnDataChange(context, step);
    feed.CoCreateInstance(u"VeltraneFeed.Feed");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, feed, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(context.p))});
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
  ~Store() {
    feed.Release();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, context->catalog, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(nullptr))});
    context->catalog.Release();
    agent->SetConnection(nullptr, true);
  }
  static std::u16string Guid() {
    GUID g;
    CoCreateGuid(&g);
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return std::u16string(buf);
  }
  void Sql(const std::u16string& sql) {
    LONG n = 0;
    agent->ExecuteNonQuery(CComBSTR(sql.c_str()), vltbase::MissingVariant(), &n);
  }
  std::u16string NewFeed() {
    std::u16string id = Guid();
    Sql(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,IsHidden,Flag,Rating) values ('" + id + u"','" +
        kFeedPlugin + u"',0,'feed',false,0,0)");
    Sql(u"insert into VLT_Feed (ItemId,URL,FeedType,MaxItemCount,UpdateInterval,UnreadCount,FormMode) values ('" + id +
        u"','http://example.com/rss',0,2000,0,0,0)");
    ++feeds;
    return id;
  }
  HRESULT Merge(const std::u16string& id) {
    CComVariant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Feed().size()));
    void* p = nullptr;
    SafeArrayAccessData(bytes.parray, &p);
    memcpy(p, Feed().data(), Feed().size());
    SafeArrayUnaccessData(bytes.parray);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, feed, u"ParseDownloadFeed",
                                         {CComVariant(id.c_str()), bytes});
  }
  long Articles(const std::u16string& id) {
    CComVariant v;
    agent->ExecuteScalar(CComBSTR((u"select count(*) from VLT_Feed_Item where FeedId='" + id + u"'").c_str()),
                         vltbase::MissingVariant(), vltbase::MissingVariant(), &v);
    return vltbase::VariantToLong(v, -1);
  }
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

// The peer of the merge: the same download parsed by the same parser, then the rows the merge
// writes for 1,000 new articles written by hand on a raw connection to the same data file, in one
// transaction, statements prepared once: the feed's row, the old marks, per article the look-up
// by feed and GUID and the item, article and content rows with the feed's unread count, then the
// trim's count and the purge of deleted old articles.
class RawMerge {
 public:
  explicit RawMerge(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db_, "bench", 5);
    Exec("PRAGMA synchronous=FULL");
    for (auto& [st, sql] : std::initializer_list<std::pair<sqlite3_stmt**, const char*>>{
             {&feed_, "update VLT_Feed set FeedTitle=?,Link=?,Description=?,LastWriteTime=?,LastDownloadTime=?,"
                      "LastParsingTime=? where ItemId=?"},
             {&icon_, "update VLT_Item set ItemIcon=? where ItemId=?"},
             {&markOld_, "update VLT_Feed_Item set ItemOld=-1 where FeedId=? and ItemOld=0"},
             {&find_, "select ItemId,ItemDeleted,LastWriteTime from VLT_Feed_Item where FeedId=? and ItemGuid=?"},
             {&item_, "insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,"
                      "CreateTime,ModifiedTime,AccessTime,Times,Owner,ItemIcon) values (?,?,1,?,0,'',3,0,?,?,?,0,'',?)"},
             {&article_, "insert into VLT_Feed_Item (ItemId,FeedId,Link,ItemGuid,Author,ItemRead,ItemOld,ItemDeleted,"
                         "LastWriteTime,Comments,CommentCount,ItemIdSource,FormId) values (?,?,?,?,?,0,0,0,?,?,?,NULL,NULL)"},
             {&unread_, "update VLT_Feed set UnreadCount=UnreadCount+1 where ItemId=?"},
             {&content_, "insert into VLT_Feed_Item_Content (ItemId,Content) values (?,?)"},
             {&trim_, "select count(*) from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.FeedId=? and "
                      "a.ItemDeleted=0 and a.ItemOld=-1 and b.Flag=0 and b.Rating<=3"},
             {&purge_, "delete from VLT_Feed_Item where FeedId=? and ItemDeleted=-1 and ItemOld=-1"}})
      ok_ = ok_ && sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK;
  }
  ~RawMerge() {
    for (sqlite3_stmt* st : {feed_, icon_, markOld_, find_, item_, article_, unread_, content_, trim_, purge_})
      sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  bool Merge(const std::u16string& feedId) {
    msxml::Document doc;
    if (!ok_ || !vlt::feed::LoadFeedDocument(Feed(), doc)) return false;
    vlt::feed::FeedParser parser;
    vlt::feed::FeedRecord info = parser.Feed(doc.document_element(), u"http://example.com/rss");
    std::vector<vlt::feed::ArticleRecord> articles = parser.Articles(doc.document_element(), u"http://example.com/rss");
    std::string fid = vlt::to_utf8(feedId), iconText = vlt::to_utf8(info.link);
    double now = 46383.75;
    Exec("BEGIN IMMEDIATE");
    Run(feed_, {vlt::to_utf8(info.title), vlt::to_utf8(info.link), vlt::to_utf8(info.description), info.lastWriteTime, now,
                now, fid});
    Run(icon_, {iconText, fid});
    Run(markOld_, {fid});
    for (const auto& a : articles) {
      std::string guid = vlt::to_utf8(a.itemGuid);
      if (Run(find_, {fid, guid}) == SQLITE_ROW) continue;
      std::string id = vlt::to_utf8(Store::Guid());
      Run(item_, {id, vlt::to_utf8(kFeedPlugin), vlt::to_utf8(a.title), now, now, now, iconText});
      Run(article_, {id, fid, vlt::to_utf8(a.link), guid, vlt::to_utf8(a.author), a.lastWriteTime, vlt::to_utf8(a.comments),
                     a.commentCount < 0 ? Arg{} : Arg{static_cast<double>(a.commentCount)}});
      Run(unread_, {fid});
      Run(content_, {id, vlt::to_utf8(a.content)});
    }
    Run(trim_, {fid});
    Run(purge_, {fid});
    return Exec("COMMIT");
  }

 private:
  // A bound value: text, a number, or null.
  struct Arg {
    enum { Null, Text, Real } kind = Null;
    std::string text;
    double real = 0;
    Arg() = default;
    Arg(std::string t) : kind(Text), text(std::move(t)) {}
    Arg(double d) : kind(Real), real(d) {}
  };
  int Run(sqlite3_stmt* st, std::initializer_list<Arg> args) {
    int i = 1;
    for (const Arg& a : args) {
      if (a.kind == Arg::Text) sqlite3_bind_text(st, i, a.text.data(), static_cast<int>(a.text.size()), SQLITE_STATIC);
      else if (a.kind == Arg::Real) sqlite3_bind_double(st, i, a.real);
      else sqlite3_bind_null(st, i);
      ++i;
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
  }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *feed_ = nullptr, *icon_ = nullptr, *markOld_ = nullptr, *find_ = nullptr, *item_ = nullptr,
               *article_ = nullptr, *unread_ = nullptr, *content_ = nullptr, *trim_ = nullptr, *purge_ = nullptr;
  bool ok_ = true;
};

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
  RawMerge raw(s.file);
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string id = s.NewFeed();
    state.ResumeTiming();
    if (!raw.Merge(id)) state.SkipWithError("raw merge failed");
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
