// The file entity: the VLT_File_Item and VLT_File_Content rows of file items, adding files, the
// command that opens a file item's type and its icon address.
#include "file.h"

#include "VeltraneCoreHost.h"

#include "vltbase/plugin_entry.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace vlt::file {
namespace {

using namespace vltbase::sql;
using vltbase::plugin::FieldText;
using vltbase::DispatchIn;
using vltbase::DispatchProperty;
using vltbase::plugin::Option;

bool IsEmptyValue(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR) return true;
  if (v.vt == VT_BSTR) return SysStringLen(v.bstrVal) == 0;
  // A file's bytes come as a stream of them.
  if (CComQIPtr<IStream> s(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr); s) {
    STATSTG st{};
    return SUCCEEDED(s->Stat(&st, STATFLAG_NONAME)) && st.cbSize.QuadPart == 0;
  }
  if ((v.vt & VT_ARRAY) && v.parray) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    return hi < lo;
  }
  return false;
}

class CFile2 final : public vltbase::plugin::EntityObject<CFile2, IFile2, coclass_File2> {
 public:
  static constexpr const char16_t* kPluginGuid = kFileGuid;
  static constexpr const char16_t* kTables[] = {u"VLT_File_Item", u"VLT_File_Content"};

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
      CComPtr<IDispatch> item = DispatchIn(CatalogCall(u"ItemById", {CComVariant(itemId), CComVariant(props.p)}));
      std::u16string ext = item ? FieldText(AsEntityset(item), u"FileExt") : u"";
      std::u16string command = ext.empty() ? u"" : AssociationCommand(u"file" + ext);
      *out = CComBSTR(command.c_str()).Detach();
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
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      UpdateRow(u"VLT_File_Item", record, properties, [](_Recordset* rs, IEntityset* es) {
        Set(rs, u"FileExt", CComVariant(FieldText(es, u"FileExt").c_str()));
        Set(rs, u"ContentType", CComVariant(FieldText(es, u"ContentType").c_str()));
        Set(rs, u"FileSize", CComVariant(vltbase::VariantToLongLong(vltbase::sql::Field(es, u"FileSize", CComVariant(0L)), 0)));
        Set(rs, u"Description", CComVariant(FieldText(es, u"Description").c_str()));
      });
      if (!Option(properties, u"useContent", true)) return;
      bool basic = Option(properties, u"useBasic", false);
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string id = FieldText(es, u"ItemId");
      Db db(Data());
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

 private:
  // The plug-in's own tools, called by its code alone: no page's restrictions apply.
  void Started() override {
    if (CComQIPtr<IToolsHost> host(Tools()); host) host->SetTrustedHost(VARIANT_TRUE);
  }
  // The content (y) when the properties ask for it, shown unless they hide it.
  void MoreSelectParts(IEntityset* parts, IDispatch* properties) override {
    atl::check(parts->AddNew());
    bool content = Option(properties, u"useContent", false);
    bool hidden = Option(properties, u"useContentNotShow", false);
    SetField(parts, u"select", CComVariant(content && !hidden ? u",y.Content" : u""));
    SetField(parts, u"from", CComVariant(content ? u",VLT_File_Content y" : u""));
    SetField(parts, u"where", CComVariant(content ? u" and a.ItemId=y.ItemId" : u""));
  }
};

}  // namespace

void MustExist(const std::u16string& path, bool folder) {
  std::u16string what = folder ? u"The folder " : u"The file ";
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A file taken for a folder would become an empty catalog, or be written over by a copy.
    if (folder && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      atl::check(atl::SetErrorInfoText(E_INVALIDARG, path + u" is a file, not a folder."));
    return;
  }
  DWORD e = GetLastError();
  if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
    atl::check(atl::SetErrorInfoText(HRESULT_FROM_WIN32(e), what + path + u" cannot be reached."));
  atl::check(atl::SetErrorInfoText(HRESULT_FROM_WIN32(folder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND),
                                   what + path + u" does not exist."));
}

}  // namespace vlt::file

using vlt::file::CFile2;
VLT_OBJECT_ENTRY_AUTO(File2, CFile2)
