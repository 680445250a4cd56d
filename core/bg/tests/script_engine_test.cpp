// The background script engine: deliveries of script text with parameters and a callback,
// runaway scripts stopped at their time budget, script errors reported with their code and text,
// and the page world that Init gives.
#include "ajax_list.h"
#include "bg.h"
#include "fixture.h"
#include "jscript/activscript.h"
#include "jscript/engine.h"
#include "win32/clock.h"

using namespace bg_test;

namespace {

constexpr CLSID kJSObjectsClsid = "5E0A7C3B-91D2-4F48-A6B3-0C2E9D71F845"_guid;
using JSObjects = Single<1>;

class ScriptEngine : public Apartment {
 protected:
  void SetUp() override {
    Apartment::SetUp();
    RegisterScriptEngine();
  }
  void TearDown() override {
    if (engine) {
      CComQIPtr<IDisposable> d(engine);
      if (d) d->Dispose();
    }
    engine.Release();
    JSObjects::object.Release();
    Apartment::TearDown();
  }
  void Make() { engine = Create<IScriptEngineForAsync>(CLSID_ScriptEngineForAsync); }

  CComPtr<IDispatch> List(std::initializer_list<CComVariant> items) {
    CComPtr<IDispatch> list;
    EXPECT_EQ(vlt::core::CreateAjaxListOf(std::vector<CComVariant>(items), &list), S_OK);
    return list;
  }
  CComVariant Global(const char16_t* name) {
    CComPtr<IDispatch> g;
    EXPECT_EQ(engine->GetScriptDispatch(&g), S_OK);
    CComVariant v;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, g, name), S_OK) << vlt::to_utf8(name);
    return v;
  }
  HRESULT Run(const char16_t* code) {
    CComBSTR c(code);
    CComVariant r;
    return engine->ParseScript(c, &r);
  }
  void AddItem(const char16_t* name, IDispatch* object) {
    CComBSTR n(name);
    ASSERT_EQ(engine->AddNamedItem(n, object, vltbase::MissingVariant()), S_OK);
  }

  CComPtr<IScriptEngineForAsync> engine;
};

TEST_F(ScriptEngine, DeliveriesSeeTheirParametersAndCallback) {
  auto holderParams = atl::make<Scripted>();
  holderParams->On(u"name", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(u"feed")); });
  struct Case {
    const char* what;
    CComVariant params;
    const char16_t* code;
    const char16_t* expect;  // the global "seen" as text
  } cases[] = {
      {"a number is held in Value", CComVariant(21L), u"var seen = '' + scriptParams.Value + ',' + typeof scriptCallback;",
       u"21,undefined"},
      {"text is held in Value", CComVariant(u"x"), u"var seen = scriptParams.Value;", u"x"},
      {"an object is the parameters itself", CComVariant(static_cast<IDispatch*>(holderParams)),
       u"var seen = scriptParams.name;", u"feed"},
  };
  for (auto& c : cases) {
    Make();
    ASSERT_EQ(engine->Init2(), S_OK);
    auto list = List({CComVariant(c.code), c.params, CComVariant()});
    EXPECT_EQ(engine->InvokeScript(list), S_OK) << c.what;
    EXPECT_EQ(Text(Global(u"seen")), c.expect) << c.what;
    engine.Release();
  }
  // The callback is reachable and called with what the script hands it.
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  auto callback = atl::make<Scripted>();
  callback->On(u"", [](WORD, const Args&, VARIANT*) { return S_OK; });
  auto list = List({CComVariant(u"scriptCallback(scriptParams.Value + 1);"), CComVariant(41L),
                    CComVariant(static_cast<IDispatch*>(callback))});
  ASSERT_EQ(engine->InvokeScript(list), S_OK);
  ASSERT_EQ(callback->calls.size(), 1u);
  ASSERT_EQ(callback->calls[0].args.size(), 1u);
  EXPECT_EQ(vltbase::VariantToLong(callback->calls[0].args[0]), 42);
  // A later delivery replaces the parameters and brings no callback of the earlier one.
  list = List({CComVariant(u"var again = scriptParams.Value + ',' + typeof scriptCallback;"), CComVariant(7L),
               CComVariant()});
  ASSERT_EQ(engine->InvokeScript(list), S_OK);
  EXPECT_EQ(Text(Global(u"again")), u"7,undefined");
  EXPECT_EQ(callback->calls.size(), 1u);
}

TEST_F(ScriptEngine, MalformedDeliveriesAreRefused) {
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  EXPECT_EQ(engine->InvokeScript(nullptr), E_INVALIDARG);
  auto notAList = atl::make<Scripted>();
  EXPECT_EQ(engine->InvokeScript(notAList), E_FAIL);
  // A number where the script belongs: refused after the first two entries were taken.
  auto list = List({CComVariant(5L), CComVariant(1L), CComVariant(u"rest")});
  EXPECT_EQ(engine->InvokeScript(list), E_INVALIDARG);
  CComQIPtr<IAjaxList> l(list);
  LONG count = 0;
  ASSERT_EQ(l->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// Calls the script makes to "clock.tick()" move the manual clock on by a second; a script that
// never stops would otherwise run forever, so after many ticks the double fails the call. The
// engine looks for an interrupt every so many instructions, so the loop spends most of its
// instructions in script.
constexpr const char16_t* kRunaway = u"while (true) { for (var i = 0; i < 2000; i++) {} clock.tick(); }";

TEST_F(ScriptEngine, ARunawayScriptStopsAtItsTimeBudget) {
  vlt::win32::use_manual_clock();
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  auto clock = atl::make<Scripted>();
  int ticks = 0;
  clock->OnMethod(u"tick", [&](WORD, const Args&, VARIANT*) {
    vlt::win32::advance_clock(1000);
    return ++ticks > 5000 ? E_UNEXPECTED : S_OK;
  });
  AddItem(u"clock", clock);
  auto list = List({CComVariant(kRunaway), CComVariant(), CComVariant()});
  EXPECT_EQ(engine->InvokeScript(list), E_ABORT);
  EXPECT_NE(atl::TakeErrorDescription().find(u"time budget"), std::u16string::npos);
  EXPECT_GE(ticks, static_cast<int>(vlt::bg::kDefaultScriptTimeBudget / 1000));
  // The engine stays usable, and the next call has a budget of its own.
  EXPECT_EQ(Run(u"var after = 3;"), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(Global(u"after")), 3);
  ticks = 0;
  EXPECT_EQ(Run(kRunaway), E_ABORT);
  // Script that calls back into the engine gains no time by it.
  auto reenter = atl::make<Scripted>();
  reenter->OnMethod(u"again", [&](WORD, const Args&, VARIANT*) {
    CComBSTR inner(u"var inner = 1;");
    CComVariant r;
    return engine->ParseScript(inner, &r);
  });
  AddItem(u"host", reenter);
  ticks = 0;
  EXPECT_EQ(Run(u"while (true) { for (var i = 0; i < 2000; i++) {} host.again(); clock.tick(); }"), E_ABORT);
  EXPECT_LE(ticks, 5000);
  vlt::win32::use_system_clock();
}

TEST_F(ScriptEngine, ScriptErrorsComeBackWithTheirCodeAndText) {
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  struct Case {
    const char16_t* code;
    HRESULT hr;
    const char16_t* text;
  } cases[] = {
      {u"throw new Error('feed gone');", vlt::jscript::E_SCRIPT_EXCEPTION, u"feed gone"},
      {u"var = ;", vlt::jscript::E_SCRIPT_SYNTAX, u""},
      {u"var e = new Error('own code'); e.number = -2147024809; throw e;", E_INVALIDARG, u"own code"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Run(c.code), c.hr) << vlt::to_utf8(c.code);
    EXPECT_NE(atl::TakeErrorDescription().find(c.text), std::u16string::npos) << vlt::to_utf8(c.code);
    auto list = List({CComVariant(c.code), CComVariant(), CComVariant()});
    EXPECT_EQ(engine->InvokeScript(list), c.hr) << vlt::to_utf8(c.code);
  }
}

TEST_F(ScriptEngine, CallsBeforeTheEngineStartsFail) {
  Make();
  CComPtr<IDispatch> g;
  EXPECT_EQ(engine->GetScriptDispatch(&g), E_FAIL);
  EXPECT_EQ(Run(u"1"), E_FAIL);
  auto item = atl::make<Scripted>();
  CComBSTR name(u"x");
  EXPECT_EQ(engine->AddNamedItem(name, item, vltbase::MissingVariant()), E_FAIL);
  auto list = List({CComVariant(u"var a = 1;"), CComVariant(), CComVariant()});
  EXPECT_EQ(engine->InvokeScript(list), E_FAIL);
}

TEST_F(ScriptEngine, Init2StartsEmptyWithNoWindow) {
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  EXPECT_EQ(Run(u"var kind = typeof page;"), S_OK);
  EXPECT_EQ(Text(Global(u"kind")), u"undefined");
  CComQIPtr<IActiveScriptSiteWindow> site(engine);
  ASSERT_TRUE(site);
  void* hwnd = reinterpret_cast<void*>(1);
  EXPECT_EQ(site->GetWindow(&hwnd), S_OK);
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(site->GetWindow(nullptr), E_POINTER);
  // Without a language object the locale is the system's.
  CComQIPtr<IActiveScriptSite> s(engine);
  LCID lcid = 0;
  EXPECT_EQ(s->GetLCID(&lcid), S_OK);
  EXPECT_EQ(lcid, 1033u);
}

// The behaviour library's script objects, as a double: Register puts a global into the object
// it is given; UnRegister is counted.
TEST_F(ScriptEngine, InitGivesThePageAndTheScriptObjectModel) {
  auto objects = atl::make<Scripted>();
  CComPtr<IDispatch> registeredPage;
  objects->On(u"Register", [&](WORD, const Args& a, VARIANT*) {
    if (a.size() != 2 || V_VT(&a[0]) != VT_DISPATCH || V_VT(&a[1]) != VT_DISPATCH) return E_INVALIDARG;
    registeredPage = V_DISPATCH(&a[0]);
    CComQIPtr<IDispatchEx> global(V_DISPATCH(&a[1]));
    if (!global) return E_NOINTERFACE;
    CComBSTR name(u"Ajax");
    DISPID id = 0;
    HRESULT hr = global->GetDispID(name, fdexNameEnsure, &id);
    if (FAILED(hr)) return hr;
    CComVariant value(u"ajax-root");
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&value, &put, 1, 1};
    return global->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
  });
  objects->On(u"UnRegister", [](WORD, const Args&, VARIANT*) { return S_OK; });
  JSObjects::object = objects.p;
  classes.Add(kJSObjectsClsid, u"VeltraneBehaviors.JSObjects", &JSObjects::Create);

  Make();
  ASSERT_EQ(engine->Init(vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(objects->Count(u"Register"), 1u);
  CComQIPtr<IPage> page(registeredPage);
  ASSERT_TRUE(page);
  // A bind-only page: not restricted, no plug-in of its own, its script the engine's global.
  VARIANT_BOOL restricted = VARIANT_TRUE;
  EXPECT_EQ(page->get_Restricted(&restricted), S_OK);
  EXPECT_EQ(restricted, VARIANT_FALSE);
  CComBSTR guid;
  EXPECT_EQ(page->get_GUID(&guid), S_OK);
  EXPECT_EQ(guid.Length(), 0u);
  CComPtr<IDispatch> script, global;
  EXPECT_EQ(page->get_Script(&script), S_OK);
  EXPECT_EQ(engine->GetScriptDispatch(&global), S_OK);
  EXPECT_TRUE(script.IsEqualObject(global));

  EXPECT_EQ(Run(u"var seen = (typeof page != 'undefined') + ',' + page.Restricted + ',' + Ajax;"), S_OK);
  EXPECT_EQ(Text(Global(u"seen")), u"true,false,ajax-root");

  // A second Init starts over with a new page, the first one's script objects unregistered.
  ASSERT_EQ(engine->Init(vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(objects->Count(u"UnRegister"), 1u);
  EXPECT_EQ(objects->Count(u"Register"), 2u);
  EXPECT_FALSE(registeredPage.IsEqualObject(page));
  EXPECT_EQ(Run(u"var again = page.Restricted + ',' + Ajax;"), S_OK);
  EXPECT_EQ(Text(Global(u"again")), u"false,ajax-root");

  CComQIPtr<IDisposable> d(engine);
  ASSERT_EQ(d->Dispose(), S_OK);
  EXPECT_EQ(objects->Count(u"UnRegister"), 2u);
  EXPECT_EQ(Run(u"1"), E_FAIL);  // closed
}

TEST_F(ScriptEngine, InitFailsWhenTheScriptObjectsAreMissing) {
  Make();
  EXPECT_TRUE(FAILED(engine->Init(vltbase::MissingVariant())));
  EXPECT_NE(atl::TakeErrorDescription().find(u"JSObjects"), std::u16string::npos);
}

}  // namespace

namespace {

TEST_F(ScriptEngine, NamedItemsAnswerTheirObjectAndTypeInformation) {
  Make();
  ASSERT_EQ(engine->Init2(), S_OK);
  auto described = Create<IClientHelper>(CLSID_ClientHelper);  // has class information
  auto plain = atl::make<Scripted>();                            // answers no type information
  AddItem(u"described", described);
  AddItem(u"plain", plain);
  CComQIPtr<IActiveScriptSite> site(engine);
  struct Case {
    const char16_t* name;
    DWORD mask;
    HRESULT hr;
    bool object, typeInfo;
  } cases[] = {
      {u"described", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, S_OK, true, true},
      {u"plain", SCRIPTINFO_IUNKNOWN, S_OK, true, false},
      {u"plain", SCRIPTINFO_ITYPEINFO, DISP_E_BADINDEX, false, false},
      {u"nobody", SCRIPTINFO_IUNKNOWN, TYPE_E_ELEMENTNOTFOUND, false, false},
  };
  for (auto& c : cases) {
    CComPtr<IUnknown> object;
    CComPtr<ITypeInfo> ti;
    EXPECT_EQ(site->GetItemInfo(c.name, c.mask, &object, &ti), c.hr) << vlt::to_utf8(c.name);
    EXPECT_EQ(static_cast<bool>(object), c.object) << vlt::to_utf8(c.name);
    EXPECT_EQ(static_cast<bool>(ti), c.typeInfo) << vlt::to_utf8(c.name);
  }
}

}  // namespace
