// The page plug-in's entry object: publishes the page entity, creates the two page tables of a
// data file (step 1) and moves the old start-page value to its new name (step 2). On the sidebar
// thread it also publishes the sidebar service and the gadget installer, and loads and unloads the
// sidebar page as data files open and close.
#include "VeltranePage.h"
#include "sidebar/sidebar.h"
#include "vltbase/plugin_entry.h"
#include "vltbase/system_helpers.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
  using Base = vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin>;

 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"Page", u"VeltranePage.Page"}};
  static constexpr const char16_t* kTables[] = {u"create table VLT_Page_Item(ItemId guid PRIMARY KEY,Description text)",
                                                u"create table VLT_Page_Content(ItemId guid PRIMARY KEY,Content text)"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kTables}};

  HRESULT OnPluginStart(IDispatch* context) override {
    HRESULT hr = Base::OnPluginStart(context);
    if (FAILED(hr)) return hr;
    return atl::guard([&] {
      CComVariant thread;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &thread, context, u"ThreadGuid");
      if (!vltbase::IsEqualStringNoCase(vltbase::VariantToString(thread), vlt::page::kSidebarThreadGuid)) return;
      CComPtr<IDispatch> server = vltbase::DispatchProperty(context, u"Server");
      for (const vltbase::plugin::Published& p : kSidebarPublished) {
        CComPtr<IDispatch> made = vltbase::NeedDispatchIn(vltbase::InvokeMemberByName(server, u"CreateObject", {CComVariant(p.progId)}));
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context, u"AddObject",
                                                 {CComVariant(p.name), CComVariant(made.p)}));
        if (!sidebar_) sidebar_ = made;
      }
    });
  }
  HRESULT OnPluginStop() override {
    sidebar_.Release();
    return Base::OnPluginStop();
  }
  HRESULT OnDataOpen() override { return SidebarCall(u"InitSidebar"); }
  HRESULT OnDataClose() override { return SidebarCall(u"UninitSidebar"); }

  HRESULT OnDataChange(IDispatch* context, LONG version) override {
    if (version != 2) return Base::OnDataChange(context, version);
    CComPtr<IDispatch> keep(context);
    return atl::guard([&] {
      vltbase::sql::Db data = vltbase::sql::Db::From(vltbase::DispatchProperty(context, u"VeskData"));
      if (!data) atl::check(E_POINTER);
      data.SetValue(u"startpage.pages", data.Value(u"page.default", CComVariant(u"")));
    });
  }

 private:
  // The sidebar service first: the entry keeps it for the data file's events.
  static constexpr vltbase::plugin::Published kSidebarPublished[] = {{u"SidebarService", u"VeltranePage.SidebarService"},
                                                                     {u"GadgetInstallService", u"VeltranePage.GadgetInstallService"}};

  HRESULT SidebarCall(const char16_t* member) {
    if (!sidebar_) return S_OK;
    CComPtr<IDispatch> keep(sidebar_);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, keep, member);
  }

  CComPtr<IDispatch> sidebar_;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
