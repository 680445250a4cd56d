// The feed store on a real data file with the general plug-in's catalog service: the schema
// steps, feeds and articles as items with their counts, deleting a feed, and the merge of
// downloads.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <functional>
#include <map>
#include <regex>
#include <tuple>

#include "store_support.h"

#include <fstream>

namespace {

using namespace feed_store_test;

const std::vector<std::u16string> kFeedIndexes = {u"VLT_Feed$index_VFeed_URL", u"VLT_Feed_Item$index_VFeedItem_FeedGuid",
                                                  u"VLT_Feed_Item$index_VFeedItem_FeedRead"};

// A file an earlier release made, its feed schema at step 7.
class FeedStoreAtStep7 : public FeedStore {
 protected:
  void SetUp() override {
    steps = 7;
    FeedStore::SetUp();
  }
};

// Step 8 on a file with stored, read and deleted articles: the look-ups get their indexes, every
// article stays, and the next download finds each stored article by its feed and identity.
TEST_F(FeedStoreAtStep7, TheUpgradeIndexesTheLookUpsAndKeepsEveryArticle) {
  EXPECT_EQ(FeedIndexes().size(), 6u);
  std::u16string feed = NewFeed();
  const std::string download =
      Rss("", {{"a", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"b", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"c", ""}, {"d", ""}});
  ASSERT_EQ(Merge(feed, Bytes(download)), S_OK);
  ASSERT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId("a").c_str()), CComVariant(true)}), S_OK);
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(ArticleId("b").c_str()), vltbase::MissingVariant()), S_OK);
  auto before = Rows(u"select ItemId,ItemGuid,ItemRead,ItemOld,ItemDeleted from VLT_Feed_Item where FeedId='" + feed +
                     u"' order by ItemGuid");
  ASSERT_EQ(before.size(), 4u);

  ASSERT_EQ(plugin->OnDataChange(context, 8), S_OK);
  EXPECT_EQ(FeedIndexes(), kFeedIndexes);
  EXPECT_EQ(Rows(u"select ItemId,ItemGuid,ItemRead,ItemOld,ItemDeleted from VLT_Feed_Item where FeedId='" + feed +
                 u"' order by ItemGuid"),
            before);
  ASSERT_EQ(Merge(feed, Bytes(download)), S_OK);
  EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"a", u"c", u"d"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"'"), 4) << "the deleted one's marker";
  EXPECT_EQ(Stored(feed), 2);
  EXPECT_EQ(Live(feed), 2);
}

// The merge's and the counts' statements as the planner reads them on the upgraded schema: each
// by an index that holds its feed first, never a scan of the feed's articles or of the file's.
TEST_F(FeedStoreAtStep7, TheMergesLookUpsAreServedByTheFeedsIndexes) {
  ASSERT_EQ(plugin->OnDataChange(context, 8), S_OK);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(vlt::ado::key_raw_handle(db, "pw"));
  auto plan = [&](const char* sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string(";");
    sqlite3_finalize(st);
    return out;
  };
  // Either index that holds the feed first serves the statements that name the feed alone.
  const std::string byFeed = R"(SEARCH TABLE VLT_Feed_Item USING INDEX VLT_Feed_Item\$index_VFeedItem_Feed(Guid|Read) \(FeedId=\?\);)";
  const struct {
    const char* sql;
    std::string plan;  // a regular expression
  } cases[] = {
      {"select ItemId,ItemDeleted,LastWriteTime from VLT_Feed_Item where FeedId=? and ItemGuid=?",
       R"(SEARCH TABLE VLT_Feed_Item USING INDEX VLT_Feed_Item\$index_VFeedItem_FeedGuid \(FeedId=\? AND ItemGuid=\?\);)"},
      {"select count(*) from VLT_Feed_Item where FeedId=? and ItemDeleted=0 and ItemRead=0",
       R"(SEARCH TABLE VLT_Feed_Item USING COVERING INDEX VLT_Feed_Item\$index_VFeedItem_FeedRead )"
       R"(\(FeedId=\? AND ItemRead=\? AND ItemDeleted=\?\);)"},
      {"update VLT_Feed_Item set ItemOld=-1 where FeedId=? and ItemOld=0", byFeed},
      {"delete from VLT_Feed_Item where FeedId=? and ItemDeleted=-1 and ItemOld=-1", byFeed},
  };
  for (const auto& c : cases) {
    std::string got = plan(c.sql);
    EXPECT_TRUE(std::regex_match(got, std::regex(c.plan))) << c.sql << "\n  planned: " << got;
  }
  sqlite3_close(db);
}

// A file an earlier release made, its feed schema at step 8.
class FeedStoreAtStep8 : public FeedStore {
 protected:
  void SetUp() override {
    steps = 8;
    FeedStore::SetUp();
  }
};

// Step 9 on a file with unread, read and deleted articles: the kept total is the feeds' counts
// summed, and the Unread list's page is read in its order by the new index, never sorted whole.
TEST_F(FeedStoreAtStep8, TheUpgradeKeepsTheUnreadTotalAndIndexesTheUnreadList) {
  std::u16string news = NewFeed(), blog = NewFeed();
  const std::string d = "Mon, 01 Jan 2024 00:00:00 GMT";
  ASSERT_EQ(Merge(news, Bytes(Rss("", {{"n1", d}, {"n2", d}, {"n3", d}}))), S_OK);
  ASSERT_EQ(Merge(blog, Bytes(Rss("", {{"b1", d}, {"b2", d}}))), S_OK);
  ASSERT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId("n1").c_str()), CComVariant(true)}), S_OK);
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(ArticleId("b1").c_str()), vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(Count(u"select count(*) from sqlite_master where name='VLT_Feed_Unread'"), 0);

  ASSERT_EQ(plugin->OnDataChange(context, 9), S_OK);
  EXPECT_EQ(Live(u""), 3);
  EXPECT_EQ(Count(u"select UnreadCount from VLT_Feed_Unread"), 3);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(vlt::ado::key_raw_handle(db, "pw"));
  std::string plan;
  sqlite3_stmt* st = nullptr;
  const std::string page = "EXPLAIN QUERY PLAN select a.*,y.* from VLT_Item a,VLT_Feed_Item y where a.ItemId=y.ItemId and "
                           "a.PluginGuid=? and a.EntityIndex=1 and (y.ItemRead=0) order by y.FeedId,y.LastWriteTime desc "
                           "LIMIT 20 OFFSET 0";
  ASSERT_EQ(sqlite3_prepare_v2(db, page.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string(";");
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_NE(plan.find("USING INDEX VLT_Feed_Item$index_VFeedItem_Unread (ItemRead=?)"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

class FeedStoreAtStep9 : public FeedStore {
 protected:
  void SetUp() override {
    steps = 9;
    FeedStore::SetUp();
  }
};

// Step 10 on a file whose feeds are filed in catalogs, one of them twice, with read and deleted
// articles: each catalog's kept row is its feeds' counts summed, and stands, so the counts are
// read from it.
TEST_F(FeedStoreAtStep9, TheUpgradeKeepsEachCatalogsUnreadCount) {
  auto catalog = [&](const std::u16string& parent) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->CatalogNew(CComBSTR(kFeedGuid), 0, CComVariant(parent.c_str()), &es), S_OK);
    vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"c"));
    CComBSTR id;
    EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), S_OK);
    return std::u16string(vlt::view(id));
  };
  std::u16string top = catalog(u"{00000000-0000-0000-0000-000000000000}"), sub = catalog(top);
  std::u16string news = NewFeed(), blog = NewFeed();
  ASSERT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(news.c_str()), CComVariant(top.c_str()), Missing()), S_OK);
  ASSERT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(blog.c_str()), CComVariant((top + u"," + sub).c_str()), Missing()), S_OK);
  const std::string d = "Mon, 01 Jan 2024 00:00:00 GMT";
  ASSERT_EQ(Merge(news, Bytes(Rss("", {{"n1", d}, {"n2", d}, {"n3", d}}))), S_OK);
  ASSERT_EQ(Merge(blog, Bytes(Rss("", {{"b1", d}, {"b2", d}}))), S_OK);
  ASSERT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId("n1").c_str()), CComVariant(true)}), S_OK);
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(ArticleId("b1").c_str()), vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(Count(u"select count(*) from sqlite_master where name='VLT_Feed_Catalog_Unread'"), 0);
  auto count = [&](const std::u16string& id) {
    CComVariant n;
    EXPECT_EQ(Call(feedObject, u"GetCatalogUnreadCount", {CComVariant(id.c_str())}, &n), S_OK);
    return vltbase::VariantToLong(n, -1);
  };
  EXPECT_EQ(count(top), 2 + 1 + 1) << "before the step: summed";

  ASSERT_EQ(plugin->OnDataChange(context, 10), S_OK);
  EXPECT_EQ(Rows(u"select k.UnreadCount from VLT_Feed_Catalog_Unread k,VLT_Catalog_Count n where n.CatalogId=k.CatalogId "
                 u"and n.PluginGuid='" + std::u16string(kFeedGuid) + u"' and n.EntityIndex=0 and k.Changes=n.Changes and "
                 u"k.CatalogId in ('" + top + u"','" + sub + u"') order by k.UnreadCount"),
            (std::vector<std::vector<std::u16string>>{{u"1"}, {u"3"}}));
  // The count reads each catalog under the one asked for by index only.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(vlt::ado::key_raw_handle(db, "pw"));
  std::string plan;
  sqlite3_stmt* st = nullptr;
  const std::string kept = "EXPLAIN QUERY PLAN select b.CatalogId,k.UnreadCount,k.Changes,n.Changes from VLT_CatalogRef b "
                           "left join VLT_Feed_Catalog_Unread k on k.CatalogId=b.CatalogId left join VLT_Catalog_Count n on "
                           "n.CatalogId=b.CatalogId and n.PluginGuid=? and n.EntityIndex=0 where b.CatalogIdParent=?";
  ASSERT_EQ(sqlite3_prepare_v2(db, kept.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string(";");
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_NE(plan.find("index_VFeedCatalogUnread_CatalogId (CatalogId=?)"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  // A row that stands is what is read: changed by hand, the count follows it.
  Sql(u"update VLT_Feed_Catalog_Unread set UnreadCount=UnreadCount+10 where CatalogId='" + sub + u"'");
  EXPECT_EQ(count(sub), 11);
  EXPECT_EQ(count(top), 14);
  // Under more catalogs without rows than a count names, the whole tree is counted live.
  for (int i = 0; i < 201; ++i) {
    char g[40];
    std::snprintf(g, sizeof g, "{D0000000-0000-0000-0000-%012d}", i);
    Sql(u"insert into VLT_CatalogRef (CatalogId,CatalogIdParent,CatalogRefType) values ('" + vlt::from_utf8(g) + u"','" + top +
        u"',1)");
  }
  EXPECT_EQ(count(top), 4);
  EXPECT_EQ(count(sub), 11);
}

// The counts the lists take for their pagers are the rows those lists select: every feed's unread
// articles, and a feed catalog's, its subcatalogs' feeds included (a feed filed twice under it
// counts twice in both).
TEST_F(FeedStore, TheStoredCountsAreTheRowsOfTheListsTheyPage) {
  auto catalog = [&](const std::u16string& parent) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->CatalogNew(CComBSTR(kFeedGuid), 0, CComVariant(parent.c_str()), &es), S_OK);
    vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"c"));
    CComBSTR id;
    EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), S_OK);
    return std::u16string(vlt::view(id));
  };
  std::u16string top = catalog(u"{00000000-0000-0000-0000-000000000000}"), sub = catalog(top), other = catalog(
      u"{00000000-0000-0000-0000-000000000000}");
  std::u16string a = NewFeed(), b = NewFeed(), c = NewFeed();
  ASSERT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(a.c_str()), CComVariant(top.c_str()), Missing()), S_OK);
  ASSERT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(b.c_str()), CComVariant((top + u"," + sub).c_str()), Missing()), S_OK);
  ASSERT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(c.c_str()), CComVariant(other.c_str()), Missing()), S_OK);
  const std::string d = "Mon, 01 Jan 2024 00:00:00 GMT";
  ASSERT_EQ(Merge(a, Bytes(Rss("", {{"a1", d}, {"a2", d}}))), S_OK);
  ASSERT_EQ(Merge(b, Bytes(Rss("", {{"b1", d}, {"b2", d}, {"b3", d}}))), S_OK);
  ASSERT_EQ(Merge(c, Bytes(Rss("", {{"c1", d}}))), S_OK);
  ASSERT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId("b1").c_str()), CComVariant(true)}), S_OK);
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(ArticleId("a2").c_str()), vltbase::MissingVariant()), S_OK);
  auto listed = [&](const std::u16string& where, bool catalogRef) {
    CComPtr<IEntityset> q = Record({{u"pluginGuid", CComVariant(kFeedGuid)}, {u"entityIndex", CComVariant(1L)},
                                    {u"useContent", CComVariant(false)}, {u"where", CComVariant(where.c_str())},
                                    {u"useCatalogRef_Feed", CComVariant(catalogRef)}, {u"pageIndex", CComVariant(1L)},
                                    {u"pageSize", CComVariant(2L)}});
    CComPtr<IDispatch> rows;
    EXPECT_EQ(Catalog()->Items(q, &rows), S_OK) << ErrorText();
    CComQIPtr<IEntityset> es(rows);
    LONG n = -1;
    if (es) es->get_RealRecordCount(&n);
    return n;
  };
  auto stored = [&](const std::u16string& id) {
    CComVariant n;
    EXPECT_EQ(Call(feedObject, u"GetCatalogUnreadCount", {CComVariant(id.c_str())}, &n), S_OK);
    return vltbase::VariantToLong(n, -1);
  };
  EXPECT_EQ(Live(u""), 4);
  EXPECT_EQ(listed(u"y.ItemRead=false", false), Live(u""));
  for (const auto& [name, id, want] : {std::tuple{"top", top, 1 + 2 + 2}, std::tuple{"sub", sub, 2}, std::tuple{"other", other, 1}}) {
    EXPECT_EQ(stored(id), want) << name;
    EXPECT_EQ(listed(u"y.ItemRead=false and h2.CatalogIdParent='" + id + u"'", true), want) << name;
  }
}

// The Unread list's pager takes the count its caller keeps: the page is read in the list's order
// and the selection is not counted; without one it is counted.
TEST_F(FeedStore, APageOfAKeptCountIsReadWithoutCountingTheSelection) {
  std::u16string news = NewFeed();
  ASSERT_EQ(Merge(news, Bytes(Rss("", {{"n1", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"n2", "Tue, 02 Jan 2024 00:00:00 GMT"},
                                       {"n3", "Wed, 03 Jan 2024 00:00:00 GMT"}}))),
            S_OK);
  struct Case {
    const char* what;
    CComVariant recordCount;  // empty: none given
    LONG pageIndex, count;
    std::vector<std::u16string> titles;
  } cases[] = {
      {"counted", CComVariant(), 1, 3, {u"n3", u"n2"}},
      {"kept", CComVariant(LONG(7)), 1, 7, {u"n3", u"n2"}},
      {"kept, a later page", CComVariant(LONG(3)), 2, 3, {u"n1"}},
      {"kept, past the end", CComVariant(LONG(3)), 3, 3, {}},
  };
  for (const Case& c : cases) {
    CComPtr<IEntityset> q = Record({{u"pluginGuid", CComVariant(kFeedGuid)}, {u"entityIndex", CComVariant(1L)},
                                    {u"useContent", CComVariant(false)}, {u"where", CComVariant(u"y.ItemRead=false")},
                                    {u"order", CComVariant(u"y.FeedId,y.LastWriteTime desc")},
                                    {u"pageIndex", CComVariant(c.pageIndex)}, {u"pageSize", CComVariant(2L)}});
    if (c.recordCount.vt != VT_EMPTY) Put(q, u"recordCount", c.recordCount);
    CComPtr<IDispatch> rows;
    ASSERT_EQ(Catalog()->Items(q, &rows), S_OK) << c.what << ": " << ErrorText();
    CComQIPtr<IEntityset> es(rows);
    ASSERT_TRUE(es) << c.what;
    LONG n = -1;
    es->get_RealRecordCount(&n);
    EXPECT_EQ(n, c.count) << c.what;
    std::vector<std::u16string> titles;
    VARIANT_BOOL end = VARIANT_TRUE;
    for (es->MoveFirst(); SUCCEEDED(es->get_End(&end)) && !end; es->MoveNext()) titles.push_back(FieldText(es, u"ItemTitle"));
    EXPECT_EQ(titles, c.titles) << c.what;
  }
}

TEST_F(FeedStore, NewDataFileRunsTheTenStepsWithTheirTablesIndexesAndSystemItems) {
  EXPECT_EQ(Rows(u"select * from VLT_Feed").size(), 1u) << "the posted-comments feed";
  auto columns = [&](const char16_t* table) {
    auto c = vlt::ado::Connection::open(path, u"pw");
    return c->open_recordset(std::u16string(u"select * from ") + table)->field_count();
  };
  EXPECT_EQ(columns(u"VLT_Feed"), 16);
  EXPECT_EQ(columns(u"VLT_Feed_Item"), 13);
  EXPECT_EQ(columns(u"VLT_Feed_Item_Content"), 2);
  std::vector<std::u16string> indexes = kFeedIndexes;
  indexes.insert(indexes.begin() + 1, u"VLT_Feed_Catalog_Unread$index_VFeedCatalogUnread_CatalogId");
  indexes.push_back(u"VLT_Feed_Item$index_VFeedItem_Unread");
  EXPECT_EQ(FeedIndexes(), indexes);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Unread where UnreadCount=0"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogId='{EB30C736-E390-4517-91A1-3350C2CD6413}' and "
                  u"CatalogName='*Comments'"),
            1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item a,VLT_Feed b where a.ItemId=b.ItemId and "
                  u"a.ItemId='{60234FB1-CFBE-4c79-80B3-026215BF8FBC}' and a.ItemTitle='*My posted comments' and "
                  u"a.IsHidden=true and b.FeedType=2 and b.MaxItemCount=10000 and b.FormMode=1"),
            1);
  // Confirming again changes nothing.
  ASSERT_EQ(Call(feedObject, u"ConfirmCatalogComments", {}), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName like '*%'"), 1);
}

TEST_F(FeedStore, ArticlesGiveStoredAndLiveCountsAndDeletingTheFeedKeepsFlaggedAndRatedOnes) {
  std::u16string feed = NewFeed();
  ASSERT_EQ(Merge(feed, Bytes(Rss("Tue, 10 Jun 2003 04:00:00 GMT",
                                  {{"a", "Mon, 09 Jun 2003 01:00:00 GMT"}, {"b", "Mon, 09 Jun 2003 02:00:00 GMT"},
                                   {"c", "Mon, 09 Jun 2003 03:00:00 GMT"}, {"d", "Mon, 09 Jun 2003 04:00:00 GMT"}}))),
            S_OK);
  EXPECT_EQ(Stored(feed), 4);
  EXPECT_EQ(Live(feed), 4);
  ASSERT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId("a").c_str()), CComVariant(true)}), S_OK);
  EXPECT_EQ(Stored(feed), 3);
  EXPECT_EQ(Live(feed), 3);
  EXPECT_EQ(Call(itemObject, u"SetFeedItemRead", {CComVariant(u"{11111111-2222-3333-4444-555555555555}"), Missing()}),
            S_FALSE);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + ArticleId("a") + u"' and IsHidden=true"), 1);

  // An empty id totals the stored counts; a catalog without feeds counts 0.
  EXPECT_EQ(Live(u""), 3);
  CComVariant none;
  EXPECT_EQ(Call(feedObject, u"GetCatalogUnreadCount", {CComVariant(u"{EB30C736-E390-4517-91A1-3350C2CD6413}")}, &none), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(none, -1), 0);
  EXPECT_EQ(Call(feedObject, u"GetCatalogUnreadCount", {CComVariant(u"x' or '1'='1")}, &none), E_INVALIDARG);

  ASSERT_EQ(Catalog()->SetItemFlag(CComBSTR(ArticleId("b").c_str()), CComVariant(2L)), S_OK);
  ASSERT_EQ(Catalog()->SetItemRating(CComBSTR(ArticleId("c").c_str()), CComVariant(4L)), S_OK);
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(feed.c_str()), vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where ItemId='" + feed + u"'"), 0);
  EXPECT_EQ(Articles(kOtherArticles), (std::vector<std::u16string>{u"b", u"c"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogId='{57A43A0A-AB77-4d48-91F2-EE601630ED0B}'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"'"), 0);
  // The moved articles count for the feed that holds them.
  EXPECT_EQ(Stored(kOtherArticles), 2);
  EXPECT_EQ(Live(kOtherArticles), 2);
}

// The kept total of every feed's unread articles (what the catalog view's Unread node and the
// Unread list's pager show) through each change of read state: after each step it is the live
// count of unread articles, and the sum of the feeds' own counts.
TEST_F(FeedStore, TheKeptUnreadTotalFollowsMergesReadMarksDeletesAndArticlesBack) {
  std::u16string news = NewFeed(), blog = NewFeed();
  const std::string d = "Mon, 09 Jun 2003 01:00:00 GMT";
  auto read = [&](const char* link, bool on) {
    return Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId(link).c_str()), CComVariant(on)});
  };
  auto append = [&](const char* link) {
    std::u16string url = vlt::from_utf8(std::string("http://news.example/") + link);
    CComPtr<IEntityset> a = Record({{u"feedId", CComVariant(news.c_str())}, {u"title", CComVariant(vlt::from_utf8(link).c_str())},
                                    {u"link", CComVariant(url.c_str())}, {u"lastWriteTime", CComVariant(45300.0)}});
    return Call(feedObject, u"AppendArticle", {CComVariant(a.p)});
  };
  // A new article, then one whose form is named by something that is not an id.
  CComPtr<IEntityset> articles = NewSet();
  for (const char16_t* id : {u"b3", u"b4"}) {
    articles->AddNew();
    Put(articles, u"title", CComVariant(id));
    Put(articles, u"itemGuid", CComVariant(id));
    Put(articles, u"lastWriteTime", CComVariant(45300.0));
  }
  Put(articles, u"FormId", CComVariant(u"not an id"));
  articles->MoveFirst();
  CComPtr<IEntityset> failing = Record({{u"FeedEntity", CComVariant(Record({{u"title", CComVariant(u"Blog")},
                                                                            {u"lastWriteTime", CComVariant(45300.0)}}).p)},
                                        {u"ItemEntity", CComVariant(articles.p)}});
  struct Step {
    const char* what;
    std::function<HRESULT()> run;
    LONG total;
  } steps[] = {
      {"a download of three", [&] { return Merge(news, Bytes(Rss("", {{"n1", d}, {"n2", d}, {"n3", d}}))); }, 3},
      {"another feed's download of two", [&] { return Merge(blog, Bytes(Rss("", {{"b1", d}, {"b2", d}}))); }, 5},
      {"the same download again", [&] { return Merge(news, Bytes(Rss("", {{"n1", d}, {"n2", d}, {"n3", d}}))); }, 5},
      {"one read", [&] { return read("n1", true); }, 4},
      {"read again", [&] { return read("n1", true); }, 4},
      {"unread again", [&] { return read("n1", false); }, 5},
      {"an unread one deleted", [&] { return Catalog()->ItemDelete(CComBSTR(ArticleId("n2").c_str()), vltbase::MissingVariant()); }, 4},
      {"a read one deleted", [&] { return read("n3", true) | Catalog()->ItemDelete(CComBSTR(ArticleId("n3").c_str()), vltbase::MissingVariant()); }, 3},
      {"a deleted one back", [&] { return append("n2"); }, 4},
      {"a new one appended", [&] { return append("n4"); }, 5},
      {"a feed marked read", [&] { return Call(itemObject, u"MarkFeedAsRead", {CComVariant(blog.c_str())}); }, 3},
      {"a merge that fails part way", [&] { return SUCCEEDED(Merge(blog, CComVariant(failing.p))) ? E_FAIL : S_OK; }, 3},
      {"a feed deleted", [&] { return Catalog()->ItemDelete(CComBSTR(news.c_str()), vltbase::MissingVariant()); }, 0},
      {"everything read", [&] { return Call(itemObject, u"MarkAllAsRead", {}); }, 0},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(step.run(), S_OK) << step.what << ": " << ErrorText();
    EXPECT_EQ(Live(u""), step.total) << step.what;
    EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.ItemRead=false and "
                    u"a.ItemDeleted=false"),
              step.total)
        << step.what;
    EXPECT_EQ(Count(u"select iif(sum(UnreadCount) is null, 0, sum(UnreadCount)) from VLT_Feed"), step.total) << step.what;
  }
}

// Each catalog's kept unread count through every kind of write: after each step a catalog's count
// is its feeds' unread articles counted live (a subcatalog's feeds included), each catalog row the
// feed plug-in keeps is right wherever it stands, and the catalogs of a feed whose count moved
// stand again (read from their rows, not counted); a deleted catalog's row is gone, and each
// feed's own count is its unread articles.
TEST_F(FeedStore, TheKeptCatalogCountsFollowEveryWrite) {
  auto catalog = [&](const std::u16string& parent) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->CatalogNew(CComBSTR(kFeedGuid), 0, CComVariant(parent.c_str()), &es), S_OK);
    vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"c"));
    CComBSTR id;
    EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), S_OK);
    return std::u16string(vlt::view(id));
  };
  const std::u16string root = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string top = catalog(root), sub = catalog(top), other = catalog(root);
  std::u16string a = NewFeed(), b = NewFeed(2), c = NewFeed();
  const std::string d = "Mon, 01 Jan 2024 00:00:00 GMT";
  auto file = [&](auto how, const std::u16string& feed, const std::u16string& catalogs) {
    return (Catalog()->*how)(CComBSTR(feed.c_str()), CComVariant(catalogs.c_str()), Missing());
  };
  auto read = [&](const char* link, bool on) {
    return Call(itemObject, u"SetFeedItemRead", {CComVariant(ArticleId(link).c_str()), CComVariant(on)});
  };
  CComPtr<IEntityset> articles = NewSet();
  articles->AddNew();
  Put(articles, u"title", CComVariant(u"a9"));
  Put(articles, u"itemGuid", CComVariant(u"a9"));
  Put(articles, u"lastWriteTime", CComVariant(45300.0));
  Put(articles, u"FormId", CComVariant(u"not an id"));
  articles->MoveFirst();
  CComPtr<IEntityset> failing = Record({{u"FeedEntity", CComVariant(Record({{u"title", CComVariant(u"A")},
                                                                            {u"lastWriteTime", CComVariant(45300.0)}}).p)},
                                        {u"ItemEntity", CComVariant(articles.p)}});
  struct Step {
    const char* what;
    std::function<HRESULT()> run;
    std::vector<const std::u16string*> stand;
  } steps[] = {
      {"feeds filed", [&] { return file(&ICatalog::MoveItemToCatalogs, a, top) | file(&ICatalog::MoveItemToCatalogs, b, top + u"," + sub) |
                                   file(&ICatalog::MoveItemToCatalogs, c, other); }, {}},
      {"a download", [&] { return Merge(a, Bytes(Rss("", {{"a1", d}, {"a2", d}, {"a3", d}}))); }, {&top}},
      {"a download trimmed", [&] { return Merge(b, Bytes(Rss("", {{"b1", d}, {"b2", d}, {"b3", d}}))); }, {&top, &sub}},
      {"a download elsewhere", [&] { return Merge(c, Bytes(Rss("", {{"c1", d}, {"c2", d}}))); }, {&top, &sub, &other}},
      {"one read", [&] { return read("b2", true); }, {&top, &sub, &other}},
      {"unread again", [&] { return read("b2", false); }, {&top, &sub}},
      {"an article deleted", [&] { return Catalog()->ItemDelete(CComBSTR(ArticleId("a2").c_str()), Missing()); }, {&top}},
      {"a feed moved", [&] { return file(&ICatalog::MoveItemToCatalogs, a, other); }, {&sub}},
      {"a download into the moved feed", [&] { return Merge(a, Bytes(Rss("", {{"a1", d}, {"a4", d}}))); }, {&other, &sub}},
      {"a feed marked read", [&] { return Call(itemObject, u"MarkFeedAsRead", {CComVariant(b.c_str())}); }, {&top, &sub, &other}},
      {"a feed filed twice", [&] { return file(&ICatalog::AttachItemToCatalogs, c, sub); }, {&top}},
      {"a download into it", [&] { return Merge(c, Bytes(Rss("", {{"c3", d}}))); }, {&top, &sub, &other}},
      {"a feed taken out", [&] { return file(&ICatalog::DetachItemFromCatalogs, b, sub); }, {&top, &other}},
      {"a merge that fails part way", [&] { return SUCCEEDED(Merge(a, CComVariant(failing.p))) ? E_FAIL : S_OK; }, {&top, &other}},
      {"a feed deleted", [&] { return Catalog()->ItemDelete(CComBSTR(c.c_str()), Missing()); }, {&top}},
      {"a catalog deleted", [&] { return Catalog()->CatalogDelete(CComBSTR(sub.c_str()), Missing()); }, {&top}},
      {"everything read", [&] { return Call(itemObject, u"MarkAllAsRead", {}); }, {&top, &other}},
  };
  const std::u16string unread = u"select count(*) from VLT_Feed_Item y,VLT_Catalog_Item d,VLT_CatalogRef h where "
                                u"y.FeedId=d.ItemId and d.CatalogId=h.CatalogId and y.ItemRead=false and y.ItemDeleted=false and ";
  LONG most = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(step.run(), S_OK) << step.what << ": " << ErrorText();
    // Each feed's own count, as the feed object tells it, is its unread articles.
    for (const auto& [name, id] : {std::pair{"a", &a}, std::pair{"b", &b}, std::pair{"c", &c}})
      EXPECT_EQ(Told(*id), Live(*id)) << step.what << ", feed " << name;
    // A catalog's row goes with the catalog.
    EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Catalog_Unread where CatalogId not in (select CatalogId from VLT_Catalog)"), 0)
        << step.what;
    for (const auto& [name, id] : {std::pair{"top", &top}, std::pair{"sub", &sub}, std::pair{"other", &other}}) {
      CComVariant n;
      ASSERT_EQ(Call(feedObject, u"GetCatalogUnreadCount", {CComVariant(id->c_str())}, &n), S_OK) << step.what;
      LONG live = Count(unread + u"h.CatalogIdParent='" + *id + u"'");
      EXPECT_EQ(vltbase::VariantToLong(n, -1), live) << step.what << ", " << name;
      most = std::max(most, live);
      LONG stands = Count(u"select count(*) from VLT_Feed_Catalog_Unread k,VLT_Catalog_Count n where k.CatalogId='" + *id +
                          u"' and n.CatalogId=k.CatalogId and n.PluginGuid='" + kFeedGuid +
                          u"' and n.EntityIndex=0 and k.Changes=n.Changes");
      if (stands == 1)
        EXPECT_EQ(Count(u"select UnreadCount from VLT_Feed_Catalog_Unread where CatalogId='" + *id + u"'"),
                  Count(unread + u"h.CatalogIdParent=d.CatalogId and d.CatalogId='" + *id + u"'"))
            << step.what << ", " << name << "'s row";
      bool should = std::find(step.stand.begin(), step.stand.end(), id) != step.stand.end();
      if (should) EXPECT_EQ(stands, 1) << step.what << ", " << name << " stands";
    }
  }
  EXPECT_GE(most, 5) << "the steps counted something";
}

TEST_F(FeedStore, ThreeDownloadsMergeNewChangedDroppedDeletedAndDuplicateArticlesAndTrim) {
  std::u16string feed = NewFeed(2);
  const std::string d0 = "Mon, 01 Jan 2024 00:00:00 GMT";
  // 1: three articles, one listed twice.
  ASSERT_EQ(Merge(feed, Bytes(Rss("Mon, 01 Jan 2024 10:00:00 GMT",
                                  {{"a", d0}, {"b", d0}, {"c", "Tue, 02 Jan 2024 00:00:00 GMT"}, {"a", d0}}))),
            S_OK);
  EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(Stored(feed), 3);
  std::u16string a = ArticleId("a");
  Call(itemObject, u"SetFeedItemRead", {CComVariant(a.c_str()), CComVariant(true)});
  std::u16string b = ArticleId("b");
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(b.c_str()), vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(Stored(feed), 1);

  // 2 (as prepared records): a with a new date, b (deleted by the user) still listed, c dropped,
  // new d, and e flagged and f rated 4, both older than anything.
  CComPtr<IEntityset> info = Record(
      {{u"title", CComVariant(u"News")}, {u"link", CComVariant(u"http://news.example/")},
       {u"description", CComVariant(u"")}, {u"lastWriteTime", CComVariant(45300.0)}});
  CComPtr<IEntityset> records = NewSet();
  struct R {
    const char16_t* link;
    double date;
    LONG flag, rating;
  } rs[] = {{u"a", 45299.5, -1, -1}, {u"b", 45292.0, -1, -1}, {u"d", 45299.0, -1, -1}, {u"e", 40000.0, 1, -1},
            {u"f", 40001.0, -1, 4}};
  for (const R& r : rs) {
    records->AddNew();
    std::u16string link = std::u16string(u"http://news.example/") + r.link;
    Put(records, u"title", CComVariant(r.link));
    Put(records, u"link", link);
    Put(records, u"itemGuid", GuidOf(link));
    Put(records, u"lastWriteTime", CComVariant(r.date));
    Put(records, u"__LastwritetimeValid", CComVariant(true));
    Put(records, u"flag", CComVariant(r.flag));
    Put(records, u"rating", CComVariant(r.rating));
  }
  records->MoveFirst();
  CComPtr<IEntityset> download =
      Record({{u"FeedEntity", CComVariant(info.p)}, {u"ItemEntity", CComVariant(records.p)}});
  ASSERT_EQ(Merge(feed, CComVariant(download.p)), S_OK);
  EXPECT_EQ(Articles(feed, u" and a.ItemDeleted=false"), (std::vector<std::u16string>{u"a", u"c", u"d", u"e", u"f"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where ItemId='" + b + u"' and ItemDeleted=true"), 1)
      << "an article the user deleted stays deleted while it is listed";
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"'"), 6);
  EXPECT_EQ(Articles(feed, u" and a.ItemOld=true"), (std::vector<std::u16string>{u"c"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where ItemId='" + a + u"' and ItemRead=false"), 1)
      << "a changed article is unread again";
  EXPECT_EQ(Stored(feed), 5);
  EXPECT_EQ(Live(feed), 5);

  // 3: only z is listed; a, c, d, e and f become old. Of the old ones that may go (a, c, d) the
  // one beyond the limit of 2 goes, the oldest (c); flagged e and rated f stay however old, and
  // b's marker goes once b is no longer listed.
  ASSERT_EQ(Merge(feed, Bytes(Rss("Wed, 03 Jan 2024 00:00:00 GMT", {{"z", "Wed, 03 Jan 2024 00:00:00 GMT"}}))), S_OK);
  EXPECT_EQ(Articles(feed, u" and a.ItemDeleted=false"), (std::vector<std::u16string>{u"a", u"d", u"e", u"f", u"z"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"' and ItemDeleted=true"), 0);
  EXPECT_EQ(Stored(feed), Live(feed));

  // 45 unchanged articles clear their old marks 40 and 5 at a time.
  std::vector<Entry> many;
  for (int i = 0; i < 45; ++i) many.push_back({"m" + std::to_string(i), d0});
  ASSERT_EQ(Merge(feed, Bytes(Rss("Thu, 04 Jan 2024 00:00:00 GMT", many))), S_OK);
  recorder->texts.clear();
  ASSERT_EQ(Merge(feed, Bytes(Rss("Fri, 05 Jan 2024 00:00:00 GMT", many))), S_OK);
  std::vector<size_t> batches;
  for (auto& t : recorder->texts)
    if (t.rfind(u"update VLT_Feed_Item set ItemOld=false where ItemId in (", 0) == 0)
      batches.push_back(std::count(t.begin(), t.end(), u',') + 1);
  EXPECT_EQ(batches, (std::vector<size_t>{40, 5}));
}

TEST_F(FeedStore, ACommentFeedsWalkAddsToTheCommentsStoredBefore) {
  // A walk hands on only the comments new since the last one: what was stored stays, and is not
  // made old for the trimming (limit 2).
  std::u16string feed = NewFeed(2);
  Sql(u"update VLT_Feed set FeedType=1 where ItemId='" + feed + u"'");
  auto walk = [&](std::initializer_list<const char16_t*> ids) {
    CComPtr<IEntityset> info = Record({{u"title", CComVariant(u"Re: post")}, {u"link", CComVariant(u"http://blog.example/p")},
                                       {u"description", CComVariant(u"")}, {u"lastWriteTime", CComVariant(45300.0)}});
    CComPtr<IEntityset> comments = NewSet();
    double date = 45300.0;
    for (const char16_t* id : ids) {
      comments->AddNew();
      Put(comments, u"title", CComVariant(id));
      Put(comments, u"link", std::u16string(u"http://blog.example/p#") + id);
      Put(comments, u"itemGuid", CComVariant(id));
      Put(comments, u"lastWriteTime", CComVariant(date -= 1));
      Put(comments, u"commentCount", CComVariant(-1L));
    }
    comments->MoveFirst();
    CComPtr<IEntityset> record = Record({{u"FeedEntity", CComVariant(info.p)}, {u"ItemEntity", CComVariant(comments.p)}});
    return Merge(feed, CComVariant(record.p));
  };
  ASSERT_EQ(walk({u"c1", u"c2"}), S_OK);
  ASSERT_EQ(walk({u"c3"}), S_OK);
  EXPECT_EQ(Articles(feed, u" and a.ItemDeleted=false"), (std::vector<std::u16string>{u"c1", u"c2", u"c3"}));
  EXPECT_TRUE(Articles(feed, u" and a.ItemOld=true").empty());
  // An ordinary feed's prepared record is a whole download: what it no longer lists becomes old.
  Sql(u"update VLT_Feed set FeedType=0 where ItemId='" + feed + u"'");
  ASSERT_EQ(walk({u"c4"}), S_OK);
  EXPECT_EQ(Articles(feed, u" and a.ItemOld=false and a.ItemDeleted=false"), (std::vector<std::u16string>{u"c4"}));
}

// The item title a download gives: the document's title where the feed had none or only its
// address (what the subscribe page names a new feed by); a title of the person's stays.
TEST_F(FeedStore, TheDocumentNamesAFeedThatHadNoTitleOrOnlyItsAddress) {
  struct Case {
    const char16_t* before;
    const char16_t* after;
  };
  for (const Case& c : {Case{u"", u"News"}, Case{u"http://news.example/rss", u"News"}, Case{u"My news", u"My news"}}) {
    std::u16string feed = NewFeed();
    ASSERT_EQ(Catalog()->SetItemTitle(CComBSTR(feed.c_str()), CComVariant(c.before)), S_OK);
    ASSERT_EQ(Merge(feed, Bytes(Rss("Tue, 10 Jun 2003 04:00:00 GMT", {{"a", "Mon, 09 Jun 2003 01:00:00 GMT"}}))), S_OK);
    EXPECT_EQ(vltbase::VariantToString(Scalar(u"select ItemTitle from VLT_Item where ItemId='" + feed + u"'")), c.after)
        << vlt::to_utf8(c.before);
    EXPECT_EQ(vltbase::VariantToString(Scalar(u"select FeedTitle from VLT_Feed where ItemId='" + feed + u"'")), u"News");
  }
}

TEST_F(FeedStore, DownloadsAreMergedFromBytesOrStreamsOnly) {
  std::u16string feed = NewFeed();
  EXPECT_EQ(Merge(feed, CComVariant(u"file:///etc/passwd")), E_INVALIDARG);
  EXPECT_EQ(Merge(feed, CComVariant(u"http://127.0.0.1/")), E_INVALIDARG);
  // A failed download only stamps the download time.
  ASSERT_EQ(Merge(feed, vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where ItemId='" + feed + u"' and LastDownloadTime>0 and LastParsingTime=0"), 1);
  EXPECT_EQ(Merge(u"x' or 1=1 or 'x", vltbase::MissingVariant()), E_INVALIDARG);
  // Not XML: the times are written, nothing else.
  ASSERT_EQ(Merge(feed, Bytes("not xml")), S_OK) << ErrorText();
  EXPECT_TRUE(Articles(feed).empty());
  // A prepared record needs its feed information.
  CComPtr<IEntityset> onlyItems = Record({{u"ItemEntity", CComVariant(NewSet().p)}});
  EXPECT_EQ(Merge(feed, CComVariant(onlyItems.p)), E_INVALIDARG);
  // The download's response stream.
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::string doc = Rss("", {{"s1", ""}, {"s2", ""}});
  ULONG written = 0;
  stream->Write(doc.data(), static_cast<ULONG>(doc.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(Merge(feed, CComVariant(static_cast<IUnknown*>(stream.p))), S_OK);
  EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"s1", u"s2"}));
  EXPECT_EQ(Stored(feed), 2);
}

// One merge is one transaction: an article that cannot be stored fails the merge, and the feed
// keeps none of the articles before it, nor the merge's times.
TEST_F(FeedStore, AMergeThatFailsPartWayLeavesTheFeedAsItWas) {
  std::u16string feed = NewFeed();
  CComPtr<IEntityset> info = Record({{u"title", CComVariant(u"News")}, {u"link", CComVariant(u"http://news.example/")},
                                     {u"description", CComVariant(u"")}, {u"lastWriteTime", CComVariant(45300.0)}});
  CComPtr<IEntityset> articles = NewSet();
  for (const char16_t* id : {u"a1", u"a2", u"a3"}) {
    articles->AddNew();
    Put(articles, u"title", CComVariant(id));
    Put(articles, u"itemGuid", CComVariant(id));
    Put(articles, u"lastWriteTime", CComVariant(45300.0));
    // The third names a comment form by something that is not an id: the store refuses it.
    if (std::u16string(id) == u"a3") Put(articles, u"FormId", CComVariant(u"not an id"));
  }
  articles->MoveFirst();
  CComPtr<IEntityset> record = Record({{u"FeedEntity", CComVariant(info.p)}, {u"ItemEntity", CComVariant(articles.p)}});
  EXPECT_TRUE(FAILED(Merge(feed, CComVariant(record.p))));
  EXPECT_TRUE(Articles(feed).empty());
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where PluginGuid='" + std::u16string(kFeedGuid) + u"' and EntityIndex=1"), 0);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where ItemId='" + feed + u"' and LastDownloadTime=0 and LastParsingTime=0"), 1);
  // The same merge without the bad article is stored whole.
  articles->MoveLast();
  Put(articles, u"FormId", vltbase::MissingVariant());
  articles->MoveFirst();
  ASSERT_EQ(Merge(feed, CComVariant(record.p)), S_OK);
  EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"a1", u"a2", u"a3"}));
}

// The refresh service hands each download as a record: the document with its final address
// and content type, or why there is none. A refused document ends the merge with its reason kept
// for the feed; the next good download clears it.
TEST_F(FeedStore, DownloadRecordsGiveTheBaseAndCharsetAndARefusalIsRecordedOnTheFeed) {
  std::u16string feed = NewFeed();
  auto download = [&](const std::string& doc, const char16_t* url, const char16_t* type) {
    return Record({{u"Document", Bytes(doc)}, {u"URL", CComVariant(url)}, {u"ContentType", CComVariant(type)}});
  };
  // Kept with the plug-in's values, and told by the feed object to the pages that show it.
  auto error = [&] {
    CComVariant v, told;
    std::u16string id = feed.substr(1, feed.size() - 2);
    agent->get_Item(CComBSTR((u"feed.error." + id).c_str()), CComVariant(kFeedGuid), CComVariant(u""), &v);
    EXPECT_EQ(Call(feedObject, u"GetFeedError", {CComVariant(feed.c_str())}, &told), S_OK);
    EXPECT_EQ(vltbase::VariantToString(told), vltbase::VariantToString(v));
    return vltbase::VariantToString(v);
  };
  CComVariant none;
  EXPECT_EQ(Call(feedObject, u"GetFeedError", {CComVariant(u"x' or '1'='1")}, &none), E_INVALIDARG);
  // Windows-1251 without a declaration, as the answer's charset says; relative links resolved
  // against the address the download ended at.
  std::string cyrillic = "<rss version=\"2.0\"><channel><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8</title>"
                         "<item><title>\xC4\xE0</title><link>posts/1</link></item></channel></rss>";
  CComPtr<IEntityset> good = download(cyrillic, u"http://news.example/feeds/rss", u"text/xml; charset=windows-1251");
  ASSERT_EQ(Merge(feed, CComVariant(good.p)), S_OK) << ErrorText();
  EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"\u0414\u0430"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"' and Link='http://news.example/feeds/posts/1'"), 1);
  EXPECT_EQ(vltbase::VariantToString(Scalar(u"select FeedTitle from VLT_Feed where ItemId='" + feed + u"'")),
            u"\u041D\u043E\u0432\u043E\u0441\u0442\u0438");
  EXPECT_EQ(error(), u"");

  struct Refused {
    const char* name;
    std::string doc;
    const char16_t* says;
  } refused[] = {
      {"not well-formed", "<rss><channel><title>x</title>", u"cannot be read"},
      {"not a feed", "<html><body>hello</body></html>", u"not a feed: its root element is <html>"},
      {"too large", "<rss>" + std::string(16u << 20, ' ') + "</rss>", u"larger than the limit"},
  };
  for (const auto& r : refused) {
    CComPtr<IEntityset> bad = download(r.doc, u"http://news.example/feeds/rss", u"text/xml");
    EXPECT_EQ(Merge(feed, CComVariant(bad.p)), S_OK) << r.name;
    EXPECT_NE(error().find(r.says), std::u16string::npos) << r.name << ": " << vlt::to_utf8(error());
    EXPECT_EQ(Articles(feed).size(), 1u) << r.name;
  }
  // A download that failed says why.
  CComPtr<IEntityset> failed = Record({{u"Error", CComVariant(u"The server answered 404 Not Found.")}});
  EXPECT_EQ(Merge(feed, CComVariant(failed.p)), S_OK);
  EXPECT_EQ(error(), u"The server answered 404 Not Found.");
  ASSERT_EQ(Merge(feed, CComVariant(good.p)), S_OK);
  EXPECT_EQ(error(), u"");
}

// Articles without guid, id or link are told apart by their content: three such items are three
// articles, and the same document merged again adds none.
TEST_F(FeedStore, ArticlesWithoutLinksAreStoredOnceEach) {
  std::u16string feed = NewFeed();
  std::string doc =
      "<rss version=\"2.0\"><channel><title>Notes</title>"
      "<item><title>Note</title><description>first</description></item>"
      "<item><title>Note</title><description>second</description></item>"
      "<item><title>Other note</title><description>first</description></item></channel></rss>";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Merge(feed, Bytes(doc)), S_OK) << ErrorText();
    EXPECT_EQ(Articles(feed), (std::vector<std::u16string>{u"Note", u"Note", u"Other note"})) << "round " << round;
    EXPECT_EQ(Articles(feed, u" and a.ItemOld=false").size(), 3u) << "round " << round;
  }
}


// ---- OPML export and import

constexpr char16_t kForm[] = u"{0F0E0D0C-0B0A-4909-8807-060504030201}";

TEST_F(FeedTools, AnExportImportedIntoAnotherFileGivesTheSameTreeFeedsAndTypes) {
  std::u16string daily = NewFeed(), gadgets = NewFeed(), comments = NewFeed();
  CComPtr<IEntityset> tree = Outlines(
      {CatalogOutline(u"News", Outlines({FeedOutline(u"Daily", u"http://news.example/daily", daily),
                                         CatalogOutline(u"Tech", Outlines({FeedOutline(u"Gadgets \u00e9", u"https://tech.example/rss", gadgets)}))})),
       FeedOutline(u"Comments of a post", u"http://blog.example/p/1", comments, 1, kForm, 2)});
  std::string file = vlt::test::home() + "/export.opml";
  auto progress = atl::make<Progress>();
  ASSERT_EQ(Tool(u"ExportOPML", {{u"entityset", CComVariant(tree.p)}, {u"count", CComVariant(5L)},
                                 {u"filename", CComVariant(vlt::from_utf8(file).c_str())},
                                 {u"callback", CComVariant(static_cast<IDispatch*>(progress.p))}}),
            S_OK);
  EXPECT_EQ(progress->events,
            (std::vector<std::string>{"progress_setrange 0 5", "progress_setstep 1 -", "progress_stepbegin News -",
                                      "progress_stepbegin Daily -", "progress_stepend - -", "progress_stepbegin Tech -",
                                      "progress_stepbegin Gadgets \xC3\xA9 -", "progress_stepend - -", "progress_stepend - -",
                                      "progress_stepend - -", "progress_stepbegin Comments of a post -", "progress_stepend - -",
                                      "succeeded 0 -"}));
  std::string opml = ReadFile(file);
  EXPECT_NE(opml.find("<opml version=\"1.1\"><head><title>Veltrane</title></head><body><outline text=\"News\"><outline text=\"Daily\" "
                      "xmlUrl=\"http://news.example/daily\" type=\"rss\" __feedType=\"0\" __formId=\"\" __formMode=\"0\"/>"),
            std::string::npos)
      << opml;
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 3);

  // Into a file without those feeds: the same tree, types, forms and modes.
  for (const auto& id : {daily, gadgets, comments}) ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(id.c_str()), vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(Feeds(), 0);
  auto imported = atl::make<Progress>();
  ASSERT_EQ(Import(opml, imported), S_OK) << ErrorText();
  std::vector<std::u16string> want = {u"/News", u"News/Tech",
                                      u"|Comments of a post|http://blog.example/p/1|1|" + std::u16string(kForm) + u"|2",
                                      u"News|Daily|http://news.example/daily|0||0", u"Tech|Gadgets \u00e9|https://tech.example/rss|0||0"};
  std::vector<std::u16string> got = Tree();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(imported->events.front(), "progress_setrange 0 5");
  EXPECT_EQ(imported->events.back(), "succeeded 0 -");
  // Again: everything is found by name and by address.
  ASSERT_EQ(Import(opml), S_OK);
  EXPECT_EQ(Feeds(), 3);
  EXPECT_EQ(Catalogs(), 2);
}

TEST_F(FeedTools, ACancelAtTheThirdStepReportsItAndLeavesFileAndStoreAsTheyWere) {
  std::u16string a = NewFeed();
  CComPtr<IEntityset> tree = Outlines({FeedOutline(u"A", u"http://a.example/", a), FeedOutline(u"B", u"http://b.example/", a),
                                       FeedOutline(u"C", u"http://c.example/", a), FeedOutline(u"D", u"http://d.example/", a)});
  std::string file = vlt::test::home() + "/cancelled.opml";
  auto progress = atl::make<Progress>();
  progress->stopAtStep = 3;
  EXPECT_EQ(Tool(u"ExportOPML", {{u"entityset", CComVariant(tree.p)}, {u"count", CComVariant(4L)},
                                 {u"filename", CComVariant(vlt::from_utf8(file).c_str())},
                                 {u"callback", CComVariant(static_cast<IDispatch*>(progress.p))}}),
            E_FAIL);
  ASSERT_GE(progress->events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(progress->events.end() - 4, progress->events.end()),
            (std::vector<std::string>{"progress_stepbegin C -", "progress_stepend - -", "cancelled - -", "failed -2147467259 -"}));
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(Logs(), 0);

  std::string opml = "<opml version=\"2.0\"><body><outline text=\"F\"><outline text=\"1\" xmlUrl=\"http://1.example/\"/>"
                     "<outline text=\"2\" xmlUrl=\"http://2.example/\"/><outline text=\"3\" xmlUrl=\"http://3.example/\"/></outline></body></opml>";
  auto importing = atl::make<Progress>();
  importing->stopAtStep = 3;
  LONG feeds = Feeds();
  EXPECT_EQ(Import(opml, importing), E_FAIL);
  EXPECT_EQ(importing->events.back(), "failed -2147467259 -");
  EXPECT_EQ(published_events, std::vector<std::string>{}) << "a cancelled import asks for no download";
  EXPECT_EQ(Feeds(), feeds);
  EXPECT_EQ(Catalogs(), 0);
  EXPECT_EQ(Logs(), 0);
}

// OPML as readers write it, each imported into an empty file.
struct OpmlCase {
  const char* name;
  std::string opml;
  std::vector<std::u16string> tree;  // as Tree() gives it; empty: see count
  LONG feeds = -1;                    // when the tree is too big to list
};
void PrintTo(const OpmlCase& c, std::ostream* os) { *os << c.name; }

std::string Wrap(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"2.0\"><head><title>S</title></head><body>" + body + "</body></opml>"; }

std::vector<OpmlCase> OpmlCases() {
  std::string many;
  // A long list (the 5,000-feed list is the benchmark's: under the sanitisers each feed takes
  // tens of milliseconds).
  for (int i = 0; i < 300; ++i)
    many += "<outline type=\"rss\" text=\"Feed " + std::to_string(i) + "\" xmlUrl=\"http://f" + std::to_string(i) + ".example/rss\"/>";
  return {
      {"NestedFolders",
       Wrap("<outline text=\"A\"><outline text=\"B\"><outline text=\"C\"><outline text=\"deep\" type=\"rss\" xmlUrl=\"http://deep.example/\"/>"
            "</outline></outline></outline>"),
       {u"/A", u"A/B", u"B/C", u"C|deep|http://deep.example/|0||0"}},
      {"SameFolderNameInTwoBranches",
       Wrap("<outline text=\"A\"><outline text=\"Misc\"><outline text=\"1\" xmlUrl=\"http://1.example/\"/></outline></outline>"
            "<outline text=\"B\"><outline text=\"Misc\"><outline text=\"2\" xmlUrl=\"http://2.example/\"/></outline></outline>"),
       {u"/A", u"/B", u"A/Misc", u"B/Misc", u"Misc|1|http://1.example/|0||0", u"Misc|2|http://2.example/|0||0"}},
      {"TitleWithoutText", Wrap("<outline title=\"Only a title\" xmlUrl=\"http://t.example/\" htmlUrl=\"http://t.example/site\"/>"),
       {u"|Only a title|http://t.example/|0||0"}},
      {"NoNameAtAll", Wrap("<outline type=\"rss\" xmlUrl=\"http://bare.example/feed\"/>"), {u"|http://bare.example/feed|http://bare.example/feed|0||0"}},
      {"TextOnlyFolder", Wrap("<outline text=\"Empty folder\"/>"), {u"/Empty folder"}},
      {"DuplicateFeeds",
       Wrap("<outline text=\"X\" xmlUrl=\"http://dup.example/\"/><outline text=\"X again\" xmlUrl=\"http://dup.example/\"/>"),
       {u"|X|http://dup.example/|0||0"}},
      {"NonAsciiNames",
       Wrap("<outline text=\"\xE6\x96\xB0\xE9\x97\xBB\"><outline text=\"Caf\xC3\xA9 &amp; co\" xmlUrl=\"http://cafe.example/\"/></outline>"),
       {u"/\u65b0\u95fb", u"\u65b0\u95fb|Caf\u00e9 & co|http://cafe.example/|0||0"}},
      {"FeedWithNestedOutlinesIsOneFeed",
       Wrap("<outline text=\"F\" xmlUrl=\"http://f.example/\"><outline text=\"inner\" xmlUrl=\"http://inner.example/\"/></outline>"),
       {u"|F|http://f.example/|0||0"}},
      {"UncheckedSkipped", Wrap("<outline text=\"No\" __checked=\"0\"><outline text=\"n\" xmlUrl=\"http://n.example/\"/></outline>"), {}, 0},
      {"OnlyWebAddresses",
       Wrap("<outline text=\"local\" xmlUrl=\"file:///etc/passwd\"/><outline text=\"js\" xmlUrl=\"javascript:alert(1)\"/>"
            "<outline text=\"vlt\" xmlUrl=\"vlt://{00000000-0000-0000-0002-000000000006}/x\"/><outline text=\"ok\" xmlUrl=\"HTTPS://ok.example/\"/>"),
       {u"|ok|HTTPS://ok.example/|0||0"}},
      {"LinksAndIncludesAreNotFolders",
       Wrap("<outline text=\"a link\" type=\"link\" url=\"http://l.example/\"/><outline text=\"inc\" type=\"include\" url=\"http://i.example/x.opml\"/>"),
       {}, 0},
      {"FormOfAnOrdinaryFeedDropped",
       Wrap("<outline text=\"o\" xmlUrl=\"http://o.example/\" __feedType=\"0\" __formId=\"{0F0E0D0C-0B0A-4909-8807-060504030201}\"/>"),
       {u"|o|http://o.example/|0||0"}},
      {"PrefixedOutlines", "<o:opml xmlns:o=\"urn:x\"><o:body><o:outline text=\"p\" xmlUrl=\"http://p.example/\"/><Outline text=\"q\" xmlUrl=\"http://q.example/\"/></o:body></o:opml>",
       {u"|p|http://p.example/|0||0"}},
      {"ALongList", Wrap("<outline text=\"All\">" + many + "</outline>"), {}, 300},
      // Folder names with characters a catalog name may not hold: each becomes "_".
      {"FolderNamesWithForbiddenCharacters",
       Wrap("<outline text=\"a\\b/c:d*e?f&quot;g&lt;h&gt;i|j\"><outline text=\"Sub: 1/2\"><outline text=\"x\" xmlUrl=\"http://x.example/\"/>"
            "</outline><outline text=\"y\" xmlUrl=\"http://y.example/\"/></outline>"),
       {u"/a_b_c_d_e_f_g_h_i_j", u"a_b_c_d_e_f_g_h_i_j/Sub_ 1_2", u"Sub_ 1_2|x|http://x.example/|0||0",
        u"a_b_c_d_e_f_g_h_i_j|y|http://y.example/|0||0"}},
      {"FeedSchemeAddresses",
       Wrap("<outline text=\"f\" xmlUrl=\"feed://f.example/rss\"/><outline text=\"F\" xmlUrl=\"FEED://up.example/a?b=1\"/>"
            "<outline text=\"s\" xmlUrl=\"feed:https://s.example/atom\"/><outline text=\"h\" xmlUrl=\"feed:http://h.example/\"/>"
            "<outline text=\"bad\" xmlUrl=\"feed:javascript:alert(1)\"/>"),
       {u"|f|http://f.example/rss|0||0", u"|F|http://up.example/a?b=1|0||0", u"|s|https://s.example/atom|0||0",
        u"|h|http://h.example/|0||0"}},
      {"AnotherRootWithABody",
       "<subscriptions><body><outline text=\"r\" xmlUrl=\"http://r.example/\"/></body></subscriptions>", {u"|r|http://r.example/|0||0"}},
      // As one reader's list: nested folders, odd names and feed: addresses together, every feed filed.
      {"EveryFeedOfAMixedList",
       Wrap("<outline text=\"Tech | News\"><outline text=\"C/C++\"><outline text=\"c1\" xmlUrl=\"feed://c1.example/\"/>"
            "<outline text=\"c2\" xmlUrl=\"http://c2.example/\"/></outline><outline text=\"t\" xmlUrl=\"feed://t.example/\"/></outline>"
            "<outline text=\"What?\"><outline text=\"w\" xmlUrl=\"https://w.example/\"/></outline>"),
       {u"/Tech _ News", u"Tech _ News/C_C++", u"C_C++|c1|http://c1.example/|0||0", u"C_C++|c2|http://c2.example/|0||0",
        u"Tech _ News|t|http://t.example/|0||0", u"/What_", u"What_|w|https://w.example/|0||0"}},
  };
}

class OpmlImport : public FeedTools, public ::testing::WithParamInterface<OpmlCase> {};
TEST_P(OpmlImport, GivesTheCatalogsAndFeeds) {
  const OpmlCase& c = GetParam();
  ASSERT_EQ(Import(c.opml), S_OK) << ErrorText();
  // Each new feed is asked to be downloaded at once.
  std::vector<std::string> refreshes;
  for (auto& r : Rows(u"select ItemId from VLT_Feed where FeedType<>2")) refreshes.push_back("refreshFeed " + vlt::to_utf8(r[0]));
  std::vector<std::string> published = published_events;
  std::sort(refreshes.begin(), refreshes.end());
  std::sort(published.begin(), published.end());
  EXPECT_EQ(published, refreshes);
  if (c.feeds >= 0) {
    EXPECT_EQ(Feeds(), c.feeds);
    // Lists too long to write out: their feeds are all filed, and nothing else is made.
    EXPECT_EQ(Tree().size(), static_cast<size_t>(c.feeds) + (c.feeds > 0 ? 1u : 0u));
    return;
  }
  std::vector<std::u16string> got = Tree(), want = c.tree;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}
INSTANTIATE_TEST_SUITE_P(Readers, OpmlImport, ::testing::ValuesIn(OpmlCases()), [](const auto& i) { return std::string(i.param.name); });

TEST_F(FeedTools, BadOpmlIsRefusedWithAClearErrorAndChangesNothing) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  const char* prev = "a";
  for (char n = 'b'; n <= 'j'; ++n) {
    bomb += std::string("<!ENTITY ") + n + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + prev + ";";
    bomb += "\">";
    static std::string names[26];
    names[n - 'a'] = std::string(1, n);
    prev = names[n - 'a'].c_str();
  }
  bomb += "]><opml><body><outline text=\"&j;\" xmlUrl=\"http://b.example/\"/></body></opml>";
  struct {
    const char* name;
    std::string opml;
    const char16_t* says;
  } cases[] = {
      {"malformed", "<opml><body><outline text=\"a\" xmlUrl=\"http://a.example/\"></body></opml>", u"cannot be read"},
      {"truncated", Wrap("<outline text=\"a\" xmlUrl=\"http://a.example/\"/>").substr(0, 120), u"cannot be read"},
      {"entity bomb", bomb, u"cannot be read"},
      {"not OPML", "<rss><channel/></rss>", u"not an OPML document"},
      {"no body", "<outlines><outline text=\"a\" xmlUrl=\"http://a.example/\"/></outlines>", u"not an OPML document"},
      {"empty", "", u"cannot be read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Import(c.opml), E_INVALIDARG) << c.name;
    std::u16string why = vlt::from_utf8(ErrorText());
    EXPECT_NE(why.find(c.says), std::u16string::npos) << c.name << ": " << vlt::to_utf8(why);
    EXPECT_EQ(Feeds(), 0) << c.name;
    EXPECT_EQ(Catalogs(), 0) << c.name;
    EXPECT_EQ(Logs(), 0) << c.name;
  }
}

// A list named by its file is read by the import itself, its size checked before it is read: one
// past the limit says so (it used to fail as "Out of memory" in the page that read it).
TEST_F(FeedTools, AnOpmlFileIsReadByNameWithinItsSizeLimit) {
  std::string small = vlt::test::home() + "/small.opml", big = vlt::test::home() + "/big.opml";
  std::ofstream(small, std::ios::binary) << Wrap("<outline text=\"A\" xmlUrl=\"http://a.example/rss\"/>");
  {
    std::ofstream out(big, std::ios::binary);
    std::string head = Wrap("<outline text=\"A\" xmlUrl=\"http://a.example/rss\"/>");
    out << head.substr(0, head.size() - 7) << std::string(17'500'000, ' ') << "</opml>";
  }
  auto byName = [&](const std::string& file) {
    return Tool(u"ImportOPML", {{u"filename", CComVariant(vlt::from_utf8(file).c_str())}, {u"callback", CComVariant()}});
  };
  EXPECT_EQ(byName(big), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "The OPML document is larger than the limit of 16 MB.");
  EXPECT_EQ(Feeds(), 0);
  EXPECT_EQ(byName("small.opml"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "The OPML document is named with its folder.");
  EXPECT_EQ(byName(small), S_OK) << ErrorText();
  EXPECT_EQ(Feeds(), 1);
}

// A feed subscribed through another reader's list keeps its address as written there; the page
// that links it writes it in another form, and the look-up by address still finds it. Another
// scheme, path or query is another feed.
TEST_F(FeedTools, AFeedIsFoundByItsAddressInAnyFormOfIt) {
  ASSERT_EQ(Import(Wrap("<outline text=\"Gamma\" xmlUrl=\"HTTP://Gamma.Example/rss/\"/>"
                        "<outline text=\"Delta\" xmlUrl=\"feed://delta.example/news\"/>"
                        "<outline text=\"Eps\" xmlUrl=\"https://user:Secret@eps.example/\"/>")),
            S_OK)
      << ErrorText();
  std::map<std::u16string, std::u16string> ids;  // title: feed id
  for (auto& r : Rows(u"select i.ItemTitle, f.ItemId from VLT_Feed f, VLT_Item i where f.ItemId=i.ItemId and f.FeedType=0"))
    ids[r[0]] = r[1];
  ASSERT_EQ(ids.size(), 3u);
  struct Case {
    const char16_t* address;
    const char16_t* feed;  // the title of the feed found; empty for none
  };
  const Case cases[] = {
      {u"HTTP://Gamma.Example/rss/", u"Gamma"},  // as stored
      {u"http://gamma.example/rss", u"Gamma"},
      {u"http://GAMMA.example/rss/", u"Gamma"},
      {u"http://delta.example/news/", u"Delta"},
      {u"feed://Delta.Example/news", u"Delta"},
      {u"https://user:Secret@EPS.example", u"Eps"},
      {u"https://gamma.example/rss", u""},
      {u"http://gamma.example/rss/more", u""},
      {u"http://delta.example/news?page=2", u""},
      {u"http://nowhere.example/", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.address));
    CComVariant found;
    ASSERT_EQ(Call(feedObject, u"GetFeedByURL", {CComVariant(c.address)}, &found), S_OK) << ErrorText();
    CComQIPtr<IEntityset> set(found.vt == VT_DISPATCH ? found.pdispVal : nullptr);
    ASSERT_TRUE(set);
    LONG n = -1;
    set->get_RecordCount(&n);
    if (!*c.feed) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_EQ(n, 1);
    set->MoveFirst();
    EXPECT_TRUE(vlt::iequals(FieldText(set, u"ItemId"), ids[c.feed])) << vlt::to_utf8(FieldText(set, u"ItemId"));
  }
}

}  // namespace
