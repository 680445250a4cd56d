// The feed store on a real data file with the general plug-in's catalog service: the schema
// steps, feeds and articles as items with their counts, deleting a feed, and the merge of
// downloads.
#include <algorithm>

#include "general_support.h"

namespace {

using vltbase::InvokeMemberByName;
constexpr int kCall = vltbase::kInvokeMethod;
CComVariant Missing() { return vltbase::MissingVariant(); }

CComPtr<IEntityset> NewSet() {
  CComPtr<IEntityset> es;
  CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                   reinterpret_cast<void**>(&es));
  return es;
}
void Put(IEntityset* es, const char16_t* name, const VARIANT& v) { es->put_Item(CComVariant(name), Missing(), v); }
void Put(IEntityset* es, const char16_t* name, const std::u16string& v) { Put(es, name, CComVariant(v.c_str())); }
CComPtr<IEntityset> Record(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IEntityset> es = NewSet();
  es->AddNew();
  for (auto& [n, v] : fields) Put(es, n, v);
  return es;
}
// The article identity: the digest of the lower-cased link, by the core library's Tools.
std::u16string GuidOf(std::u16string link) {
  for (auto& c : link) c = static_cast<char16_t>(std::tolower(c));
  CComPtr<IDispatch> tools;
  tools.CoCreateInstance(u"VeltraneCore.Tools");
  return vltbase::VariantToString(InvokeMemberByName(tools, u"CreateMD5", {CComVariant(link.c_str())}, kCall));
}
std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }
std::string ErrorText() {
  CComPtr<IErrorInfo> e;
  CComBSTR d;
  if (GetErrorInfo(0, &e) == S_OK && e) e->GetDescription(&d);
  return d ? vlt::to_utf8(std::u16string(d, d.Length())) : "";
}

constexpr char16_t kFeedGuid[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kOtherArticles[] = u"{A4C3A94A-163C-47b3-9696-05F41CD17E24}";

CComVariant Bytes(const std::string& s) {
  CComVariant v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(s.size()));
  void* p = nullptr;
  SafeArrayAccessData(v.parray, &p);
  memcpy(p, s.data(), s.size());
  SafeArrayUnaccessData(v.parray);
  return v;
}

struct Entry {
  std::string link, date;  // RFC 1123 date, or empty
};
std::string Rss(const std::string& channelDate, const std::vector<Entry>& items) {
  std::string x = "<rss version=\"2.0\"><channel><title>News</title><link>http://news.example/</link>";
  if (!channelDate.empty()) x += "<lastBuildDate>" + channelDate + "</lastBuildDate>";
  for (auto& i : items) {
    x += "<item><title>" + i.link + "</title><link>http://news.example/" + i.link + "</link>";
    if (!i.date.empty()) x += "<pubDate>" + i.date + "</pubDate>";
    x += "<description>text of " + i.link + "</description></item>";
  }
  return x + "</channel></rss>";
}

class FeedStore : public general_test::GeneralTest {
 protected:
  void SetUp() override {
    GeneralTest::SetUp();
    static bool feed = SUCCEEDED(vlt::test::register_built_library("libVeltraneFeed.so"));
    ASSERT_TRUE(feed);
    texts[u"item/comments"] = u"Comments";
    texts[u"postcomment.htm/myPostedComments"] = u"My posted comments";
    texts[u"basic/others"] = u"Others";
    texts[u"basic/otherArticles"] = u"Other articles";
    Ready();
    for (int i = 0; i < 2; ++i)
      Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kFeedGuid) +
          u"'," + Num(i) + u",'" + (i ? u"VeltraneFeed.FeedItem" : u"VeltraneFeed.Feed") + u"')");
    CComPtr<IPluginEvents> plugin;
    ASSERT_EQ(CoCreateInstance("A122806A-90BE-47ED-933A-9A68C03331A6"_guid, nullptr, CLSCTX_INPROC_SERVER,
                               IPluginEvents::iid, reinterpret_cast<void**>(&plugin)),
              S_OK);
    // The schema check runs each step on an instance of its own.
    for (LONG step = 1; step <= 7; ++step) ASSERT_EQ(plugin->OnDataChange(context, step), S_OK) << "step " << step;
    EXPECT_EQ(plugin->OnDataChange(context, 8), E_FAIL);
    // The data server's session object (kept by the plug-in, not used by these tests).
    context->members[u"Session"] = [](const std::vector<CComVariant>&, VARIANT* r) {
      CComPtr<IEntityset> session = NewSet();
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = session.Detach();
      return S_OK;
    };
    ASSERT_EQ(plugin->OnPluginStart(context), S_OK);
    feedObject = published[u"Feed"].pdispVal;
    itemObject = published[u"FeedItem"].pdispVal;
    ASSERT_TRUE(feedObject && itemObject);
  }
  void TearDown() override {
    feedObject.Release();
    itemObject.Release();
    published.clear();
    GeneralTest::TearDown();
  }
  std::u16string NewFeed(LONG maxItems = 0) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->ItemNew(CComBSTR(kFeedGuid), 0, vltbase::MissingVariant(), &es), S_OK);
    CComQIPtr<IEntityset> feed(es);
    Put(feed, u"URL", CComVariant(u"http://news.example/rss"));
    Put(feed, u"MaxItemCount", CComVariant(maxItems));
    CComBSTR id;
    EXPECT_EQ(Catalog()->ItemUpdate(feed, vltbase::MissingVariant(), &id), S_OK);
    return std::u16string(vlt::view(id));
  }
  HRESULT Call(IDispatch* on, const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* out = nullptr) {
    return vltbase::InvokeDispatchByName(kCall, false, out, on, name, args);
  }
  HRESULT Merge(const std::u16string& feed, const VARIANT& doc) {
    return Call(feedObject, u"ParseDownloadFeed", {CComVariant(feed.c_str()), doc});
  }
  LONG Live(const std::u16string& feed) {
    CComVariant n;
    Call(feedObject, u"GetFeedUnreadCount", {CComVariant(feed.c_str())}, &n);
    return vltbase::VariantToLong(n, -1);
  }
  LONG Stored(const std::u16string& feed) {
    return Count(u"select UnreadCount from VLT_Feed where ItemId='" + feed + u"'");
  }
  std::u16string ArticleId(const std::string& link) {
    return vltbase::VariantToString(Scalar(u"select ItemId from VLT_Feed_Item where ItemGuid='" +
                                           GuidOf(vlt::from_utf8("http://news.example/" + link)) + u"'"));
  }
  std::vector<std::u16string> Articles(const std::u16string& feed, const std::u16string& cond = u"") {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select b.ItemTitle from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.FeedId='" +
                        feed + u"'" + cond + u" order by b.ItemTitle"))
      out.push_back(r[0]);
    return out;
  }

  CComPtr<IDispatch> feedObject, itemObject;
};

TEST_F(FeedStore, NewDataFileRunsTheSevenStepsWithTheirTablesIndexesAndSystemItems) {
  EXPECT_EQ(Rows(u"select * from VLT_Feed").size(), 1u) << "the posted-comments feed";
  auto columns = [&](const char16_t* table) {
    auto c = vlt::ado::Connection::open(path, u"pw");
    return c->open_recordset(std::u16string(u"select * from ") + table)->field_count();
  };
  EXPECT_EQ(columns(u"VLT_Feed"), 16);
  EXPECT_EQ(columns(u"VLT_Feed_Item"), 13);
  EXPECT_EQ(columns(u"VLT_Feed_Item_Content"), 2);
  auto indexes = Rows(u"select name from sqlite_master where type='index' and sql is not null and tbl_name like 'VLT_Feed%'");
  EXPECT_EQ(indexes.size(), 6u);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogId='{EB30C736-E390-4517-91A1-3350C2CD6413}' and "
                  u"CatalogName='*Comments'"),
            1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item a,VLT_Feed b where a.ItemId=b.ItemId and "
                  u"a.ItemId='{60234FB1-CFBE-4c79-80B3-026215BF8FBC}' and a.ItemTitle='*My posted comments' and "
                  u"b.FeedType=2 and b.MaxItemCount=10000 and b.FormMode=1"),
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
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(feed.c_str())), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where ItemId='" + feed + u"'"), 0);
  EXPECT_EQ(Articles(kOtherArticles), (std::vector<std::u16string>{u"b", u"c"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogId='{57A43A0A-AB77-4d48-91F2-EE601630ED0B}'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"'"), 0);
  // The moved articles count for the feed that holds them.
  EXPECT_EQ(Stored(kOtherArticles), 2);
  EXPECT_EQ(Live(kOtherArticles), 2);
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
  ASSERT_EQ(Catalog()->ItemDelete(CComBSTR(b.c_str())), S_OK);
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
  auto error = [&] {
    CComVariant v;
    std::u16string id = feed.substr(1, feed.size() - 2);
    agent->get_Item(CComBSTR((u"feed.error." + id).c_str()), CComVariant(kFeedGuid), CComVariant(u""), &v);
    return vltbase::VariantToString(v);
  };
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

}  // namespace
