// The bookmark entity: the VLT_Bookmark_Item row of bookmark items, storing bookmarks with reuse of
// an item of the same address, opening a bookmark and its icon address.
#include "bookmark.h"

#include "com/strings.h"
#include "vltbase/url_policy.h"

namespace vlt::bookmark {
namespace {

using namespace vltbase::sql;
using vltbase::plugin::FieldText;
using vltbase::DispatchIn;
using vltbase::DispatchProperty;
using vltbase::plugin::Option;
constexpr char16_t kGeneralGuid[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;

class CBookmark2 final : public vltbase::plugin::EntityObject<CBookmark2, IBookmark2, coclass_Bookmark2, BookmarkOwner> {
 public:
  static constexpr const char16_t* kPluginGuid = kBookmarkGuid;
  static constexpr const char16_t* kTables[] = {u"VLT_Bookmark_Item"};

  HRESULT AddBookmark(IDispatch* records, VARIANT* out) override {
    if (out) VariantInit(out);
    return atl::guard([&] {
      CComVariant r = Store(AsEntityset(records));
      if (out) atl::check(r.Detach(out));
    });
  }

  HRESULT ImportBookmarks(IDispatch* properties) override {
    return atl::guard([&] { return bookmark::ImportBookmarks(*this, properties); });
  }

  HRESULT OpenBookmarkLocal(IDispatch* params) override {
    return atl::guard([&] {
      CComPtr<IEntityset> p = AsEntityset(params);
      CComPtr<IDispatch> page = DispatchIn(vltbase::sql::Field(p, u"page"));
      std::u16string itemId = FieldText(p, u"itemId");
      CComVariant browser = vltbase::sql::Field(p, u"webBrowser");
      CComPtr<IDispatch> package;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&package)));
      vltbase::PutPropertyByName(package, u"page", CComVariant(page.p));
      // The use is recorded later on the general plug-in's thread; nothing waits for it.
      CComPtr<IDispatch> vltTools = DispatchProperty(package, u"VLTTools");
      if (!vltTools) atl::check(E_POINTER);
      vltbase::InvokeMemberByName(vltTools, u"call_a",
                                  {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(kGeneralGuid),
                                   CComVariant(u"ItemLog"), CComVariant(itemId.c_str())});
      CComPtr<IDispatch> client = DispatchProperty(package, u"ClientContext");
      CComPtr<IDispatch> reader = DispatchProperty(client, u"DataRead");
      if (!reader) atl::check(E_POINTER);
      CComPtr<IDispatch> item = DispatchIn(vltbase::InvokeMemberByName(reader, u"ItemById", {CComVariant(itemId.c_str())}));
      std::u16string link = item ? FieldText(AsEntityset(item), u"Link") : u"";
      // A stored address may have come from a shortcut file: only addresses the system's pages
      // may go to open (the web, the system's pages, mail), never script or files.
      auto address = vltbase::url::Check(link, vltbase::url::Use::kNavigate, vltbase::url::Trust::kTrusted);
      if (!address || address.relative())
        atl::check(atl::SetErrorInfoText(E_ACCESSDENIED, u"Only web addresses and system pages open."));
      CComPtr<IDispatch> tools = DispatchProperty(package, u"Tools");
      if (!tools) atl::check(E_POINTER);
      vltbase::InvokeMemberByName(tools, u"OpenUrl",
                                  {CComVariant(address.url.c_str()), CComVariant(true), Missing(), Missing(), Missing(), browser});
    });
  }

  // IEntityBase
  HRESULT EntityNew(IDispatch* record, IDispatch*) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      SetField(es, u"Link", CComVariant(u""));
      SetField(es, u"Description", CComVariant(u""));
    });
  }
  HRESULT EntityUpdatePre(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      if (Option(properties, u"useBasic", false)) return;
      CComPtr<IEntityset> es = AsEntityset(record);
      // The icon column holds 255 characters: a longer address is no icon rather than a cut one
      // (the address itself is kept whole in the bookmark's row).
      std::u16string link = FieldText(es, u"Link");
      SetField(es, u"ItemIcon", CComVariant(link.size() <= 255 ? link.c_str() : u""));
    });
  }
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      UpdateRow(u"VLT_Bookmark_Item", record, properties, [](_Recordset* rs, IEntityset* es) {
        Set(rs, u"Link", CComVariant(FieldText(es, u"Link").c_str()));
        Set(rs, u"Description", CComVariant(FieldText(es, u"Description").c_str()));
      });
    });
  }

 private:
  // BookmarkOwner
  CComVariant Store(IEntityset* records) override {
    CComPtr<IAjaxList> ids = NewList();
    std::vector<CComVariant> stored;
    for (; !AtEnd(records); atl::check(records->MoveNext())) {
      CComVariant id(StoreOne(records).c_str());
      AddTail(ids, id);
      stored.push_back(id);
    }
    if (stored.empty()) return CComVariant();
    if (stored.size() == 1) return stored[0];
    return CComVariant(static_cast<IDispatch*>(ids.p));
  }

  std::u16string StoreOne(IEntityset* rec) {
    bool checkIfExists = vltbase::VariantToBool(vltbase::sql::Field(rec, u"checkIfExists", CComVariant(true)), true);
    bool logItem = vltbase::VariantToBool(vltbase::sql::Field(rec, u"logItem", CComVariant(true)), true);
    std::u16string title = FieldText(rec, u"title"), link = FieldText(rec, u"link"),
                   description = FieldText(rec, u"description");
    std::vector<std::u16string> catalogs = ToList(vltbase::sql::Field(rec, u"catalogId"));
    if (catalogs.empty()) catalogs.push_back(kTopCatalog);
    CComPtr<IAjaxList> catalogList = NewList();
    for (auto& c : catalogs) AddTail(catalogList, CComVariant(c.c_str()));

    CComPtr<IEntityset> item;
    if (checkIfExists) {
      CComPtr<IEntityset> query = NewEntityset(true);
      SetField(query, u"pluginGuid", CComVariant(kBookmarkGuid));
      SetField(query, u"entityIndex", CComVariant(0L));
      SetField(query, u"where", CComVariant((u"Link=" + SqlText(link)).c_str()));
      CComPtr<IDispatch> found = DispatchIn(CatalogCall(u"Items", {CComVariant(query.p)}));
      if (found) {
        CComPtr<IEntityset> es = AsEntityset(found);
        LONG n = 0;
        es->get_RecordCount(&n);
        if (n > 0) item = es;
      }
    }
    bool reused = item != nullptr;
    if (!reused) item = AsEntityset(DispatchIn(CatalogCall(u"ItemNew", {CComVariant(kBookmarkGuid), CComVariant(0L), Missing()})));
    // A reused bookmark keeps its title and description where the new record brings none.
    if (!reused || !title.empty()) SetField(item, u"ItemTitle", CComVariant(title.c_str()));
    SetField(item, u"Link", CComVariant(link.c_str()));
    if (!reused || !description.empty()) SetField(item, u"Description", CComVariant(description.c_str()));
    std::u16string id = vltbase::VariantToString(CatalogCall(u"ItemUpdate", {CComVariant(item.p), Missing()}));
    CComVariant list(static_cast<IDispatch*>(catalogList.p));
    if (!reused) {
      CatalogCall(u"MoveItemToCatalogs", {CComVariant(id.c_str()), list, Missing()});
    } else {
      CatalogCall(u"AttachItemToCatalogs", {CComVariant(id.c_str()), list, Missing()});
      if (logItem) CatalogCall(u"ItemLog", {CComVariant(id.c_str())});
    }
    return id;
  }
};

}  // namespace

}  // namespace vlt::bookmark

using vlt::bookmark::CBookmark2;
VLT_OBJECT_ENTRY_AUTO(Bookmark2, CBookmark2)
