// The toolbar controller of the built classes over a recording provider: plug-in toolbars listed
// in a record set of the real script library, callbacks created by CLSID text, the host's
// notifications, rebuilds and the end of the controller.
#include <gtest/gtest.h>

#include <functional>

#include "atl/module.h"
#include "com/api.h"
#include "controller.h"
#include "recording_provider.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

using bars::CToolbarInfo;
using bars::test::RecordingProvider;

constexpr CLSID kCallbackClsid = "5D1E7A30-2B4C-4E8F-9A61-3C7B0D2E4F01"_guid;
constexpr char16_t kCallbackText[] = u"{5D1E7A30-2B4C-4E8F-9A61-3C7B0D2E4F01}";

std::vector<std::string> g_events;
std::function<void(LONG cookie, IDispatch* button)> g_onCommand;
CComPtr<IDispatch> g_keptContext;

// A plug-in's toolbar callback as the controller creates it: it names itself by its cookie.
class Callback final : public atl::Object<Callback, IToolbarCallback> {
 public:
  LONG cookie = 0;
  void Say(const char* what) { g_events.push_back(std::to_string(cookie) + "." + what); }
  HRESULT OnStart(VARIANT c, IDispatch* context) override {
    cookie = vltbase::VariantToLong(c, 0);
    g_keptContext = context;
    return Say("start"), S_OK;
  }
  HRESULT OnStop() override { return Say("stop"), S_OK; }
  HRESULT OnButtonCommand(IDispatch* button, VARIANT_BOOL* go) override {
    Say("command");
    if (g_onCommand) g_onCommand(cookie, button);
    *go = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OnDropDown(IDispatch*, VARIANT_BOOL* go) override { return Say("dropdown"), *go = VARIANT_TRUE, S_OK; }
  HRESULT OnPopupPreshow(IDispatch*, IDispatch*) override { return Say("preshow"), S_OK; }
  HRESULT OnSiteChanged() override { return Say("site"), S_OK; }
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneBars.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    CComPtr<IUnknown> factory;
    ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<Callback>, IUnknown::iid, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kCallbackClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &classCookie_), S_OK);
    ASSERT_EQ(atl::CreateInstance(provider_), S_OK);
    ASSERT_EQ(atl::CreateInstance(info_), S_OK);
    ASSERT_EQ(info_->Init(static_cast<IToolbarProvider*>(provider_.p)), S_OK);
    g_events.clear();
  }
  void TearDown() override {
    if (info_) info_->Dispose();
    info_.Release();
    provider_.Release();
    g_keptContext.Release();
    g_onCommand = nullptr;
    CoRevokeClassObject(classCookie_);
    CoUninitialize();
  }
  // Three plug-ins: the first starts at once, the third fills popups named after its GUID.
  CComPtr<IDispatch> Records() {
    CComPtr<IDispatch> sys = vltbase::GetPropertyByName(info_->Package(), u"Sys").pdispVal;
    CComPtr<IDispatch> records = vltbase::GetPropertyByName(sys, u"Entityset").pdispVal;
    struct Row {
      const char16_t *guid, *xml;
      bool loadNow, pluginButtons;
    };
    const Row rows[] = {
        {u"{00000000-0000-0000-0000-0000000000A1}", u"<toolbar name='a'><buttons><button name='a' navigateUrl='x.htm'/></buttons></toolbar>", true, false},
        {u"{00000000-0000-0000-0000-0000000000B2}", u"<toolbar name='b'><buttons><popup name='plugin:{00000000-0000-0000-0000-0000000000C3}'/></buttons></toolbar>", false, false},
        {u"{00000000-0000-0000-0000-0000000000C3}", u"<toolbar name='c'><buttons><button name='c' title='T' text='X'/></buttons></toolbar>", false, true},
    };
    auto put = [&](const char16_t* name, const CComVariant& v) {
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, records, u"Item", {CComVariant(name), vltbase::MissingVariant(), v});
    };
    for (const Row& r : rows) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, records, u"AddNew", {});
      put(u"pluginGuid", CComVariant(r.guid));
      put(u"progid", CComVariant(kCallbackText));
      put(u"loadNow", CComVariant(r.loadNow));
      put(u"__toolbar", CComVariant(r.xml));
      put(u"pluginButtons", CComVariant(r.pluginButtons));
    }
    return records;
  }
  bars::CToolbarButton* Named(const char16_t* name) {
    CComPtr<IDispatch> d;
    info_->MainToolbar()->GetButton(CComVariant(LONG(-1)), CComVariant(name), &d);
    CComQIPtr<IToolbarButton> b(d);
    return static_cast<bars::CToolbarButton*>(b.p);
  }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (auto& s : provider_->log) n += s == what;
    return n;
  }

  DWORD classCookie_ = 0;
  CComPtr<RecordingProvider> provider_;
  CComPtr<CToolbarInfo> info_;
};

// Without the agent the toolbar holds only the start-up button, and the host hears once.
TEST_F(Controller, WithoutTheAgentTheToolbarHoldsTheStartButton) {
  ASSERT_TRUE(info_->MainToolbar());
  CComPtr<IToolbar> main;
  ASSERT_EQ(info_->GetToolbar(&main), S_OK);
  CComPtr<IDispatch> first;
  main->get_Item(CComVariant(LONG(-1)), CComVariant(LONG(0)), &first);
  CComQIPtr<IToolbarButton> button(first);
  ASSERT_TRUE(button);
  CComBSTR name;
  button->get_Name(&name);
  EXPECT_EQ(std::u16string(vlt::view(name)), u"_innerButtons_startVeltrane");
  VARIANT_BOOL need = VARIANT_FALSE;
  info_->Inner_NeedNotifyBandInfoChanged(&need);
  EXPECT_EQ(need, VARIANT_TRUE);

  provider_->log.clear();
  EXPECT_EQ(info_->Dispose(), S_OK);
  EXPECT_EQ(provider_->Joined(), "DeleteAt 0;ClearImageList;BandInfo");
  main.Release();
  EXPECT_EQ(info_->GetToolbar(&main), S_OK);
  EXPECT_FALSE(main);
  EXPECT_EQ(info_->Inner_OnToolbarCommand(1), S_OK);  // after the end: nothing happens
}

TEST_F(Controller, PluginsGetCookiesInOrderAndStartOnFirstUse) {
  ASSERT_EQ(info_->LoadToolbarPlugins(Records()), S_OK);
  EXPECT_EQ(g_events, (std::vector<std::string>{"1.start"}));  // loadNow: before its buttons exist
  for (LONG cookie : {1, 2, 3}) EXPECT_EQ(info_->PluginGuid(cookie).size(), 38u) << cookie;
  EXPECT_EQ(info_->PluginButtonsCookie(u"{00000000-0000-0000-0000-0000000000C3}"), 3);

  BSTR tip = nullptr;
  info_->Inner_OnGetDispInfo(Named(u"c")->CmdId(), &tip);
  EXPECT_EQ(std::u16string(vlt::view(tip)), u"T");
  SysFreeString(tip);

  // The popup of plug-in 2 starts it, and the plug-in its name gives fills it too.
  VARIANT_BOOL go = VARIANT_FALSE;
  ASSERT_EQ(info_->Inner_OnDropDown(Named(u"plugin:{00000000-0000-0000-0000-0000000000C3}")->CmdId(), &go), S_OK);
  EXPECT_EQ(go, VARIANT_TRUE);
  EXPECT_EQ(g_events, (std::vector<std::string>{"1.start", "2.start", "2.dropdown", "2.preshow", "3.start", "3.preshow"}));

  g_events.clear();
  EXPECT_EQ(info_->Inner_NotifySiteChanged(), S_OK);
  EXPECT_EQ(g_events, (std::vector<std::string>{"1.site", "2.site", "3.site"}));

  // A rebuild numbers again from 1.
  g_events.clear();
  info_->TeardownToolbar();
  EXPECT_EQ(g_events, (std::vector<std::string>{"1.stop", "2.stop", "3.stop"}));
  ASSERT_EQ(info_->BuildToolbar(), S_OK);
  ASSERT_EQ(info_->LoadToolbarPlugins(Records()), S_OK);
  EXPECT_EQ(Named(u"a")->Cookie(), 1);
  EXPECT_EQ(Named(u"c")->Cookie(), 3);
  EXPECT_EQ(Named(u"_innerButtons_startVeltrane")->CmdId(), 1);
}

// A rebuild asked for during a menu command comes once, after the command.
TEST_F(Controller, ARebuildDuringAMenuCommandComesOnceAfterIt) {
  ASSERT_EQ(info_->LoadToolbarPlugins(Records()), S_OK);
  auto* popup = static_cast<bars::CToolbarButtonPopup*>(Named(u"plugin:{00000000-0000-0000-0000-0000000000C3}"));
  ASSERT_TRUE(popup);
  ASSERT_TRUE(popup->OnDropDown());
  ASSERT_TRUE(popup->Menu());
  popup->Menu()->NewButton(CComVariant(LONG(2)), CComVariant(u"<button name='item' title='Item help'/>"),
                           vltbase::MissingVariant(), nullptr);
  LONGLONG menu = popup->GetPopupMenuHandle();
  BSTR tip = nullptr;
  LONG itemId = 0;
  {
    CComPtr<IDispatch> d;
    popup->Menu()->GetButton(CComVariant(LONG(-1)), CComVariant(u"item"), &d);
    CComQIPtr<IToolbarButtonInner> inner(d);
    ASSERT_TRUE(inner);
    inner->Inner_GetCmdId(&itemId);
  }
  info_->Inner_OnMenuSelect(menu, itemId, &tip);
  EXPECT_EQ(std::u16string(vlt::view(tip)), u"Item help");
  SysFreeString(tip);
  // A menu item's command id is no toolbar button.
  g_events.clear();
  EXPECT_EQ(info_->Inner_OnToolbarCommand(itemId), S_OK);
  EXPECT_TRUE(g_events.empty());

  size_t builds = Count("SetImageList");
  g_onCommand = [&](LONG, IDispatch*) {
    EXPECT_EQ(info_->RebuildToolbar(), S_OK);
    EXPECT_EQ(Count("SetImageList"), builds);  // not yet
  };
  EXPECT_EQ(info_->Inner_OnMenuCommand(menu, 0), S_OK);
  EXPECT_EQ(Count("SetImageList"), builds + 1);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "2.command"), 1);
}

// A plug-in that keeps its context after the controller ended reaches nothing through it.
TEST_F(Controller, AContextKeptAfterTheEndReachesNothing) {
  ASSERT_EQ(info_->LoadToolbarPlugins(Records()), S_OK);
  ASSERT_TRUE(g_keptContext);
  CComQIPtr<IToolbarContext> context(g_keptContext);
  CComPtr<IDispatch> toolbar;
  ASSERT_EQ(context->get_Toolbar(&toolbar), S_OK);
  EXPECT_TRUE(toolbar);
  CComPtr<IDispatch> document;
  EXPECT_EQ(context->get_Document(&document), S_OK);  // no browser: no document
  EXPECT_FALSE(document);
  EXPECT_EQ(context->InvokeMenuExtCommand(CComBSTR(u"{00000000-0000-0000-0000-000000000001}")), S_OK);
  info_->Dispose();
  info_.Release();
  toolbar.Release();
  EXPECT_EQ(context->get_Toolbar(&toolbar), S_OK);
  EXPECT_FALSE(toolbar);
  CComPtr<IDispatch> page;
  EXPECT_EQ(context->get_Page(&page), S_OK);
  EXPECT_FALSE(page);
}

}  // namespace
