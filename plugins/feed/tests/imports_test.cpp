// The imports of other readers' data on a real data file: FeedDemon's subscription list with its
// two databases and GreatNews's database, written here from the schema the imports read, and
// Google Reader's followed people and starred items as a page hands them over. Tagged articles
// become collection items in one catalog per tag, flagged and starred ones articles of the
// subscribed feed or of the other-articles feed; missing, damaged and foreign files are refused
// with a clear error and change nothing.
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "store_support.h"

namespace {

using namespace feed_store_test;
namespace fs = std::filesystem;

constexpr char16_t kCollection[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr char16_t kRoot[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr char16_t kShared[] = u"{CC0082D4-BD98-4355-8FBB-B3584D5E5D75}";

// A script object: named members answering values (properties) or objects.
CComPtr<general_test::CNamed> ScriptObject(std::initializer_list<std::pair<const char16_t*, CComVariant>> props) {
  CComPtr<general_test::CNamed> o;
  atl::CreateInstance(o);
  for (const auto& [name, value] : props) {
    CComVariant keep = value;
    o->members[name] = [keep](const std::vector<CComVariant>&, VARIANT* r) { return VariantCopy(r, &keep); };
  }
  return o;
}
CComVariant Obj(IDispatch* d) { return CComVariant(d); }
std::vector<std::u16string> Sorted(std::vector<std::u16string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void WriteDatabase(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}
void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kFeedDemonList =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><opml version=\"1.1\" xmlns:fd=\"http://www.bradsoft.com/feeddemon/opml\">"
    "<head><title>FeedDemon</title></head><body><outline text=\"Folder\">"
    "<outline text=\"Ten\" xmlUrl=\"http://ten.example/rss\" fd:feedId=\"10\"/>"
    "<outline text=\"Twenty\" xmlUrl=\"http://twenty.example/rss\" fd:feedId=\"20\"/>"
    "<outline text=\"Local\" xmlUrl=\"file:///etc/passwd\" fd:feedId=\"40\"/></outline></body></opml>";

// Posts: 1 tagged twice, 2 flagged of a subscribed feed, 3 flagged of a feed FeedDemon lists but
// the file does not subscribe to, 4 flagged of a feed nobody lists, 5 tagged with a script link,
// 6 flagged of a listed feed whose address is not a web address.
constexpr const char* kFeedDemonPosts =
    "CREATE TABLE tbl_posts(fd_postid INTEGER, fd_feedid INTEGER, title TEXT, description TEXT, link TEXT, author TEXT,"
    " flagged INTEGER, dt_pub REAL);"
    "INSERT INTO tbl_posts VALUES(1,10,'Two tags','<p>both</p>','http://ten.example/1','Ann',0,40000.5);"
    "INSERT INTO tbl_posts VALUES(2,10,'Flagged here','mine','http://ten.example/2','Bob',1,40001.25);"
    "INSERT INTO tbl_posts VALUES(3,20,'Flagged elsewhere','theirs','http://twenty.example/3','Cy',1,40002);"
    "INSERT INTO tbl_posts VALUES(4,30,'Flagged unlisted','lost','https://thirty.example/4','Di',2,40003);"
    "INSERT INTO tbl_posts VALUES(5,10,'Script link','x','javascript:alert(1)','Ed',0,40004);"
    "INSERT INTO tbl_posts VALUES(6,40,'Local feed','y','http://local.example/6','Fi',1,40005);";
// Tag rows: post 1 as "a" and "b", post 5 as "News" (a catalog the file has), a post that is not
// in tbl_posts, and an id that would be SQL if it were formatted into the query.
constexpr const char* kFeedDemonTags =
    "CREATE TABLE tbl_tags(tag_name TEXT, fd_postid TEXT, fd_feedid TEXT);"
    "INSERT INTO tbl_tags VALUES('a','1','10');"
    "INSERT INTO tbl_tags VALUES('b','1','10');"
    "INSERT INTO tbl_tags VALUES('News','5','10');"
    "INSERT INTO tbl_tags VALUES('a','99','10');"
    "INSERT INTO tbl_tags VALUES('a','1'' or ''1''=''1','10');";

constexpr const char* kGreatNews =
    "CREATE TABLE tag_info(tag_id INTEGER, tag_name TEXT);"
    "INSERT INTO tag_info VALUES(1,'a');INSERT INTO tag_info VALUES(2,'b');INSERT INTO tag_info VALUES(3,'a');"
    "CREATE TABLE feed(feed_id INTEGER, name TEXT);INSERT INTO feed VALUES(1,'Feed One');"
    "CREATE TABLE news_item(news_id INTEGER, feed_id INTEGER, url TEXT, title TEXT, author TEXT, published REAL);"
    "INSERT INTO news_item VALUES(100,1,'http://one.example/100','Hundred','Ann',40000);"
    "INSERT INTO news_item VALUES(101,1,'vlt://{00000000-0000-0000-0002-000000000006}/x','Hundred and one','Bob',40001);"
    "INSERT INTO news_item VALUES(102,7,'http://gone.example/102','Of a missing feed','Cy',40002);"
    "CREATE TABLE item_tag(tag_id INTEGER, news_id INTEGER);"
    "INSERT INTO item_tag VALUES(1,100);INSERT INTO item_tag VALUES(2,100);INSERT INTO item_tag VALUES(3,101);"
    "INSERT INTO item_tag VALUES(9,100);INSERT INTO item_tag VALUES(1,102);";

class ForeignImports : public FeedTools {
 protected:
  void SetUp() override {
    FeedTools::SetUp();
    static bool reader = SUCCEEDED(vlt::test::register_built_library("libVeltraneGeneral2.so"));
    ASSERT_TRUE(reader);
    // The collection plug-in as the data file's check starts it: its library, its table and its item type.
    static bool collection = SUCCEEDED(vlt::test::register_built_library("libVeltraneCollection.so"));
    ASSERT_TRUE(collection);
    CComPtr<IDispatch> plugin;
    ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneCollection.Plugin"), S_OK);
    CComQIPtr<IPluginEvents> events(plugin);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->OnDataChange(context, 1), S_OK);
    Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kCollection) +
        u"',0,'VeltraneCollection.CollectionItem')");
    texts[u"importfeeds.htm/sharedItems"] = u"Shared items";
    texts[u"importfeeds.htm/sharedByFormat"] = u"Shared by {0}";
    dir = fs::path(vlt::test::home()) / ("foreign-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  HRESULT Run(const char16_t* method, const CComVariant& filename, Progress* progress = nullptr) {
    CComVariant cb;
    if (progress) cb = CComVariant(static_cast<IDispatch*>(progress));
    return Tool(method, {{u"filename", filename}, {u"callback", cb}});
  }
  HRESULT RunFile(const char16_t* method, const fs::path& file, Progress* progress = nullptr) {
    return Run(method, CComVariant(file.u16string().c_str()), progress);
  }
  void WriteFeedDemon(const fs::path& folder) {
    fs::create_directories(folder);
    WriteText(folder / "subscriptions.opml", kFeedDemonList);
    WriteDatabase(folder / "feeds.fdb", kFeedDemonPosts);
    WriteDatabase(folder / "tags.fdb", kFeedDemonTags);
  }
  std::u16string SubscribedFeed(const char16_t* url) {
    std::u16string id = NewFeed();
    Sql(u"update VLT_Feed set URL='" + std::u16string(url) + u"' where ItemId='" + id + u"'");
    return id;
  }
  std::u16string NewCollectionCatalog(const char16_t* name, const std::u16string& parent = kRoot) {
    CComPtr<IDispatch> c;
    EXPECT_EQ(Catalog()->CatalogNew(CComBSTR(kCollection), 0, CComVariant(parent.c_str()), &c), S_OK);
    CComQIPtr<IEntityset> es(c);
    Put(es, u"CatalogName", CComVariant(name));
    CComBSTR id;
    EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), S_OK);
    return std::u16string(vlt::view(id));
  }
  // Every collection item as "title|author|source|link|content|catalog,catalog" (catalogs by name).
  std::vector<std::u16string> CollectionItems() {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select a.ItemId, a.ItemTitle, x.Author, x.Source, x.Link, x.Content from VLT_Item a, VLT_Collection_Item x "
                        u"where a.ItemId=x.ItemId and a.PluginGuid='" + std::u16string(kCollection) + u"'")) {
      std::vector<std::u16string> cats;
      for (auto& c : Rows(u"select c.CatalogName from VLT_Catalog_Item ci, VLT_Catalog c where ci.CatalogId=c.CatalogId and "
                          u"ci.ItemId='" + r[0] + u"'"))
        cats.push_back(c[0]);
      std::sort(cats.begin(), cats.end());
      std::u16string joined;
      for (auto& c : cats) joined += (joined.empty() ? u"" : u",") + c;
      out.push_back(r[1] + u"|" + r[2] + u"|" + r[3] + u"|" + r[4] + u"|" + r[5] + u"|" + joined);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Collection catalogs as "name@parent" (root or nested).
  std::vector<std::u16string> CollectionCatalogs() {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select CatalogName, iif(CatalogIdParent='" + std::u16string(kRoot) +
                        u"', 'root', 'nested') from VLT_Catalog where PluginGuid='" + std::u16string(kCollection) + u"'"))
      out.push_back(r[0] + u"@" + r[1]);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Flagged articles as "feed id|title|link|author|content|flag".
  std::vector<std::u16string> FlaggedArticles() {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select a.FeedId, b.ItemTitle, a.Link, a.Author, c.Content, b.Flag from VLT_Feed_Item a, VLT_Item b, "
                        u"VLT_Feed_Item_Content c where a.ItemId=b.ItemId and c.ItemId=a.ItemId and b.Flag>0"))
      out.push_back(r[0] + u"|" + r[1] + u"|" + r[2] + u"|" + r[3] + u"|" + r[4] + u"|" + r[5]);
    std::sort(out.begin(), out.end());
    return out;
  }
  double ArticleDate(const char16_t* title) {
    CComVariant v = Scalar(u"select a.LastWriteTime from VLT_Feed_Item a, VLT_Item b where a.ItemId=b.ItemId and b.ItemTitle='" +
                           std::u16string(title) + u"'");
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : -1;
  }
  LONG OtherArticlesFeeds() { return Count(u"select count(*) from VLT_Feed where ItemId='" + std::u16string(kOtherArticles) + u"'"); }
  // Nothing of an import is in the file.
  void ExpectNothingImported(const std::string& name) {
    EXPECT_EQ(CollectionItems(), std::vector<std::u16string>{}) << name;
    EXPECT_EQ(FlaggedArticles(), std::vector<std::u16string>{}) << name;
    EXPECT_EQ(Logs(), 0) << name;
    EXPECT_EQ(OtherArticlesFeeds(), 0) << name;
  }

  fs::path dir;
};

TEST_F(ForeignImports, FeedDemonTagsBecomeCollectionItemsAndFlaggedArticlesGoToTheirFeeds) {
  std::u16string ten = SubscribedFeed(u"http://ten.example/rss");
  std::u16string news = NewCollectionCatalog(u"News");
  NewCollectionCatalog(u"a", NewCollectionCatalog(u"Elsewhere"));  // same name, not at the root
  WriteFeedDemon(dir / "FeedDemon");
  std::vector<std::string> files = FilesIn(dir / "FeedDemon");
  auto progress = atl::make<Progress>();
  ASSERT_EQ(RunFile(u"ImportExternalItemsFeedDemon", dir / "FeedDemon" / "subscriptions.opml", progress), S_OK) << ErrorText();

  // One item per article however many tags it has, filed in each tag's catalog.
  EXPECT_EQ(CollectionItems(), (std::vector<std::u16string>{u"Script link|Ed|Ten||x|News",
                                                            u"Two tags|Ann|Ten|http://ten.example/1|<p>both</p>|a,b"}));
  EXPECT_EQ(CollectionCatalogs(), (std::vector<std::u16string>{u"Elsewhere@root", u"News@root", u"a@nested", u"a@root", u"b@root"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where CatalogId='" + news + u"'"), 1);
  // Flagged articles of a subscribed feed go to it; the others to the other-articles feed, made once.
  const std::u16string others = vlt::to_upper(kOtherArticles);  // stored in canonical form
  EXPECT_EQ(FlaggedArticles(), Sorted({others + u"|Flagged elsewhere|http://twenty.example/3|Cy|theirs|1",
                                                            others + u"|Flagged unlisted|https://thirty.example/4|Di|lost|1",
                                                            others + u"|Local feed|http://local.example/6|Fi|y|1",
                                                            ten + u"|Flagged here|http://ten.example/2|Bob|mine|1"}));
  EXPECT_EQ(OtherArticlesFeeds(), 1);
  EXPECT_DOUBLE_EQ(ArticleDate(u"Flagged here"), 40001.25);
  // Five tag rows and four flagged posts: nine steps, the missing post's with an empty text.
  ASSERT_GE(progress->events.size(), 3u);
  EXPECT_EQ(progress->events[0], "progress_setrange 0 9");
  EXPECT_EQ(std::count(progress->events.begin(), progress->events.end(), "progress_stepend - -"), 9);
  EXPECT_EQ(std::count(progress->events.begin(), progress->events.end(), "progress_stepbegin  -"), 2);
  EXPECT_EQ(progress->events.back(), "succeeded 0 -");
  EXPECT_EQ(Logs(), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 0);
  // The other reader's folder is as it was.
  EXPECT_EQ(FilesIn(dir / "FeedDemon"), files);
}

// A crafted database whose tag view multiplies one large text into many rows: the import stops at
// the reader's budget with its reason, holding no more than about that budget, and writes nothing.
TEST_F(ForeignImports, AFeedDemonTagViewThatMultipliesRowsStopsAtTheReadersBudget) {
  fs::path folder = dir / "crafted";
  fs::create_directories(folder);
  WriteText(folder / "subscriptions.opml", kFeedDemonList);
  WriteDatabase(folder / "feeds.fdb", kFeedDemonPosts);
  WriteDatabase(folder / "tags.fdb",
                "CREATE TABLE big(t TEXT); INSERT INTO big VALUES(replace(hex(zeroblob(524288)), '0', 'a'));"
                "CREATE VIEW tbl_tags AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
                "  SELECT big.t AS tag_name, '1' AS fd_postid, '10' AS fd_feedid FROM big, n;");
  setenv("VELTRANE_SQLITE_MAX_BYTES", std::to_string(8 << 20).c_str(), 1);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  HRESULT hr = RunFile(u"ImportExternalItemsFeedDemon", folder / "subscriptions.opml");
  getrusage(RUSAGE_SELF, &after);
  unsetenv("VELTRANE_SQLITE_MAX_BYTES");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_NE(ErrorText().find("more than 8 MiB"), std::string::npos);
  // Unbounded, the 150 rows of 1 MiB would be 300 MiB of text in the entity set.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 96 * 1024);
  EXPECT_TRUE(CollectionItems().empty());
  EXPECT_EQ(CollectionCatalogs(), std::vector<std::u16string>{});
}

TEST_F(ForeignImports, GreatNewsTagsShareCatalogsByNameAndArticlesOfMissingFeedsAreDropped) {
  WriteDatabase(dir / "greatnews.db", kGreatNews);
  auto progress = atl::make<Progress>();
  ASSERT_EQ(RunFile(u"ImportExternalItemsGreatNews", dir / "greatnews.db", progress), S_OK) << ErrorText();
  EXPECT_EQ(CollectionItems(), (std::vector<std::u16string>{u"Hundred and one|Bob|Feed One|||a",
                                                            u"Hundred|Ann|Feed One|http://one.example/100||a,b"}));
  EXPECT_EQ(CollectionCatalogs(), (std::vector<std::u16string>{u"a@root", u"b@root"}));
  // Four joined rows (the missing feed's article is not among them); the unknown tag's step changes nothing.
  EXPECT_EQ(progress->events[0], "progress_setrange 0 4");
  EXPECT_EQ(std::count(progress->events.begin(), progress->events.end(), "progress_stepend - -"), 4);
  EXPECT_EQ(progress->events.back(), "succeeded 0 -");
  // Again: the catalogs are found by name; the items are made anew, as a second run cannot know them.
  ASSERT_EQ(RunFile(u"ImportExternalItemsGreatNews", dir / "greatnews.db"), S_OK) << ErrorText();
  EXPECT_EQ(CollectionCatalogs(), (std::vector<std::u16string>{u"a@root", u"b@root"}));
}

TEST_F(ForeignImports, GoogleReaderFollowsPeopleAndFilesStarredItems) {
  std::u16string ten = SubscribedFeed(u"http://ten.example/rss");
  std::u16string followed = SubscribedFeed(u"http://www.google.com/reader/public/atom/user/2/state/com.google/broadcast");
  std::string friends =
      "<object><list name=\"friends\"><object><string name=\"stream\">user/1/state/com.google/broadcast</string>"
      "<string name=\"displayName\">Ann &amp; Co</string></object>"
      "<object><string name=\"stream\">user/2/state/com.google/broadcast</string><string name=\"displayName\">Bob</string>"
      "</object></list></object>";
  auto item = [](const char16_t* stream, const char16_t* title, const char16_t* link, LONG updated) {
    CComPtr<general_test::CNamed> i = ScriptObject({{u"title", CComVariant(title)}, {u"author", CComVariant(u"Someone")},
                                                    {u"updated", CComVariant(updated)}});
    if (stream) i->members[u"origin"] = [o = CComPtr<IDispatch>(ScriptObject({{u"streamId", CComVariant(stream)}}))](
                                            const std::vector<CComVariant>&, VARIANT* r) {
      CComVariant v(o.p);
      return VariantCopy(r, &v);
    };
    CComPtr<IDispatch> summary = ScriptObject({{u"content", CComVariant(u"text")}});
    CComPtr<IDispatch> first = ScriptObject({{u"href", CComVariant(link)}});
    CComPtr<IDispatch> alternate = ScriptObject({{u"0", Obj(first)}});
    i->members[u"summary"] = [summary](const std::vector<CComVariant>&, VARIANT* r) { CComVariant v(summary.p); return VariantCopy(r, &v); };
    i->members[u"alternate"] = [alternate](const std::vector<CComVariant>&, VARIANT* r) { CComVariant v(alternate.p); return VariantCopy(r, &v); };
    return CComPtr<IDispatch>(i);
  };
  CComPtr<IDispatch> items = ScriptObject({{u"0", Obj(item(u"feed/http://ten.example/rss", u"Starred here", u"http://ten.example/s", 86400))},
                                           {u"1", Obj(item(u"feed/http://gone.example/", u"Starred elsewhere", u"http://gone.example/s", 0))},
                                           {u"2", Obj(item(nullptr, u"Starred without origin", u"javascript:x()", 60))},
                                           {u"length", CComVariant(3L)}});
  CComPtr<IDispatch> flagged = ScriptObject({{u"items", Obj(items)}});
  CComPtr<IEntityset> source = Record({{u"filename", CComVariant(u"Google Reader")},
                                       {u"friends", CComVariant(vlt::from_utf8(friends).c_str())},
                                       {u"flagged", Obj(flagged)}});
  auto progress = atl::make<Progress>();
  ASSERT_EQ(Run(u"ImportExternalItemsGoogleReader", Obj(source), progress), S_OK) << ErrorText();

  // The new person's shared items are a feed in the shared-items catalog; the one followed before adds nothing.
  auto shared = Rows(u"select i.ItemTitle, f.URL, f.FormMode from VLT_Feed f, VLT_Item i, VLT_Catalog_Item ci where f.ItemId=i.ItemId "
                     u"and ci.ItemId=f.ItemId and ci.CatalogId='" + std::u16string(kShared) + u"'");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0], (std::vector<std::u16string>{u"Shared by Ann & Co", u"http://www.google.com/reader/public/atom/user/1/state/com.google/broadcast", u"1"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where URL like '%user/2/%'"), 1);
  const std::u16string others = vlt::to_upper(kOtherArticles);  // stored in canonical form
  EXPECT_EQ(FlaggedArticles(), Sorted({others + u"|Starred elsewhere|http://gone.example/s|Someone|text|1",
                                                            others + u"|Starred without origin||Someone|text|1",
                                                            ten + u"|Starred here|http://ten.example/s|Someone|text|1"}));
  EXPECT_DOUBLE_EQ(ArticleDate(u"Starred elsewhere"), 25569.0);  // 1970-01-01 00:00:00
  EXPECT_DOUBLE_EQ(ArticleDate(u"Starred here"), 25570.0);
  EXPECT_EQ(published_events, std::vector<std::string>{"refreshAllFeeds {00000000-0000-0000-0000-000000000000}"});
  std::vector<std::string> begins;
  for (const auto& e : progress->events)
    if (e.rfind("progress_stepbegin", 0) == 0) begins.push_back(e);
  EXPECT_EQ(begins, (std::vector<std::string>{"progress_stepbegin Shared items: Shared by Ann & Co -",
                                              "progress_stepbegin Shared items: Shared by Bob -", "progress_stepbegin Starred here -",
                                              "progress_stepbegin Starred elsewhere -", "progress_stepbegin Starred without origin -"}));
  EXPECT_EQ(progress->events[0], "progress_setrange 0 5");
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId='" + followed + u"' and CatalogId='" + kShared + u"'"), 0);

  // A cancel among the starred items keeps the people's feeds, committed before them, and no starred item.
  for (auto& r : Rows(u"select ItemId from VLT_Item where PluginGuid='" + std::u16string(kFeedGuid) + u"' and EntityIndex=1"))
    ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(r[0].c_str()), vltbase::MissingVariant()), S_OK);
  std::u16string person = vltbase::VariantToString(Scalar(u"select ItemId from VLT_Feed where URL like '%user/1/%'"));
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(person.c_str()), vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(FlaggedArticles(), std::vector<std::u16string>{});
  auto cancelling = atl::make<Progress>();
  cancelling->stopAtStep = 4;
  EXPECT_EQ(Run(u"ImportExternalItemsGoogleReader", Obj(source), cancelling), E_FAIL);
  EXPECT_EQ(std::vector<std::string>(cancelling->events.end() - 2, cancelling->events.end()),
            (std::vector<std::string>{"cancelled - -", "failed -2147467259 -"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where URL like '%user/1/%'"), 1);
  EXPECT_EQ(FlaggedArticles(), std::vector<std::u16string>{});
}

// Missing, damaged and foreign files: a clear error, and nothing of the import in the file.
TEST_F(ForeignImports, BadFilesAreRefusedWithAClearErrorAndImportNothing) {
  WriteFeedDemon(dir / "good");
  fs::create_directories(dir / "empty");
  WriteText(dir / "empty" / "subscriptions.opml", kFeedDemonList);
  fs::create_directories(dir / "damaged");
  WriteText(dir / "damaged" / "subscriptions.opml", std::string(kFeedDemonList).substr(0, 200));
  WriteDatabase(dir / "damaged" / "feeds.fdb", kFeedDemonPosts);
  WriteDatabase(dir / "damaged" / "tags.fdb", kFeedDemonTags);
  fs::create_directories(dir / "text");
  WriteText(dir / "text" / "subscriptions.opml", kFeedDemonList);
  WriteText(dir / "text" / "feeds.fdb", "this is not a database, only text long enough to be read as a header");
  WriteDatabase(dir / "text" / "tags.fdb", kFeedDemonTags);
  fs::create_directories(dir / "notopml");
  WriteText(dir / "notopml" / "subscriptions.opml", "<rss><channel/></rss>");
  WriteDatabase(dir / "notopml" / "feeds.fdb", kFeedDemonPosts);
  WriteDatabase(dir / "notopml" / "tags.fdb", kFeedDemonTags);
  WriteDatabase(dir / "other.db", "CREATE TABLE t(a);");
  WriteText(dir / "text.db", "SQLite format 3? no: a text file");
  WriteDatabase(dir / "greatnews.db", kGreatNews);

  struct Case {
    const char* name;
    const char16_t* method;
    fs::path file;
    HRESULT hr;
    const char16_t* says;
  } cases[] = {
      {"FeedDemon: no such folder", u"ImportExternalItemsFeedDemon", dir / "nowhere" / "subscriptions.opml", E_FAIL, u"could not be opened"},
      {"FeedDemon: no databases", u"ImportExternalItemsFeedDemon", dir / "empty" / "subscriptions.opml", E_FAIL, u"could not be opened"},
      {"FeedDemon: list missing", u"ImportExternalItemsFeedDemon", dir / "good" / "missing.opml", E_FAIL, u"cannot be read"},
      {"FeedDemon: list damaged", u"ImportExternalItemsFeedDemon", dir / "damaged" / "subscriptions.opml", E_INVALIDARG, u"cannot be read"},
      {"FeedDemon: list not OPML", u"ImportExternalItemsFeedDemon", dir / "notopml" / "subscriptions.opml", E_INVALIDARG, u"not an OPML"},
      {"FeedDemon: database is text", u"ImportExternalItemsFeedDemon", dir / "text" / "subscriptions.opml", E_FAIL, u"not a database"},
      {"FeedDemon: bare name", u"ImportExternalItemsFeedDemon", "subscriptions.opml", E_INVALIDARG, u"with its folder"},
      {"GreatNews: no such file", u"ImportExternalItemsGreatNews", dir / "missing.db", E_FAIL, u"could not be opened"},
      {"GreatNews: another program's database", u"ImportExternalItemsGreatNews", dir / "other.db", E_FAIL, u"no such table"},
      {"GreatNews: a text file", u"ImportExternalItemsGreatNews", dir / "text.db", E_FAIL, u"not a database"},
      {"GreatNews: not named", u"ImportExternalItemsGreatNews", "", E_INVALIDARG, u"not named"},
  };
  for (const Case& c : cases) {
    auto progress = atl::make<Progress>();
    EXPECT_EQ(RunFile(c.method, c.file, progress), c.hr) << c.name;
    std::u16string why = vlt::from_utf8(ErrorText());
    EXPECT_NE(why.find(c.says), std::u16string::npos) << c.name << ": " << vlt::to_utf8(why);
    ASSERT_FALSE(progress->events.empty()) << c.name;
    EXPECT_EQ(progress->events.back().rfind("failed ", 0), 0u) << c.name;
    ExpectNothingImported(c.name);
  }
  // Nothing was made beside the other readers' files.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(FilesIn(dir / "empty"), std::vector<std::string>{"subscriptions.opml"});
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"damaged", "empty", "good", "greatnews.db", "notopml", "other.db", "text", "text.db"}));

  // Google Reader's hand-over that is not a friends list.
  std::u16string bomb = u"<!DOCTYPE object [<!ENTITY a0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  for (int n = 1; n <= 9; ++n) {
    bomb += u"<!ENTITY a" + Num(n) + u" \"";
    for (int i = 0; i < 10; ++i) bomb += u"&a" + Num(n - 1) + u";";
    bomb += u"\">";
  }
  bomb += u"]><object><list name=\"friends\">&a9;</list></object>";
  CComPtr<IDispatch> flagged = ScriptObject({{u"items", Obj(ScriptObject({{u"length", CComVariant(0L)}}))}});
  struct {
    const char* name;
    const char16_t* friends;
    HRESULT hr;
    const char16_t* says;
  } google[] = {
      {"not XML", u"<object><list", E_INVALIDARG, u"cannot be read"},
      {"no friends list", u"<object><list name=\"others\"/></object>", E_POINTER, u"no friends list"},
      {"entity bomb", bomb.c_str(), E_INVALIDARG, u"cannot be read"},
  };
  for (const auto& c : google) {
    CComPtr<IEntityset> source = Record({{u"filename", CComVariant(u"Google Reader")}, {u"friends", CComVariant(c.friends)},
                                         {u"flagged", Obj(flagged)}});
    EXPECT_EQ(Run(u"ImportExternalItemsGoogleReader", Obj(source)), c.hr) << c.name;
    std::u16string why = vlt::from_utf8(ErrorText());
    EXPECT_NE(why.find(c.says), std::u16string::npos) << c.name << ": " << vlt::to_utf8(why);
    ExpectNothingImported(c.name);
  }

  // Without the collection plug-in, tagged articles cannot be kept: refused before anything is written.
  Sql(u"delete from VLT_PluginEntity where PluginGuid='" + std::u16string(kCollection) + u"'");
  EXPECT_EQ(RunFile(u"ImportExternalItemsGreatNews", dir / "greatnews.db"), E_NOINTERFACE);
  EXPECT_NE(vlt::from_utf8(ErrorText()).find(u"collection plug-in is not installed"), std::u16string::npos);
  EXPECT_EQ(CollectionCatalogs(), std::vector<std::u16string>{});
  ExpectNothingImported("no collection plug-in");
}

}  // namespace
