// The behaviour frame (hooks, markup, profile operations), the default factory, the delay
// manager, and the registration of the core library's default behaviour.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "../library_loader.h"

#include <string>
#include <vector>

#include "VltBase.h"
#include "behaviors/autochecksize.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/hover.h"
#include "behaviors/services.h"
#include "page/behavior_factory.h"
#include "mshtml/script.h"
#include "testsupport/home.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/registry.h"

// The leak checker's scan of the dynamic thread-local blocks of the libraries these tests load
// can crash the checker at exit; without that scan it reports any leak it would otherwise see
// and possibly more, never fewer.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

using vlt::behaviors::CBehaviorImpl;

constexpr CLSID kFactoryClsid = "FA270C30-F214-490F-B358-F0A6BC57D4E4"_guid;
using behaviors_test::kDefaultBehaviors;

using behaviors_test::Export;

std::vector<std::string> g_hooks;

// A behaviour over the frame that records its hooks.
class CProbe : public CBehaviorImpl<CProbe, IDelay> {
 public:
  HRESULT fail_markup = S_OK;
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"Probe");
    return S_OK;
  }
  HRESULT OnInit() override { return Record("init"); }
  HRESULT OnAddMarkup(IDispatch* m) override {
    msxml::Node n = msxml::FromCom(m);
    g_hooks.push_back("markup " + vlt::to_utf8(n.name()));
    if (FAILED(fail_markup)) throw atl::com_error(fail_markup);
    return S_OK;
  }
  HRESULT OnAddInit(IDispatch* p) override { return Record(p ? "addinit with params" : "addinit"); }
  HRESULT OnAddReady() override { return Record("ready"); }
  HRESULT OnDispose() override { return Record(package() ? "dispose with package" : "dispose"); }
  HRESULT Start(VARIANT) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Dispose() override { return S_OK; }
  // A delegate's callback, as a behaviour's: it works through the behaviour's object package.
  static HRESULT Later(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      vlt::behaviors::Package p(static_cast<CProbe*>(static_cast<IDelay*>(instance))->package());
      return Record("later");
    });
  }

 private:
  static HRESULT Record(const char* s) {
    g_hooks.push_back(s);
    return S_OK;
  }
};

class ProbeFactory : public atl::Object<ProbeFactory, IElementBehaviorFactory> {
 public:
  CComPtr<CProbe> last;
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    last = atl::make<CProbe>();
    return last->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
  }
};

class FrameTest : public ::testing::Test {
 protected:
  std::shared_ptr<vlt::html::Window> win = vlt::html::Window::create();
  void SetUp() override {
    // The frame's object package comes from the core library, by its class.
    auto reg = Export("libVeltraneCore.so", "DllRegisterServer");
    auto reg2 = Export("libVeltraneBehaviors.so", "DllRegisterServer");
    ASSERT_TRUE(reg && reg2) << "the libraries must load";
    ASSERT_EQ(reg(), S_OK);
    ASSERT_EQ(reg2(), S_OK);
    g_hooks.clear();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // These pages are opened directly and stay so: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&config))))
        vltbase::PutPropertyByName(config, u"EnableFrame", CComVariant(0L));
    }
    vlt::win32::use_manual_clock(1000);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    win->load(u"<body><div id=host></div></body>", u"vlt://{system}/t.htm");
  }
  void TearDown() override {
    win->unload();
    vlt::win32::use_system_clock();
    CoUninitialize();
  }
  vlt::html::Element& host() { return *win->document().get_element_by_id(u"host"); }
  void run_for(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 10) {
      vlt::win32::advance_clock(10);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
};

TEST_F(FrameTest, NotificationsReachTheHooksInOrder) {
  CComPtr<ProbeFactory> f = atl::make<ProbeFactory>();
  LONG cookie = 0;
  ASSERT_EQ(vlt::html::add_behavior(host(), u"##Probe", f, &cookie), S_OK);
  CComPtr<CProbe> probe = f->last;
  ASSERT_TRUE(probe->package());
  CComPtr<IDispatch> markup = vlt::behaviors::ParseXmlNode(u"<Probe size=\"4\" />");
  CComVariant empty, m(markup.p);
  EXPECT_EQ(probe->Notify(vlt::behaviors::kAddProfile, &empty), S_OK);
  EXPECT_EQ(probe->Notify(vlt::behaviors::kAddMarkup, &m), S_OK);
  EXPECT_EQ(probe->Notify(vlt::behaviors::kAddInit, &m), S_OK);
  EXPECT_EQ(probe->Notify(vlt::behaviors::kAddReady, &empty), S_OK);
  EXPECT_EQ(probe->Notify(7, &empty), S_OK);  // not one of ours: ignored

  // Profile attributes through the behaviour's own dispatch, converted like their default.
  CComVariant size = vltbase::InvokeMemberByName(static_cast<IDelay*>(probe.p), u"getProfileAttribute", {CComVariant(u"size"), CComVariant(1)});
  EXPECT_EQ(size.vt, VT_I4);
  EXPECT_EQ(size.lVal, 4);
  CComVariant missing = vltbase::InvokeMemberByName(static_cast<IDelay*>(probe.p), u"getProfileAttribute", {CComVariant(u"other"), CComVariant(u"d")});
  EXPECT_EQ(vlt::to_utf8(vltbase::VariantToString(missing)), "d");
  vltbase::InvokeMemberByName(static_cast<IDelay*>(probe.p), u"setProfileAttribute", {CComVariant(u"size"), CComVariant(9)});
  EXPECT_EQ(vlt::to_utf8(msxml::FromCom(markup).attribute(u"size").value_or(u"")), "9");
  // Without a profile object and a stock node there is nothing to reset to.
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, static_cast<IDelay*>(probe.p), u"resetProfile"), E_FAIL);

  // Called as a delegate calls it.
  auto later = [&] { return CProbe::Later(CComVariant(1), vltbase::MissingVariant(), static_cast<IDelay*>(probe.p), nullptr); };
  EXPECT_EQ(later(), S_OK);
  EXPECT_EQ(probe->Notify(vlt::behaviors::kDispose, &empty), S_OK);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"init", "markup Probe", "addinit with params", "ready", "later",
                                               "dispose with package"}));
  EXPECT_FALSE(probe->package());  // references dropped after dispose
  EXPECT_FALSE(probe->GetProfileNode());
  // A delegate called after its behaviour left the page (a delayed call of the event service)
  // answers that the object is no longer connected: the delivery drops it as gone.
  EXPECT_EQ(later(), CO_E_OBJNOTCONNECTED);
}

TEST_F(FrameTest, MissingMarkupIsMadeFromTheNameAndHookErrorsComeBack) {
  CComPtr<ProbeFactory> f = atl::make<ProbeFactory>();
  ASSERT_EQ(vlt::html::add_behavior(host(), u"##Probe", f, nullptr), S_OK);
  CComPtr<CProbe> probe = f->last;
  probe->fail_markup = E_ACCESSDENIED;
  CComVariant text(u"not a node");
  EXPECT_EQ(probe->Notify(vlt::behaviors::kAddMarkup, &text), E_ACCESSDENIED);
  EXPECT_EQ(g_hooks.back(), "markup Probe");
}

TEST_F(FrameTest, DefaultFactoryMakesItsBehavioursByName) {
  CComPtr<IElementBehaviorFactory> f;
  ASSERT_EQ(CoCreateInstance(kFactoryClsid, nullptr, CLSCTX_INPROC_SERVER, IElementBehaviorFactory::iid,
                             reinterpret_cast<void**>(&f)), S_OK);
  CComPtr<IUnknown> safety;
  EXPECT_EQ(f->QueryInterface(IBehaviorFactorySafety::iid, reinterpret_cast<void**>(&safety)), S_OK);
  struct Case {
    const char16_t* name;
    HRESULT hr;
  } cases[] = {{u"DelayManager", S_OK}, {u"delaymanager", S_OK}, {u"Toolbar", S_OK}, {u"NoSuchBehavior", E_FAIL}, {u"", E_FAIL}, {nullptr, E_FAIL}};
  for (auto& c : cases) {
    CComPtr<IElementBehavior> b;
    CComBSTR name(c.name);
    EXPECT_EQ(f->FindBehavior(c.name ? name.m_str : nullptr, nullptr, nullptr, &b), c.hr) << (c.name ? vlt::to_utf8(c.name) : "null");
    EXPECT_EQ(b != nullptr, c.hr == S_OK);
  }
  CLSID byProgId;
  EXPECT_EQ(CLSIDFromProgID(u"VeltraneBehaviors.Factory", &byProgId), S_OK);
  EXPECT_EQ(byProgId, kFactoryClsid);
}

TEST_F(FrameTest, DelaysRunOnceAfterTheLastStart) {
  CComPtr<IUnknown> f;
  ASSERT_EQ(CoCreateInstance(kFactoryClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&f)), S_OK);
  LONG cookie = 0;
  ASSERT_EQ(vlt::html::add_behavior(host(), u"##DelayManager", f, &cookie), S_OK);
  vlt::html::BehaviorSlot* slot = vlt::html::find_behavior(host(), u"DelayManager");
  ASSERT_TRUE(slot && slot->behavior);
  CComPtr<IDelayManager> mgr;
  ASSERT_EQ(slot->behavior->QueryInterface(IDelayManager::iid, reinterpret_cast<void**>(&mgr)), S_OK);
  ASSERT_EQ(win->exec_script(u"var fired = 0; function tick() { fired++; }", u"javascript"), S_OK);
  vlt::html::Value fn;
  ASSERT_EQ(win->exec_script(u"tick", u"javascript", &fn), S_OK);
  CComPtr<IDispatch> cb;
  ASSERT_TRUE(fn.object());
  fn.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&cb));
  CComPtr<IDispatch> d;
  ASSERT_EQ(mgr->CreateDelay(cb, 100, &d), S_OK);
  CComPtr<IDelay> delay;
  d->QueryInterface(IDelay::iid, reinterpret_cast<void**>(&delay));
  auto fired = [&] {
    vlt::html::Value v;
    win->exec_script(u"fired", u"javascript", &v);
    return v.to_int(-1);
  };
  ASSERT_EQ(delay->Start(vltbase::MissingVariant()), S_OK);
  run_for(60);
  ASSERT_EQ(delay->Start(vltbase::MissingVariant()), S_OK);  // restarts the wait
  run_for(60);
  EXPECT_EQ(fired(), 0);
  run_for(60);
  EXPECT_EQ(fired(), 1);
  run_for(200);
  EXPECT_EQ(fired(), 1);  // once per start
  ASSERT_EQ(delay->Start(CComVariant(30)), S_OK);
  delay->Stop();
  run_for(100);
  EXPECT_EQ(fired(), 1);
  ASSERT_EQ(delay->Start(CComVariant(30)), S_OK);
  delay->Dispose();
  run_for(100);
  EXPECT_EQ(fired(), 1);
}

TEST_F(FrameTest, PagesOfTheRealLibrariesGetTheirObjectModel) {
  // The browser's part: the registered default behaviour VELTRANE on the page's root element.
  win->load(uR"html(<body><div id=d></div><script>function Probe() {}</script>
<xml><page><root><controls><control id="d"><behaviors><DelayManager/><behavior class="Probe"/></behaviors></control>
</controls></root></page></xml></body>)html",
            u"vlt://{system}/e2e.htm");
  ASSERT_EQ(vlt::html::attach_default_behavior(win->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  auto eval = [&](const char16_t* code) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(code, u"javascript", &v), S_OK) << vlt::to_utf8(code);
    return vlt::to_utf8(v.to_string());
  };
  EXPECT_EQ(eval(u"page.GUID"), "{system}");
  EXPECT_EQ(eval(u"enum_behaviorNotify.addready"), "12");
  EXPECT_EQ(eval(u"root.Id"), "ctl_1");  // the body's control, under a generated id
  EXPECT_EQ(eval(u"$object('d').Id"), "d");
  EXPECT_EQ(eval(u"$object('d').GetBehavior('DelayManager') != null"), "true");
  vlt::html::Value control;
  ASSERT_EQ(win->exec_script(u"$object('d')", u"javascript", &control), S_OK);
  CComPtr<IDispatch> d;
  ASSERT_TRUE(control.object());
  control.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  win->unload();  // the window's unload ends the page and disposes its controls
  CComVariant disposed = vltbase::InvokeMemberByName(d, u"IsDisposed");
  EXPECT_EQ(disposed.vt, VT_BOOL);
  EXPECT_EQ(disposed.boolVal, VARIANT_TRUE);
}

// An owner of the periodic size check, as the tab strip is one.
class CSizeWatcher : public CBehaviorImpl<CSizeWatcher, ITooltip>, public vlt::behaviors::CAutoCheckSize {
 public:
  std::vector<std::string> checks;
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"SizeWatcher");
    return S_OK;
  }
  HRESULT get_TooltipText(BSTR* r) override { return *r = nullptr, S_OK; }
  HRESULT put_TooltipText(BSTR) override { return S_OK; }
  void OnCheckSize(const VARIANT& value) override { checks.push_back(vlt::to_utf8(vltbase::VariantToString(value))); }
};

class WatcherFactory : public atl::Object<WatcherFactory, IElementBehaviorFactory> {
 public:
  CComPtr<CSizeWatcher> last;
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    last = atl::make<CSizeWatcher>();
    return last->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
  }
};

TEST_F(FrameTest, TheSizeCheckRunsEveryHalfSecondUntilStopped) {
  win->load(u"<body><div id=d></div><xml><page><root/></page></xml></body>", u"vlt://{system}/t.htm");
  ASSERT_EQ(vlt::html::attach_default_behavior(win->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  CComPtr<WatcherFactory> f = atl::make<WatcherFactory>();
  LONG cookie = 0;
  ASSERT_EQ(vlt::html::add_behavior(*win->document().get_element_by_id(u"d"), u"##SizeWatcher", f, &cookie), S_OK);
  ASSERT_TRUE(f->last && f->last->package());
  CSizeWatcher& w = *f->last;
  w.Start(w.package(), CComVariant(u"tabs"));
  w.Start(w.package(), CComVariant(u"again"));  // started already: nothing changes
  run_for(490);
  EXPECT_TRUE(w.checks.empty());
  run_for(520);
  EXPECT_EQ(w.checks, (std::vector<std::string>{"tabs", "tabs"}));
  w.Stop();
  EXPECT_FALSE(w.IsCheckingSize());
  run_for(1000);
  EXPECT_EQ(w.checks.size(), 2u);
  // A started check stopped by the owner's end leaves no tick behind.
  w.Start(w.package(), CComVariant(u"late"));
  EXPECT_TRUE(w.IsCheckingSize());
  w.Stop();
  run_for(600);
  EXPECT_EQ(w.checks.size(), 2u);
}

// An object that embeds a hover and records what it is asked.
struct HoverOuter : vlt::behaviors::IHover_Outer {
  std::vector<std::string> calls;
  bool fireOwn = true, takeEvents = true;
  bool OnHoverIn(IDispatch*, IDispatch*) override { return calls.push_back("in"), fireOwn; }
  bool OnHoverOut(IDispatch* e, IDispatch*) override {
    calls.push_back("out");
    vltbase::PutPropertyByName(e, u"returnValue", CComVariant(false));  // vetoes the class change
    return fireOwn;
  }
  bool OnEventInPre(IDispatch*, const std::u16string& type, IDispatch*) override {
    calls.push_back("pre " + vlt::to_utf8(type));
    return takeEvents;
  }
  void OnEventInPost(IDispatch*, const std::u16string& type, IDispatch*) override { calls.push_back("post " + vlt::to_utf8(type)); }
  bool OnEventOutPre(IDispatch*, const std::u16string& type, IDispatch*) override {
    calls.push_back("pre " + vlt::to_utf8(type));
    return true;
  }
  void OnEventOutPost(IDispatch*, const std::u16string& type, IDispatch*) override { calls.push_back("post " + vlt::to_utf8(type)); }
};

TEST_F(FrameTest, AnEmbeddedHoverAsksItsOuterObject) {
  win->load(u"<body><div id=d style=\"width:50px;height:20px\"></div><div id=away style=\"height:20px\"></div>"
            u"<xml><page><root/></page></xml></body>",
            u"vlt://{system}/t.htm");
  ASSERT_EQ(vlt::html::attach_default_behavior(win->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  // The outer object's own behaviour, for its package and control.
  ASSERT_EQ(win->exec_script(u"page.CreateControl('d')", u"javascript"), S_OK);
  CComPtr<WatcherFactory> f = atl::make<WatcherFactory>();
  LONG cookie = 0;
  vlt::html::Element* d = win->document().get_element_by_id(u"d");
  ASSERT_EQ(vlt::html::add_behavior(*d, u"##SizeWatcher", f, &cookie), S_OK);
  ASSERT_TRUE(f->last && f->last->package());
  CComPtr<IDispatch> control = vltbase::InvokeMemberByName(f->last->package(), u"Control", {}, vltbase::kInvokeGet).pdispVal;
  CComPtr<IVeskControl> c;
  ASSERT_TRUE(control && SUCCEEDED(control->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&c))));
  HoverOuter outer;
  CComPtr<IUnknown> hover;
  ASSERT_EQ(vlt::behaviors::CreateEmbeddedHover(&outer, {u"lit", u"dim", false, false}, f->last->package(), c, &hover), S_OK);
  EXPECT_EQ(vlt::to_utf8(d->attr(u"class")), "dim");
  win->document().move_mouse_to(d, 5, 5);
  EXPECT_EQ(outer.calls, (std::vector<std::string>{"pre mouseover", "in", "post mouseover"}));
  EXPECT_EQ(vlt::to_utf8(d->attr(u"class")), "lit");
  outer.calls.clear();
  win->document().move_mouse_to(win->document().get_element_by_id(u"away"), 5, 25);
  EXPECT_EQ(outer.calls, (std::vector<std::string>{"pre mouseout", "out", "post mouseout"}));
  EXPECT_EQ(vlt::to_utf8(d->attr(u"class")), "lit");  // the outer vetoed the change
  // An entering event the outer refuses changes nothing.
  outer.calls.clear();
  outer.takeEvents = false;
  win->document().move_mouse_to(d, 5, 5);
  EXPECT_EQ(outer.calls, (std::vector<std::string>{"pre mouseover"}));
  CComPtr<vlt::behaviors::IBehaviorNotify> notify;
  ASSERT_EQ(hover->QueryInterface(vlt::behaviors::IBehaviorNotify::iid, reinterpret_cast<void**>(&notify)), S_OK);
  EXPECT_EQ(notify->OnDispose(), S_OK);
  outer.calls.clear();
  win->document().move_mouse_to(win->document().get_element_by_id(u"away"), 5, 25);
  EXPECT_TRUE(outer.calls.empty());  // disposed: detached from the element
}

TEST(CoreRegistration, DefaultBehaviourValueComesAndGoes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDefaultBehaviors, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t other[] = u"CLSID:11111111-2222-3333-4444-555555555555";
  RegSetValueExW(key, u"OTHER", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
  RegCloseKey(key);
  auto reg = Export("libVeltraneCore.so", "DllRegisterServer");
  auto unreg = Export("libVeltraneCore.so", "DllUnregisterServer");
  ASSERT_TRUE(reg && unreg) << "the libraries must load";
  ASSERT_EQ(reg(), S_OK);
  auto value = vlt::reg::get_string(HKEY_LOCAL_MACHINE, kDefaultBehaviors, u"VELTRANE");
  ASSERT_TRUE(value);
  EXPECT_EQ(vlt::to_utf8(*value), "CLSID:0D39D109-5212-4B67-833C-0FBE88B62D30");
  CLSID page;
  EXPECT_EQ(CLSIDFromProgID(u"VeltraneCore.Page", &page), S_OK);
  EXPECT_EQ(page, "06DDEC95-2672-4009-83A1-57EF379D3B79"_guid);
  // The sink answers every call and does nothing.
  CLSID sinkClsid;
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneCore.BaseBehaviorSink", &sinkClsid), S_OK);
  CComPtr<IDispatch> sink;
  ASSERT_EQ(CoCreateInstance(sinkClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&sink)), S_OK);
  DISPPARAMS none{};
  EXPECT_EQ(sink->Invoke(1234, IID_NULL, 0x400, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(vlt::reg::get_string(HKEY_LOCAL_MACHINE, kDefaultBehaviors, u"VELTRANE"));
  EXPECT_TRUE(vlt::reg::get_string(HKEY_LOCAL_MACHINE, kDefaultBehaviors, u"OTHER"));
}

}  // namespace

namespace {

// The behaviour library registers its own classes also when the core library is already loaded
// in the process (both carry the behaviour frame's code).
TEST(BehaviorRegistration, ClassesRegisterAfterTheCoreLibraryIsLoaded) {
  auto core = Export("libVeltraneCore.so", "DllRegisterServer");
  auto reg = Export("libVeltraneBehaviors.so", "DllRegisterServer");
  auto unreg = Export("libVeltraneBehaviors.so", "DllUnregisterServer");
  ASSERT_TRUE(core && reg && unreg) << "the libraries must load";
  ASSERT_EQ(core(), S_OK);
  CLSID clsid;
  for (const char16_t* progid : {u"VeltraneBehaviors.JSObjects", u"VeltraneBehaviors.Factory"}) {
    SCOPED_TRACE(vlt::to_utf8(progid));
    EXPECT_NE(CLSIDFromProgID(progid, &clsid), S_OK);
    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_NE(CLSIDFromProgID(progid, &clsid), S_OK);
  }
}

}  // namespace

// A library that does not load fails the test that needs it; it never passes or skips quietly.
TEST(LibraryLoader, AMissingLibraryFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Export("libVeltraneNoSuchLibrary.so", "DllRegisterServer"), nullptr),
                          "libVeltraneNoSuchLibrary.so");
}
