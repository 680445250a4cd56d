#include "doubles.h"
#include "testsupport/pump.h"

using namespace client_test;
namespace vc = vlt::client;

namespace {

// A page's document whose body answers getAttribute("autoLogin").
CComPtr<Scripted> Document(std::optional<std::u16string> autoLogin) {
  auto body = atl::make<Scripted>();
  body->On(u"getAttribute", [autoLogin](WORD, const Args& a, VARIANT* r) {
    if (!autoLogin || !vlt::iequals(Text(a.at(0)), u"autoLogin")) return Returns(r, CComVariant());
    return Returns(r, CComVariant(autoLogin->c_str()));
  });
  auto doc = atl::make<Scripted>();
  CComPtr<IDispatch> b(body.p);
  doc->On(u"body", [b](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(b.p)); });
  return doc;
}

CComPtr<Scripted> Browser(std::u16string location) {
  auto br = atl::make<Scripted>();
  br->On(u"Refresh", [](WORD, const Args&, VARIANT*) { return S_OK; });
  br->On(u"Navigate2", [](WORD, const Args&, VARIANT*) { return S_OK; });
  br->On(u"LocationURL", [location](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(location.c_str())); });
  return br;
}

class PluginClient : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    proxy = AddProxy(u"{general}");
    proxy->On(u"m", [this](WORD, const Args&, VARIANT*) { return answer; });
    ASSERT_EQ(vc::CreateConfig(&cfg), S_OK);
  }
  void TearDown() override {
    cfg->put_AutoLogin(-1);
    AgentFixture::TearDown();
  }
  // One call through a new page's client, then the page's loop at rest, then the page unloads.
  HRESULT CallThroughClient(int calls = 1) {
    auto cc = NewContext(u"S");
    CComPtr<IDispatch> plugin;
    EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
    HRESULT hr = S_OK;
    for (int i = 0; i < calls; ++i) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"m", {});
    EXPECT_EQ(Steps(), 0u) << "the page was reloaded or sent away inside its own call";
    vlt::test::PumpMessages();
    CComQIPtr<IDisposable>(cc)->Dispose();
    return hr;
  }
  size_t Steps() {
    auto* b = static_cast<Scripted*>(page->browser.p);
    return b ? b->Count(u"Refresh") + b->Count(u"Navigate2") : 0;
  }
  CComPtr<Scripted> proxy;
  HRESULT answer = S_OK;
  CComPtr<IConfig> cfg;
};

TEST_F(PluginClient, DataSideFailuresRefreshOrSendToTheLoginPage) {
  struct Case {
    const char* what;
    HRESULT hr;
    std::optional<std::u16string> autoLogin;
    LONG autoSwitch;
    bool inAgent;
    const char16_t* location;
    size_t refreshes, navigations;
  } cases[] = {
      {"no data file", VLT_E_NO_DATA_FILE, std::nullopt, -1, false, u"vlt://{general}/a b.htm?x=1&y=ä", 0, 1},
      {"manager busy", VLT_E_DATA_MANAGER_BUSY, u"", -1, false, u"vlt://{general}/v.htm", 0, 1},
      {"session changed", VLT_E_SESSION_CHANGED, u"true", -1, false, u"vlt://{general}/v.htm", 1, 0},
      {"autoLogin false", VLT_E_NO_DATA_FILE, u"false", -1, false, u"vlt://{general}/v.htm", 0, 0},
      {"autoLogin 0 refresh", VLT_E_SESSION_CHANGED, u"0", -1, false, u"vlt://{general}/v.htm", 0, 0},
      {"switch off", VLT_E_NO_DATA_FILE, std::nullopt, 0, false, u"vlt://{general}/v.htm", 0, 0},
      {"in agent", VLT_E_NO_DATA_FILE, std::nullopt, -1, true, u"vlt://{general}/v.htm", 0, 0},
      {"plug-in older", VLT_E_PLUGIN_TOO_OLD, std::nullopt, -1, false, u"vlt://{general}/v.htm", 0, 0},
      {"other failure", E_FAIL, std::nullopt, -1, false, u"vlt://{general}/v.htm", 0, 0},
      {"already on login", VLT_E_NO_DATA_FILE, std::nullopt, -1, false, u"vlt://{SYSTEM}/Login.htm?url=x", 0, 0},
      {"login, escaped", VLT_E_NO_DATA_FILE, std::nullopt, -1, false, u"vlt://%7bsystem%7d/login%2ehtm", 0, 0},
      {"login by GUID", VLT_E_NO_DATA_FILE, std::nullopt, -1, false,
       u"VLT://{00000000-0000-0000-0001-000000000000}/login.htm", 0, 0},
      {"a page named like it", VLT_E_NO_DATA_FILE, std::nullopt, -1, false, u"vlt://{general}/login.htm", 0, 1},
      {"login in a query only", VLT_E_NO_DATA_FILE, std::nullopt, -1, false,
       u"vlt://{general}/v.htm?u=vlt://{system}/login.htm", 0, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto browser = Browser(c.location);
    page->browser = browser.p;
    page->document = Document(c.autoLogin).p;
    cfg->put_AutoLogin(c.autoSwitch);
    vc::OverrideRunningInAgent(c.inAgent);
    agent->attachCount = 1;
    answer = c.hr;
    EXPECT_EQ(CallThroughClient(), c.hr);  // the failure still reaches the caller
    EXPECT_EQ(browser->Count(u"Refresh"), c.refreshes);
    EXPECT_EQ(browser->Count(u"Navigate2"), c.navigations);
  }
}

TEST_F(PluginClient, LoginAddressCarriesTheEscapedCurrentAddress) {
  auto browser = Browser(u"vlt://{general}/a b.htm?x=1&y=ä%");
  page->browser = browser.p;
  page->document = Document(std::nullopt).p;
  answer = VLT_E_NO_DATA_FILE;
  EXPECT_EQ(CallThroughClient(), VLT_E_NO_DATA_FILE);
  auto* nav = browser->Last(u"Navigate2");
  ASSERT_TRUE(nav);
  ASSERT_EQ(nav->args.size(), 2u);
  EXPECT_EQ(Text(nav->args[0]),
            u"vlt://{system}/login.htm?url=vlt://%7bgeneral%7d/a%20b.htm%3fx%3d1%26y%3d%c3%a4%25");
  // In the page's place in the history (navNoHistory): the login page, once done, replaces itself
  // by it again, and a step back never shows the page that could not be shown.
  EXPECT_EQ(vltbase::VariantToLong(nav->args[1], 0), 0x2);
}

// Many failing calls of one page, through clients of two plug-ins, end in one step; a page that
// unloads, or shows another document, before its loop is at rest is left alone.
TEST_F(PluginClient, OneStepPerPageAndNoneForAPageGoneMeanwhile) {
  AddProxy(u"{other}")->On(u"m", [](WORD, const Args&, VARIANT*) { return VLT_E_SESSION_CHANGED; });
  auto browser = Browser(u"vlt://{general}/v.htm");
  page->browser = browser.p;
  page->document = Document(std::nullopt).p;
  answer = VLT_E_SESSION_CHANGED;
  EXPECT_EQ(CallThroughClient(5), VLT_E_SESSION_CHANGED);
  EXPECT_EQ(browser->Count(u"Refresh"), 1u);

  auto call = [](IClientContext* cc, const char16_t* guid) {
    CComPtr<IDispatch> plugin;
    EXPECT_EQ(cc->get_Plugin(CComVariant(guid), &plugin), S_OK);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"m", {});
  };
  auto cc = NewContext(u"S");
  EXPECT_EQ(call(cc, u"{general}"), VLT_E_SESSION_CHANGED);
  EXPECT_EQ(call(cc, u"{other}"), VLT_E_SESSION_CHANGED);
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->Count(u"Refresh"), 2u);

  // Unloaded first.
  EXPECT_EQ(call(cc, u"{general}"), VLT_E_SESSION_CHANGED);
  CComQIPtr<IDisposable>(cc)->Dispose();
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->Count(u"Refresh"), 2u);

  // The page shows another document first.
  cc = NewContext(u"S");
  EXPECT_EQ(call(cc, u"{general}"), VLT_E_SESSION_CHANGED);
  CComPtr<IDispatch> own = page->document;
  page->document = atl::make<Scripted>().p;
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->Count(u"Refresh"), 2u);
  // Its own document again: the step is taken.
  page->document = own;
  EXPECT_EQ(call(cc, u"{general}"), VLT_E_SESSION_CHANGED);
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->Count(u"Refresh"), 3u);
  CComQIPtr<IDisposable>(cc)->Dispose();
}

// A proxy in another apartment hands the plug-in's failure back as an exception.
class ExceptionProxy : public atl::Object<ExceptionProxy, IDispatch> {
 public:
  HRESULT code = VLT_E_NO_DATA_FILE;
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return ids[0] = 1, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* ex, UINT*) override {
    if (!ex) return code;
    *ex = EXCEPINFO{};
    ex->scode = code;
    ex->bstrDescription = SysAllocString(u"No data file is open");
    return DISP_E_EXCEPTION;
  }
};

TEST_F(PluginClient, FailuresThatArriveAsExceptionsAreRecognised) {
  agent->proxies[u"{remote}"] = static_cast<IDispatch*>(atl::make<ExceptionProxy>().p);
  auto browser = Browser(u"vlt://{general}/v.htm");
  page->browser = browser.p;
  page->document = Document(std::nullopt).p;
  auto cc = NewContext(u"S");
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{remote}"), &plugin), S_OK);
  // Without exception information the caller gets the code itself, with its description.
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"m", {}), VLT_E_NO_DATA_FILE);
  EXPECT_EQ(atl::TakeErrorDescription(), u"No data file is open");
  // With it, the exception as it came.
  DISPPARAMS dp{nullptr, nullptr, 0, 0};
  EXCEPINFO ex{};
  EXPECT_EQ(plugin->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &ex, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, VLT_E_NO_DATA_FILE);
  SysFreeString(ex.bstrDescription);
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->Count(u"Navigate2"), 1u);  // both calls of the page, one step
  CComQIPtr<IDisposable>(cc)->Dispose();
}

TEST_F(PluginClient, MissingDocumentBodyOrBrowserStopsQuietly) {
  answer = VLT_E_NO_DATA_FILE;
  EXPECT_EQ(CallThroughClient(), VLT_E_NO_DATA_FILE);  // no document, no browser
  page->document = atl::make<Scripted>().p;             // a document without body
  page->browser = Browser(u"x").p;
  EXPECT_EQ(CallThroughClient(), VLT_E_NO_DATA_FILE);
  EXPECT_EQ(static_cast<Scripted*>(page->browser.p)->Count(u"Navigate2"), 0u);
}

TEST_F(PluginClient, ABrowserThatCallsBackWhileNavigatingDoesNotRecurse) {
  auto cc = NewContext(u"S");
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
  auto browser = Browser(u"vlt://{general}/v.htm");
  int depth = 0;
  CComPtr<IDispatch> p = plugin;
  browser->On(u"Navigate2", [&](WORD, const Args&, VARIANT*) {
    ++depth;
    // The new page's script calls the plug-in at once, and it fails again.
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, p, u"m", {});
  });
  page->browser = browser.p;
  page->document = Document(std::nullopt).p;
  // The document was taken at creation: make a fresh context so the client sees it.
  CComQIPtr<IDisposable>(cc)->Dispose();
  cc = NewContext(u"S");
  plugin.Release();
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
  p = plugin;
  answer = VLT_E_NO_DATA_FILE;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"m", {}),
            VLT_E_NO_DATA_FILE);
  vlt::test::PumpMessages();
  EXPECT_EQ(depth, 1);
  vlt::test::PumpMessages();  // the failure inside the navigation asked for no step more
  EXPECT_EQ(depth, 1);
  p.Release();
  CComQIPtr<IDisposable>(cc)->Dispose();
}

TEST_F(PluginClient, TypeInformationAndNamesComeFromTheProxy) {
  auto cc = NewContext(u"S");
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
  UINT n = 9;
  EXPECT_EQ(plugin->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  std::u16string name = u"unknownMember";
  LPOLESTR names[] = {name.data()};
  DISPID id;
  EXPECT_EQ(plugin->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  CComQIPtr<IDisposable>(cc)->Dispose();
  EXPECT_EQ(plugin->GetTypeInfoCount(&n), E_FAIL);
  EXPECT_EQ(plugin->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_FAIL);
}

}  // namespace
