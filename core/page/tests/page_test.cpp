// Pages through the root behaviour: markup builds the control tree, behaviours attach through
// their URLs with the notification sequence, script behaviours lend the base behaviour their
// members, and unload disposes everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VltBase.h"
#include "entityset.h"
#include "atl/module.h"
#include "com/strings.h"
#include "mshtml/script.h"
#include "control_access.h"
#include "page_runtime.h"
#include "tools_open.h"
#include "page/page_events.h"
#include "testsupport/home.h"
#include "testsupport/recording_server.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

using vlt::html::Window;

std::vector<std::string> g_log;
int g_scriptObjectRegistrations = 0;

// A behaviour that records what it hears: "<name>:<code>" and, for the markup, its tag.
class Recorder : public atl::Object<Recorder, IElementBehavior, IDispatch> {
 public:
  std::string name;
  HRESULT Init(IElementBehaviorSite*) override { return S_OK; }
  HRESULT Notify(LONG event, VARIANT* v) override {
    if (event < 9) return S_OK;
    std::string entry = name + ":" + std::to_string(event);
    if (event == 9) {
      if (v && v->vt == VT_DISPATCH && v->pdispVal) {
        CComVariant prof, stock;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &prof, v->pdispVal, u"Profile");
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &stock, v->pdispVal, u"XMLStock");
        entry += std::string(" profile=") + (prof.vt == VT_DISPATCH && prof.pdispVal ? "set" : "none") +
                 " stock=" + (stock.vt == VT_DISPATCH && stock.pdispVal ? "set" : "none");
      } else {
        entry += " empty";
      }
    }
    if (event == 10 && v && v->vt == VT_DISPATCH && v->pdispVal) {
      CComVariant tag = vltbase::GetPropertyByName(v->pdispVal, u"tagName");
      entry += "<" + vlt::to_utf8(vltbase::VariantToString(tag)) + ">";
    }
    g_log.push_back(entry);
    return S_OK;
  }
  HRESULT Detach() override {
    g_log.push_back(name + ":detach");
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
};

std::vector<std::string> g_pageEvents;

// A behaviour built as the behaviour frame builds them: its object package bound to its site,
// handed to script as the behaviour's member "o".
class Packaged : public atl::Object<Packaged, IElementBehavior, IDispatch> {
 public:
  CComPtr<IObjectPackage> package;
  HRESULT Init(IElementBehaviorSite* site) override {
    HRESULT hr = vlt::page::CreateObjectPackage(&package);
    if (FAILED(hr)) return hr;
    return package->Parse(site, CComBSTR(u"Packaged"));
  }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override {
    package.Release();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!vlt::iequals(vlt::view(names[0]), u"o")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != 1 || !r) return DISP_E_MEMBERNOTFOUND;
    r->vt = VT_DISPATCH;
    r->pdispVal = package.p;
    package.p->AddRef();
    return S_OK;
  }
};


// The page events behaviour as a test provides it: records which events the page raised.
class PageEventsDouble : public atl::Object<PageEventsDouble, IElementBehavior, IDispatch, IPageEvents_helper> {
 public:
  HRESULT Init(IElementBehaviorSite*) override { return S_OK; }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT RaisePageInit(IDispatch*) override { return Log("init"); }
  HRESULT RaisePageLoad(IDispatch*) override { return Log("load"); }
  HRESULT RaisePageUnload(IDispatch*) override { return Log("unload"); }
  HRESULT RaisePageBeforeUnload(IDispatch*) override { return Log("beforeunload"); }
  HRESULT RaisePageUnInit(IDispatch*) override { return Log("uninit"); }

 private:
  static HRESULT Log(const char* what) {
    g_pageEvents.push_back(what);
    return S_OK;
  }
};

// The default namespace's factory as a test provides it: "PageBehavior", "PageEvents" and
// recorders.
template <bool Safe>
class TestFactory;
template <>
class TestFactory<true> : public atl::Object<TestFactory<true>, IElementBehaviorFactory, IBehaviorFactorySafety> {
 public:
  HRESULT FindBehavior(BSTR name, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    std::u16string n(vlt::view(name));
    if (n == u"PageEvents") {
      CComPtr<PageEventsDouble> d = atl::make<PageEventsDouble>();
      return d->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
    }
    if (n == u"Packaged") {
      CComPtr<Packaged> d = atl::make<Packaged>();
      return d->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
    }
    if (n != u"PageBehavior" && n != u"Recorder" && n != u"Other") return E_FAIL;
    CComPtr<Recorder> r = atl::make<Recorder>();
    r->name = vlt::to_utf8(n);
    return r->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
  }
};
template <>
class TestFactory<false> : public atl::Object<TestFactory<false>, IElementBehaviorFactory> {
 public:
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior**) override { return E_FAIL; }
};

constexpr CLSID kSafeFactory = "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E01"_guid;
constexpr CLSID kUnsafeFactory = "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E02"_guid;
constexpr CLSID kScriptObjects = "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E03"_guid;

// The behaviour library's script object model, as these tests need it: Register is called with
// the page and its window.
class ScriptObjectsDouble : public atl::Object<ScriptObjectsDouble, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!vlt::iequals(vlt::view(names[0]), u"Register")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != 1 || !p || p->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
    ++g_scriptObjectRegistrations;
    return S_OK;
  }
};

void SetProgId(const char16_t* progid, const CLSID& clsid) {
  wchar_t buf[64];
  (void)buf;
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
  std::u16string key = std::u16string(progid) + u"\\CLSID";
  ASSERT_EQ(vlt::reg::set_string(HKEY_CLASSES_ROOT, key, u"", text), ERROR_SUCCESS);
  CoTaskMemFree(text);
}

class PageTest : public ::testing::Test {
 protected:
  std::shared_ptr<Window> win = Window::create();
  DWORD cookies[3] = {};

  void SetUp() override {
    g_log.clear();
    g_pageEvents.clear();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CComPtr<IUnknown> safe, unsafe;
    ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<TestFactory<true>>, IUnknown::iid, reinterpret_cast<void**>(&safe)), S_OK);
    ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<TestFactory<false>>, IUnknown::iid, reinterpret_cast<void**>(&unsafe)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kSafeFactory, safe, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[0]), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kUnsafeFactory, unsafe, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[1]), S_OK);
    SetProgId(u"VeltraneBehaviors.Factory", kSafeFactory);
    SetProgId(u"Test.UnsafeFactory", kUnsafeFactory);
    CComPtr<IUnknown> objects;
    ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<ScriptObjectsDouble>, IUnknown::iid, reinterpret_cast<void**>(&objects)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kScriptObjects, objects, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[2]), S_OK);
    SetProgId(u"VeltraneBehaviors.JSObjects", kScriptObjects);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  void TearDown() override {
    win->unload();
    for (DWORD c : cookies) CoRevokeClassObject(c);
    CoUninitialize();
  }

  // Loads the page and lets the root behaviour make its page object.
  CComPtr<IPage> Load(std::u16string_view html, const char16_t* url = u"vlt://{system}/test.htm") {
    win->load(html, url);
    EXPECT_EQ(vlt::page::AttachRootBehavior(win->document()), S_OK);
    return page();
  }
  CComPtr<IPage> page() {
    CComPtr<IPage> p;
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, vlt::html::window_com(*win), u"page");
    if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IPage::iid, reinterpret_cast<void**>(&p));
    return p;
  }
  std::string eval(std::u16string_view code) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(code), u"javascript", &v), S_OK) << vlt::to_utf8(code);
    return vlt::to_utf8(v.to_string());
  }
  static CComPtr<IVeskControl> Control(IDispatch* d) {
    CComPtr<IVeskControl> c;
    if (d) d->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&c));
    return c;
  }
  static std::string Id(IVeskControl* c) {
    CComBSTR id;
    if (c) c->get_Id(&id);
    return vlt::to_utf8(vlt::view(id));
  }
  static std::string Children(IVeskControl* c) {
    std::string out;
    CComPtr<IDispatch> d;
    c->get_firstChild(&d);
    while (d) {
      CComPtr<IVeskControl> k = Control(d);
      out += (out.empty() ? "" : ",") + Id(k);
      d.Release();
      k->get_nextSibling(&d);
    }
    return out;
  }
  CComPtr<IVeskControl> Find(IPage* p, const char16_t* id) {
    CComPtr<IDispatch> d;
    EXPECT_EQ(p->FindControl(CComVariant(id), &d), S_OK);
    return Control(d);
  }
};

constexpr char16_t kMarkupPage[] = uR"html(<html><body>
<div id=bar></div><div id=list><span id=item></span></div><div id=free></div>
<script>
var log = [];
function Widget() { this.caption = 'first'; }
Widget.prototype.get_Caption = function () { return this.caption; };
Widget.prototype.set_Caption = function (v) { this.caption = v; };
Widget.prototype.Shout = function (a) { return this.caption + '!' + a; };
Widget.prototype._notify = function (code, value) { log.push(code); };
</script>
<xml><page><root><behaviors><Recorder/></behaviors><controls>
  <control id="bar"><behaviors><Recorder namespace=""/></behaviors></control>
  <control id="list"><controls><control id="item"><behaviors><behavior class="Widget"/></behaviors></control></controls></control>
</controls></root></page></xml>
</body></html>)html";

TEST_F(PageTest, MarkupBuildsTheControlTreeWithItsBehaviours) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  VARIANT_BOOL restricted = VARIANT_TRUE;
  p->get_Restricted(&restricted);
  EXPECT_EQ(restricted, VARIANT_FALSE);
  CComPtr<IDispatch> rootDisp;
  ASSERT_EQ(p->get_Root(&rootDisp), S_OK);
  CComPtr<IVeskControl> root = Control(rootDisp);
  ASSERT_TRUE(root);
  EXPECT_EQ(Children(root), "bar,list");
  EXPECT_EQ(Children(Find(p, u"LIST")), "item");  // ids compare without case
  // The page behaviour, the root's own behaviour and the bar's, each with 9 to 12 in order.
  EXPECT_EQ(g_log, (std::vector<std::string>{"PageBehavior:9 profile=none stock=none", "PageBehavior:10<root>", "PageBehavior:11",
                                             "PageBehavior:12", "Recorder:9 profile=none stock=none", "Recorder:10<Recorder>", "Recorder:11",
                                             "Recorder:12", "Recorder:9 profile=none stock=none", "Recorder:10<Recorder>", "Recorder:11",
                                             "Recorder:12"}));
  EXPECT_EQ(eval(u"log.join(',')"), "9,10,11,12");  // the script behaviour of item
  // Every element bound to a control points back at it.
  EXPECT_EQ(eval(u"document.getElementById('item').control.Id"), "item");
  EXPECT_EQ(eval(u"page != null"), "true");
  EXPECT_EQ(eval(u"String(page.Restricted)"), "false");
  EXPECT_EQ(eval(u"page.GUID"), "{system}");
}

TEST_F(PageTest, ThePageKnowsTheBrowserThatShowsIt) {
  // The window's host answers for the browser, as a browser object does for its pages.
  struct Shows : vlt::html::WindowHost {
    CComPtr<IDispatch> browser;
    HRESULT query_service(Window&, REFGUID sid, REFIID riid, void** ppv) override {
      return sid == vlt::core::host::kSidWebBrowserApp ? browser->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
  } host;
  host.browser = static_cast<IDispatch*>(atl::make<Recorder>().p);
  win->set_host(&host);
  CComPtr<IPage> p = Load(u"<body></body>");
  ASSERT_TRUE(p);
  CComPtr<IDispatch> shown;
  EXPECT_EQ(p->get_WebBrowser(&shown), S_OK);
  EXPECT_EQ(shown.p, host.browser.p);
  win->unload();
  win->set_host(nullptr);
}

TEST_F(PageTest, AddBehaviorSendsTheSequenceAndRemovalDisposes) {
  CComPtr<IPage> p = Load(u"<body><div id=free></div></body>");
  ASSERT_TRUE(p);
  g_log.clear();
  CComPtr<IDispatch> d;
  ASSERT_EQ(p->CreateControl(CComVariant(u"free"), &d), S_OK);
  CComPtr<IVeskControl> c = Control(d);
  CComBSTR cookie;
  ASSERT_EQ(c->AddBehavior(CComBSTR(u"##Recorder"), vltbase::MissingVariant(), vltbase::MissingVariant(), &cookie), S_OK);
  EXPECT_EQ(vlt::to_utf8(vlt::view(cookie)).substr(0, 2), "#_");
  EXPECT_EQ(g_log, (std::vector<std::string>{"Recorder:9 empty", "Recorder:10<EmptyBehavior>", "Recorder:11", "Recorder:12"}));

  // The same behaviour twice: nothing attaches and no cookie is written.
  CComBSTR again;
  EXPECT_EQ(c->AddBehavior(CComBSTR(u"#Veltrane#Recorder"), vltbase::MissingVariant(), vltbase::MissingVariant(), &again), S_OK);
  EXPECT_FALSE(again.m_str);
  EXPECT_EQ(g_log.size(), 4u);

  // Any URL form names the same behaviour.
  CComPtr<IDispatch> byName, byUrl;
  c->GetBehavior(CComBSTR(u"Recorder"), &byName);
  c->GetBehavior(CComBSTR(u"#Veltrane#Recorder"), &byUrl);
  EXPECT_TRUE(byName);
  EXPECT_EQ(byName.p, byUrl.p);

  g_log.clear();
  VARIANT_BOOL removed = VARIANT_FALSE;
  ASSERT_EQ(c->RemoveBehavior(cookie, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_TRUE);
  EXPECT_EQ(g_log, (std::vector<std::string>{"Recorder:13", "Recorder:detach"}));
  CComPtr<IDispatch> gone;
  c->GetBehavior(CComBSTR(u"Recorder"), &gone);
  EXPECT_FALSE(gone);
}

TEST_F(PageTest, BehavioursThatCannotAttachFail) {
  CComPtr<IPage> p = Load(u"<body><div id=free></div></body>");
  ASSERT_TRUE(p);
  CComPtr<IDispatch> d;
  ASSERT_EQ(p->CreateControl(CComVariant(u"free"), &d), S_OK);
  CComPtr<IVeskControl> c = Control(d);
  const char16_t* urls[] = {u"#Other#X", u"##Missing", u"@NoSuchClass", u"#veltrane#Recorder"};
  for (const char16_t* url : urls) {
    CComBSTR cookie;
    EXPECT_EQ(c->AddBehavior(CComBSTR(url), vltbase::MissingVariant(), vltbase::MissingVariant(), &cookie), E_FAIL)
        << vlt::to_utf8(url);
    EXPECT_FALSE(cookie.m_str);
  }
  // Markup that is not XML fails before anything attaches.
  g_log.clear();
  CComBSTR cookie;
  EXPECT_TRUE(FAILED(c->AddBehavior(CComBSTR(u"##Recorder"), CComVariant(u"<broken"), vltbase::MissingVariant(), &cookie)));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(PageTest, ScriptBehaviourLendsItsAccessorsAndMethods) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  CComPtr<IVeskControl> item = Find(p, u"item");
  ASSERT_TRUE(item);
  CComPtr<IDispatch> base;
  ASSERT_EQ(item->GetBehavior(CComBSTR(u"VeltraneBase"), &base), S_OK);
  ASSERT_TRUE(base);
  EXPECT_EQ(vlt::to_utf8(vltbase::VariantToString(vltbase::GetPropertyByName(base, u"Caption"))), "first");
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, base, u"caption", {CComVariant(u"second")}), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('item').VeltraneBase.Caption"), "second");
  CComVariant shout = vltbase::InvokeMemberByName(base, u"Shout", {CComVariant(u"x")});
  EXPECT_EQ(vlt::to_utf8(vltbase::VariantToString(shout)), "second!x");
  // Names beginning with "_" never reach script behaviours.
  DISPID id = 0;
  CComBSTR hidden(u"_notify");
  LPOLESTR names[] = {hidden.m_str};
  EXPECT_EQ(base->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id), DISP_E_UNKNOWNNAME);

  // A second script behaviour on a control attaches with its own cookie; after removal its
  // cached members are gone.
  CComBSTR cookie;
  ASSERT_EQ(item->AddBehavior(CComBSTR(u"@Widget"), vltbase::MissingVariant(), vltbase::MissingVariant(), &cookie), S_OK);
  EXPECT_EQ(vlt::to_utf8(vlt::view(cookie)).substr(0, 2), "@_");
  EXPECT_EQ(eval(u"log.join(',')"), "9,10,11,12,9,10,11,12");
  CComBSTR shoutName(u"Shout");
  LPOLESTR sn[] = {shoutName.m_str};
  ASSERT_EQ(base->GetIDsOfNames(IID_NULL, sn, 1, 0x400, &id), S_OK);
  VARIANT_BOOL removed = VARIANT_FALSE;
  ASSERT_EQ(item->RemoveBehavior(cookie, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_TRUE);
  EXPECT_EQ(eval(u"log.join(',')"), "9,10,11,12,9,10,11,12,13");
}

TEST_F(PageTest, UnloadDisposesEveryControlAndBehaviour) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  CComPtr<IVeskControl> bar = Find(p, u"bar");
  ASSERT_TRUE(bar);
  g_log.clear();
  win->unload();
  VARIANT_BOOL disposed = VARIANT_FALSE;
  bar->IsDisposed(&disposed);
  EXPECT_EQ(disposed, VARIANT_TRUE);
  EXPECT_FALSE(page());
  // Each recorder heard dispose before it was detached.
  int disposes = 0, detaches = 0;
  for (auto& e : g_log) {
    if (e.ends_with(":13")) ++disposes;
    if (e.ends_with(":detach")) {
      ++detaches;
      EXPECT_GE(disposes, detaches);
    }
  }
  EXPECT_EQ(disposes, 3);
  EXPECT_EQ(detaches, 3);
}

TEST_F(PageTest, RestrictedPagesNeedSafeFactories) {
  CComPtr<IPage> p = Load(u"<body></body>", u"vlt://{safe}/test.htm");
  ASSERT_TRUE(p);
  VARIANT_BOOL restricted = VARIANT_FALSE;
  p->get_Restricted(&restricted);
  EXPECT_NE(restricted, VARIANT_FALSE);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"Unsafe"), CComBSTR(u"Test.UnsafeFactory")), E_NOINTERFACE);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"Safe"), CComBSTR(u"VeltraneBehaviors.Factory")), S_OK);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"Safe"), CComBSTR(u"Test.UnsafeFactory")), S_FALSE);  // first one kept
}

TEST_F(PageTest, ControlTreeOperations) {
  CComPtr<IPage> p = Load(u"<body><div id=a></div><div id=b></div></body>");
  ASSERT_TRUE(p);
  CComPtr<IDispatch> rootDisp, ad, bd, nd, again;
  p->get_Root(&rootDisp);
  CComPtr<IVeskControl> root = Control(rootDisp);
  ASSERT_EQ(p->CreateControl(CComVariant(u"a"), &ad), S_OK);
  ASSERT_EQ(p->CreateControl(CComVariant(u"a"), &again), S_OK);
  EXPECT_EQ(ad.p, again.p);  // one control per element
  ASSERT_EQ(p->CreateControl(CComVariant(u"b"), &bd), S_OK);
  EXPECT_EQ(p->CreateControl(CComVariant(u"nope"), &nd), E_FAIL);
  CComPtr<IVeskControl> a = Control(ad), b = Control(bd);
  ASSERT_EQ(root->AppendChild(ad), S_OK);
  ASSERT_EQ(a->AppendChild(bd), S_OK);
  EXPECT_EQ(Children(a), "b");
  EXPECT_EQ(b->AppendChild(ad), E_INVALIDARG);  // no cycles
  // A new element moves under its parent's element when inserted.
  CComPtr<IDispatch> made;
  ASSERT_EQ(p->CreateElement(CComBSTR(u"span"), vltbase::MissingVariant(), &made), S_OK);
  EXPECT_EQ(Id(Control(made)).substr(0, 4), "ctl_");
  ASSERT_EQ(a->InsertBefore(made, CComVariant(bd.p)), S_OK);
  EXPECT_EQ(Children(a), Id(Control(made)) + ",b");
  EXPECT_EQ(eval(u"document.getElementById('a').firstChild.tagName"), "SPAN");
  // Moving a child to another parent takes it from the old one first.
  ASSERT_EQ(root->AppendChild(bd), S_OK);
  EXPECT_EQ(Children(a), Id(Control(made)));
  EXPECT_EQ(Children(root), "a,b");
  // RemoveChild(c, false) keeps the element; RemoveChild(c) removes it.
  ASSERT_EQ(root->RemoveChild(bd, CComVariant(false)), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('b') != null"), "true");
  ASSERT_EQ(root->RemoveChild(ad, vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('a') == null"), "true");
  CComPtr<IDispatch> found;
  p->FindControl(CComVariant(u"a"), &found);
  EXPECT_FALSE(found);
  // Elements from elements or controls; nothing from a disposed control.
  {
    CComPtr<IHTMLElement> e;
    EXPECT_EQ(vlt::page::GetHtmlElementOf(CComVariant(rootDisp.p), &e), S_OK);
    EXPECT_TRUE(e);
    CComPtr<IHTMLElement> e2;
    EXPECT_EQ(vlt::page::GetHtmlElementOf(CComVariant(static_cast<IDispatch*>(e.p)), &e2), S_OK);
    EXPECT_EQ(e.p, e2.p);
    CComPtr<IHTMLElement> none;
    EXPECT_EQ(vlt::page::GetHtmlElementOf(CComVariant(ad.p), &none), E_INVALIDARG);  // a was disposed
    EXPECT_EQ(vlt::page::GetHtmlElementOf(CComVariant(u"text"), &none), E_INVALIDARG);
  }
  // The control dispatches its element's members behind its own.
  EXPECT_EQ(eval(u"document.body.control.tagName"), "BODY");
}

TEST_F(PageTest, RootBehaviourAnswersForItsOwnNameAndEndsItsPage) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  vlt::html::Element* html = win->document().document_element();
  vlt::html::BehaviorSlot* slot = vlt::html::find_behavior(*html, u"VELTRANE");
  ASSERT_TRUE(slot && slot->behavior);
  LONG cookie = slot->cookie;
  CComPtr<IElementBehaviorFactory> factory;
  ASSERT_EQ(slot->behavior->QueryInterface(IElementBehaviorFactory::iid, reinterpret_cast<void**>(&factory)), S_OK);
  struct Case {
    const char16_t* name;
    HRESULT hr;
  } cases[] = {{u"VELTRANE", S_OK}, {u"veltrane", S_OK}, {u"Veltrane", S_OK}, {u"Other", E_FAIL}, {nullptr, E_FAIL}};
  for (auto& c : cases) {
    CComPtr<IElementBehavior> b;
    CComBSTR name(c.name);
    EXPECT_EQ(factory->FindBehavior(c.name ? name.m_str : nullptr, nullptr, nullptr, &b), c.hr);
    EXPECT_EQ(b != nullptr, c.hr == S_OK);
  }
  // Other notifications than document-ready leave the page alone.
  CComVariant empty;
  EXPECT_EQ(slot->behavior->Notify(BEHAVIOREVENT_CONTENTREADY, &empty), S_OK);
  EXPECT_TRUE(page());
  // A root behaviour taken off its element ends its page: nothing else would release it.
  CComPtr<IVeskControl> bar = Find(p, u"bar");
  ASSERT_TRUE(vlt::html::remove_behavior(*html, cookie));
  EXPECT_FALSE(page());
  VARIANT_BOOL disposed = VARIANT_FALSE;
  bar->IsDisposed(&disposed);
  EXPECT_EQ(disposed, VARIANT_TRUE);
}

TEST_F(PageTest, UnloadPageTwiceIsHarmless) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  vlt::html::BehaviorSlot* slot = vlt::html::find_behavior(*win->document().document_element(), u"VELTRANE");
  ASSERT_TRUE(slot);
  CComPtr<IRootBehavior> root;
  ASSERT_EQ(slot->behavior->QueryInterface(IRootBehavior::iid, reinterpret_cast<void**>(&root)), S_OK);
  EXPECT_EQ(root->UnloadPage(), S_OK);
  EXPECT_FALSE(page());
  EXPECT_EQ(root->UnloadPage(), S_OK);
  EXPECT_EQ(eval(u"page == null"), "true");  // script that runs after unload finds no page
}

TEST_F(PageTest, ParseXmlBuildsControlsUnderAParent) {
  CComPtr<IPage> p = Load(u"<body><div id=a><span id=b></span></div></body>");
  ASSERT_TRUE(p);
  CComPtr<IDispatch> rootDisp;
  p->get_Root(&rootDisp);
  g_log.clear();
  ASSERT_EQ(p->ParseXML(CComVariant(u"<x><control id='a'><behaviors><Recorder/></behaviors><controls>"
                                    u"<control id='b'/></controls></control></x>"),
                        rootDisp),
            S_OK);
  EXPECT_EQ(Children(Control(rootDisp)), "a");
  EXPECT_EQ(Children(Find(p, u"a")), "b");
  EXPECT_EQ(g_log.size(), 4u);
  EXPECT_EQ(p->ParseXML(CComVariant(u""), rootDisp), E_INVALIDARG);
  EXPECT_EQ(p->ParseXML(CComVariant(u"<x/>"), nullptr), E_INVALIDARG);
  // A control over an element that does not exist fails the build.
  EXPECT_EQ(p->ParseXML(CComVariant(u"<x><control id='nowhere'/></x>"), rootDisp), E_FAIL);
}

TEST_F(PageTest, MarkupEventsCallPageFunctionsWithTheirContext) {
  CComPtr<IPage> p = Load(uR"html(<body><div id=btn></div>
<script>var hits = []; function clicked(e, ctx) { hits.push(ctx); }</script>
<xml><page><root><controls><control id="btn"><events><onclick handler="clicked" context="first"/></events></control>
</controls></root></page></xml></body>)html");
  ASSERT_TRUE(p);
  win->document().click(win->document().get_element_by_id(u"btn"));
  EXPECT_EQ(eval(u"hits.join(',')"), "first");
  // Dispose detaches the handlers the control attached.
  CComPtr<IVeskControl> btn = Find(p, u"btn");
  btn->Dispose(CComVariant(false));
  win->document().click(win->document().get_element_by_id(u"btn"));
  EXPECT_EQ(eval(u"hits.join(',')"), "first");
}

TEST_F(PageTest, APageWithoutASafeDefaultFactoryIsNotMade) {
  SetProgId(u"VeltraneBehaviors.Factory", kUnsafeFactory);
  EXPECT_FALSE(Load(kMarkupPage));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(PageTest, ThePagesScriptObjectsAreRegisteredOnceOrThePageIsNotMade) {
  g_scriptObjectRegistrations = 0;
  ASSERT_TRUE(Load(kMarkupPage));
  EXPECT_EQ(g_scriptObjectRegistrations, 1);
  // Without the script object model (its class not there) the page is not made.
  SetProgId(u"VeltraneBehaviors.JSObjects", "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E0F"_guid);
  EXPECT_FALSE(Load(kMarkupPage));
}

TEST_F(PageTest, AParseThatFailsLateLeavesNoHalfBuiltPage) {
  // The second control names no element: the parse fails after the first was built.
  win->load(uR"html(<body><div id=ok></div><xml><page><root><controls>
<control id="ok"><behaviors><Recorder/></behaviors></control><control id="absent"/>
</controls></root></page></xml></body>)html", u"vlt://{system}/t.htm");
  EXPECT_EQ(vlt::page::AttachRootBehavior(win->document()), S_OK);  // the behaviour attaches; its page does not live
  EXPECT_FALSE(page());
  // What was built is gone again: the behaviour heard dispose, the element is unbound.
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "Recorder:13"), g_log.end());
  EXPECT_EQ(eval(u"document.getElementById('ok').control == null"), "true");
}

TEST_F(PageTest, NamespacesMustBeBehaviourFactories) {
  CComPtr<IPage> p = Load(u"<body></body>");
  ASSERT_TRUE(p);
  constexpr CLSID kPlain = "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E03"_guid;
  CComPtr<IUnknown> cf;
  ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<Recorder>, IUnknown::iid, reinterpret_cast<void**>(&cf)), S_OK);
  DWORD reg = 0;
  ASSERT_EQ(CoRegisterClassObject(kPlain, cf, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &reg), S_OK);
  SetProgId(u"Test.NotAFactory", kPlain);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"X"), CComBSTR(u"Test.NotAFactory")), E_NOINTERFACE);
  CoRevokeClassObject(reg);
  SetProgId(u"Test.Gone", "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E04"_guid);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"Z"), CComBSTR(u"Test.Gone")), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u""), CComBSTR(u"VeltraneBehaviors.Factory")), E_INVALIDARG);
  EXPECT_EQ(p->AddBehaviorFactory(CComBSTR(u"Y"), CComBSTR(u"No.Such.ProgId")), CO_E_CLASSSTRING);
}

TEST_F(PageTest, ExtrasCarryStockAndEventHandlers) {
  CComPtr<IPage> p = Load(uR"html(<body><div id=w></div>
<script>var hits = []; function onA() { hits.push('a'); } function viaXml() { hits.push('xml'); }</script></body>)html");
  ASSERT_TRUE(p);
  CComPtr<IDispatch> d;
  ASSERT_EQ(p->CreateControl(CComVariant(u"w"), &d), S_OK);
  CComPtr<IVeskControl> c = Control(d);
  vlt::html::Value fn;
  ASSERT_EQ(win->exec_script(u"onA", u"javascript", &fn), S_OK);
  CComPtr<::vlt::core::CEntityset> events = atl::make<::vlt::core::CEntityset>();
  events->AddNew();
  events->put_Item(CComVariant(u"onclick"), vltbase::MissingVariant(), CComVariant(static_cast<IDispatch*>(nullptr)));
  CComPtr<IDispatch> fnDisp;
  fn.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&fnDisp));
  events->put_Item(CComVariant(u"onclick"), vltbase::MissingVariant(), CComVariant(fnDisp.p));
  CComPtr<::vlt::core::CEntityset> extras = atl::make<::vlt::core::CEntityset>();
  extras->AddNew();
  extras->put_Item(CComVariant(u"Profile"), vltbase::MissingVariant(), CComVariant(static_cast<IDispatch*>(nullptr)));
  extras->put_Item(CComVariant(u"XMLStock"), vltbase::MissingVariant(), CComVariant(u"<stock/>"));
  extras->put_Item(CComVariant(u"EnableXMLEvents"), vltbase::MissingVariant(), CComVariant(false));
  extras->put_Item(CComVariant(u"Events"), vltbase::MissingVariant(),
                   CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(events.p))));
  g_log.clear();
  CComBSTR cookie;
  ASSERT_EQ(c->AddBehavior(CComBSTR(u"##Recorder"),
                           CComVariant(u"<Recorder><events><onclick handler='viaXml'/></events></Recorder>"),
                           CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(extras.p))), &cookie),
            S_OK);
  // The markup is delivered unchanged, with the stock and no profile beside it.
  EXPECT_EQ(g_log[0], "Recorder:9 profile=none stock=set");
  EXPECT_EQ(g_log[1], "Recorder:10<Recorder>");
  win->document().click(win->document().get_element_by_id(u"w"));
  EXPECT_EQ(eval(u"hits.join(',')"), "a");  // XML events were switched off; the set's handler runs

  // Extras that are no entity set fail after the attach.
  CComPtr<IDispatch> d2;
  ASSERT_EQ(p->CreateControl(CComVariant(u"w"), &d2), S_OK);
  CComBSTR none;
  EXPECT_EQ(c->AddBehavior(CComBSTR(u"##Other"), vltbase::MissingVariant(), CComVariant(fnDisp.p), &none), E_FAIL);
}

TEST_F(PageTest, ScriptBehavioursFireTheirOwnEventsThroughTheSite) {
  CComPtr<IPage> p = Load(uR"html(<body><div id=e></div><script>
var heard = [];
function Eventful() {}
Eventful.prototype._notify = function (code) { if (code == 11) this.cookie = this._site.RegisterEvent('onpinged'); };
Eventful.prototype.Ping = function () { this._site.FireEvent('onpinged'); return 'pinged'; };
Eventful.prototype.Bad = function () { try { this._site.FireEvent('onnever'); return 'fired'; } catch (x) { return 'refused'; } };
document.getElementById('e').attachEvent('onpinged', function () { heard.push(window.event.type); });
</script><xml><page><root><controls><control id="e"><behaviors><behavior class="Eventful"/></behaviors></control>
</controls></root></page></xml></body>)html");
  ASSERT_TRUE(p);
  EXPECT_EQ(eval(u"document.getElementById('e').VeltraneBase.Ping()"), "pinged");  // called from script
  EXPECT_EQ(eval(u"heard.length"), "1");
  EXPECT_EQ(eval(u"document.getElementById('e').VeltraneBase.Bad()"), "refused");  // never registered
}

TEST_F(PageTest, QueryValuesAreThePagesItems) {
  CComPtr<IPage> p = Load(u"<body></body>", u"vlt://{system}/t.htm?id=7&name=a%20b%C3%A9&empty=&=skip");
  ASSERT_TRUE(p);
  auto item = [&](const char16_t* name, VARIANT def) {
    CComVariant v;
    EXPECT_EQ(p->get_Item(CComBSTR(name), def, &v), S_OK);
    return vlt::to_utf8(vltbase::VariantToString(v));
  };
  EXPECT_EQ(item(u"id", vltbase::MissingVariant()), "7");
  EXPECT_EQ(item(u"NAME", vltbase::MissingVariant()), vlt::to_utf8(u"a b\u00e9"));  // UTF-8 escapes, any case
  EXPECT_EQ(item(u"empty", vltbase::MissingVariant()), "");
  EXPECT_EQ(item(u"missing", CComVariant(u"dflt")), "dflt");
  ASSERT_EQ(p->put_Item(CComBSTR(u"mine"), vltbase::MissingVariant(), CComVariant(5)), S_OK);
  EXPECT_EQ(item(u"mine", vltbase::MissingVariant()), "5");
  CComPtr<IDispatch> qs;
  ASSERT_EQ(p->get_QueryString(&qs), S_OK);
  EXPECT_TRUE(qs);
}

}  // namespace

namespace {

// A host that serves the same markup file for every address it is asked for.
class MarkupHost : public vlt::html::WindowHost {
 public:
  std::vector<std::u16string> fetched;
  std::optional<vlt::html::String> fetch(Window&, const vlt::html::String& url) override {
    fetched.push_back(url);
    return vlt::html::String(u"<page><root><controls><control id=\"a\"/></controls></root></page>");
  }
};

TEST_F(PageTest, MarkupFilesComeOnlyFromThePagesOwnPlugin) {
  struct Case {
    const char16_t* src;
    const char* children;  // the root's controls: the file's markup, or none from the default
  } cases[] = {
      {u"markup.xml", "a"},
      {u"vlt://{system}/sub/markup.xml", "a"},
      {u"vlt://{general}/markup.xml", ""},
      {u"http://example.com/markup.xml", ""},
      {u"vlt://x/{system}/markup.xml", ""},  // a GUID in the path is not the plug-in
      {u"vlt://x%7Bsystem%7D/markup.xml", ""},
      {u"vlt://{general}/{system}/markup.xml", ""},
  };
  MarkupHost host;
  for (const Case& c : cases) {
    win->set_host(&host);
    CComPtr<IPage> p = Load(u"<body><div id=a></div><xml src=\"" + std::u16string(c.src) + u"\"></xml></body>");
    ASSERT_TRUE(p) << vlt::to_utf8(c.src);
    CComPtr<IDispatch> root;
    ASSERT_EQ(p->get_Root(&root), S_OK);
    EXPECT_EQ(Children(Control(root)), c.children) << vlt::to_utf8(c.src);
    p.Release();
    win->unload();
    win->set_host(nullptr);
    win = Window::create();
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

}  // namespace

#include "win32/desktop.h"

namespace {

TEST_F(PageTest, MessageBoxesAndAddressesForTheMainProgram) {
  CComPtr<IPage> p = Load(u"<body></body>");
  ASSERT_TRUE(p);
  vlt::desktop::clear();
  LONG answer = 0;
  ASSERT_EQ(p->MsgBox(CComBSTR(u"Saved"), vltbase::MissingVariant(), vltbase::MissingVariant(), &answer), S_OK);
  EXPECT_EQ(answer, 1);  // IDOK
  auto requests = vlt::desktop::requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, "MessageBox");
  EXPECT_NE(std::find(requests[0].args.begin(), requests[0].args.end(), u"Veltrane"), requests[0].args.end());

  // A page without a window hands addresses to the main program (here a stand-in that records how
  // it was started) as one argument; quotes or blanks of the address's own cannot add arguments.
  CComPtr<IPage> bare;
  ASSERT_EQ(atl::CreateAndQuery<vlt::page::CPage>(nullptr, IPage::iid, reinterpret_cast<void**>(&bare)), S_OK);
  VARIANT_BOOL ready = VARIANT_FALSE;
  ASSERT_EQ(bare->Parse(CComBSTR(u"host"), nullptr, nullptr, CComBSTR(u""), &ready), S_OK);
  EXPECT_EQ(ready, VARIANT_TRUE);
  std::string started = vlt::test::register_recording_server(vltbase::kMainProgramClsid);
  ASSERT_FALSE(started.empty());
  struct Case {
    const char16_t* url;
    HRESULT hr;
  } cases[] = {{u"vlt://{general}/a.htm", S_OK},
               {u"\"vlt://{general}/b.htm\"", S_OK},
               {u"vlt://{general}/c.htm\" /evil \"y", S_OK},
               {u"javascript:alert(1)", E_INVALIDARG}};
  for (const Case& c : cases) EXPECT_EQ(bare->OpenUrl(CComBSTR(c.url)), c.hr) << vlt::to_utf8(c.url);
  EXPECT_EQ(vlt::test::read_file(started), "vlt://{general}/a.htm\nvlt://{general}/b.htm\nvlt://{general}/c.htm%22%20/evil%20%22y\n");
  // Without a document the page has no controls, and the page behaviour's members fail.
  CComPtr<IDispatch> root;
  EXPECT_EQ(bare->get_Root(&root), S_OK);
  EXPECT_FALSE(root);
  CComBSTR theme;
  EXPECT_EQ(bare->get_ThemePath(&theme), E_FAIL);
  EXPECT_EQ(bare->Close(), E_FAIL);
  VARIANT_BOOL restricted = VARIANT_TRUE;
  bare->get_Restricted(&restricted);
  EXPECT_EQ(restricted, VARIANT_FALSE);
  bare->Dispose();
}

}  // namespace

#include <fstream>

#include "msxml/com.h"
#include "testsupport/home.h"

namespace {

constexpr CLSID kTestDom = "9B1E6F52-3C0A-4D7E-8F21-6A4C3B2D1E09"_guid;
HRESULT CreateTestDom(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  CComPtr<IXMLDOMDocument2> d;
  HRESULT hr = msxml::CreateDocument(&d);
  return FAILED(hr) ? hr : d->QueryInterface(riid, ppv);
}

// A restricted page's XML document reaches its own plug-in and the web, never a local file, and
// a refused load tells nothing of what the file holds.
TEST_F(PageTest, RestrictedPagesLoadXmlOnlyFromTheirPluginAndTheWeb) {
  CComPtr<IUnknown> factory;
  ASSERT_EQ(atl::CreateClassFactory(&CreateTestDom, IUnknown::iid, reinterpret_cast<void**>(&factory)), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestDom, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  SetProgId(u"msxml2.DOMDocument", kTestDom);
  std::string secret = vlt::test::home() + "/secret.txt";
  std::ofstream(secret) << "password=hunter2\nmore\n";
  std::string xml = vlt::test::home() + "/ok.xml";
  std::ofstream(xml) << "<ok/>";
  std::vector<std::u16string> served;
  msxml::SetUrlResolver(u"vlt", [&](std::u16string_view url, std::string& bytes, std::u16string&) {
    served.emplace_back(url);
    bytes = "<served/>";
    return true;
  });
  // load() of each source: "ok" when it loaded, else the error code and what the error tells.
  auto load = [&](std::u16string_view source) {
    return eval(u"var d = new ActiveXObject('msxml2.DOMDocument'); d.async = false;"
                u"d.load('" + std::u16string(source) + u"') ? 'ok' : (d.parseError.errorCode >>> 0).toString(16) + "
                u"' ' + d.parseError.reason + ' ' + d.parseError.srcText");
  };
  std::u16string path = vlt::from_utf8(secret);
  std::u16string refused[] = {
      path,
      u"file://" + path,
      u"file://localhost" + path,
      u"FILE:" + path,
      u"secret.txt",
      u"../secret.txt",
      vlt::from_utf8(xml),
      u"vlt://{system}/data.xml",
      u"vlt://images/{safe}/data.xml",
      u"vlt://x/{safe}/data.xml",
      u"vlt://{safe}/../{system}/data.xml",
      u"vlt://{safe}/%252E%252E/data.xml",
      u"ftp://example.com/data.xml",
  };
  // The same through the page's XML islands.
  auto island = [&](std::u16string_view source) {
    return eval(u"isl.XMLDocument.load('" + std::u16string(source) + u"') ? 'ok' : 'refused'");
  };
  Load(u"<body><xml id=isl><a/></xml></body>", u"vlt://{safe}/test.htm");
  ASSERT_TRUE(page());
  for (const auto& source : refused) {
    std::string r = load(source);
    EXPECT_EQ(r.rfind("80070005 ", 0), 0u) << vlt::to_utf8(source) << ": " << r;
    EXPECT_EQ(r.find("hunter2"), std::string::npos) << r;
    EXPECT_EQ(island(source), "refused") << vlt::to_utf8(source);
  }
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(load(u"vlt://{safe}/data.xml"), "ok");
  EXPECT_EQ(load(u"VLT://{SAFE}/sub/data.xml"), "ok");
  EXPECT_EQ(served.size(), 2u);
  // Nor may it write one.
  std::string saved = vlt::test::home() + "/written.xml";
  EXPECT_EQ(eval(u"var s = new ActiveXObject('msxml2.DOMDocument'); s.loadXML('<a/>');"
                 u"try { s.save('" + vlt::from_utf8(saved) + u"'); 'saved' } catch (e) { 'refused' }"),
            "refused");
  EXPECT_FALSE(std::ifstream(saved).good());
  // A trusted page's document reads local files as before.
  win->unload();
  win = Window::create();
  ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  Load(u"<body><xml id=isl><a/></xml></body>", u"vlt://{system}/test.htm");
  EXPECT_EQ(load(vlt::from_utf8(xml)), "ok");
  EXPECT_EQ(island(vlt::from_utf8(xml)), "ok");
  msxml::SetUrlResolver(u"vlt", nullptr);
  CoRevokeClassObject(cookie);
}

}  // namespace

namespace {

TEST_F(PageTest, EveryMemberOfABehavioursObjectPackageAnswers) {
  CComPtr<IPage> p = Load(uR"html(<html><head><title>Packages</title></head><body>
<div id=w style="color: red"></div>
<xml><page><root><controls><control id="w"><behaviors><Packaged/></behaviors></control></controls></root></page></xml>
</body></html>)html");
  ASSERT_TRUE(p);
  eval(u"var o = document.getElementById('w').Packaged.o, other = document.body;");
  // Each member read from script: what it answers, or the error it raises.
  struct Case {
    const char16_t* member;
    const char16_t* expr;
    const char* expected;
  } cases[] = {
      {u"OMSite", u"o.OMSite != null", "true"},
      {u"Element", u"o.Element.id", "w"},
      {u"Element2", u"o.Element2.id", "w"},
      {u"Control", u"o.Control.Id", "w"},
      {u"page", u"o.page.GUID", "{system}"},
      {u"Ajax", u"o.Ajax.Sys != null", "true"},
      {u"Sys", u"typeof o.Sys.CreateObjectEx", "function"},
      {u"UI", u"o.UI.DomElement != null", "true"},
      {u"Net", u"o.Net != null", "true"},
      {u"DomElement", u"o.DomElement != null", "true"},
      {u"Document", u"o.Document.title", "Packages"},
      {u"Root", u"o.Root.Id == page.Root.Id", "true"},
      {u"Trace", u"o.Trace == null", "true"},
      {u"Timer", u"o.Timer != null", "true"},
      {u"Window", u"o.Window.document.title", "Packages"},
      {u"TopWindow", u"o.TopWindow.document.title", "Packages"},
      {u"Event", u"o.Event == null", "true"},
      {u"ClientContext", u"o.ClientContext != null", "true"},
      // No agent runs here: the client context's own failure comes through.
      {u"Language", u"try { o.Language; 'answered' } catch (e) { 'error' }", "error"},
      {u"String", u"o.String != null", "true"},
      {u"ElementNode", u"o.ElementNode.nodeType", "1"},
      {u"Style", u"o.Style.color", "red"},
      {u"CurrentStyle", u"o.CurrentStyle.color", "red"},
      {u"RuntimeStyle", u"o.RuntimeStyle != null", "true"},
      {u"Body", u"o.Body.tagName", "BODY"},
      {u"Tools", u"o.Tools != null", "true"},
      {u"ProfileManager", u"try { o.ProfileManager; 'answered' } catch (e) { 'error' }", "answered"},
      {u"Profile", u"try { o.Profile; 'answered' } catch (e) { 'error' }", "answered"},
      {u"ConfigNode", u"try { o.ConfigNode; 'answered' } catch (e) { 'error' }", "error"},
      {u"JSON", u"o.JSON.encode([1])", "[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << vlt::to_utf8(c.member);
  // Sys2 is a native face (no dispatch), and the members that take another element take it
  // natively (script reads a property before it calls it).
  CComPtr<IDispatch> behavior;
  CComPtr<IVeskControl> w = Find(p, u"w");
  ASSERT_EQ(w->GetBehavior(CComBSTR(u"Packaged"), &behavior), S_OK);
  CComPtr<IObjectPackage> o = static_cast<Packaged*>(static_cast<IDispatch*>(behavior.p))->package;
  CComPtr<IUnknown> sys2;
  EXPECT_EQ(o->get_Sys2(&sys2), S_OK);
  EXPECT_TRUE(sys2);
  CComPtr<IDispatch> body, root, bodyElement, bodyControl, bodyStyle, textStyle;
  ASSERT_EQ(o->get_Body(&body), S_OK);
  ASSERT_EQ(p->get_Root(&root), S_OK);
  CComVariant ve(body.p);
  EXPECT_EQ(o->get_Element(ve, &bodyElement), S_OK);
  EXPECT_TRUE(bodyElement.IsEqualObject(body));
  EXPECT_EQ(o->get_Control(ve, &bodyControl), S_OK);  // the body has no id: the root control
  EXPECT_TRUE(bodyControl.IsEqualObject(root));
  EXPECT_EQ(o->get_Style(ve, &bodyStyle), S_OK);
  EXPECT_TRUE(bodyStyle);
  CComPtr<IDispatch> text;
  eval(u"var t = document.createTextNode('x');");
  CComVariant tv = vltbase::GetPropertyByName(vlt::html::window_com(*win), u"t");
  EXPECT_TRUE(FAILED(o->get_Style(tv, &textStyle)));  // not an element: the query's failure
  // The own control is cached; another element's is not.
  CComPtr<IDispatch> own;
  EXPECT_EQ(o->get_Control(vltbase::MissingVariant(), &own), S_OK);
  EXPECT_EQ(Id(Control(own)), "w");
}

TEST_F(PageTest, APackageGivenAPageAnswersForThatPage) {
  CComPtr<IPage> p = Load(u"<html><head><title>Given</title></head><body></body></html>");
  ASSERT_TRUE(p);
  CComPtr<IObjectPackage> o;
  ASSERT_EQ(vlt::page::CreateObjectPackage(&o), S_OK);
  // Nothing to start from yet.
  CComPtr<IDispatch> none;
  EXPECT_EQ(o->get_Document(&none), E_FAIL);
  EXPECT_EQ(o->get_Ajax(&none), E_FAIL);
  ASSERT_EQ(o->put_page(p), S_OK);
  CComPtr<IDispatch> doc, ajax, tools, cc, element;
  ASSERT_EQ(o->get_Document(&doc), S_OK);
  EXPECT_EQ(vlt::to_utf8(vltbase::VariantToString(vltbase::GetPropertyByName(doc, u"title"))), "Given");
  EXPECT_EQ(o->get_Ajax(&ajax), S_OK);
  EXPECT_TRUE(ajax);
  EXPECT_EQ(o->get_Tools(&tools), S_OK);
  EXPECT_TRUE(tools);
  EXPECT_EQ(o->get_ClientContext(&cc), S_OK);
  EXPECT_TRUE(cc);
  // No element: the element members have nothing to work on.
  EXPECT_EQ(o->get_Element(vltbase::MissingVariant(), &element), S_OK);
  EXPECT_FALSE(element);
}

}  // namespace

namespace {

TEST_F(PageTest, TheBaseBehaviourLendsTheDomElementHelpersWithItsElementFirst) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  eval(u"var base = document.getElementById('item').VeltraneBase;");
  eval(u"base.AddCssClass('picked'); base.AddCssClass('wide');");
  EXPECT_EQ(eval(u"document.getElementById('item').className"), "picked wide");
  EXPECT_EQ(eval(u"String(base.ContainsCssClass('wide'))"), "true");
  eval(u"base.RemoveCssClass('picked')");
  EXPECT_EQ(eval(u"document.getElementById('item').className"), "wide");
  // The script behaviours' own members still answer behind the helpers.
  EXPECT_EQ(eval(u"base.Caption"), "first");
}

// The control, the base behaviour and ObjectEx resolve names through one engine: an id cached
// against an object that has gone fails, and the name resolves again to a new id.
TEST_F(PageTest, IdsCachedAgainstARemovedObjectFailOnEachFaceOfTheEngine) {
  CComPtr<IPage> p = Load(kMarkupPage);
  ASSERT_TRUE(p);
  CComPtr<IVeskControl> item = Find(p, u"item");
  ASSERT_TRUE(item);
  CComPtr<IDispatch> base;
  ASSERT_EQ(item->GetBehavior(CComBSTR(u"VeltraneBase"), &base), S_OK);
  eval(u"function Gadget() {} Gadget.prototype.get_Size = function () { return 'big'; };"
       u"var ox = page.Ajax.Sys.CreateObjectEx(), held = { held: 'by ox' };");
  CComPtr<IDispatch> objectEx = vltbase::GetPropertyByName(vlt::html::window_com(*win), u"ox").pdispVal;
  ASSERT_TRUE(objectEx);
  std::u16string cookie;
  auto attach = [&](const char16_t* url) {
    CComBSTR c;
    ASSERT_EQ(item->AddBehavior(CComBSTR(url), vltbase::MissingVariant(), vltbase::MissingVariant(), &c), S_OK);
    cookie = vlt::view(c);
  };
  auto detach = [&] {
    VARIANT_BOOL removed = VARIANT_FALSE;
    ASSERT_EQ(item->RemoveBehavior(CComBSTR(cookie), &removed), S_OK);
    ASSERT_EQ(removed, VARIANT_TRUE);
  };

  struct Face {
    const char* what;
    IDispatch* target;
    const char16_t* member;
    const char* value;
    std::function<void()> add, remove;
  } faces[] = {
      {"control, an element behaviour's member", item.p, u"o", "object", [&] { attach(u"##Packaged"); }, detach},
      {"base behaviour, a script behaviour's accessor", base.p, u"Size", "big", [&] { attach(u"@Gadget"); }, detach},
      {"ObjectEx, an added object's member", objectEx.p, u"held", "by ox", [&] { eval(u"ox._addObject('h', held)"); },
       [&] { eval(u"ox._removeObject('H')"); }},
  };
  for (Face& f : faces) {
    SCOPED_TRACE(f.what);
    CComBSTR name(f.member);
    LPOLESTR names[] = {name.m_str};
    auto read = [&](DISPID which, CComVariant& out) {
      DISPPARAMS none{};
      out.Clear();
      return f.target->Invoke(which, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
    };
    f.add();
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(f.target->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id), S_OK);
    EXPECT_GT(id, 10000);
    CComVariant v;
    ASSERT_EQ(read(id, v), S_OK);
    EXPECT_EQ(v.vt == VT_DISPATCH ? std::string("object") : vlt::to_utf8(vltbase::VariantToString(v)), f.value);
    f.remove();
    EXPECT_EQ(read(id, v), DISP_E_MEMBERNOTFOUND);
    DISPID gone = DISPID_UNKNOWN;
    EXPECT_EQ(f.target->GetIDsOfNames(IID_NULL, names, 1, 0x400, &gone), DISP_E_UNKNOWNNAME);
    // Added again, the name gets a new id; the old one stays dead.
    f.add();
    DISPID again = DISPID_UNKNOWN;
    ASSERT_EQ(f.target->GetIDsOfNames(IID_NULL, names, 1, 0x400, &again), S_OK);
    EXPECT_GT(again, id);
    EXPECT_EQ(read(id, v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(read(again, v), S_OK);
    f.remove();
  }
}

}  // namespace

namespace {

// Script names and values that hold a NUL reach native objects whole: "a\0b" is not "a".
TEST_F(PageTest, NamesAndValuesWithANulCrossWhole) {
  CComPtr<IPage> p = Load(u"<body><div id=d></div></body>");
  ASSERT_TRUE(p);
  eval(u"var ox = page.Ajax.Sys.CreateObjectEx(); ox['a\\u0000b'] = 'x\\u0000y';"
       u"var d = document.getElementById('d'); d['n\\u0000m'] = 'v\\u0000w';");
  struct Case {
    const char16_t* expr;
    const char* expected;
  } cases[] = {
      {u"ox['a\\u0000b'].length", "3"},
      {u"typeof ox._getAttribute('a', null, 0)", "object"},  // null: no attribute "a"
      {u"ox._getAttribute('a\\u0000b').length", "3"},
      {u"d.getAttribute('n\\u0000m').length", "3"},
      {u"String(d.getAttribute('n'))", "null"},
      {u"page.Ajax.Sys.JSON.encode({ 'k\\u0000': ox['a\\u0000b'] })", "{\"k\\u0000\":\"x\\u0000y\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << vlt::to_utf8(c.expr);
}

}  // namespace

namespace {

// What the JSON object's own reading and the engine's JSON say is wrong reaches the page's
// script as the error's text, also when the engine's error is raised inside the native call.
TEST_F(PageTest, JsonErrorsReachScriptWithTheirText) {
  CComPtr<IPage> p = Load(u"<body></body>");
  ASSERT_TRUE(p);
  eval(u"var J = page.Ajax.Sys.JSON, cyclic = {}; cyclic.self = cyclic;"
       u"function why(f) { try { f(); return 'no error'; } catch (e) { return e.message; } }");
  struct Case {
    const char16_t* call;
    const char* message;
  } cases[] = {
      {u"J.encode(cyclic)", "cyclic input"},
      {u"J.Encode({a: 1}, function () { throw new Error('the replacer refused'); })", "the replacer refused"},
      {u"J.encode({a: {toJSON: function () { throw new Error('no JSON form'); }}})", "no JSON form"},
      {u"J.decode('{a:1}')", "JSON syntax error at character 2: a member name expected"},
      {u"J.decode('[1')", "JSON syntax error at character 3: ',' or ']' expected"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eval(u"why(function () { " + std::u16string(c.call) + u"; })"), c.message) << vlt::to_utf8(c.call);
  // A handler that throws while native code is on the stack keeps its text too.
  EXPECT_EQ(eval(u"why(function () { [3, 1].sort(function () { J.encode(cyclic); }); })"), "cyclic input");
}

}  // namespace
