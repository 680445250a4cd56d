// The page plug-in's entry object: publishes the page entity, creates the two page tables of a
// data file (step 1) and moves the old start-page value to its new name (step 2).
#include "VeltranePage.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
  using Base = vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin>;

 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"Page", u"VeltranePage.Page"}};
  static constexpr const char16_t* kTables[] = {u"create table VLT_Page_Item(ItemId guid PRIMARY KEY,Description text)",
                                                u"create table VLT_Page_Content(ItemId guid PRIMARY KEY,Content text)"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kTables}};

  HRESULT OnDataChange(IDispatch* context, LONG version) override {
    if (version != 2) return Base::OnDataChange(context, version);
    CComPtr<IDispatch> keep(context);
    return atl::guard([&] {
      vltbase::sql::Db data = vltbase::sql::Db::From(vltbase::DispatchProperty(context, u"VeskData"));
      if (!data) atl::check(E_POINTER);
      data.SetValue(u"startpage.pages", data.Value(u"page.default", CComVariant(u"")));
    });
  }
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
