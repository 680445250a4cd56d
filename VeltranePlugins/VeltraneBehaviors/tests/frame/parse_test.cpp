// A whole application page through the built core and behaviour libraries, as the browser makes
// it: the registered default behaviour parses it, the page's script sees the object model, the
// controls come from the page profile, the init and load events reach page script in order, and
// unloading saves the profile once, detaches the client once and releases everything. Restricted
// pages get the restricted answers. The agent and the plug-in proxies are test doubles.
#include <gtest/gtest.h>

#include "../page_fixture.h"
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../../core/client/tests/doubles.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

using client_test::AgentFactory;
using client_test::FakeAgent;
using client_test::Scripted;

using behaviors_test::kDefaultBehaviors;
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";

using behaviors_test::Export;

// The fixture page: a profile stored by a page-script provider, a plug-in variable, root events
// for the page's init and load, and two controls with behaviours.
constexpr char16_t kPage[] = uR"html(<html><body>
<div id=bar></div><div id=list><span id=item></span></div>
<script>
var log = [];
function onInit() { log.push('init:' + (gen != null)); }
function onLoad() { log.push('load:' + root.firstChild.Id); }
function onUnload() { gen.Hello('unload'); }
function onUnInit() { gen.Hello('uninit'); }
</script>
<xml><page name="fixture" enabled="true" defaultProvider="script">
  <providers><provider name="script" class="Test.ProfileStore"/></providers>
  <variables><var name="gen" type="plugin" guid="{00000000-0000-0000-0001-000000000001}"/>
             <var name="ignored" type="Plugin" guid="{00000000-0000-0000-0001-000000000001}"/></variables>
  <root><events><onpageinit handler="onInit"/><onpageload handler="onLoad"/><onpageunload handler="onUnload"/><onpageuninit handler="onUnInit"/></events>
  <controls>
    <control id="bar"><behaviors><DelayManager/></behaviors></control>
    <control id="list"><controls><control id="item"><behaviors><DelayManager/></behaviors></control></controls></control>
  </controls></root>
</page></xml>
</body></html>)html";

std::vector<std::string> g_seq;  // what the doubles heard, in order

// Hands out one object for every creation of its class.
class OneObjectFactory : public atl::Object<OneObjectFactory, IClassFactory> {
 public:
  CComPtr<IDispatch> object;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return object->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

constexpr CLSID kStoreClsid = "5D0C2E71-8A44-4B1F-9E36-2C7A1B0F4D93"_guid;

class ParseTest : public behaviors_test::PageTest {
 protected:
  DWORD storeCookie = 0;
  CComPtr<Scripted> general;

  void SetUp() override {
    PageTest::SetUp();
    if (HasFatalFailure()) return;
    vlt::win32::use_system_clock();  // these pages run on the real clock
    general = atl::make<Scripted>();
    // A method: the proxy has no property of that name.
    general->On(u"Hello", [](WORD flags, const client_test::Args& a, VARIANT* r) {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      std::u16string who = client_test::Text(a.empty() ? CComVariant() : a[0]);
      g_seq.push_back("hello " + vlt::to_utf8(who));
      return client_test::Returns(r, CComVariant(u"hi " + who));
    });
    // The page profile's store: nothing stored yet, saves counted.
    auto store = atl::make<Scripted>();
    store->On(u"load", [](WORD, const client_test::Args&, VARIANT* r) {
      g_seq.push_back("profile load");
      return client_test::Returns(r, CComVariant());
    });
    store->On(u"save", [](WORD, const client_test::Args& a, VARIANT*) {
      g_seq.push_back("profile save " + std::string(a.size() > 2 && a[2].vt == VT_DISPATCH ? "node" : "none"));
      return S_OK;
    });
    store->On(u"clear", [](WORD, const client_test::Args&, VARIANT*) { return S_OK; });
    auto sf = atl::make<OneObjectFactory>();
    sf->object = store.p;
    ASSERT_EQ(CoRegisterClassObject(kStoreClsid, static_cast<IClassFactory*>(sf.p), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &storeCookie),
              S_OK);
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kStoreClsid, &text), S_OK);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CLASSES_ROOT, u"Test.ProfileStore\\CLSID", u"", text), ERROR_SUCCESS);
    CoTaskMemFree(text);
    g_seq.clear();
    agent->proxies[kGeneral] = general.p;
    agent->proxies[u"{general}"] = general.p;
  }
  void TearDown() override {
    if (storeCookie) CoRevokeClassObject(storeCookie);
    general.Release();
    PageTest::TearDown();
  }

  // Loads the page and attaches the registered default behaviour, as the browser does.
  void Load(std::u16string_view html, const char16_t* url) {
    win->load(html, url);
    ASSERT_EQ(vlt::html::attach_default_behavior(win->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  }
  std::string eval(std::u16string_view code) { return vlt::test::ScriptTextUtf8(*win, code); }
};

TEST_F(ParseTest, AnApplicationPageGoesThroughEveryStepAndEndsCleanly) {
  Load(kPage, u"vlt://{general}/fixture.htm?x=1&y=two");
  // The page and the script object model in the window.
  EXPECT_EQ(eval(u"page.GUID + '|' + page.Restricted + '|' + page.Item('y')"), "{general}|false|two");
  struct Case {
    const char16_t* expr;
    const char* want;
  };
  const Case globals[] = {
      {u"typeof clientContext", "object"},   {u"typeof Ajax", "object"},
      {u"typeof Sys", "object"},             {u"typeof UI", "object"},
      {u"typeof Net", "object"},             {u"typeof Tools", "object"},
      {u"typeof profile", "object"},         {u"typeof DomElement", "object"},
      {u"typeof JSON", "object"},            {u"typeof String2", "object"},
      {u"typeof XMLHttpManager", "object"},  {u"typeof Timer", "object"},
      {u"profile == page.Profile", "true"},  {u"Tools.FileExists('/no/such/file')", "false"},
      {u"typeof plugin", "function"},        {u"typeof $object", "function"},
      {u"enum_plugins_guid.safe", "{00000000-0000-0000-0001-000000000002}"},
      {u"enum_behaviorNotify.dispose", "13"}, {u"root.Id", "ctl_1"},
      {u"gen.Hello('gen')", "hi gen"},                {u"typeof ignored", "undefined"},
      {u"plugin('{general}').Hello('p')", "hi p"}, {u"page.Ajax.Sys == Sys", "true"},
      {u"page.ClientContext == clientContext", "true"}, {u"page.Tools == Tools", "true"},
      {u"$list('a;b;c', ';').Count + ':' + $list('x,y').Count", "3:2"},
      {u"typeof $ + typeof $F", "functionfunction"}, {u"typeof Trace.PutLine", "function"},
  };
  for (const Case& c : globals) EXPECT_EQ(eval(c.expr), c.want) << vlt::to_utf8(c.expr);
  // Controls from the profile (its stock copy: the stored one was empty), with their behaviours.
  EXPECT_EQ(eval(u"root.firstChild.Id + ',' + root.lastChild.Id + ',' + $object('item').Parent.Id"), "bar,list,list");
  EXPECT_EQ(eval(u"$object('item').GetBehavior('DelayManager') != null"), "true");
  // Init ran after the plug-in variables, load after the controls.
  EXPECT_EQ(eval(u"log.join(',')"), "init:true,load:bar");
  EXPECT_EQ(agent->attachCount, 1);
  vlt::html::Value itemValue;
  ASSERT_EQ(win->exec_script(u"$object('item')", u"javascript", &itemValue), S_OK);
  CComPtr<IDispatch> item;
  itemValue.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&item));
  g_seq.erase(std::remove_if(g_seq.begin(), g_seq.end(), [](auto& e) { return e.rfind("hello", 0) == 0; }), g_seq.end());
  EXPECT_EQ(g_seq, std::vector<std::string>{"profile load"});

  g_seq.clear();
  win->unload();
  // Unload event, the profile saved once, then uninit; the client detached once, with its cookie.
  EXPECT_EQ(g_seq, (std::vector<std::string>{"hello unload", "profile save node", "hello uninit"}));
  EXPECT_EQ(agent->detached, std::vector<LONG>{7});
  EXPECT_EQ(agent->attachCount, 0);
  EXPECT_EQ(vltbase::InvokeMemberByName(item, u"IsDisposed").boolVal, VARIANT_TRUE);
  item.Release();
  // The plug-in clients let go of the proxy: only the test and the agent double (under two names)
  // hold it now.
  general.p->AddRef();
  EXPECT_EQ(general.p->Release(), 3u);
}

TEST_F(ParseTest, ARestrictedPageGetsTheRestrictedAnswers) {
  Load(uR"html(<body><div id=a></div><script>var log = [];
function onLoad() { log.push('load'); }</script>
<xml><page><root><events><onpageload handler="onLoad"/></events></root></page></xml></body>)html",
       u"vlt://{00000000-0000-0000-0001-000000000002}/login.htm");
  struct Case {
    const char16_t* expr;
    const char* want;
  };
  const Case cases[] = {
      {u"page.Restricted", "true"},
      {u"log.join(',')", "load"},
      {u"page.WebBrowser == null", "true"},
      {u"page.VLTTools == null", "true"},
      {u"VLTTools == null", "true"},
      {u"page.HWND", "0"},
      {u"plugin('{general}') == null", "true"},          // only the safe plug-in is reachable
      {u"clientContext.System == null", "true"},
      {u"system == null", "true"},
      {u"(function () { try { Tools.FileExists('/etc/passwd'); return 'ran'; } catch (e) { return 'refused'; } })()",
       "refused"},
      // Script creates only the data and XML classes.
      {u"typeof new ActiveXObject('msxml2.DOMDocument')", "object"},
      {u"(function () { try { new ActiveXObject('VeltraneCore.Tools'); return 'made'; } catch (e) { return 'refused'; } })()",
       "refused"},
      {u"(function () { try { new ActiveXObject('VeltraneCore.Reg'); return 'made'; } catch (e) { return 'refused'; } })()",
       "refused"},
      {u"page.ActiveXObject('VeltraneCore.Tools', false) == null", "true"},  // not even tried
      {u"(function () { try { page.ActiveXObject('VeltraneCore.Tools'); return 'made'; } catch (e) { return 'refused'; } })()",
       "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.want) << vlt::to_utf8(c.expr);
}

TEST_F(ParseTest, ScriptOfATrustedPageCreatesRegisteredClassesOnly) {
  Load(u"<body><xml><page><root/></page></xml></body>", u"vlt://{system}/t.htm");
  struct Case {
    const char16_t* expr;
    const char* want;
  };
  const Case cases[] = {
      {u"page.Restricted", "false"},
      {u"typeof new ActiveXObject('VeltraneCore.Tools')", "object"},
      {u"page.ActiveXObject('VeltraneCore.Entityset') != null", "true"},
      {u"(function () { try { new ActiveXObject('No.Such.Class'); return 'made'; } catch (e) { return 'refused'; } })()",
       "refused"},
      {u"page.CombineUrl('x.htm')", "vlt://{system}/x.htm"},
      {u"page.CombineUrl('y.htm', 'vlt://{general}/a/b.htm')", "vlt://{general}/a/y.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.want) << vlt::to_utf8(c.expr);
  // A second parse is refused.
  vlt::html::Value p;
  ASSERT_EQ(win->exec_script(u"page", u"javascript", &p), S_OK);
  CComPtr<IDispatch> page;
  p.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&page));
  CComVariant ready;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ready, page, u"Parse",
                                          {CComVariant(u"__logo_rootbehavior"), CComVariant(static_cast<IDispatch*>(nullptr)),
                                           CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(u"")}),
            E_FAIL);
}

// Answers the window's question before it unloads, and remembers it.
class LeavingHost : public vlt::html::WindowHost {
 public:
  std::vector<std::string> asked;
  bool confirm(vlt::html::Window&, const vlt::html::String& message) override {
    asked.push_back(vlt::to_utf8(message));
    return true;
  }
};

TEST_F(ParseTest, BeforeUnloadHandlersOfThePageAnswerTheWindow) {
  LeavingHost host;
  win->set_host(&host);
  Load(uR"html(<body><script>function onBefore() { window.event.returnValue = 'Unsaved changes'; }</script>
<xml><page><root><events><onpagebeforeunload handler="onBefore"/></events></root></page></xml></body>)html",
       u"vlt://{system}/b.htm");
  EXPECT_EQ(eval(u"page.Restricted"), "false");
  win->unload();
  EXPECT_EQ(host.asked, std::vector<std::string>{"Unsaved changes"});
  win->set_host(nullptr);
}

TEST_F(ParseTest, MarkupVariablesMustBeScriptNames) {
  // A name that is not a script identifier would become script text: the parse stops instead.
  Load(uR"html(<body><script>var hit = 0;</script><xml><page><variables>
<var name="x;hit=1;var y" type="plugin" guid="{general}"/></variables><root/></page></xml></body>)html",
       u"vlt://{system}/v.htm");
  EXPECT_EQ(eval(u"hit"), "0");
  EXPECT_EQ(eval(u"typeof page == 'undefined' || page == null"), "true");  // the failed page was ended
}

// A background script engine has no HTML window: the script objects go into the engine's own
// global, with the prelude's functions and enumerations.
TEST_F(ParseTest, ABackgroundScriptEngineGetsTheScriptObjectModel) {
  auto jscript = Export("libvltjscript.so", "DllRegisterServer");
  ASSERT_TRUE(jscript);
  ASSERT_EQ(jscript(), S_OK);
  CComPtr<IDispatch> engine;
  ASSERT_EQ(CoCreateInstance("732CA459-8D0C-4C1B-9C2F-D1A31051B13B"_guid, nullptr, CLSCTX_INPROC_SERVER,
                             IDispatch::iid, reinterpret_cast<void**>(&engine)),
            S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"Init",
                                          {vltbase::MissingVariant()}),
            S_OK)
      << vlt::to_utf8(atl::TakeErrorDescription());
  CComVariant global;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &global, engine, u"GetScriptDispatch"), S_OK);
  ASSERT_EQ(global.vt, VT_DISPATCH);
  auto seen = [&](const char16_t* expression) {
    std::u16string code = std::u16string(u"var seen = ") + expression + u";";
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"ParseScript",
                                            {CComVariant(code.c_str())}),
              S_OK)
        << vlt::to_utf8(atl::TakeErrorDescription());
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, global.pdispVal, u"seen");
    return vlt::to_utf8(vltbase::VariantToString(v));
  };
  EXPECT_EQ(seen(u"typeof $list + ',' + typeof Sys + ',' + enum_eventClassId.asyncScript + ',' + "
                 u"typeof clientContext + ',' + $list('a;b', ';').Count"),
            "function,object,3,object,2");
  CComQIPtr<IDisposable> disposable(engine);
  ASSERT_TRUE(disposable);
  EXPECT_EQ(disposable->Dispose(), S_OK);
}

}  // namespace
