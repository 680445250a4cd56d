// The bookmark entity: the VLT_Bookmark_Item row of bookmark items, storing bookmarks with reuse of
// an item of the same address, opening a bookmark and its icon address.
#include "bookmark.h"

#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::bookmark {
namespace {

using namespace vltbase::sql;
constexpr int kCall = vltbase::kInvokeMethod;
constexpr char16_t kGeneralGuid[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr char16_t kItemIconEndpoint[] = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;

CComPtr<IDispatch> ObjectOf(const CComVariant& v) {
  return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
}
CComPtr<IDispatch> ObjectOf(IDispatch* from, const char16_t* name) {
  return from ? ObjectOf(vltbase::GetPropertyByName(from, name)) : nullptr;
}
bool Option(IDispatch* properties, const char16_t* name, bool def) {
  if (!properties) return def;
  CComPtr<IEntityset> es = AsEntityset(properties);
  return vltbase::VariantToBool(vltbase::sql::Field(es, name, CComVariant(def)), def);
}
std::u16string FieldText(IEntityset* es, const char16_t* name) {
  CComVariant v = vltbase::sql::Field(es, name, CComVariant(u""));
  return v.vt == VT_NULL || v.vt == VT_EMPTY || v.vt == VT_ERROR ? u"" : vltbase::VariantToString(v);
}

class CBookmark2 final : public atl::Object<CBookmark2, atl::IDispatchImpl<IBookmark2>, IEntityBase,
                                            atl::IProvideClassInfo2Impl<coclass_Bookmark2>, ISupportErrorInfo>,
                         private BookmarkOwner {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() {
    tools_.Release();
    language_.Release();
    server_.Release();
    data_.Release();
    context_.Release();
  }

  // A null context drops what the object kept (the catalog does so when it lets go of its entities).
  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      FinalRelease();
      if (!context) return;
      context_ = context;
      CComPtr<IDispatch> data = ObjectOf(context, u"VeskData");
      data_.Release();
      if (data) data->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&data_));
      server_ = ObjectOf(context, u"Server");
      language_ = ObjectOf(context, u"Language");
      atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools_)));
    });
  }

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
      CComPtr<IDispatch> page = ObjectOf(vltbase::sql::Field(p, u"page"));
      std::u16string itemId = FieldText(p, u"itemId");
      CComVariant browser = vltbase::sql::Field(p, u"webBrowser");
      CComPtr<IDispatch> package;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&package)));
      vltbase::PutPropertyByName(package, u"page", CComVariant(page.p));
      // The use is recorded later on the general plug-in's thread; nothing waits for it.
      CComPtr<IDispatch> vltTools = ObjectOf(package, u"VLTTools");
      if (!vltTools) atl::check(E_POINTER);
      vltbase::InvokeMemberByName(vltTools, u"call_a",
                                  {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(kGeneralGuid),
                                   CComVariant(u"ItemLog"), CComVariant(itemId.c_str())});
      CComPtr<IDispatch> client = ObjectOf(package, u"ClientContext");
      CComPtr<IDispatch> reader = ObjectOf(client, u"DataRead");
      if (!reader) atl::check(E_POINTER);
      CComPtr<IDispatch> item = ObjectOf(vltbase::InvokeMemberByName(reader, u"ItemById", {CComVariant(itemId.c_str())}));
      std::u16string link = item ? FieldText(AsEntityset(item), u"Link") : u"";
      // A stored address may have come from a shortcut file: only web and system pages open.
      if (!MayOpen(link)) atl::check(atl::SetErrorInfoText(E_ACCESSDENIED, u"Only web addresses and system pages open."));
      CComPtr<IDispatch> tools = ObjectOf(package, u"Tools");
      if (!tools) atl::check(E_POINTER);
      vltbase::InvokeMemberByName(tools, u"OpenUrl",
                                  {CComVariant(link.c_str()), CComVariant(true), Missing(), Missing(), Missing(), browser});
    });
  }

  HRESULT GetItemIcon(BSTR, BSTR icon, IDispatch* page, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> tools = ObjectOf(page, u"Tools");
      if (!tools) atl::check(E_POINTER);
      CComVariant url = vltbase::InvokeMemberByName(
          tools, u"ConfirmFullUrlAndAppendQueryStringValue",
          {CComVariant(u"getitemicon.bin"), CComVariant(kItemIconEndpoint), CComVariant(u"itemicon"), CComVariant(icon)});
      *out = CComBSTR(vltbase::VariantToString(url).c_str()).Detach();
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
      bool basic = Option(properties, u"useBasic", false);
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string id = FieldText(es, u"ItemId");
      CComPtr<_Recordset> rs = Db(data_).Open(u"select * from VLT_Bookmark_Item where ItemId=" + SqlGuid(id));
      bool added = Eof(rs);
      if (added) {
        atl::check(rs->AddNew(Missing(), Missing()));
        Set(rs, u"ItemId", CComVariant(id.c_str()));
        if (basic) atl::check(EntityNew(record, properties));
      }
      if (added || !basic) {
        Set(rs, u"Link", CComVariant(FieldText(es, u"Link").c_str()));
        Set(rs, u"Description", CComVariant(FieldText(es, u"Description").c_str()));
        atl::check(rs->Update(Missing(), Missing()));
      }
      rs->Close();
    });
  }
  HRESULT EntityDelete(BSTR itemId) override {
    return atl::guard([&] { Db(data_).Execute(u"delete from VLT_Bookmark_Item where ItemId=" + SqlGuid(vlt::view(itemId))); });
  }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch* properties, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = NewEntityset(true);
      SetField(parts, u"select", CComVariant(u",x.*"));
      SetField(parts, u"from", CComVariant(u",VLT_Bookmark_Item x"));
      SetField(parts, u"where", CComVariant(u" and a.ItemId=x.ItemId"));
      CComVariant v = Catalog(u"CombineSelectClauseParts", {CComVariant(parts.p), CComVariant(properties)});
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }

 private:
  // BookmarkOwner
  IVeskData* Data() override { return data_; }
  // Looked up for each use: the catalog keeps its entity objects, and a kept catalog would keep
  // the pair alive.
  CComPtr<IDispatch> CatalogService() override { return ObjectOf(context_, u"Catalog"); }
  std::u16string Text(const char16_t* key) override {
    if (!language_) atl::check(E_POINTER);
    return vltbase::VariantToString(
        vltbase::InvokeMemberByName(language_, u"GetValue", {CComVariant(key), CComVariant(kBookmarkGuid)}));
  }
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

  CComVariant Catalog(const char16_t* name, std::initializer_list<VARIANT> args) {
    CComPtr<IDispatch> catalog = CatalogService();
    if (!catalog) atl::check(E_POINTER);
    return vltbase::InvokeMemberByName(catalog, name, args, kCall);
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
      CComPtr<IDispatch> found = ObjectOf(Catalog(u"Items", {CComVariant(query.p)}));
      if (found) {
        CComPtr<IEntityset> es = AsEntityset(found);
        LONG n = 0;
        es->get_RecordCount(&n);
        if (n > 0) item = es;
      }
    }
    bool reused = item != nullptr;
    if (!reused) item = AsEntityset(ObjectOf(Catalog(u"ItemNew", {CComVariant(kBookmarkGuid), CComVariant(0L), Missing()})));
    // A reused bookmark keeps its title and description where the new record brings none.
    if (!reused || !title.empty()) SetField(item, u"ItemTitle", CComVariant(title.c_str()));
    SetField(item, u"Link", CComVariant(link.c_str()));
    if (!reused || !description.empty()) SetField(item, u"Description", CComVariant(description.c_str()));
    std::u16string id = vltbase::VariantToString(Catalog(u"ItemUpdate", {CComVariant(item.p), Missing()}));
    CComVariant list(static_cast<IDispatch*>(catalogList.p));
    if (!reused) {
      Catalog(u"MoveItemToCatalogs", {CComVariant(id.c_str()), list, Missing()});
    } else {
      Catalog(u"AttachItemToCatalogs", {CComVariant(id.c_str()), list, Missing()});
      if (logItem) Catalog(u"ItemLog", {CComVariant(id.c_str())});
    }
    return id;
  }

  CComPtr<IDispatch> context_, server_, language_, tools_;
  CComPtr<IVeskData> data_;
};

}  // namespace

bool MayOpen(std::u16string_view link) {
  std::u16string lower = vlt::to_lower(link);
  for (std::u16string_view scheme : {u"http://", u"https://", u"vlt:"})
    if (lower.rfind(scheme, 0) == 0) return true;
  return false;
}

}  // namespace vlt::bookmark

using vlt::bookmark::CBookmark2;
VLT_OBJECT_ENTRY_AUTO(Bookmark2, CBookmark2)
