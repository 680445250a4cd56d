// The article object: the article entity's callbacks (its VLT_Feed_Item row and text), read
// marking, and the feeds' stored unread counts kept in step with the articles' read state.
#include "VeltraneFeed.h"
#include "atl/module.h"
#include "entity.h"
#include "com/strings.h"
#include "store.h"

namespace vlt::feed {
namespace {

CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}
bool Blank(const VARIANT& v) {
  return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0);
}
std::u16string Cut(std::u16string s) {
  if (s.size() > 254) s.resize(254);
  return s;
}

class CFeedItem final : public FeedEntityObject<CFeedItem, IFeedItem> {
 public:
  static constexpr char16_t kNoCatalog[] = u"The article object has no catalog service.";

  HRESULT SetFeedItemRead(BSTR bstrItemId, VARIANT vRead) override {
    return atl::guard([&]() -> HRESULT { return SetRead(std::u16string(vlt::view(bstrItemId)), vRead); });
  }
  HRESULT SetFeedItemsRead(VARIANT vItemIds, VARIANT vRead) override {
    return atl::guard([&] {
      for (const auto& id : ToList(vItemIds)) SetRead(id, vRead);
    });
  }
  HRESULT MarkAllAsRead() override { return atl::guard([&] { MarkRead(u"y.ItemRead=false", false); }); }
  HRESULT MarkCatalogAsRead(VARIANT vCatalogId) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string id = vltbase::VariantToString(vCatalogId);
      if (id.empty()) return S_FALSE;
      MarkRead(u"y.ItemRead=false and h2.CatalogIdParent=" + SqlGuid(id), true);
      return S_OK;
    });
  }
  HRESULT MarkFeedAsRead(VARIANT vFeedId) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string id = vltbase::VariantToString(vFeedId);
      if (id.empty()) return S_FALSE;
      MarkRead(u"y.ItemRead=false and y.FeedId=" + SqlGuid(id), false);
      return S_OK;
    });
  }
  HRESULT GetItemIcon(BSTR, BSTR bstrItemIcon, IDispatch* pPage, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      std::u16string icon(vlt::view(bstrItemIcon));
      if (icon.rfind(u"raw:", 0) == 0) {
        *out = CComBSTR(icon.substr(4).c_str()).Detach();
        return;
      }
      if (!pPage) throw atl::com_error(E_POINTER, u"GetItemIcon needs the calling page.");
      CComPtr<IDispatch> tools = ContextMember(pPage, u"Tools");
      CComVariant v = vltbase::InvokeMemberByName(tools, u"ConfirmFullUrlAndAppendQueryStringValue",
                                                  {CComVariant(u"getitemicon.bin"), CComVariant(kSystemIconHost),
                                                   CComVariant(u"itemicon"), CComVariant(icon.c_str())},
                                                  vltbase::kInvokeMethod);
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }

  HRESULT EntityNew(IDispatch* pEntityset, IDispatch* pProperties) override {
    return atl::guard([&] { New(AsEntityset(pEntityset), pProperties); });
  }
  HRESULT EntityUpdatePre(IDispatch* pEntityset, IDispatch* pProperties) override {
    return atl::guard([&] {
      if (Flag(pProperties, u"useBasic", false)) return;
      CComPtr<IEntityset> es = AsEntityset(pEntityset);
      CComVariant read = Get(es, u"ItemRead", CComVariant(false)), b;
      atl::check(VariantChangeType(&b, &read, 0, VT_BOOL));
      Put(es, u"IsHidden", b);
    });
  }
  HRESULT EntityUpdate(IDispatch* pEntityset, IDispatch* pProperties) override {
    return atl::guard([&] { Update(AsEntityset(pEntityset), pProperties); });
  }
  HRESULT EntityDelete(BSTR bstrItemId) override {
    return atl::guard([&] {
      std::u16string id = SqlGuid(vlt::view(bstrItemId));
      data_.Execute(u"delete from VLT_Feed_Item_Content where ItemId=" + id);
      CComPtr<_Recordset> rs = data_.Open(u"select FeedId,ItemRead from VLT_Feed_Item where ItemId=" + id);
      if (!Eof(rs)) {
        std::u16string feed = vltbase::VariantToString(Get(rs, u"FeedId"));
        if (!vltbase::VariantToBool(Get(rs, u"ItemRead"))) Adjust(feed, true);
        data_.Publish(kFeedPluginGuid, 0, u"feedUnread", feed, u"itemdelete");
        data_.Publish(kFeedPluginGuid, 0, u"feed", feed, u"itemchange");
      }
      rs->Close();
      data_.Execute(u"update VLT_Feed_Item set ItemDeleted=true where ItemId=" + id);
    });
  }
  HRESULT EntitySelectClause(IDispatch* pProperties, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = NewEntityset();
      auto part = [&](bool on, const char16_t* s, const char16_t* f, const char16_t* w) {
        atl::check(parts->AddNew());
        Put(parts, u"select", CComVariant(on ? s : u""));
        Put(parts, u"from", CComVariant(on ? f : u""));
        Put(parts, u"where", CComVariant(on ? w : u""));
      };
      part(true, u",y.*", u",VLT_Feed_Item y", u" and a.ItemId=y.ItemId");
      part(Flag(pProperties, u"useFeed", false), u",x.*,x2.ItemTitle", u",VLT_Feed x,VLT_Item x2",
           u" and y.FeedId=x.ItemId and x.ItemId=x2.ItemId");
      part(Flag(pProperties, u"useCatalogRef_Feed", false), u"", u",VLT_Catalog_Item d2,VLT_CatalogRef h2",
           u" and y.FeedId=d2.ItemId and d2.CatalogId=h2.CatalogId");
      part(Flag(pProperties, u"useContent", false), Flag(pProperties, u"useContentNotShow", false) ? u"" : u",z.Content",
           u",VLT_Feed_Item_Content z", u" and a.ItemId=z.ItemId");
      CComVariant v = Catalog(u"CombineSelectClauseParts", {CComVariant(parts.p), CComVariant(pProperties)});
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }

 private:

  void New(IEntityset* es, IDispatch* props) {
    for (const char16_t* f : {u"FeedId", u"Link", u"ItemGuid", u"Author"}) Put(es, f, u"");
    Put(es, u"LastWriteTime", CComVariant(0.0));
    Put(es, u"Comments", u"");
    Put(es, u"CommentCount", Null());
    for (const char16_t* f : {u"ItemRead", u"ItemOld", u"ItemDeleted"}) Put(es, f, CComVariant(false));
    Put(es, u"ItemIdSource", Null());
    Put(es, u"FormId", Null());
    if (Flag(props, u"useContent", true)) Put(es, u"Content", u"");
  }

  // The stored count moves with each change of read state; the event goes first.
  void Adjust(const std::u16string& feedId, bool nowRead) {
    data_.Publish(kFeedPluginGuid, 0, u"feedUnread", feedId, nowRead ? u"delete" : u"new");
    AdjustFeedUnread(data_, feedId, nowRead ? -1 : 1);
  }

  void Update(IEntityset* es, IDispatch* props) {
    bool basic = Flag(props, u"useBasic", false);
    std::u16string id = GetText(es, u"ItemId");
    CComPtr<_Recordset> rs = data_.Open(u"select * from VLT_Feed_Item where ItemId=" + SqlGuid(id));
    bool fresh = Eof(rs);
    if (fresh) {
      vltbase::InvokeMemberByName(rs, u"AddNew", {}, vltbase::kInvokeMethod);
      Set(rs, u"ItemId", CComVariant(id.c_str()));
      if (basic) New(es, props);
    }
    if (fresh || !basic) {
      bool oldRead = fresh ? true : vltbase::VariantToBool(Get(rs, u"ItemRead"));
      CComVariant readV = Get(es, u"ItemRead", CComVariant(false)), readB;
      atl::check(VariantChangeType(&readB, &readV, 0, VT_BOOL));
      bool nowRead = readB.boolVal != VARIANT_FALSE;
      std::u16string feed = GetText(es, u"FeedId");
      Set(rs, u"FeedId", CComVariant(feed.c_str()));
      Set(rs, u"Link", Get(es, u"Link", CComVariant(u"")));
      Set(rs, u"Author", CComVariant(Cut(GetText(es, u"Author")).c_str()));
      Set(rs, u"LastWriteTime", Get(es, u"LastWriteTime", CComVariant(0.0)));
      Set(rs, u"Comments", Get(es, u"Comments", CComVariant(u"")));
      Set(rs, u"ItemRead", readB);
      Set(rs, u"ItemOld", CComVariant(vltbase::VariantToBool(Get(es, u"ItemOld", CComVariant(false)))));
      Set(rs, u"ItemDeleted", CComVariant(vltbase::VariantToBool(Get(es, u"ItemDeleted", CComVariant(false)))));
      Set(rs, u"ItemGuid", CComVariant(Cut(GetText(es, u"ItemGuid")).c_str()));
      for (const char16_t* f : {u"ItemIdSource", u"FormId"}) {
        CComVariant v = Get(es, f, Missing());
        Set(rs, f, Blank(v) ? Null() : v);
      }
      CComVariant count = Get(es, u"CommentCount", Missing());
      LONG n = Blank(count) ? -1 : vltbase::VariantToLong(count, -1);
      Set(rs, u"CommentCount", n == -1 ? Null() : CComVariant(n));
      atl::check(rs->Update(Missing(), Missing()));
      if (oldRead != nowRead) Adjust(feed, nowRead);
      if (fresh) data_.Publish(kFeedPluginGuid, 0, u"feed", feed, u"itemchange");
    }
    rs->Close();
    if (!Flag(props, u"useContent", true)) return;
    CComVariant content = Get(es, u"Content", Missing());
    if (Blank(content)) content = Null();
    CComPtr<_Recordset> text = data_.Open(u"select * from VLT_Feed_Item_Content where ItemId=" + SqlGuid(id));
    bool newText = Eof(text);
    if (newText) {
      vltbase::InvokeMemberByName(text, u"AddNew", {}, vltbase::kInvokeMethod);
      Set(text, u"ItemId", CComVariant(id.c_str()));
      if (basic) content = CComVariant(u"");
    }
    if (newText || !basic) {
      Set(text, u"Content", content);
      atl::check(text->Update(Missing(), Missing()));
    }
    text->Close();
  }

  HRESULT SetRead(const std::u16string& id, const VARIANT& vRead) {
    CComPtr<IEntityset> props = Properties({{u"useContent", CComVariant(false)}, {u"useBasic", CComVariant(false)}});
    SqlGuid(id);
    CComPtr<IDispatch> found = vltbase::DispatchIn(Catalog(u"ItemById", {CComVariant(id.c_str()), CComVariant(props.p)}));
    CComPtr<IEntityset> es;
    if (found) found->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
    LONG n = 0;
    if (es) es->get_RecordCount(&n);
    if (!es || n < 1) return S_FALSE;
    bool want = true;
    CComVariant b;
    if (!Blank(vRead) && SUCCEEDED(VariantChangeType(&b, &vRead, 0, VT_BOOL))) want = b.boolVal != VARIANT_FALSE;
    if (vltbase::VariantToBool(Get(es, u"ItemRead", CComVariant(false))) == want) return S_OK;
    Put(es, u"ItemRead", CComVariant(want));
    Catalog(u"ItemUpdate", {CComVariant(es.p), CComVariant(props.p)});
    return S_OK;
  }

  void MarkRead(const std::u16string& where, bool catalogRef) {
    CComPtr<IEntityset> save = Properties({{u"pluginGuid", CComVariant(kFeedPluginGuid)}, {u"entityIndex", CComVariant(1L)},
                                           {u"useContent", CComVariant(false)}, {u"useBasic", CComVariant(false)}});
    CComPtr<IEntityset> query = Properties({{u"pluginGuid", CComVariant(kFeedPluginGuid)}, {u"entityIndex", CComVariant(1L)},
                                            {u"useContent", CComVariant(false)}, {u"useBasic", CComVariant(false)},
                                            {u"where", CComVariant(where.c_str())}});
    if (catalogRef) Put(query, u"useCatalogRef_Feed", CComVariant(true));
    CComPtr<IEntityset> items = AsEntityset(Catalog(u"Items", {CComVariant(query.p)}));
    for (; !AtEnd(items); items->MoveNext()) {
      Put(items, u"ItemRead", CComVariant(true));
      Catalog(u"ItemUpdate", {CComVariant(static_cast<IDispatch*>(items.p)), CComVariant(save.p)});
    }
  }

};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(FeedItem, vlt::feed::CFeedItem)
