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
#include "testsupport/scripted.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

using bars::CToolbarInfo;
using bars::test::RecordingProvider;

constexpr CLSID kCallbackClsid = "5D1E7A30-2B4C-4E8F-9A61-3C7B0D2E4F01"_guid;
constexpr char16_t kCallbackText[] = u"{5D1E7A30-2B4C-4E8F-9A61-3C7B0D2E4F01}";

std::vector<std::string> g_events;
std::function<void(LONG cookie, IDispatch* button)> g_onCommand;
std::function<void(LONG cookie)> g_onStart;
CComPtr<IDispatch> g_keptContext;

// A plug-in's toolbar callback as the controller creates it: it names itself by its cookie.
class Callback final : public atl::Object<Callback, IToolbarCallback> {
 public:
  LONG cookie = 0;
  void Say(const char* what) { g_events.push_back(std::to_string(cookie) + "." + what); }
  HRESULT OnStart(VARIANT c, IDispatch* context) override {
    cookie = vltbase::VariantToLong(c, 0);
    g_keptContext = context;
    Say("start");
    if (g_onStart) g_onStart(cookie);
    return S_OK;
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
    vlt::win32::use_manual_clock();  // the script library's timers tick when the test says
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
    g_onStart = nullptr;
    CoRevokeClassObject(classCookie_);
    CoUninitialize();
    vlt::win32::use_system_clock();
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
  // Runs the thread's messages a tick of the manual clock at a time until the condition holds.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 20; ++round) {
      if (done()) return true;
      vlt::win32::advance_clock(100);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    return done();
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
  LONG cmd = 0;
  CComQIPtr<IToolbarButtonInner>(button)->Inner_GetCmdId(&cmd);
  EXPECT_EQ(provider_->texts[cmd], u"Start Veltrane");  // no language to label it: the English text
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
    // Two requests in one command: one rebuild, scheduled for after it.
    EXPECT_EQ(info_->RebuildToolbar(), S_OK);
    EXPECT_EQ(info_->RebuildToolbar(), S_OK);
    EXPECT_EQ(Count("SetImageList"), builds);  // not yet
  };
  EXPECT_EQ(info_->Inner_OnMenuCommand(menu, 0), S_OK);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "2.command"), 1);
  EXPECT_EQ(Count("SetImageList"), builds);
  EXPECT_TRUE(info_->RebuildScheduled());
  ASSERT_TRUE(PumpUntil([&] { return !info_->RebuildScheduled(); }));
  EXPECT_EQ(Count("SetImageList"), builds + 1);
  PumpUntil([] { return false; });
  EXPECT_EQ(Count("SetImageList"), builds + 1);

  // A teardown before the timer fires cancels the rebuild.
  ASSERT_EQ(info_->ScheduleRebuild(true), S_OK);
  info_->TeardownToolbar();
  EXPECT_FALSE(info_->RebuildScheduled());
  PumpUntil([] { return false; });
  EXPECT_EQ(Count("SetImageList"), builds + 1);
}

// A rebuild asked for while a plug-in starts (a data event delivered during the build) ends the
// build under way; the toolbar stands as the rebuild made it.
TEST_F(Controller, ARebuildWhileAPluginStartsEndsTheBuildUnderWay) {
  int rebuilds = 0;
  g_onStart = [&](LONG) {
    if (rebuilds++ == 0) {
      EXPECT_EQ(info_->RebuildToolbar(), S_OK);
    }
  };
  info_->LoadToolbarPlugins(Records());
  EXPECT_EQ(rebuilds, 1);
  ASSERT_TRUE(info_->MainToolbar());
  EXPECT_EQ(Named(u"a"), nullptr);
}

// The user's customisation as the system plug-in keeps it, and the event service that carries its
// notices: the system plug-in's store is not built yet, so the test stands in for both. Notices
// wait until the test publishes them, as the event service delivers them later.
class CustomizeStore {
 public:
  CComPtr<vlt::test::Scripted> object;
  std::u16string xml = u"<customize version=\"1.0\"><bands keep=\"1\"/></customize>";
  std::vector<std::u16string> pending;
  std::map<LONG, CComPtr<IDispatch>> subscribers;
  LONG next = 0;

  CustomizeStore() {
    atl::CreateInstance(object);
    object->OnMethod(u"LoadCustomizeXML", [this](WORD, const vlt::test::Args&, VARIANT* r) {
      return vlt::test::Returns(r, CComVariant(xml.c_str()));
    });
    object->OnMethod(u"SaveCustomizeXML", [this](WORD, const vlt::test::Args& a, VARIANT*) {
      xml = vlt::test::Text(a.at(0));
      pending.push_back(vlt::test::Text(a.at(1)));
      return S_OK;
    });
    object->OnMethod(u"addSubscription", [this](WORD, const vlt::test::Args& a, VARIANT* r) {
      if (a.size() != 3 || a[0].lVal != 2 || vlt::test::Text(a[2]) != u"CustomizeXML") return E_INVALIDARG;
      CComVariant head = vltbase::InvokeMemberByName(a[1].pdispVal, u"GetHead", {});
      subscribers[++next] = head.pdispVal;
      return vlt::test::Returns(r, CComVariant(next));
    });
    object->OnMethod(u"deleteSubscription", [this](WORD, const vlt::test::Args& a, VARIANT*) {
      return subscribers.erase(vltbase::VariantToLong(a.at(0), 0)) ? S_OK : E_INVALIDARG;
    });
  }
  // The recorded calls hold the subscribers' lists, and the handlers this store.
  ~CustomizeStore() {
    object->calls.clear();
    object->members.clear();
  }
  // Delivers a notice to every subscriber: its parameter list holds the code first.
  void Publish(const std::u16string& code, IDispatch* package) {
    CComPtr<IDispatch> sys = vltbase::GetPropertyByName(package, u"Sys").pdispVal;
    auto copy = subscribers;
    for (auto& [cookie, callback] : copy) {
      CComPtr<IDispatch> list = vltbase::GetPropertyByName(sys, u"EventParamList").pdispVal;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"AddTail", {CComVariant(code.c_str())});
      EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, callback, u"", {CComVariant(list.p)}), S_OK);
    }
  }
};

// ButtonMode set on one toolbar is stored once and reaches every toolbar of the user through the
// notice, each toolbar telling its host once; other codes change nothing.
TEST_F(Controller, ButtonModeOnOneToolbarUpdatesEveryToolbar) {
  CustomizeStore store;
  CComPtr<RecordingProvider> provider2;
  CComPtr<CToolbarInfo> info2;
  ASSERT_EQ(atl::CreateInstance(provider2), S_OK);
  ASSERT_EQ(atl::CreateInstance(info2), S_OK);
  ASSERT_EQ(info2->Init(static_cast<IToolbarProvider*>(provider2.p)), S_OK);
  for (CToolbarInfo* info : {info_.p, info2.p}) {
    info->UseCustomizeObjects(store.object, store.object);
    ASSERT_EQ(info->SubscribeCustomizeXML(true), S_OK);
  }
  ASSERT_EQ(store.subscribers.size(), 2u);
  provider_->log.clear();
  provider2->log.clear();

  CComPtr<IToolbar> main;
  ASSERT_EQ(info_->GetToolbar(&main), S_OK);
  ASSERT_EQ(main->put_ButtonMode(1), S_OK);
  EXPECT_EQ(store.pending, (std::vector<std::u16string>{u"buttonMode"}));
  EXPECT_NE(store.xml.find(u"<toolbar buttonMode=\"1\"/>"), std::u16string::npos) << vlt::to_utf8(store.xml);
  EXPECT_NE(store.xml.find(u"<bands keep=\"1\"/>"), std::u16string::npos) << vlt::to_utf8(store.xml);
  EXPECT_EQ(provider_->Joined(), "");  // nothing changes before the notice

  store.Publish(u"BUTTONMODE", info_->Package());
  for (auto* p : {provider_.p, provider2.p}) EXPECT_EQ(p->Joined(), "Mode 1=1;BandInfo");
  LONG mode = 0;
  info2->GetButtonMode(&mode);
  EXPECT_EQ(mode, 1);

  // Codes it does not know change nothing; "toolbar" rebuilds every toolbar once.
  provider_->log.clear();
  provider2->log.clear();
  store.Publish(u"somethingElse", info_->Package());
  EXPECT_EQ(provider_->Joined() + provider2->Joined(), "");
  store.Publish(u"toolbar", info_->Package());
  for (auto* p : {provider_.p, provider2.p}) {
    EXPECT_EQ(std::count(p->log.begin(), p->log.end(), "SetImageList"), 1);
    EXPECT_EQ(std::count(p->log.begin(), p->log.end(), "BandInfo"), 1);
  }
  // The rebuilt toolbars are limited (no agent): they hold no subscription.
  EXPECT_TRUE(store.subscribers.empty());

  info2->Dispose();
}

// A stored customisation that does not parse reads as mode 0, and setting the mode then keeps it
// for this toolbar without storing or announcing anything.
TEST_F(Controller, AnUnreadableCustomisationIsMode0AndNothingIsStored) {
  CustomizeStore store;
  store.xml = u"<customize";
  info_->UseCustomizeObjects(store.object, store.object);
  CComPtr<IToolbar> main;
  ASSERT_EQ(info_->GetToolbar(&main), S_OK);
  ASSERT_EQ(main->put_ButtonMode(2), S_OK);
  EXPECT_TRUE(store.pending.empty());
  EXPECT_EQ(store.xml, u"<customize");
  LONG mode = 0;
  main->get_ButtonMode(&mode);
  EXPECT_EQ(mode, 2);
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
