// The everyday operations of a growing store, each timed on three data files: 1,000 items and
// 1,000 articles, 100,000 and 100,000, and 100,000 items and 1,000,000 articles. Items are filed
// 100 to a catalog (half of them in one large catalog), articles 100 to a feed, feeds 100 to a
// feed catalog. Then the merge of 100, 1,000 and 10,000 new articles into the largest file beside
// the raw peer that writes the same rows with the plan the look-ups need. The files are filled once
// and kept in the build tree's bench-cache/ (VLT_BENCH_CACHE names another folder); each run works
// on a copy in its own home. Run in a Release build. New files get the engine's page size for new
// files; files kept from before it (1 KiB pages) are measured with VLT_BENCH_OLDER_PAGES=1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/bench_home.h"
#include "../common/feed_support.h"
#include "../common/rows.h"

namespace {

namespace fs = std::filesystem;
using bench_feed::kFeedPlugin;

constexpr char16_t kKey[] = u"bench";
constexpr char16_t kRoot[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr int kPerCatalog = 100, kPerFeed = 100, kFeedsPerCatalog = 100, kFlagged = 10;
constexpr int kPageSize = 20;

struct Size {
  int items, articles;
};
constexpr Size kSizes[] = {{1000, 1000}, {100000, 100000}, {100000, 1000000}};

std::string Numbered(const char* format, long n) {
  char b[64];
  std::snprintf(b, sizeof b, format, n);
  return b;
}
// Ids the fill gives, so that a benchmark finds its rows again in a kept file.
std::u16string ItemId(long n) { return vlt::from_utf8(Numbered("{B0000000-0000-0000-0000-%012ld}", n)); }
std::u16string ArticleId(long n) { return vlt::from_utf8(Numbered("{A0000000-0000-0000-0000-%012ld}", n)); }
std::u16string FeedId(long n) { return vlt::from_utf8(Numbered("{F0000000-0000-0000-0000-%012ld}", n)); }
std::string ArticleLink(long n) { return Numbered("http://stored.example/%ld", n); }

// A download of a feed: `links` as its articles, newest first.
std::string Download(const std::vector<std::string>& links) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>"
      "<link>http://example.com/</link><lastBuildDate>Mon, 01 Jan 2024 00:00:00 GMT</lastBuildDate>\n";
  std::string body(400, 'x');
  for (const auto& l : links)
    s += "<item><title>" + l + "</title><link>" + l + "</link><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate>"
         "<description><![CDATA[<p>" + body + "</p>]]></description></item>\n";
  return s + "</channel></rss>";
}

std::string CacheDir() {
  const char* over = std::getenv("VLT_BENCH_CACHE");
  std::string d = over && *over ? over : bench::BuildDir() + "/bench-cache";
  fs::create_directories(d);
  return d;
}

// Writes the rows of a store of `size` on a raw connection, in one transaction, as the catalog
// service and the merge write them.
class Filler {
 public:
  Filler(const std::string& file, const std::vector<std::u16string>& catalogs, const std::vector<std::u16string>& feedCatalogs)
      : catalogs_(catalogs), feedCatalogs_(feedCatalogs) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    vlt::ado::key_raw_handle(db_, vlt::to_utf8(kKey));
    Exec("PRAGMA synchronous=OFF");
    Prepare(&item_, "insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,CreateTime,"
                    "ModifiedTime,AccessTime,Times,Owner,ItemIcon) values (?,?,?,?,?,'',3,0,45000,45000,45000,0,'','')");
    Prepare(&member_, "insert into VLT_Catalog_Item (CatalogId,ItemId) values (?,?)");
    Prepare(&feed_, "insert into VLT_Feed (ItemId,URL,FeedType,MaxItemCount,UpdateInterval,UnreadCount,FormMode) values "
                    "(?,'http://example.com/rss',0,200,0,?,0)");
    Prepare(&article_, "insert into VLT_Feed_Item (ItemId,FeedId,Link,ItemGuid,Author,ItemRead,ItemOld,ItemDeleted,"
                       "LastWriteTime,CommentCount) values (?,?,?,?,'Ann',?,0,0,?,0)");
    Prepare(&content_, "insert into VLT_Feed_Item_Content (ItemId,Content) values (?,?)");
  }
  ~Filler() {
    for (sqlite3_stmt* st : {item_, member_, feed_, article_, content_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  bool Fill(const Size& size) {
    vlt::feed::FeedParser parser;
    Exec("BEGIN");
    std::string type = vlt::to_utf8(bench::kType), feedType = vlt::to_utf8(kFeedPlugin);
    // Half the items in the first catalog, the rest 100 to a catalog.
    for (long i = 0; i < size.items; ++i) {
      std::string id = vlt::to_utf8(ItemId(i));
      size_t c = i < size.items / 2 ? 0 : 1 + static_cast<size_t>(i - size.items / 2) / kPerCatalog;
      Run(item_, {id, type, "1", Numbered("Item %06ld", (i * 7919) % size.items), i < kFlagged ? "2" : "0"});
      Run(member_, {vlt::to_utf8(catalogs_[c]), id});
    }
    std::string body(400, 'x');
    for (long f = 0; f < size.articles / kPerFeed; ++f) {
      std::string fid = vlt::to_utf8(FeedId(f));
      Run(item_, {fid, feedType, "0", Numbered("Feed %ld", f), "0"});
      Run(member_, {vlt::to_utf8(feedCatalogs_[static_cast<size_t>(f / kFeedsPerCatalog)]), fid});
      Run(feed_, {fid, std::to_string(kPerFeed / 2)});
      for (long a = f * kPerFeed; a < (f + 1) * kPerFeed; ++a) {
        std::string id = vlt::to_utf8(ArticleId(a)), link = ArticleLink(a);
        Run(item_, {id, feedType, "1", link, "0"});
        Run(article_, {id, fid, link, vlt::to_utf8(parser.ItemGuidFromLink(vlt::from_utf8(link))), a % 2 ? "-1" : "0",
                       std::to_string(45000 + a % kPerFeed)});
        Run(content_, {id, "<p>" + body + "</p>"});
      }
    }
    // Each catalog's item counts, as the catalog service keeps them for the memberships it files.
    // (The system catalogs the service made are counted already.)
    ok_ = ok_ && Exec("insert into VLT_Catalog_Count (CatalogId,PluginGuid,EntityIndex,ItemCount,Changes) select b.CatalogId,"
                      "a.PluginGuid,a.EntityIndex,count(*),0 from VLT_Item a,VLT_Catalog_Item b where a.ItemId=b.ItemId and "
                      "b.CatalogId not in (select CatalogId from VLT_Catalog_Count) group by b.CatalogId,a.PluginGuid,a.EntityIndex");
    // And each catalog's unread count, as the feed plug-in keeps it.
    ok_ = ok_ && Exec("delete from VLT_Feed_Catalog_Unread");
    ok_ = ok_ && Exec(("insert into VLT_Feed_Catalog_Unread (CatalogId,UnreadCount,Changes) select b.CatalogId,"
                       "sum(a.UnreadCount),n.Changes from VLT_Feed a,VLT_Catalog_Item b,VLT_Catalog_Count n where "
                       "a.ItemId=b.ItemId and n.CatalogId=b.CatalogId and n.PluginGuid='" + feedType +
                       "' and n.EntityIndex=0 group by b.CatalogId,n.Changes").c_str());
    return ok_ && Exec("COMMIT");
  }

 private:
  void Prepare(sqlite3_stmt** st, const char* sql) { ok_ = ok_ && sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK; }
  void Run(sqlite3_stmt* st, std::initializer_list<std::string> args) {
    int i = 1;
    // Numbers go in as numbers: the columns check their values' kinds.
    for (const auto& a : args) {
      bool number = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
      if (number) sqlite3_bind_int64(st, i++, std::stoll(a));
      else sqlite3_bind_text(st, i++, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(st) != SQLITE_DONE && ok_) {
      std::fprintf(stderr, "%s: %s\n", sqlite3_sql(st), sqlite3_errmsg(db_));
      ok_ = false;
    }
    sqlite3_reset(st);
  }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *item_ = nullptr, *member_ = nullptr, *feed_ = nullptr, *article_ = nullptr, *content_ = nullptr;
  const std::vector<std::u16string>& catalogs_;
  const std::vector<std::u16string>& feedCatalogs_;
  bool ok_ = true;
};

// One store, opened from its kept copy (made first when there is none).
struct Store {
  Size size;
  std::unique_ptr<bench_feed::FeedFile> file;
  std::vector<std::u16string> catalogs, feedCatalogs;
  std::u16string added;
  int round = 0;

  explicit Store(const Size& s) : size(s) {
    // "-v3" files have the pages of the engine's new files; VLT_BENCH_OLDER_PAGES=1 works on the
    // "-v2" ones an older build made and kept (1 KiB pages), which this build cannot make.
    const char* older = std::getenv("VLT_BENCH_OLDER_PAGES");
    bool v2 = older && *older == '1';
    std::string name = "store-" + std::to_string(s.items) + "-" + std::to_string(s.articles) + (v2 ? "-v2" : "-v3");
    std::string kept = CacheDir() + "/" + name + ".vlt", work = bench_feed::Home() + "/" + name + ".vlt";
    if (!fs::exists(kept) && v2) {
      std::fprintf(stderr, "%s: no file of the older format kept\n", kept.c_str());
      std::exit(2);
    }
    if (!fs::exists(kept)) Make(kept);
    Upgrade(kept);
    fs::copy_file(kept, work, fs::copy_options::overwrite_existing);
    // As the data manager opens a file: its statistics brought up to date first.
    vlt::ado::Connection::open(work, kKey)->refresh_statistics();
    vlt::ado::pool_flush(work);
    file = std::make_unique<bench_feed::FeedFile>(work, kKey, false);
    ReadCatalogs(u"'" + std::u16string(bench::kType) + u"'", catalogs);
    ReadCatalogs(u"'" + std::u16string(kFeedPlugin) + u"'", feedCatalogs);
    // New items go into a catalog of their own: the paged ones keep their size.
    CComVariant es = file->Catalog(u"CatalogNew", {CComVariant(bench::kType), CComVariant(1L), CComVariant(kRoot)});
    vltbase::PutPropertyByName(es.pdispVal, u"CatalogName", CComVariant(u"added"));
    added = vltbase::VariantToString(file->Catalog(u"CatalogUpdate", {es}));
  }
  ~Store() {
    std::string work = file->file;
    file.reset();
    vlt::ado::pool_flush(work);
    fs::remove(work);
  }
  void Make(const std::string& kept) {
    std::string making = kept + ".making";
    fs::remove(making);
    {
      bench_feed::FeedFile f(making, kKey, true);
      auto add = [&](const char16_t* type, int n, std::vector<std::u16string>& out) {
        for (int i = 0; i < n; ++i) {
          CComVariant es = f.Catalog(u"CatalogNew", {CComVariant(type), CComVariant(1L), CComVariant(kRoot)});
          vltbase::PutPropertyByName(es.pdispVal, u"CatalogName", CComVariant(vlt::from_utf8(Numbered("c%05ld", i)).c_str()));
          out.push_back(vltbase::VariantToString(f.Catalog(u"CatalogUpdate", {es})));
        }
      };
      add(bench::kType, 1 + (size.items - size.items / 2 + kPerCatalog - 1) / kPerCatalog, catalogs);
      add(kFeedPlugin, (size.articles / kPerFeed + kFeedsPerCatalog - 1) / kFeedsPerCatalog, feedCatalogs);
    }
    vlt::ado::pool_flush(making);
    {
      Filler filler(making, catalogs, feedCatalogs);
      if (!filler.Fill(size)) {
        std::fprintf(stderr, "filling %s failed\n", making.c_str());
        std::exit(2);
      }
    }
    vlt::ado::Connection::open(making, kKey)->refresh_statistics();
    vlt::ado::pool_flush(making);
    fs::rename(making, kept);
    catalogs.clear();
    feedCatalogs.clear();
  }
  // A file kept from an older build gets the general schema's steps and the feed schema's steps 9
  // and 10 once.
  static void Upgrade(const std::string& kept) {
    {
      bench_feed::FeedFile f(kept, kKey, false);
      f.CheckGeneralSchema();
      if (f.Count(u"select count(*) from VLT_Feed_Unread") < 0) f.RunFeedSteps(9);
      else if (f.Count(u"select count(*) from VLT_Feed_Catalog_Unread") < 0) f.RunFeedSteps(10);
    }
    vlt::ado::pool_flush(kept);
  }
  void ReadCatalogs(const std::u16string& plugin, std::vector<std::u16string>& out) {
    auto c = vlt::ado::Connection::open(file->file, kKey);
    auto rs = c->open_recordset(u"select CatalogId from VLT_Catalog where PluginGuid=" + plugin +
                                u" and CatalogName like 'c%' order by CatalogName");
    for (; !rs->eof(); rs->move_next()) out.push_back(rs->value(0).s);
  }
  // A plain item of an ordinary catalog, another each round.
  long SomeItem() { return size.items / 2 + (round++ * 7919L) % (size.items - size.items / 2); }
  const std::u16string& SomeCatalog() { return catalogs[1 + static_cast<size_t>(round++) % (catalogs.size() - 1)]; }
  long SomeFeed() { return (round++ * 7919L) % (size.articles / kPerFeed); }
  // The k-th change of an ordinary item: every item in turn, and each time it comes round again
  // another catalog than the one it was moved to, another flag than the one it was given.
  struct Change {
    long item;
    const std::u16string* catalog;
    LONG flag;
  };
  Change NthChange(long k) {
    long half = size.items - size.items / 2, turn = k / half;
    long item = size.items / 2 + (k * 7919L) % half;
    size_t home = static_cast<size_t>(item - size.items / 2) / kPerCatalog;
    return {item, &catalogs[1 + (home + 1 + static_cast<size_t>(turn)) % (catalogs.size() - 1)], static_cast<LONG>(turn % 2 ? 0 : 3)};
  }
  long moves = 0, flags = 0;
};

std::map<int, std::unique_ptr<Store>>& Stores() {
  static std::map<int, std::unique_ptr<Store>> made;
  return made;
}
// One store at a time is open: the largest files would not fit the cache side by side.
Store& StoreOf(const benchmark::State& state) {
  int k = static_cast<int>(state.range(0));
  auto& made = Stores();
  if (!made.count(k)) {
    made.clear();
    made[k] = std::make_unique<Store>(kSizes[k]);
  }
  return *made[k];
}
void Label(benchmark::State& state, const Store& s) {
  state.counters["items"] = s.size.items;
  state.counters["articles"] = s.size.articles;
}

CComPtr<IDispatch> Query(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IDispatch> q;
  q.CoCreateInstance(u"VeltraneCore.Entityset");
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, q, u"AddNew");
  for (const auto& [n, v] : fields)
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(n), vltbase::MissingVariant(), v});
  return q;
}
// Reads every row's title, as binding does; the rows read.
int ReadRows(const CComVariant& rows) { return rows.vt == VT_DISPATCH ? bench::ReadTitles(rows.pdispVal) : -1; }

#define STORE_SIZES ->Arg(0)->Arg(1)->Arg(2)->ArgName("store")->Unit(benchmark::kMillisecond)

// A new item filed in a catalog (one that no other benchmark pages).
void BM_AddItem(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    CComVariant es = s.file->Catalog(u"ItemNew", {CComVariant(bench::kType), CComVariant(1L), vltbase::MissingVariant()});
    vltbase::PutPropertyByName(es.pdispVal, u"ItemTitle", CComVariant(u"added"));
    CComVariant id = s.file->Catalog(u"ItemUpdate", {es, vltbase::MissingVariant()});
    s.file->Catalog(u"MoveItemToCatalogs", {id, CComVariant(s.added.c_str()), vltbase::MissingVariant()});
  }
  Label(state, s);
}
BENCHMARK(BM_AddItem) STORE_SIZES;

// An item read, its title changed, saved.
void BM_UpdateItem(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    CComVariant item = s.file->Catalog(u"ItemById", {CComVariant(ItemId(s.SomeItem()).c_str()), vltbase::MissingVariant()});
    vltbase::PutPropertyByName(item.pdispVal, u"ItemTitle", CComVariant(u"changed"));
    s.file->Catalog(u"ItemUpdate", {item, vltbase::MissingVariant()});
  }
  Label(state, s);
}
BENCHMARK(BM_UpdateItem) STORE_SIZES;

void BM_MoveItem(benchmark::State& state) {
  Store& s = StoreOf(state);
  std::u16string item, catalog;
  for (auto _ : state) {
    Store::Change c = s.NthChange(s.moves++);
    item = ItemId(c.item);
    catalog = *c.catalog;
    s.file->Catalog(u"MoveItemToCatalogs", {CComVariant(item.c_str()), CComVariant(catalog.c_str()), vltbase::MissingVariant()});
  }
  if (s.file->Count(u"select count(*) from VLT_Catalog_Item where ItemId='" + item + u"' and CatalogId='" + catalog + u"'") != 1)
    state.SkipWithError("the item was not moved");
  Label(state, s);
}
BENCHMARK(BM_MoveItem) STORE_SIZES;

void BM_FlagItem(benchmark::State& state) {
  Store& s = StoreOf(state);
  Store::Change c{};
  for (auto _ : state) {
    c = s.NthChange(s.flags++);
    s.file->Catalog(u"SetItemFlag", {CComVariant(ItemId(c.item).c_str()), CComVariant(c.flag)});
  }
  if (s.file->Count(u"select Flag from VLT_Item where ItemId='" + ItemId(c.item) + u"'") != c.flag)
    state.SkipWithError("the item was not flagged");
  Label(state, s);
}
BENCHMARK(BM_FlagItem) STORE_SIZES;

CComVariant ItemsPage(Store& s, const std::u16string& where, LONG page) {
  return s.file->Catalog(u"Items", {CComVariant(Query({{u"pluginGuid", CComVariant(bench::kType)},
                                                       {u"entityIndex", CComVariant(1L)},
                                                       {u"useContent", CComVariant(false)},
                                                       {u"useCatalog", CComVariant(true)},
                                                       {u"where", CComVariant(where.c_str())},
                                                       {u"order", CComVariant(u"a.ItemTitle")},
                                                       {u"pageIndex", CComVariant(page)},
                                                       {u"pageSize", CComVariant(LONG(kPageSize))}}))});
}

// The first page of a catalog of 100 items.
void BM_CatalogPage(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state)
    if (ReadRows(ItemsPage(s, u"CatalogId='" + s.SomeCatalog() + u"'", 1)) != kPageSize) state.SkipWithError("short page");
  Label(state, s);
}
BENCHMARK(BM_CatalogPage) STORE_SIZES;

// The last page of the large catalog (half the items), and its raw peer: the count and the page
// by LIMIT and OFFSET on a raw connection.
void BM_LargeCatalogLastPage(benchmark::State& state) {
  Store& s = StoreOf(state);
  LONG last = (s.size.items / 2 + kPageSize - 1) / kPageSize;
  for (auto _ : state)
    if (ReadRows(ItemsPage(s, u"CatalogId='" + s.catalogs[0] + u"'", last)) < 1) state.SkipWithError("empty page");
  state.counters["catalog"] = s.size.items / 2;
  Label(state, s);
}
BENCHMARK(BM_LargeCatalogLastPage) STORE_SIZES;

void BM_RawLargeCatalogLastPage(benchmark::State& state) {
  Store& s = StoreOf(state);
  sqlite3* db = nullptr;
  sqlite3_open_v2(s.file->file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string key = vlt::to_utf8(kKey), cat = vlt::to_utf8(s.catalogs[0]);
  vlt::ado::key_raw_handle(db, key);
  const char* from = " from VLT_Item a, VLT_Catalog_Item b where a.ItemId=b.ItemId and b.CatalogId=? and a.IsHidden=0 and "
                     "a.PluginGuid=? and a.EntityIndex=1";
  sqlite3_stmt *count = nullptr, *page = nullptr;
  sqlite3_prepare_v2(db, (std::string("select count(*)") + from).c_str(), -1, &count, nullptr);
  sqlite3_prepare_v2(db, (std::string("select a.*,b.CatalogId") + from + " order by a.ItemTitle limit ? offset ?").c_str(), -1,
                     &page, nullptr);
  std::string type = vlt::to_utf8(bench::kType);
  long last = (s.size.items / 2 + kPageSize - 1) / kPageSize;
  for (auto _ : state) {
    for (sqlite3_stmt* st : {count, page}) {
      sqlite3_bind_text(st, 1, cat.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, type.c_str(), -1, SQLITE_STATIC);
    }
    sqlite3_bind_int(page, 3, kPageSize);
    sqlite3_bind_int64(page, 4, (last - 1) * kPageSize);
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
    sqlite3_reset(count);
    int n = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(page); ++c) benchmark::DoNotOptimize(sqlite3_column_text(page, c));
      ++n;
    }
    sqlite3_reset(page);
    if (n < 1) state.SkipWithError("empty page");
  }
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  sqlite3_close(db);
  Label(state, s);
}
BENCHMARK(BM_RawLargeCatalogLastPage) STORE_SIZES;

// The first page of a feed's articles, as the feed's article list asks for it.
void BM_FeedArticlesPage(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    CComVariant rows = s.file->Catalog(
        u"Items", {CComVariant(Query({{u"pluginGuid", CComVariant(kFeedPlugin)},
                                      {u"entityIndex", CComVariant(1L)},
                                      {u"useContent", CComVariant(false)},
                                      {u"where", CComVariant((u"y.FeedId='" + FeedId(s.SomeFeed()) + u"'").c_str())},
                                      {u"order", CComVariant(u"y.LastWriteTime desc")},
                                      {u"pageIndex", CComVariant(1L)},
                                      {u"pageSize", CComVariant(LONG(kPageSize))}}))});
    if (ReadRows(rows) != kPageSize) state.SkipWithError("short page");
  }
  Label(state, s);
}
BENCHMARK(BM_FeedArticlesPage) STORE_SIZES;

// The first page of the "Unread" list (every feed's unread articles), as that list asks for it:
// in the order it shows, its pager's count the feeds' kept total.
void BM_UnreadListPage(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    CComVariant total =
        vltbase::InvokeMemberByName(s.file->feed, u"GetFeedUnreadCount", {CComVariant(u"")}, vltbase::kInvokeMethod);
    CComVariant rows = s.file->Catalog(u"Items", {CComVariant(Query({{u"recordCount", total},
                                                                     {u"pluginGuid", CComVariant(kFeedPlugin)},
                                                                     {u"entityIndex", CComVariant(1L)},
                                                                     {u"useContent", CComVariant(false)},
                                                                     {u"where", CComVariant(u"y.ItemRead=false")},
                                                                     {u"order", CComVariant(u"y.FeedId,y.LastWriteTime desc")},
                                                                     {u"pageIndex", CComVariant(1L)},
                                                                     {u"pageSize", CComVariant(LONG(kPageSize))}}))});
    if (ReadRows(rows) != kPageSize) state.SkipWithError("short page");
  }
  Label(state, s);
}
BENCHMARK(BM_UnreadListPage) STORE_SIZES;

// A refresh's download of 20 articles, 15 of them stored, 5 new, merged into a feed of 100: ten
// merges, each into another feed that no merge changed before (the smallest store has ten).
void BM_MergeDownload(benchmark::State& state) {
  Store& s = StoreOf(state);
  long fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long f = s.SomeFeed();
    std::vector<std::string> links;
    for (long a = 0; a < 5; ++a) links.push_back(Numbered("http://new.example/%ld", 1000000000L + s.round * 10L + a + fresh++));
    for (long a = 0; a < 15; ++a) links.push_back(ArticleLink(f * kPerFeed + kPerFeed - 1 - a));
    std::string doc = Download(links);
    state.ResumeTiming();
    if (FAILED(s.file->Merge(FeedId(f), doc))) state.SkipWithError("merge failed");
  }
  Label(state, s);
}
BENCHMARK(BM_MergeDownload) STORE_SIZES->Iterations(10);

// A feed's, a feed catalog's and all feeds' unread counts.
void BM_UnreadCounts(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    auto call = [&](const char16_t* m, const std::u16string& id) {
      return vltbase::InvokeMemberByName(s.file->feed, m, {CComVariant(id.c_str())}, vltbase::kInvokeMethod);
    };
    benchmark::DoNotOptimize(call(u"GetFeedUnreadCount", FeedId(s.SomeFeed())).vt);
    benchmark::DoNotOptimize(
        call(u"GetCatalogUnreadCount", s.feedCatalogs[static_cast<size_t>(s.round) % s.feedCatalogs.size()]).vt);
  }
  Label(state, s);
}
BENCHMARK(BM_UnreadCounts) STORE_SIZES;

// A feed catalog's alone (its 10 or 100 feeds' counts kept as one).
void BM_CatalogUnreadCount(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(vltbase::InvokeMemberByName(s.file->feed, u"GetCatalogUnreadCount",
                                                         {CComVariant(s.feedCatalogs[static_cast<size_t>(s.round++) %
                                                                                     s.feedCatalogs.size()].c_str())},
                                                         vltbase::kInvokeMethod).vt);
  Label(state, s);
}
BENCHMARK(BM_CatalogUnreadCount) STORE_SIZES;

void BM_AllFeedsUnreadCount(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vltbase::InvokeMemberByName(s.file->feed, u"GetFeedUnreadCount", {CComVariant(u"")}, vltbase::kInvokeMethod).vt);
  Label(state, s);
}
BENCHMARK(BM_AllFeedsUnreadCount) STORE_SIZES;

// A filter: the first page of the flagged items (ten in every store).
void BM_FilterFlagged(benchmark::State& state) {
  Store& s = StoreOf(state);
  for (auto _ : state) {
    CComVariant rows = s.file->Catalog(u"Items", {CComVariant(Query({{u"pluginGuid", CComVariant(bench::kType)},
                                                                     {u"entityIndex", CComVariant(1L)},
                                                                     {u"useContent", CComVariant(false)},
                                                                     {u"where", CComVariant(u"a.Flag=2")},
                                                                     {u"order", CComVariant(u"a.ItemTitle")},
                                                                     {u"pageIndex", CComVariant(1L)},
                                                                     {u"pageSize", CComVariant(LONG(kPageSize))}}))});
    if (ReadRows(rows) != kFlagged) state.SkipWithError("the flagged items were not all found");
  }
  Label(state, s);
}
BENCHMARK(BM_FilterFlagged) STORE_SIZES;

// N new articles in one download, merged into a new feed of the largest store; and the raw peer.
std::u16string NewFeed(Store& s) {
  std::u16string id = bench_feed::NewGuid();
  s.file->Sql(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,IsHidden,Flag,Rating) values ('" + id + u"','" +
              kFeedPlugin + u"',0,'feed',false,0,0)");
  s.file->Sql(u"insert into VLT_Feed (ItemId,URL,FeedType,MaxItemCount,UpdateInterval,UnreadCount,FormMode) values ('" + id +
              u"','http://example.com/rss',0,20000,0,0,0)");
  return id;
}
std::string NewArticles(long n, long& serial) {
  std::vector<std::string> links;
  for (long a = 0; a < n; ++a) links.push_back(Numbered("http://bulk.example/%ld", serial++));
  return Download(links);
}
template <bool kRaw>
void MergeNew(benchmark::State& state) {
  Store& s = StoreOf(state);
  long n = state.range(1);
  static long serial = 0;
  std::unique_ptr<bench_feed::RawMerge> raw;
  if (kRaw) raw = std::make_unique<bench_feed::RawMerge>(s.file->file, vlt::to_utf8(kKey));
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string id = NewFeed(s);
    std::string doc = NewArticles(n, serial);
    state.ResumeTiming();
    bool ok = kRaw ? raw->Merge(id, doc) : SUCCEEDED(s.file->Merge(id, doc));
    state.PauseTiming();
    if (!ok || s.file->Count(u"select count(*) from VLT_Feed_Item where FeedId='" + id + u"'") != n)
      state.SkipWithError("wrong article count");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  Label(state, s);
}
void BM_MergeNewArticles(benchmark::State& state) { MergeNew<false>(state); }
void BM_RawMergeNewArticles(benchmark::State& state) { MergeNew<true>(state); }
BENCHMARK(BM_MergeNewArticles)->ArgsProduct({{2}, {100, 1000, 10000}})->ArgNames({"store", "new"})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawMergeNewArticles)->ArgsProduct({{2}, {100, 1000, 10000}})->ArgNames({"store", "new"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
