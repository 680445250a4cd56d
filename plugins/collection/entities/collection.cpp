// The collection item: its row in VLT_Collection_Item (author, source, link and content of a
// kept article or a note), and the two catalog calls that pages make on the plug-in itself.
#include "VeltraneCollection.h"
#include "com/strings.h"
#include "vltbase/plugin_entry.h"

namespace vlt::collection {
namespace {

using namespace vltbase::sql;
using vltbase::plugin::FieldText;

constexpr char16_t kCollectionGuid[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr const char16_t* kFields[] = {u"Author", u"Source", u"Link", u"Content"};

class CCollectionItem final
    : public vltbase::plugin::EntityObject<CCollectionItem, ICollectionItem, coclass_CollectionItem> {
 public:
  static constexpr const char16_t* kPluginGuid = kCollectionGuid;
  static constexpr const char16_t* kTables[] = {u"VLT_Collection_Item"};

  HRESULT ItemUpdate(IDispatch* record, VARIANT properties, VARIANT* out) override {
    if (out) VariantInit(out);
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      // Only the collection's own items are stored through it: another plug-in's item would
      // otherwise be written here under this plug-in's name.
      if (!vlt::iequals(FieldText(es, u"PluginGuid"), kCollectionGuid))
        atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The item is not an item of the collection."));
      CComVariant id = CatalogCall(u"ItemUpdate", {CComVariant(record), properties});
      if (out) atl::check(id.Detach(out));
    });
  }
  HRESULT MoveItemToCatalogs(BSTR itemId, VARIANT catalogs, VARIANT properties) override {
    return atl::guard([&] {
      std::u16string id = CanonicalGuid(vlt::view(itemId));
      CComVariant plugin = Data() ? Db(Data()).Scalar(u"select PluginGuid from VLT_Item where ItemId=?", {GuidValue(vlt::view(itemId))})
                                  : CComVariant();
      if (id.empty() || !vlt::iequals(vltbase::VariantToString(plugin), kCollectionGuid))
        atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The item is not an item of the collection."));
      CatalogCall(u"MoveItemToCatalogs", {CComVariant(id.c_str()), catalogs, properties});
    });
  }

  // IEntityBase
  HRESULT EntityNew(IDispatch* record, IDispatch*) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      for (const char16_t* f : kFields) SetField(es, f, CComVariant(u""));
    });
  }
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      UpdateRow(u"VLT_Collection_Item", record, properties, [](_Recordset* rs, IEntityset* es) {
        for (const char16_t* f : kFields) Set(rs, f, CComVariant(FieldText(es, f).c_str()));
      });
    });
  }
};

}  // namespace
}  // namespace vlt::collection

using vlt::collection::CCollectionItem;
VLT_OBJECT_ENTRY_AUTO(CollectionItem, CCollectionItem)
