// The shell tools object's detail-frame URL: what a details pane shows, as the URL its frame goes
// to: an item's preview page with the item's id, or a plain URL.
#include "com/strings.h"
#include "tools_support.h"
#include "vlttools.h"
#include "vltbase/entity_item_helper.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {
namespace {

// A field of the description; one the set cannot give (no record, no such field) reads as "".
std::u16string Field(IEntityset* set, const char16_t* name) {
  CComVariant v;
  if (FAILED(set->get_Item(CComVariant(name), CComVariant(u""), &v))) return {};
  return vltbase::VariantToString(v);
}

// The preview page of the item's entity, with ItemId; "" for an unknown item, entity or page.
std::u16string ItemDetailUrl(IDispatch* package, const std::u16string& itemId) {
  if (itemId.empty()) return {};
  vltbase::CEntityItemHelper helper;
  try {
    helper.LoadItem(itemId, package);
  } catch (const atl::com_error& e) {
    // The item is known but its entity, or the entity's pages, are not in the configuration.
    if (e.Error() == E_POINTER && helper.HasEntity()) return {};
    throw;
  }
  return helper.GetPreviewUrl(itemId);
}

}  // namespace

HRESULT CVLTTools::ParseDetailFrameUrl(VARIANT vParams, BSTR* pbstrUrl) {
  if (!pbstrUrl) return E_POINTER;
  *pbstrUrl = nullptr;
  return atl::guard([&] {
    const VARIANT& params = vParams.vt == (VT_BYREF | VT_VARIANT) && vParams.pvarVal ? *vParams.pvarVal : vParams;
    CComPtr<IEntityset> set;
    if (params.vt == VT_DISPATCH && params.pdispVal)
      params.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&set));
    std::u16string url;
    if (set) {
      std::u16string type = Field(set, u"type");
      if (type == u"item") url = ItemDetailUrl(Package(), Field(set, u"itemId"));
      else if (type == u"url") url = Field(set, u"url");
    } else {
      url = ItemDetailUrl(Package(), vltbase::VariantToString(params));
    }
    *pbstrUrl = CComBSTR(url).Detach();
  });
}

}  // namespace services
