// The page entity: a page item's description (VLT_Page_Item) and its page document
// (VLT_Page_Content), and the catalog and folder of the stored sidebar settings.
#include <filesystem>

#include "VeltranePage.h"
#include "com/strings.h"
#include "vltbase/plugin_entry.h"
#include "win32/files.h"

namespace vlt::page {
namespace {

using namespace vltbase::sql;
using vltbase::plugin::FieldText;
using vltbase::plugin::Option;

constexpr char16_t kPageGuid[] = u"{00000000-0000-0000-0002-000000000005}";
constexpr char16_t kFileGuid[] = u"{00000000-0000-0000-0002-000000000003}";
constexpr char16_t kSettingsCatalog[] = u"{4078C90C-0DDC-49ca-8431-2F4215C5574D}";

class CPage final : public vltbase::plugin::EntityObject<CPage, IPageEntity, coclass_PageEntity> {
 public:
  static constexpr const char16_t* kPluginGuid = kPageGuid;
  static constexpr const char16_t* kTables[] = {u"VLT_Page_Item", u"VLT_Page_Content"};

  HRESULT ConfirmSidebarSettingsCatalogId(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      if (!vltbase::VariantToBool(CatalogCall(u"CatalogExists", {CComVariant(kSettingsCatalog)}), false)) {
        CComPtr<IEntityset> c =
            AsEntityset(vltbase::DispatchIn(CatalogCall(u"CatalogNew", {CComVariant(kFileGuid), CComVariant(0L), Missing()})));
        SetField(c, u"CatalogId", CComVariant(kSettingsCatalog));
        SetField(c, u"CatalogName", CComVariant(Text(u"settingsload.htm/settingsCatalogName").c_str()));
        SetField(c, u"IsSystem", CComVariant(true));
        CatalogCall(u"CatalogUpdate", {CComVariant(c.p)});
      }
      *out = CComBSTR(kSettingsCatalog).Detach();
    });
  }

  HRESULT ConfirmSidebarSettingsFolder(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      char16_t base[MAX_PATH] = {};
      atl::check(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, reinterpret_cast<LPWSTR>(base)));
      std::filesystem::path folder = std::filesystem::path(vlt::to_utf8(base)) / "Microsoft" / "Windows Sidebar";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);  // a folder that cannot be made is not reported
      *out = CComBSTR(vlt::from_utf8(folder.string()).c_str()).Detach();
    });
  }

  // IEntityBase
  HRESULT EntityNew(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      SetField(es, u"Description", CComVariant(u""));
      if (Option(properties, u"useContent", true)) SetField(es, u"Content", CComVariant(u""));
    });
  }
  // Both rows are written in the catalog's one transaction of the call, so a failure of the second
  // rolls the first back with it.
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      UpdateRow(u"VLT_Page_Item", record, properties, [](_Recordset* rs, IEntityset* es) {
        Set(rs, u"Description", CComVariant(FieldText(es, u"Description").c_str()));
      });
      if (!Option(properties, u"useContent", true)) return;
      UpdateRow(u"VLT_Page_Content", record, properties, [](_Recordset* rs, IEntityset* es) {
        CComVariant content = vltbase::sql::Field(es, u"Content", CComVariant());
        if (content.vt == VT_EMPTY || content.vt == VT_ERROR) {
          content.Clear();
          content.vt = VT_NULL;
        }
        Set(rs, u"Content", content);
      });
    });
  }

 private:
  void MoreSelectParts(IEntityset* parts, IDispatch* properties) override {
    bool content = Option(properties, u"useContent", false);
    bool hidden = content && Option(properties, u"useContentNotShow", false);
    atl::check(parts->AddNew());
    SetField(parts, u"select", CComVariant(content && !hidden ? u",y.Content" : u""));
    SetField(parts, u"from", CComVariant(content ? u",VLT_Page_Content y" : u""));
    SetField(parts, u"where", CComVariant(content ? u" and a.ItemId=y.ItemId" : u""));
  }
};

}  // namespace
}  // namespace vlt::page

using vlt::page::CPage;
VLT_OBJECT_ENTRY_AUTO(PageEntity, CPage)
