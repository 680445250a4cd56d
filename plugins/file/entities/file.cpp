// The file entity: the VLT_File_Item and VLT_File_Content rows of file items, adding files, the
// command that opens a file item's type and its icon address.
#include "file.h"

#include "VeltraneCoreHost.h"

#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::file {
namespace {

using namespace vltbase::sql;
constexpr int kCall = vltbase::kInvokeMethod;
constexpr char16_t kItemIconEndpoint[] = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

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
bool IsEmptyValue(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR) return true;
  if (v.vt == VT_BSTR) return SysStringLen(v.bstrVal) == 0;
  if ((v.vt & VT_ARRAY) && v.parray) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    return hi < lo;
  }
  return false;
}

class CFile2 final : public atl::Object<CFile2, atl::IDispatchImpl<IFile2>, IEntityBase,
                                        atl::IProvideClassInfo2Impl<coclass_File2>, ISupportErrorInfo>,
                     private FileOwner {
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
      if (data) data->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&data_));
      server_ = ObjectOf(context, u"Server");
      language_ = ObjectOf(context, u"Language");
      atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools_)));
      // The plug-in's own tools, called by its code alone: no page's restrictions apply.
      if (CComQIPtr<IToolsHost> host(tools_); host) host->SetTrustedHost(VARIANT_TRUE);
    });
  }

  HRESULT AddFile(IDispatch* properties, VARIANT* out) override {
    if (out) VariantInit(out);
    return atl::guard([&] {
      CComVariant r = AddFiles(*this, properties);
      if (out) atl::check(r.Detach(out));
    });
  }

  HRESULT GetOpenCommand(BSTR itemId, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> props = NewEntityset(true);
      SetField(props, u"useContent", CComVariant(false));
      CComPtr<IDispatch> item = ObjectOf(CatalogCall(u"ItemById", {CComVariant(itemId), CComVariant(props.p)}));
      std::u16string ext = item ? FieldText(AsEntityset(item), u"FileExt") : u"";
      std::u16string command = ext.empty() ? u"" : AssociationCommand(u"file" + ext);
      *out = CComBSTR(command.c_str()).Detach();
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
      SetField(es, u"FileExt", CComVariant(u""));
      SetField(es, u"ContentType", CComVariant(u""));
      SetField(es, u"FileSize", CComVariant(0L));
      SetField(es, u"Description", CComVariant(u""));
    });
  }
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      bool basic = Option(properties, u"useBasic", false);
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string id = FieldText(es, u"ItemId");
      Db db(data_);
      CComPtr<_Recordset> rs = db.Open(u"select * from VLT_File_Item where ItemId=" + SqlGuid(id));
      bool added = Eof(rs);
      if (added) {
        atl::check(rs->AddNew(Missing(), Missing()));
        Set(rs, u"ItemId", CComVariant(id.c_str()));
        if (basic) atl::check(EntityNew(record, properties));
      }
      if (added || !basic) {
        Set(rs, u"FileExt", CComVariant(FieldText(es, u"FileExt").c_str()));
        Set(rs, u"ContentType", CComVariant(FieldText(es, u"ContentType").c_str()));
        Set(rs, u"FileSize", CComVariant(vltbase::VariantToLong(vltbase::sql::Field(es, u"FileSize", CComVariant(0L)), 0)));
        Set(rs, u"Description", CComVariant(FieldText(es, u"Description").c_str()));
        atl::check(rs->Update(Missing(), Missing()));
      }
      rs->Close();
      if (!Option(properties, u"useContent", true)) return;
      CComVariant content = vltbase::sql::Field(es, u"Content");
      if (IsEmptyValue(content)) {
        content.Clear();
        content.vt = VT_NULL;
      }
      CComPtr<_Recordset> crs = db.Open(u"select * from VLT_File_Content where ItemId=" + SqlGuid(id));
      bool addedContent = Eof(crs);
      if (addedContent) {
        atl::check(crs->AddNew(Missing(), Missing()));
        Set(crs, u"ItemId", CComVariant(id.c_str()));
        if (basic) {
          content.Clear();
          content.vt = VT_NULL;
        }
      }
      if (addedContent || !basic) {
        Set(crs, u"Content", content);
        atl::check(crs->Update(Missing(), Missing()));
      }
      crs->Close();
    });
  }
  HRESULT EntityDelete(BSTR itemId) override {
    return atl::guard([&] {
      std::u16string id = SqlGuid(vlt::view(itemId));
      Db db(data_);
      db.Execute(u"delete from VLT_File_Content where ItemId=" + id);
      db.Execute(u"delete from VLT_File_Item where ItemId=" + id);
    });
  }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch* properties, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = NewEntityset(true);
      SetField(parts, u"select", CComVariant(u",x.*"));
      SetField(parts, u"from", CComVariant(u",VLT_File_Item x"));
      SetField(parts, u"where", CComVariant(u" and a.ItemId=x.ItemId"));
      atl::check(parts->AddNew());
      bool content = Option(properties, u"useContent", false);
      bool hidden = Option(properties, u"useContentNotShow", false);
      SetField(parts, u"select", CComVariant(content && !hidden ? u",y.Content" : u""));
      SetField(parts, u"from", CComVariant(content ? u",VLT_File_Content y" : u""));
      SetField(parts, u"where", CComVariant(content ? u" and a.ItemId=y.ItemId" : u""));
      CComVariant v = CatalogCall(u"CombineSelectClauseParts", {CComVariant(parts.p), CComVariant(properties)});
      *out = CComBSTR(vltbase::VariantToString(v).c_str()).Detach();
    });
  }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }

 private:
  // FileOwner
  IVeskData* Data() override { return data_; }
  // Looked up for each use: the catalog keeps its entity objects, and a kept catalog would keep
  // the pair alive.
  CComPtr<IDispatch> CatalogService() override { return ObjectOf(context_, u"Catalog"); }
  IDispatch* Tools() override { return tools_; }
  std::u16string Text(const char16_t* key) override {
    if (!language_) atl::check(E_POINTER);
    return vltbase::VariantToString(
        vltbase::InvokeMemberByName(language_, u"GetValue", {CComVariant(key), CComVariant(kFileGuid)}));
  }

  CComVariant CatalogCall(const char16_t* name, std::initializer_list<VARIANT> args) {
    CComPtr<IDispatch> catalog = CatalogService();
    if (!catalog) atl::check(E_POINTER);
    return vltbase::InvokeMemberByName(catalog, name, args, kCall);
  }

  CComPtr<IDispatch> context_, server_, language_, tools_;
  CComPtr<IVeskData> data_;
};

}  // namespace
}  // namespace vlt::file

using vlt::file::CFile2;
VLT_OBJECT_ENTRY_AUTO(File2, CFile2)
