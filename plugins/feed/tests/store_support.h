// What the feed store's tests share: a real data file with the general plug-in's catalog service
// and the feed plug-in's schema, the feed objects reached by name, and for the tools the page's
// progress function, outline trees and a view of the stored tree of catalogs and feeds.
#pragma once

#include <algorithm>

#include "general_support.h"

namespace feed_store_test {


using vltbase::InvokeMemberByName;
inline constexpr int kCall = vltbase::kInvokeMethod;
inline CComVariant Missing() { return vltbase::MissingVariant(); }

inline CComPtr<IEntityset> NewSet() {
  CComPtr<IEntityset> es;
  CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                   reinterpret_cast<void**>(&es));
  return es;
}
inline void Put(IEntityset* es, const char16_t* name, const VARIANT& v) { es->put_Item(CComVariant(name), Missing(), v); }
inline void Put(IEntityset* es, const char16_t* name, const std::u16string& v) { Put(es, name, CComVariant(v.c_str())); }
inline CComPtr<IEntityset> Record(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IEntityset> es = NewSet();
  es->AddNew();
  for (auto& [n, v] : fields) Put(es, n, v);
  return es;
}
// The article identity: the digest of the lower-cased link, by the core library's Tools.
inline std::u16string GuidOf(std::u16string link) {
  for (auto& c : link) c = static_cast<char16_t>(std::tolower(c));
  CComPtr<IDispatch> tools;
  tools.CoCreateInstance(u"VeltraneCore.Tools");
  return vltbase::VariantToString(InvokeMemberByName(tools, u"CreateMD5", {CComVariant(link.c_str())}, kCall));
}
inline std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }
inline std::string ErrorText() {
  CComPtr<IErrorInfo> e;
  CComBSTR d;
  if (GetErrorInfo(0, &e) == S_OK && e) e->GetDescription(&d);
  return d ? vlt::to_utf8(std::u16string(d, d.Length())) : "";
}

inline constexpr char16_t kFeedGuid[] = u"{00000000-0000-0000-0002-000000000006}";
inline constexpr char16_t kOtherArticles[] = u"{A4C3A94A-163C-47b3-9696-05F41CD17E24}";

inline CComVariant Bytes(const std::string& s) {
  CComVariant v;
  EXPECT_EQ(InitVariantFromBuffer(s.data(), static_cast<UINT>(s.size()), &v), S_OK);
  return v;
}

struct Entry {
  std::string link, date;  // RFC 1123 date, or empty
};
inline std::string Rss(const std::string& channelDate, const std::vector<Entry>& items) {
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
    for (LONG step = 1; step <= steps; ++step) ASSERT_EQ(plugin->OnDataChange(context, step), S_OK) << "step " << step;
    EXPECT_EQ(plugin->OnDataChange(context, kSteps + 1), E_FAIL);
    this->plugin = plugin;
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
    plugin.Release();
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
  // The feed's unread articles counted from them; for an empty id, the total the feed object tells.
  LONG Live(const std::u16string& feed) {
    if (feed.empty()) return Told(feed);
    return Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"' and ItemDeleted=false and ItemRead=false");
  }
  // The count the feed object tells.
  LONG Told(const std::u16string& feed) {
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
  // The feed tables' own indexes (not those SQLite makes for keys), by name.
  std::vector<std::u16string> FeedIndexes() {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select name from sqlite_master where type='index' and sql is not null and tbl_name like "
                        u"'VLT_Feed%' order by name"))
      out.push_back(r[0]);
    return out;
  }
  std::vector<std::u16string> Articles(const std::u16string& feed, const std::u16string& cond = u"") {
    std::vector<std::u16string> out;
    for (auto& r : Rows(u"select b.ItemTitle from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.FeedId='" +
                        feed + u"'" + cond + u" order by b.ItemTitle"))
      out.push_back(r[0]);
    return out;
  }

  static constexpr LONG kSteps = 10;
  LONG steps = kSteps;  // the schema steps SetUp runs: a fixture of an older file runs fewer
  CComPtr<IDispatch> feedObject, itemObject;
  CComPtr<IPluginEvents> plugin;
};

// The page's progress function: records every event and answers "go on", except false at the
// step end it is told to stop at.
class Progress final : public atl::Object<Progress, IDispatch> {
 public:
  std::vector<std::string> events;
  int stopAtStep = 0, stepEnds = 0;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != 0 || p->cArgs != 3) return DISP_E_MEMBERNOTFOUND;
    auto text = [](const VARIANT& v) {
      return v.vt == VT_ERROR ? std::string("-") : vlt::to_utf8(vltbase::VariantToString(v));
    };
    std::string name = text(p->rgvarg[2]);
    events.push_back(name + " " + text(p->rgvarg[1]) + " " + text(p->rgvarg[0]));
    if (r && name == "progress_stepend") {
      V_VT(r) = VT_BOOL;
      V_BOOL(r) = ++stepEnds == stopAtStep ? VARIANT_FALSE : VARIANT_TRUE;
    }
    return S_OK;
  }
};

inline CComPtr<IEntityset> Outlines(std::initializer_list<CComPtr<IEntityset>> records) {
  CComPtr<IEntityset> set = NewSet();
  for (const auto& r : records) {
    set->AddNew();
    for (const char16_t* f : {u"__type", u"text", u"xmlUrl", u"__itemId", u"__feedType", u"__formId", u"__formMode", u"subEntityset"}) {
      CComVariant v;
      r->get_Item(CComVariant(f), Missing(), &v);
      if (v.vt != VT_ERROR && v.vt != VT_EMPTY) Put(set, f, v);
    }
  }
  set->MoveFirst();
  return set;
}
inline CComPtr<IEntityset> CatalogOutline(const char16_t* name, CComPtr<IEntityset> children) {
  return Record({{u"__type", CComVariant(u"Catalog")}, {u"text", CComVariant(name)}, {u"subEntityset", CComVariant(children.p)}});
}
inline CComPtr<IEntityset> FeedOutline(const char16_t* title, const char16_t* url, const std::u16string& id, LONG type = 0,
                                const char16_t* form = u"", LONG mode = 0) {
  return Record({{u"__type", CComVariant(u"feed")}, {u"text", CComVariant(title)}, {u"xmlUrl", CComVariant(url)},
                 {u"__itemId", CComVariant(id.c_str())}, {u"__feedType", CComVariant(type)}, {u"__formId", CComVariant(form)},
                 {u"__formMode", CComVariant(mode)}});
}

inline std::u16string FieldText(IEntityset* es, const char16_t* name) {
  CComVariant v;
  if (!es || FAILED(es->get_Item(CComVariant(name), Missing(), &v))) return {};
  return vltbase::VariantToString(v);
}

class FeedTools : public FeedStore {
 protected:
  void SetUp() override {
    FeedStore::SetUp();
    // The event service: the refresh requests the tools publish, as "type catalog-or-feed id".
    CComPtr<general_test::CNamed> events;
    atl::CreateInstance(events);
    events->members[u"Publish"] = [this](const std::vector<CComVariant>& a, VARIANT*) {
      CComQIPtr<IEntityset> params(a.at(1).pdispVal);
      published_events.push_back(
          vlt::to_utf8(FieldText(params, u"type") + u" " + FieldText(params, u"catalogId") + FieldText(params, u"feedId")));
      return S_OK;
    };
    CComPtr<IDispatch> keep(events);
    context->members[u"Event"] = [keep](const std::vector<CComVariant>&, VARIANT* r) {
      CComVariant v(keep.p);
      return VariantCopy(r, &v);
    };
  }
  std::vector<std::string> published_events;
  HRESULT Tool(const char16_t* method, std::initializer_list<std::pair<const char16_t*, CComVariant>> options) {
    CComPtr<IEntityset> props = Record(options);
    return Call(feedObject, method, {CComVariant(props.p)});
  }
  HRESULT Import(const std::string& opml, Progress* progress = nullptr) {
    CComVariant cb;
    if (progress) cb = CComVariant(static_cast<IDispatch*>(progress));
    return Tool(u"ImportOPML", {{u"XMLString", CComVariant(vlt::from_utf8(opml).c_str())}, {u"filename", CComVariant(u"list.opml")},
                                {u"callback", cb}});
  }
  // Every feed catalog as "parent name/name", and every feed as "catalog name|title|url|type|form|mode".
  std::vector<std::u16string> Tree() {
    std::vector<std::u16string> out;
    const std::u16string root = u"'{00000000-0000-0000-0000-000000000000}'", plugin = kFeedGuid;
    for (auto& r : Rows(u"select a.CatalogName, iif(a.CatalogIdParent=" + root + u", '', b.CatalogName) from VLT_Catalog a "
                        u"left join VLT_Catalog b on a.CatalogIdParent=b.CatalogId where a.PluginGuid='" + plugin +
                        u"' and a.CatalogName not like '*%' and a.CatalogId<>" + root))
      out.push_back(r[1] + u"/" + r[0]);
    for (auto& r : Rows(u"select iif(c.CatalogId=" + root + u", '', c.CatalogName), i.ItemTitle, f.URL, f.FeedType, "
                        u"iif(f.FormId is null, '', f.FormId), f.FormMode from VLT_Feed f, VLT_Item i, VLT_Catalog_Item ci, "
                        u"VLT_Catalog c where f.ItemId=i.ItemId and ci.ItemId=f.ItemId and ci.CatalogId=c.CatalogId and f.FeedType<>2"))
      out.push_back(r[0] + u"|" + r[1] + u"|" + r[2] + u"|" + r[3] + u"|" + r[4] + u"|" + r[5]);
    return out;
  }
  LONG Feeds() { return Count(u"select count(*) from VLT_Feed where FeedType<>2"); }
  LONG Catalogs() {
    return Count(u"select count(*) from VLT_Catalog where PluginGuid='" + std::u16string(kFeedGuid) +
                 u"' and CatalogName not like '*%' and CatalogId<>'{00000000-0000-0000-0000-000000000000}'");
  }
  LONG Logs() { return Count(u"select count(*) from VLT_BakLog"); }
  static std::string ReadFile(const std::string& file) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
    return s;
  }
};

}  // namespace feed_store_test
