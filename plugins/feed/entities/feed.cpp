// The feed object: the feed entity's callbacks (its VLT_Feed row), refresh requests, the merge of
// downloaded feeds (the articles' part in merge/), unread counts and look-ups, and the system
// catalogs and feeds.
#include "VeltraneFeed.h"
#include "atl/module.h"
#include "entity.h"
#include "com/com.h"
#include "com/strings.h"
#include "keyring/keyring.h"
#include "merge.h"
#include "tools.h"
#include "parser.h"
#include "store.h"

namespace vlt::feed {
namespace {

CComVariant Bool(bool b) { return CComVariant(b); }
std::u16string Cut(std::u16string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

class CFeed final : public FeedEntityObject<CFeed, IFeed>, private FeedToolsSite {
 public:
  static constexpr char16_t kNoCatalog[] = u"The feed object has no catalog service.";

  // The new feeds are downloaded at once, once the import is stored, not at the next poll.
  HRESULT ImportOPML(VARIANT v) override {
    return RunTool<CImportOPMLTools>(v, [&](const CImportOPMLTools& t) {
      for (const std::u16string& id : t.Added()) PublishRefresh(u"refreshFeed", u"feedId", CComVariant(id.c_str()));
    });
  }
  HRESULT ExportOPML(VARIANT v) override { return RunTool<CExportOPMLTools>(v); }
  HRESULT ImportExternalItemsGreatNews(VARIANT v) override { return RunTool<CImportTools_GreatNews>(v); }
  HRESULT ImportExternalItemsFeedDemon(VARIANT v) override { return RunTool<CImportTools_FeedDemon>(v); }
  HRESULT ImportExternalItemsGoogleReader(VARIANT v) override { return RunTool<CImportTools_GoogleReader>(v); }

  HRESULT RefreshFeed(BSTR bstrFeedId) override {
    return atl::guard([&] { PublishRefresh(u"refreshFeed", u"feedId", CComVariant(bstrFeedId)); });
  }
  HRESULT RefreshAllFeeds(VARIANT vCatalogId) override {
    return atl::guard([&] { PublishRefresh(u"refreshAllFeeds", u"catalogId", vCatalogId); });
  }

  HRESULT ParseDownloadFeed(BSTR bstrFeedId, VARIANT vXML) override {
    return atl::guard([&] {
      std::u16string id(vlt::view(bstrFeedId));
      // One merge, one transaction: a failure or a crash leaves the feed as it was before.
      InTransaction(data_, [&] {
        std::u16string refused = MergeFeedDocument(id, vXML);
        StoreFeedUnreadCount(id);
        RecordFeedError(id, refused);
      });
    });
  }

  HRESULT GetFeedError(BSTR bstrFeedId, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      SqlGuid(vlt::view(bstrFeedId), u"The feed id");  // or E_INVALIDARG
      CComVariant v;
      atl::check(data_.get()->get_Item(CComBSTR(FeedErrorName(vlt::view(bstrFeedId)).c_str()), CComVariant(kFeedPluginGuid),
                                       CComVariant(u""), &v));
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }

  HRESULT GetFeedUnreadCount(BSTR bstrFeedId, LONG* out) override {
    if (!out) return E_POINTER;
    return atl::guard([&] { *out = FeedUnread(data_, vlt::view(bstrFeedId)); });
  }
  HRESULT GetCatalogUnreadCount(BSTR bstrCatalogId, LONG* out) override {
    if (!out) return E_POINTER;
    return atl::guard([&] { *out = CountCatalogUnread(data_, vlt::view(bstrCatalogId)); });
  }
  HRESULT GetFeedsUnreadCount(VARIANT ids, IDispatch** out) override {
    return Counts(ids, u"FeedId", &CFeed::GetFeedUnreadCount, out);
  }
  HRESULT GetCatalogsUnreadCount(VARIANT ids, IDispatch** out) override {
    return Counts(ids, u"CatalogId", &CFeed::GetCatalogUnreadCount, out);
  }

  HRESULT UpdateFeedURL(BSTR bstrFeedId, BSTR bstrURL) override {
    return atl::guard([&] {
      CComPtr<IDispatch> feed = ItemById(vlt::view(bstrFeedId), Missing());
      if (!feed) return;
      CComPtr<IEntityset> es = AsEntityset(feed);
      LONG n = 0;
      es->get_RecordCount(&n);
      if (n < 1) return;
      Put(es, u"URL", CComVariant(bstrURL));
      Catalog(u"ItemUpdate", {CComVariant(es.p), Missing()});
    });
  }
  HRESULT GetFeedByURL(BSTR bstrURL, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = FindFeedByURL(vlt::view(bstrURL), 0).Detach(); });
  }
  HRESULT GetItemIcon(BSTR, BSTR bstrItemIcon, IDispatch* pPage, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = ItemIconUrl(vlt::view(bstrItemIcon), pPage).Detach(); });
  }
  HRESULT AppendArticle(IDispatch* pProperties) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(pProperties);
      FeedParser parser;
      std::u16string link = GetText(es, u"link");
      Put(es, u"itemGuid", parser.ItemGuidFromLink(link));
      Put(es, u"comments", u"");
      Put(es, u"commentCount", CComVariant(-1L));
      CComVariant when = Get(es, u"lastWriteTime", Missing());
      bool valid = when.vt == VT_DATE || when.vt == VT_R8;
      if (!valid) {
        DATE d = parser.DateOf(vltbase::VariantToString(when), valid);
        when = CComVariant();
        when.vt = VT_DATE;
        when.date = d;
      }
      Put(es, u"lastWriteTime", when);
      Put(es, u"__LastwritetimeValid", Bool(valid));
      std::u16string feedId = GetText(es, u"feedId");
      SqlGuid(feedId);
      bool force = vltbase::VariantToBool(Get(es, u"__ForceUpdate", CComVariant(false)));
      InTransaction(data_, [&] {
        MergeFeedItems(es, feedId, false, true, force);
        StoreFeedUnreadCount(feedId);
      });
    });
  }

  HRESULT ConfirmCatalogComments(BSTR* out) override {
    return ConfirmCatalog(kCommentsCatalog, u"item/comments", out);
  }
  HRESULT ConfirmCatalogOthers(BSTR* out) override { return ConfirmCatalog(kOthersCatalog, u"basic/others", out); }
  HRESULT ConfirmCatalogSharedItems(BSTR* out) override {
    return ConfirmCatalog(kSharedItemsCatalog, u"importfeeds.htm/sharedItems", out);
  }
  HRESULT ConfirmFeedMyPostedComments(IDispatch** out) override {
    return ConfirmFeed(kPostedCommentsFeed, u"postcomment.htm/myPostedComments", 10000, kCommentsCatalog, out);
  }
  HRESULT ConfirmFeedOtherArticles(IDispatch** out) override {
    return ConfirmFeed(kOtherArticlesFeed, u"basic/otherArticles", 50000, kOthersCatalog, out);
  }

  // IEntityBase
  HRESULT EntityNew(IDispatch* pEntityset, IDispatch*) override {
    return atl::guard([&] { New(AsEntityset(pEntityset)); });
  }
  HRESULT EntityUpdatePre(IDispatch* pEntityset, IDispatch* pProperties) override {
    return atl::guard([&] {
      if (Flag(pProperties, u"useBasic")) return;
      CComPtr<IEntityset> es = AsEntityset(pEntityset);
      Put(es, u"ItemIcon", FeedIconOf(GetText(es, u"Link"), GetText(es, u"URL")));
    });
  }
  HRESULT EntityUpdate(IDispatch* pEntityset, IDispatch* pProperties) override {
    return atl::guard([&] { Update(AsEntityset(pEntityset), pProperties); });
  }
  HRESULT EntityDelete(BSTR bstrItemId) override {
    return atl::guard([&] { Delete(std::u16string(vlt::view(bstrItemId))); });
  }
  HRESULT EntitySelectClause(IDispatch* pProperties, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = Properties({{u"select", CComVariant(u",x.*")},
                                              {u"from", CComVariant(u",VLT_Feed x")},
                                              {u"where", CComVariant(u" and a.ItemId=x.ItemId")}});
      CComVariant v = Catalog(u"CombineSelectClauseParts", {CComVariant(parts.p), CComVariant(pProperties)});
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }

 private:
  CComPtr<IDispatch> ItemById(std::u16string_view id, const VARIANT& props) {
    SqlGuid(id);
    return vltbase::DispatchIn(Catalog(u"ItemById", {CComVariant(std::u16string(id).c_str()), props}));
  }
  std::u16string LanguageText(const char16_t* key) {
    if (!language_) {
      CComVariant l;
      if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &l, context_, u"Language"))) SetErrorInfo(0, nullptr);
      language_ = vltbase::DispatchIn(l);
    }
    if (!language_) return {};
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, language_, u"GetValue",
                                  {CComVariant(key), CComVariant(kFeedPluginGuid)});
    return vltbase::VariantToString(v);
  }

  // The feed tools run on this call's stack, with its properties as their options.
  template <class Tool, class Then = void (*)(const Tool&)>
  HRESULT RunTool(const VARIANT& in, Then then = [](const Tool&) {}) {
    const VARIANT* v = &in;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    IDispatch* given = v->vt == VT_DISPATCH ? v->pdispVal : v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal ? *v->ppdispVal : nullptr;
    // Script reads a member without arguments before it calls it: that read must not look like
    // a call that failed.
    if (v->vt == VT_EMPTY || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND))
      return atl::SetErrorInfoText(DISP_E_PARAMNOTOPTIONAL, u"The feed tools take their options.");
    if (!given) return atl::SetErrorInfoText(E_INVALIDARG, u"The feed tools take their options as an entity set or a script object.");
    return atl::guard([&] {
      CComPtr<IEntityset> options;
      given->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&options));
      // A page's script object is read into an entity set, as the catalog service does.
      CComPtr<IDispatchEx> script;
      if (!options && SUCCEEDED(given->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&script))) && script) {
        options = NewEntityset();
        atl::check(options->Open(CComVariant(static_cast<IDispatch*>(script.p))));
      }
      if (!options) throw atl::com_error(E_INVALIDARG, u"The feed tools take their options as an entity set or a script object.");
      Tool tool(*this);
      tool.Start(options);
      then(tool);
    });
  }
  IVeskData* ToolsData() override { return data_.get(); }
  CComVariant ToolsCatalog(const char16_t* method, std::initializer_list<VARIANT> args) override {
    return Catalog(method, args);
  }
  std::u16string ToolsText(const char16_t* key) override { return LanguageText(key); }
  // The feed table's own index on URL answers this: a list of thousands of feeds is imported
  // without a catalog query per feed.
  bool ToolsFeedExists(std::u16string_view url, LONG type) override {
    CComVariant id = data_.Scalar(u"select top 1 ItemId from VLT_Feed where URL=" + SqlText(url) + u" and FeedType=" + Num(type),
                                  CComVariant(u""));
    return !vltbase::VariantToString(id).empty();
  }
  IFeed* ToolsFeed() override { return this; }

  void PublishRefresh(const char16_t* type, const char16_t* key, const VARIANT& value) {
    CComPtr<IEntityset> params = Properties({{u"type", CComVariant(type)}, {key, CComVariant(value)}});
    CComPtr<IDispatch> events = ContextMember(context_, u"Event");
    vltbase::InvokeMemberByName(events, u"Publish",
                                {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(params.p),
                                 CComVariant(u"FeedParserService"), Missing()},
                                vltbase::kInvokeMethod);
  }

  using CountFn = HRESULT (CFeed::*)(BSTR, LONG*);
  HRESULT Counts(const VARIANT& ids, const char16_t* field, CountFn one, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> es = NewEntityset();
      for (const std::u16string& id : ToList(ids)) {
        LONG n = 0;
        (this->*one)(CComBSTR(id.c_str()), &n);  // a failure counts 0
        atl::check(es->AddNew());
        Put(es, field, id);
        Put(es, u"Count", CComVariant(n));
      }
      atl::check(es->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)));
    });
  }

  CComPtr<IDispatch> FeedsWhere(const std::u16string& where, LONG type) {
    CComPtr<IEntityset> props =
        Properties({{u"pluginGuid", CComVariant(kFeedPluginGuid)}, {u"entityIndex", CComVariant(0, VT_INT)},
                    {u"where", CComVariant((u"x.FeedType=" + Num(type) + u" and " + where).c_str())}});
    return vltbase::DispatchIn(Catalog(u"Items", {CComVariant(props.p)}));
  }
  // The feed stored under the address, or under another form of it: a list of another reader
  // keeps its addresses as written there (host in capitals, a trailing slash, feed://).
  CComPtr<IDispatch> FindFeedByURL(std::u16string_view url, LONG type) {
    CComPtr<IDispatch> found = FeedsWhere(u"x.URL=" + SqlText(url), type);
    LONG n = 0;
    if (CComQIPtr<IEntityset> es = found.p; es && SUCCEEDED(es->get_RecordCount(&n)) && n > 0) return found;
    const std::u16string key = SameFeedAddress(url);
    std::u16string id;
    CComPtr<_Recordset> rs = data_.Open(u"select ItemId, URL from VLT_Feed where FeedType=" + Num(type));
    for (; id.empty() && !Eof(rs); atl::check(rs->MoveNext()))
      if (SameFeedAddress(vltbase::VariantToString(Get(rs, u"URL"))) == key) id = vltbase::VariantToString(Get(rs, u"ItemId"));
    rs->Close();
    return id.empty() ? found : FeedsWhere(u"x.ItemId=" + SqlGuid(id), type);
  }

  CComBSTR ItemIconUrl(std::u16string_view icon, IDispatch* page) {
    if (!page) throw atl::com_error(E_POINTER, u"GetItemIcon needs the calling page.");
    CComPtr<IDispatch> tools = ContextMember(page, u"Tools");
    CComVariant v = vltbase::InvokeMemberByName(
        tools, u"ConfirmFullUrlAndAppendQueryStringValue",
        {CComVariant(u"getitemicon.bin"), CComVariant(kSystemIconHost), CComVariant(u"itemicon"),
         CComVariant(std::u16string(icon).c_str())},
        vltbase::kInvokeMethod);
    return CComBSTR(vltbase::VariantToString(v).c_str());
  }

  // The feed entity
  void New(IEntityset* es) {
    for (const char16_t* f : {u"FeedTitle", u"URL", u"Link", u"Description", u"UserName", u"Password"}) Put(es, f, u"");
    Put(es, u"MaxItemCount", CComVariant(0L));
    Put(es, u"UpdateInterval", CComVariant(0L));
    for (const char16_t* f : {u"LastDownloadTime", u"LastParsingTime", u"LastWriteTime"}) Put(es, f, CComVariant(0.0));
    Put(es, u"UnreadCount", CComVariant(0L));
    Put(es, u"FeedType", CComVariant(0L));
    CComVariant null;
    null.vt = VT_NULL;
    Put(es, u"FormId", null);
    Put(es, u"FormMode", CComVariant(0, VT_INT));
  }

  void Update(IEntityset* es, IDispatch* props) {
    bool basic = Flag(props, u"useBasic"), import = Flag(props, u"import");
    std::u16string id = GetText(es, u"ItemId");
    CComPtr<_Recordset> rs = data_.Open(u"select * from VLT_Feed where ItemId=" + SqlGuid(id));
    bool fresh = Eof(rs);
    if (fresh) {
      vltbase::InvokeMemberByName(rs, u"AddNew", {}, vltbase::kInvokeMethod);
      Set(rs, u"ItemId", CComVariant(id.c_str()));
      Set(rs, u"UnreadCount", CComVariant(0L));  // a new feed has none: counted from 0, never from null
      if (basic) New(es);
    }
    if (fresh || !basic) {
      LONG type = vltbase::VariantToLong(Get(es, u"FeedType", CComVariant(0L)));
      Set(rs, u"FeedTitle", CComVariant(Cut(GetText(es, u"FeedTitle"), 254).c_str()));
      for (const char16_t* f : {u"URL", u"Link", u"Description", u"MaxItemCount", u"UpdateInterval"})
        Set(rs, f, Get(es, f, Missing()));
      Set(rs, u"UserName", CComVariant(Cut(GetText(es, u"UserName"), 254).c_str()));
      // The password goes to the keyring, never into the data file.
      std::u16string password = Cut(GetText(es, u"Password"), 254);
      if (!password.empty()) keyring::store(kKeyringKind, id, password);
      Set(rs, u"Password", CComVariant(u""));
      Set(rs, u"FeedType", CComVariant(type));
      CComVariant form = Get(es, u"FormId", Missing());
      if (form.vt == VT_EMPTY || form.vt == VT_ERROR || (form.vt == VT_BSTR && SysStringLen(form.bstrVal) == 0))
        form.Clear(), form.vt = VT_NULL;
      Set(rs, u"FormId", form);
      Set(rs, u"FormMode", Get(es, u"FormMode", CComVariant(0L)));
      if (type == 1) Set(rs, u"URL", Get(es, u"Link", Missing()));
      if (!import) {
        for (const char16_t* f : {u"LastDownloadTime", u"LastParsingTime", u"LastWriteTime"})
          Set(rs, f, Get(es, f, CComVariant(0.0)));
      } else if (fresh) {
        for (const char16_t* f : {u"LastDownloadTime", u"LastParsingTime", u"LastWriteTime"}) Set(rs, f, CComVariant(0.0));
      }
      atl::check(rs->Update(Missing(), Missing()));
    }
    rs->Close();
  }

  void Delete(const std::u16string& feedId) {
    CComPtr<IDispatch> feed = ItemById(feedId, Missing());
    if (!feed) throw atl::com_error(E_POINTER, u"No such feed.");
    CComPtr<IEntityset> fe = AsEntityset(feed);
    LONG formMode = vltbase::VariantToLong(Get(fe, u"FormMode", CComVariant(0L)));
    std::u16string formId = GetText(fe, u"FormId"), link = GetText(fe, u"Link");
    LONG type = vltbase::VariantToLong(Get(fe, u"FeedType", CComVariant(0L)));
    CComPtr<IEntityset> saveProps = Properties({{u"useContent", Bool(false)}, {u"useBasic", Bool(false)}});
    CComPtr<IEntityset> query = Properties({{u"pluginGuid", CComVariant(kFeedPluginGuid)},
                                            {u"entityIndex", CComVariant(1L)},
                                            {u"useContent", Bool(false)},
                                            {u"where", CComVariant((u"y.FeedId=" + SqlGuid(feedId)).c_str())}});
    CComPtr<IEntityset> items = AsEntityset(Catalog(u"Items", {CComVariant(query.p)}));
    bool others = vlt::iequals(feedId, kOtherArticlesFeed), confirmed = false;
    std::vector<std::u16string> drop;
    for (items->MoveFirst(); !AtEnd(items); items->MoveNext()) {
      std::u16string id = GetText(items, u"ItemId");
      LONG flag = vltbase::VariantToLong(Get(items, u"Flag", CComVariant(0L)));
      LONG rating = vltbase::VariantToLong(Get(items, u"Rating", CComVariant(3L)));
      bool deleted = vltbase::VariantToBool(Get(items, u"ItemDeleted", CComVariant(false)));
      if ((flag > 0 || rating > 3) && !deleted && !others) {
        if (!confirmed) {
          CComBSTR c;
          CComPtr<IDispatch> f;
          atl::check(ConfirmCatalogOthers(&c));
          atl::check(ConfirmFeedOtherArticles(&f));
          confirmed = true;
        }
        Put(items, u"FeedId", kOtherArticlesFeed);
        if (formMode == 0 && !formId.empty()) Put(items, u"FormId", formId);
        if (type == 1) Put(items, u"Link", link);
        Catalog(u"ItemUpdate", {CComVariant(static_cast<IDispatch*>(items.p)), CComVariant(saveProps.p)});
      } else {
        drop.push_back(id);
      }
    }
    for (const auto& id : drop) Catalog(u"ItemDelete", {CComVariant(id.c_str())});
    data_.Execute(u"delete from VLT_Feed_Item where FeedId=" + SqlGuid(feedId));
    ForgetFeedUnread(data_, feedId);
    data_.Execute(u"delete from VLT_Feed where ItemId=" + SqlGuid(feedId));
    keyring::clear(kKeyringKind, feedId);
    // Moved articles count for the feed that holds them now.
    if (confirmed) StoreFeedUnreadCount(kOtherArticlesFeed);
    data_.Publish(kFeedPluginGuid, 0, u"feed", feedId, u"delete");
  }

  // The system catalogs and feeds
  HRESULT ConfirmCatalog(const char16_t* id, const char16_t* key, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      if (!vltbase::VariantToBool(Catalog(u"CatalogExists", {CComVariant(id)}))) {
        CComPtr<IEntityset> c = AsEntityset(Catalog(u"CatalogNew", {CComVariant(kFeedPluginGuid), CComVariant(0L), Missing()}));
        Put(c, u"CatalogId", id);
        Put(c, u"CatalogName", LanguageText(key));
        Put(c, u"IsSystem", Bool(true));
        Catalog(u"CatalogUpdate", {CComVariant(c.p)});
        data_.Execute(u"update VLT_Catalog set CatalogName='*'+CatalogName where CatalogId=" + SqlGuid(id));
      }
      *out = CComBSTR(id).Detach();
    });
  }

  HRESULT ConfirmFeed(const char16_t* id, const char16_t* key, LONG limit, const char16_t* catalog, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> found = ItemById(id, Missing());
      if (!found) {
        CComPtr<IEntityset> f = AsEntityset(Catalog(u"ItemNew", {CComVariant(kFeedPluginGuid), CComVariant(0L), Missing()}));
        Put(f, u"ItemId", id);
        Put(f, u"ItemTitle", u"*" + LanguageText(key));
        Put(f, u"FeedType", CComVariant(2L));
        Put(f, u"MaxItemCount", CComVariant(limit));
        Put(f, u"URL", kMakerSite);
        Put(f, u"FormMode", CComVariant(1L));
        // The system's own feed is no item a person opened: recent and most-used lists leave it out.
        Put(f, u"IsHidden", CComVariant(true));
        Catalog(u"ItemUpdate", {CComVariant(f.p), Missing()});
        Catalog(u"MoveItemToCatalogs", {CComVariant(id), CComVariant(catalog), Missing()});
        found = f.p;
      }
      *out = found.Detach();
    });
  }

  // The merge
  void StoreFeedUnreadCount(const std::u16string& feedId) {
    if (feedId.empty()) return;
    StoreFeedUnread(data_, feedId);
  }

  // Downloaded feeds come as bytes or a stream, never as a path or address to fetch.
  static bool DocumentBytes(const VARIANT& v, std::string& bytes) {
    if (v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
      void* p = nullptr;
      atl::check(SafeArrayAccessData(v.parray, &p));
      bytes.assign(static_cast<const char*>(p), v.parray->rgsabound[0].cElements);
      SafeArrayUnaccessData(v.parray);
      return true;
    }
    CComPtr<IStream> stream;
    if (v.vt == VT_UNKNOWN && v.punkVal) v.punkVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&stream));
    if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&stream));
    if (!stream) return false;
    char buf[65536];
    for (;;) {
      ULONG got = 0;
      HRESULT hr = stream->Read(buf, sizeof buf, &got);
      if (FAILED(hr)) atl::check(hr);
      bytes.append(buf, got);
      if (bytes.size() > kMaxFeedBytes) return true;  // refused by the loader
      if (got == 0 || hr == S_FALSE) return true;
    }
  }

  // The charset parameter of a content type ("text/xml; charset=koi8-r"), or empty.
  static std::u16string CharsetOf(std::u16string_view contentType) {
    std::u16string lower;
    for (char16_t c : contentType) lower += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    size_t at = lower.find(u"charset=");
    if (at == std::u16string::npos) return {};
    std::u16string cs = lower.substr(at + 8);
    cs = cs.substr(0, cs.find(u';'));
    std::u16string out;
    for (char16_t c : cs)
      if (c != u'"' && c != u'\'' && c != u' ') out += c;
    return out;
  }

  // Merges a download; what refused the document (for a person) when it was refused.
  std::u16string MergeFeedDocument(const std::u16string& feedId, const VARIANT& in) {
    std::u16string id = SqlGuid(feedId);
    data_.Execute(u"update VLT_Feed set LastDownloadTime=now where ItemId=" + id);
    if (in.vt == VT_EMPTY || in.vt == VT_NULL || in.vt == VT_ERROR) return {};
    CComPtr<IEntityset> records, info, items;
    if (in.vt == VT_DISPATCH && in.pdispVal)
      in.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&records));
    msxml::Document doc;
    msxml::Node root;
    std::u16string url, charset;
    CComVariant document = in;
    // A download as the refresh service hands it: the document with its address and content
    // type, or why there is none.
    if (records) {
      CComVariant bytes = Get(records, u"Document", CComVariant());
      std::u16string error = GetText(records, u"Error");
      if (!error.empty()) return error;
      if (bytes.vt != VT_EMPTY && bytes.vt != VT_ERROR) {
        document = bytes;
        url = GetText(records, u"URL");
        charset = CharsetOf(GetText(records, u"ContentType"));
        records.Release();
      }
    }
    if (records) {
      if (CComPtr<IDispatch> f = vltbase::DispatchIn(Get(records, u"FeedEntity", Missing()))) f->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&info));
      if (CComPtr<IDispatch> i = vltbase::DispatchIn(Get(records, u"ItemEntity", Missing()))) i->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&items));
      data_.Execute(u"update VLT_Feed set LastParsingTime=now where ItemId=" + id);
    } else {
      std::string bytes;
      if (!DocumentBytes(document, bytes))
        throw atl::com_error(E_INVALIDARG, u"A downloaded feed is merged from its bytes or a stream.");
      data_.Execute(u"update VLT_Feed set LastParsingTime=now where ItemId=" + id);
      std::u16string refused;
      if (!LoadFeedDocument(bytes, doc, charset, &refused)) return refused;
      root = doc.document_element();
    }
    FeedParser parser;
    if (!MergeFeedInfo(parser, root, url, feedId, info)) {
      // No such feed: nothing is written.
      return {};
    }
    // A comment feed's walk holds only the comments new since the last walk: the comments stored
    // before are not made old by it, or trimming past the limit would drop them.
    bool walk = records && vltbase::VariantToLong(data_.Scalar(u"select FeedType from VLT_Feed where ItemId=" + SqlGuid(feedId),
                                                               CComVariant(0L)),
                                                  0) == 1;
    // The articles are examined even when the feed's date did not change: many feeds keep a
    // stale channel date while their articles change.
    if (items) MergeFeedItems(items, feedId, !walk, false, false);
    else MergeFeedArticles(root ? parser.Articles(root, url) : std::vector<ArticleRecord>(), feedId, !walk);
    return {};
  }

  // What refused the feed's last download, kept with the data file's values of the plug-in and
  // cleared by the next one that is merged.
  void RecordFeedError(const std::u16string& feedId, const std::u16string& error) {
    std::u16string name = FeedErrorName(feedId);
    CComVariant old;
    atl::check(data_.get()->get_Item(CComBSTR(name.c_str()), CComVariant(kFeedPluginGuid), CComVariant(u""), &old));
    if (vltbase::VariantToString(old) == error) return;
    atl::check(data_.get()->put_Item(CComBSTR(name.c_str()), CComVariant(kFeedPluginGuid), Missing(),
                                     CComVariant(error.c_str())));
  }

  // False when there is no such feed.
  bool MergeFeedInfo(FeedParser& parser, const msxml::Node& root, const std::u16string& url, const std::u16string& feedId,
                     IEntityset* given) {
    if (!given && !root) throw atl::com_error(E_INVALIDARG, u"The downloaded feed record has no feed information.");
    FeedRecord feed;
    if (given) {
      feed.title = GetText(given, u"title");
      feed.link = GetText(given, u"link");
      feed.description = GetText(given, u"description");
      CComVariant d = Get(given, u"lastWriteTime", CComVariant(0.0));
      CComVariant r;
      if (SUCCEEDED(VariantChangeType(&r, &d, 0, VT_R8))) feed.lastWriteTime = r.dblVal;
    } else {
      feed = parser.Feed(root, url);
    }
    const std::u16string &title = feed.title, &link = feed.link, &desc = feed.description;
    double date = feed.lastWriteTime;
    CComPtr<_Recordset> rs = data_.Open(u"select * from VLT_Feed where ItemId=" + SqlGuid(feedId));
    if (Eof(rs)) {
      rs->Close();
      return false;
    }
    Set(rs, u"FeedTitle", CComVariant(Cut(title, 254).c_str()));
    Set(rs, u"Link", CComVariant(link.c_str()));
    Set(rs, u"Description", CComVariant(desc.c_str()));
    CComVariant stored = Get(rs, u"LastWriteTime"), storedR8;
    double old = SUCCEEDED(VariantChangeType(&storedR8, &stored, 0, VT_R8)) ? storedR8.dblVal : 0.0;
    if (old != date) Set(rs, u"LastWriteTime", CComVariant(date));
    std::u16string address = vltbase::VariantToString(Get(rs, u"URL"));
    std::u16string icon = FeedIconOf(link, address);
    data_.Execute(u"update VLT_Item set ItemIcon=" + SqlText(icon) + u" where ItemId=" + SqlGuid(feedId));
    std::u16string itemTitle = vltbase::VariantToString(
        data_.Scalar(u"select ItemTitle from VLT_Item where ItemId=" + SqlGuid(feedId), CComVariant(u"")));
    // A feed subscribed by its address is named by it only until its document names it.
    if ((itemTitle.empty() || itemTitle == address) && !title.empty())
      Catalog(u"SetItemTitle", {CComVariant(feedId.c_str()), CComVariant(title.c_str())});
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
    return true;
  }

  void MergeFeedItems(IEntityset* items, const std::u16string& feedId, bool markOld, bool purgeDeleted, bool force) {
    vlt::feed::MergeFeedItems(
        data_, [this](const char16_t* method, std::initializer_list<VARIANT> args) { return Catalog(method, args); },
        items, feedId, MergeSwitches{markOld, purgeDeleted, force});
  }
  void MergeFeedArticles(const std::vector<ArticleRecord>& articles, const std::u16string& feedId, bool markOld) {
    vlt::feed::MergeFeedItems(
        data_, [this](const char16_t* method, std::initializer_list<VARIANT> args) { return Catalog(method, args); },
        articles, feedId, MergeSwitches{markOld, false, false});
  }

  CComPtr<IDispatch> language_;
};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(Feed, vlt::feed::CFeed)
