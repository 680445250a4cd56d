// Tools.OpenUrl against small doubles of a browser, its document, window and page-frame body, the
// page, and a hosting window of the system.
#include <functional>
#include <map>

#include "VeltraneCoreClient.h"
#include "client.h"
#include "host_test.h"
#include "tools.h"
#include "tools_open.h"
#include "testsupport/scripted.h"
#include "vltbase/main_program.h"
#include "win32/desktop.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

std::vector<std::u16string>* g_log = nullptr;

std::u16string ArgText(const VARIANT& v) {
  if (v.vt == VT_ERROR) return u"<missing>";
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) return v.punkVal ? u"<object>" : u"<null>";
  return vltbase::VariantToString(v);
}

// An object whose members are named values and handlers, and which answers services.
class Obj : public atl::Object<Obj, IDispatch, IServiceProvider> {
 public:
  using Fn = std::function<HRESULT(const std::vector<CComVariant>& args, VARIANT* result)>;
  std::u16string label;
  std::vector<std::pair<std::u16string, Fn>> members;
  std::vector<std::pair<GUID, CComPtr<IUnknown>>> services;

  // A property: get answers it, put records and changes it.
  void Value(std::u16string name, CComVariant v) {
    auto holder = std::make_shared<CComVariant>(v);
    std::u16string what = label + u"." + name;
    Forget(name);
    members.emplace_back(name, [holder, what](const std::vector<CComVariant>& args, VARIANT* result) -> HRESULT {
      if (!args.empty()) {
        *holder = args.back();
        if (g_log) g_log->push_back(what + u"=" + ArgText(args.back()));
        return S_OK;
      }
      if (result) VariantCopy(result, holder.get());
      return S_OK;
    });
  }
  // A method that records its call and answers hr.
  void Method(std::u16string name, HRESULT hr = S_OK) {
    std::u16string what = label + u"." + name;
    Forget(name);
    members.emplace_back(name, [hr, what](const std::vector<CComVariant>& args, VARIANT*) -> HRESULT {
      std::u16string line = what + u"(";
      for (size_t i = 0; i < args.size(); ++i) line += (i ? u"|" : u"") + ArgText(args[i]);
      if (g_log) g_log->push_back(line + u")");
      return hr;
    });
  }
  void Serve(const GUID& sid, IUnknown* object) { services.emplace_back(sid, object); }
  void Forget(std::u16string_view name) {
    std::erase_if(members, [&](auto& m) { return vlt::iequals(m.first, name); });
  }
  // Breaks the cycles between the doubles.
  void Clear() {
    members.clear();
    services.clear();
  }

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    for (size_t i = 0; i < members.size(); ++i)
      if (vlt::iequals(members[i].first, std::u16string_view(names[0]))) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id < 1 || static_cast<size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
    std::vector<CComVariant> args;
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) args.emplace_back(params->rgvarg[i - 1]);
    if (result) VariantInit(result);
    return members[static_cast<size_t>(id - 1)].second(args, result);
  }
  HRESULT QueryService(REFGUID sid, REFIID riid, void** out) override {
    *out = nullptr;
    for (auto& [g, o] : services)
      if (g == sid && o) return o->QueryInterface(riid, out);
    return E_NOINTERFACE;
  }
};

CComPtr<Obj> Make(std::u16string label) {
  CComPtr<Obj> o = atl::make<Obj>();
  o->label = std::move(label);
  return o;
}

// A page: trust, browser, document, client context and message box.
class Page : public atl::Object<Page, IDispatch, IClientPage> {
 public:
  bool restricted = false;
  CComPtr<IDispatch> browser, document, context, tools;
  CComPtr<Obj> names = Make(u"page");

  IDispatch* Disp() { return static_cast<IDispatch*>(this); }
  HRESULT GetTypeInfoCount(UINT* n) override { return names->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return names->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* ids) override {
    Bind();
    return names->GetIDsOfNames(r, n, c, l, ids);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* res, EXCEPINFO* e, UINT* a) override {
    return names->Invoke(id, r, l, f, p, res, e, a);
  }
  HRESULT GetGuid(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLogo(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetUrl(BSTR*) override { return E_NOTIMPL; }
  HRESULT IsRestricted(VARIANT_BOOL* r) override {
    *r = restricted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetDocument(IDispatch** d) override { return document.CopyTo(d); }
  HRESULT GetTopLevelBrowser(IDispatch** b) override { return browser.CopyTo(b); }
  HRESULT GetClientContext(IDispatch** c) override { return context.CopyTo(c); }
  HRESULT GetWindow(IDispatch**) override { return E_NOTIMPL; }
  HRESULT CreateObject(BSTR, VARIANT_BOOL, IDispatch**) override { return E_NOTIMPL; }

 private:
  // Members answer the fields as they are at the time of the call.
  void Bind() {
    names->members.clear();
    names->Value(u"Restricted", CComVariant(restricted));
    // As the real page does: script on a restricted page does not see the browser.
    names->Value(u"WebBrowser", restricted ? CComVariant(static_cast<IDispatch*>(nullptr)) : CComVariant(browser.p));
    names->Value(u"Document", CComVariant(document.p));
    if (context) names->Value(u"ClientContext", CComVariant(context.p));
    if (tools) names->Value(u"Tools", CComVariant(tools.p));
    names->Method(u"MsgBox");
  }
};

// A hosting window of the system: its page and browser.
class HostWindow : public atl::Object<HostWindow, IToolsExternalObjects> {
 public:
  CComPtr<IDispatch> page, browser;
  HRESULT GetPage(IDispatch** p) override { return page.CopyTo(p); }
  HRESULT GetWebBrowser(IDispatch** b) override { return browser.CopyTo(b); }
  HRESULT CloseWindow(VARIANT) override { return S_OK; }
  HRESULT GetWindowName(BSTR* n) override { return (*n = SysAllocString(u"")) ? S_OK : E_OUTOFMEMORY; }
  HRESULT BeginModal() override { return S_OK; }
  HRESULT EndModal(VARIANT) override { return S_OK; }
};

// One browser with its document, window, navigator and page-frame body.
struct Frame {
  CComPtr<Obj> browser, document, window, navigator, body;
  Frame(const std::u16string& name, const std::u16string& location, const std::u16string& agent) {
    browser = Make(name);
    document = Make(name + u".document");
    window = Make(name + u".window");
    navigator = Make(name + u".navigator");
    body = Make(name + u".body");
    browser->Method(u"Navigate2");
    browser->Value(u"LocationURL", CComVariant(location));
    browser->Value(u"Document", CComVariant(static_cast<IDispatch*>(document.p)));
    document->Value(u"URL", CComVariant(location));
    document->Value(u"parentWindow", CComVariant(static_cast<IDispatch*>(window.p)));
    document->Value(u"body", CComVariant(static_cast<IDispatch*>(body.p)));
    window->Value(u"document", CComVariant(static_cast<IDispatch*>(document.p)));
    window->Value(u"navigator", CComVariant(static_cast<IDispatch*>(navigator.p)));
    window->Method(u"open");
    window->Serve(kSidWebBrowserApp, static_cast<IDispatch*>(browser.p));
    navigator->Value(u"userAgent", CComVariant(agent));
    body->Method(u"NewTab");
    // A top-level browser: its own top.
    browser->Serve(kSidTopLevelBrowser, static_cast<IServiceProvider*>(browser.p));
    browser->Serve(kSidWebBrowserApp, static_cast<IDispatch*>(browser.p));
  }
  ~Frame() {
    for (Obj* o : {browser.p, document.p, window.p, navigator.p, body.p}) o->Clear();
  }
  void CanShowFrame(bool can) { body->Value(u"CanShowFrame", CComVariant(can)); }
};

constexpr const char16_t* kPageUrl = u"vlt://{00000000-0000-0000-0001-000000000001}/list.htm";
constexpr const char16_t* kIE7 = u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1)";
constexpr const char16_t* kIE6 = u"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
constexpr const char16_t* kLink = u"http://example.com/a?b=1";

void SetOpenExternal(bool on) {
  CComPtr<IConfig> config;
  ASSERT_EQ(vlt::client::CreateConfig(&config), S_OK);
  config->put_OpenExternalURL(on ? 1 : 0);
}

struct World {
  std::vector<std::u16string> log;
  Frame frame{u"browser", kPageUrl, kIE7};
  CComPtr<Page> page = atl::make<Page>();
  CComPtr<ITools> tools = Create<ITools>(CLSID_Tools);

  void Start() {
    g_log = &log;
    vlt::desktop::clear();
    OverrideBrowserProgram(false);
    // The main program stands in as a line of the log: the argument it was handed.
    vltbase::OverrideMainProgramOpener([this](const std::u16string& argument) {
      log.push_back(u"main: " + argument);
      return S_OK;
    });
    SetOpenExternal(false);
    page->browser = static_cast<IDispatch*>(frame.browser.p);
    page->document = static_cast<IDispatch*>(frame.document.p);
    CComQIPtr<IToolsHost>(tools)->SetPage(page->Disp());
  }
  void Stop() {
    g_log = nullptr;
    vlt::desktop::clear();
    OverrideBrowserProgram(std::nullopt);
    vltbase::OverrideMainProgramOpener(nullptr);
    SetOpenExternal(false);
  }
  // What reached the desktop's shell, as "file params".
  std::vector<std::u16string> Shell() {
    std::vector<std::u16string> out;
    for (auto& r : vlt::desktop::requests())
      if (r.kind == "ShellExecute") out.push_back(r.args[1] + u" " + r.args[2]);
    return out;
  }
  std::vector<std::string> Everything() {
    std::vector<std::string> out;
    for (auto& l : log) out.push_back(U8(l));
    for (auto& s : Shell()) out.push_back("shell: " + U8(s));
    return out;
  }
  HRESULT Open(const VARIANT& url, const VARIANT& tabNew = Missing(), const VARIANT& active = Missing(),
               const VARIANT& tabName = Missing(), const VARIANT& target = Missing(),
               const VARIANT& browser = Missing()) {
    return tools->OpenUrl(url, tabNew, active, tabName, target, browser);
  }
};

struct OpenUrl : ::testing::Test, World {
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

using Lines = std::vector<std::string>;
const std::string kMainProgram = "main: http://example.com/a?b=1";
const std::string kReferer = "Referer:" + std::string("vlt://{00000000-0000-0000-0001-000000000001}/list.htm") + "\r\n";

}  // namespace

TEST_F(OpenUrl, EmptyAddressOpensNothing) {
  for (const CComVariant& url : {Missing(), Str(u""), Null()}) {
    EXPECT_EQ(Open(url, CComVariant(true), Missing(), Str(u"tab")), S_FALSE);
  }
  EXPECT_TRUE(Everything().empty());
}

TEST_F(OpenUrl, DecisionTable) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    CComVariant tabNew, active, tabName, target;
    HRESULT hr;
    Lines expected;
  } cases[] = {
      {"a plain link loads in the page's own frame", nullptr, Missing(), Missing(), Missing(), Missing(), S_OK,
       {"browser.document.URL=http://example.com/a?b=1"}},
      {"a named target goes to the browser", nullptr, Missing(), Missing(), Missing(), Str(u"details"), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|<missing>|details|<missing>|<missing>)"}},
      {"an old browser opens the frame link through its window", [](World& t) { t.frame.navigator->Value(u"userAgent", Str(kIE6)); },
       Missing(), Missing(), Missing(), Missing(), S_OK, {"browser.window.open(http://example.com/a?b=1|_self||0)"}},  // replace: false
      {"the configuration sends frame links to the main program", [](World&) { SetOpenExternal(true); }, Missing(),
       Missing(), Missing(), Missing(), S_OK, {kMainProgram}},
      {"a named tab opens in the page frame", [](World& t) { t.frame.CanShowFrame(true); }, Missing(), Missing(),
       Str(u"notes"), Missing(), S_OK, {"browser.body.NewTab(http://example.com/a?b=1|notes)"}},
      {"a named tab without a page frame loads in the frame", nullptr, Missing(), Missing(), Str(u"notes"), Missing(),
       S_OK, {"browser.document.URL=http://example.com/a?b=1"}},
      {"a page frame that cannot show tabs loads in the frame", [](World& t) { t.frame.CanShowFrame(false); },
       Missing(), Missing(), Str(u"notes"), Missing(), S_OK, {"browser.document.URL=http://example.com/a?b=1"}},
      {"a new tab outside the browser program is a new window", nullptr, CComVariant(true), Missing(), Missing(),
       Missing(), S_OK, {"browser.Navigate2(http://example.com/a?b=1|<missing>|_blank|<missing>|<missing>)"}},
      {"a new tab in the browser program opens in front", [](World&) { OverrideBrowserProgram(true); },
       CComVariant(true), Missing(), Missing(), Missing(), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|2048|<missing>|<missing>|" + kReferer + ")"}},
      {"a background tab in the browser program", [](World&) { OverrideBrowserProgram(true); }, CComVariant(true),
       CComVariant(false), Missing(), Missing(), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|4096|<missing>|<missing>|" + kReferer + ")"}},
      {"Shift brings the tab to the front",
       [](World&) {
         OverrideBrowserProgram(true);
         vlt::desktop::set_key_down(VK_SHIFT, true);
       },
       CComVariant(true), CComVariant(false), Missing(), Missing(), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|2048|<missing>|<missing>|" + kReferer + ")"}},
      {"Control keeps the tab behind",
       [](World&) {
         OverrideBrowserProgram(true);
         vlt::desktop::set_key_down(VK_CONTROL, true);
       },
       CComVariant(true), CComVariant(true), Missing(), Missing(), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|4096|<missing>|<missing>|" + kReferer + ")"}},
      {"a browser still on about:blank takes the link itself",
       [](World& t) {
         OverrideBrowserProgram(true);
         t.frame.browser->Value(u"LocationURL", Str(u"about:blank"));
       },
       CComVariant(true), Missing(), Missing(), Missing(), S_OK, {"browser.document.URL=http://example.com/a?b=1"}},
      {"an old browser sends new tabs to the main program",
       [](World& t) {
         OverrideBrowserProgram(true);
         t.frame.navigator->Value(u"userAgent", Str(kIE6));
       },
       CComVariant(true), Missing(), Missing(), Missing(), S_OK, {kMainProgram}},
      {"the configuration sends new tabs to the main program",
       [](World&) {
         OverrideBrowserProgram(true);
         SetOpenExternal(true);
       },
       CComVariant(true), Missing(), Missing(), Missing(), S_OK, {kMainProgram}},
      {"without a browser the main program opens the link", [](World& t) { t.page->browser.Release(); }, Missing(),
       Missing(), Missing(), Missing(), S_OK, {kMainProgram}},
      {"a main program that cannot be started fails the call",
       [](World& t) {
         t.page->browser.Release();
         vltbase::OverrideMainProgramOpener([](const std::u16string&) { return CO_E_SERVER_EXEC_FAILURE; });
       },
       CComVariant(true), Missing(), Missing(), Missing(), CO_E_SERVER_EXEC_FAILURE, {}},
      {"without a browser a named tab still opens in the page frame",
       [](World& t) {
         t.page->browser.Release();
         t.frame.CanShowFrame(true);
       },
       Missing(), Missing(), Str(u"notes"), Missing(), S_OK, {"browser.body.NewTab(http://example.com/a?b=1|notes)"}},
      {"a browser without a document window is refused",
       [](World& t) { t.frame.document->Value(u"parentWindow", CComVariant(static_cast<IDispatch*>(nullptr))); },
       Missing(), Missing(), Missing(), Missing(), E_INVALIDARG, {}},
      {"a referrer that would break the header block is left out",
       [](World& t) {
         OverrideBrowserProgram(true);
         t.frame.document->Value(u"URL", Str(u"vlt://{x}/a.htm\r\nX-Injected: 1"));
       },
       CComVariant(true), Missing(), Missing(), Missing(), S_OK,
       {"browser.Navigate2(http://example.com/a?b=1|2048|<missing>|<missing>|<missing>)"}},
      {"a restricted page's links still load in its own frame", [](World& t) { t.page->restricted = true; },
       Missing(), Missing(), Missing(), Missing(), S_OK, {"browser.document.URL=http://example.com/a?b=1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    t.Start();
    if (c.setup) c.setup(t);
    EXPECT_EQ(t.Open(Str(kLink), c.tabNew, c.active, c.tabName, c.target), c.hr);
    EXPECT_EQ(t.Everything(), c.expected);
    t.Stop();
  }
  g_log = &log;
}

TEST_F(OpenUrl, TheGivenBrowserOrWindowIsUsed) {
  Frame other(u"other", u"http://example.com/", kIE7);
  ASSERT_EQ(Open(Str(kLink), Missing(), Missing(), Missing(), Str(u"x"), CComVariant(static_cast<IDispatch*>(other.browser))), S_OK);
  ASSERT_EQ(Open(Str(kLink), Missing(), Missing(), Missing(), Str(u"y"), CComVariant(static_cast<IDispatch*>(other.window))), S_OK);
  EXPECT_EQ(Everything(), (Lines{"other.Navigate2(http://example.com/a?b=1|<missing>|x|<missing>|<missing>)",
                                 "other.Navigate2(http://example.com/a?b=1|<missing>|y|<missing>|<missing>)"}));
}

TEST_F(OpenUrl, MainProgramTakesOnlyAddressesItShowsAsOneArgument) {
  struct Case {
    const char16_t* url;
    const char16_t* argument;  // empty: refused
  } cases[] = {
      {u"vlt://{system}/a b.htm", u"vlt://{system}/a%20b.htm"},
      {u"http://example.com/\" /uninstall {x}", u"http://example.com/%22%20/uninstall%20{x}"},
      {u"https://example.com/\u00e9", u"https://example.com/%C3%A9"},
      {u"HTTP://example.com/\r\nx", u"http://example.com/x"},  // read as a browser reads it
      {u" https://example.com/a b ", u"https://example.com/a%20b"},
      {u"ftp://example.com/a", u""},
      {u"file:///home/a.htm", u""},
      {u"/uninstall {x}", u""},
      {u"-Embedding", u""},
      {u"javascript:alert(1)", u""},
      {u"C:\\docs\\a.exe", u""},
      {u"", u""},
  };
  for (auto& c : cases) EXPECT_EQ(MainProgramArgument(c.url), c.argument) << U8(c.url);

  SetOpenExternal(true);
  EXPECT_EQ(Open(Str(u"javascript:alert(1)")), E_INVALIDARG);
  EXPECT_EQ(Open(Str(u"http://example.com/\"x\" y")), S_OK);
  EXPECT_EQ(Everything(), (Lines{"main: http://example.com/%22x%22%20y"}));
}

TEST_F(OpenUrl, LocalFilePathsAreToldFromUrls) {
  struct Case {
    const char16_t* text;
    bool local;
  } cases[] = {{u"/docs/a.pdf", true},       {u"\\docs\\a.pdf", true},    {u"C:\\docs\\a.pdf", true},
               {u"//server/share/a", false}, {u"\\\\server\\a", false},   {u"http://x/C:\\y", false},
               {u"file:///docs/a.pdf", false}, {u"docs/a.pdf", false},    {u"", false}};
  for (auto& c : cases) EXPECT_EQ(IsLocalFilePath(c.text), c.local) << U8(c.text);
}

TEST_F(OpenUrl, LocalFilesOpenInTheirProgramsAndProgramsOnlyWithConsent) {
  std::u16string folder = Folder("open");
  std::u16string doc = folder + u"/a.pdf", program = folder + u"/tool.sh";
  for (auto& f : {doc, program}) {
    std::string native;
    vlt::win32::native_path(f, native);
    FILE* fp = std::fopen(native.c_str(), "w");
    ASSERT_TRUE(fp);
    std::fclose(fp);
  }
  EXPECT_EQ(Open(Str(doc)), S_OK);
  EXPECT_EQ(Open(Str(program)), HRESULT_FROM_WIN32(1223));  // nobody said yes
  vlt::desktop::answer("MessageBox", IDYES);
  EXPECT_EQ(Open(Str(program), CComVariant(true)), S_OK);
  vlt::desktop::answer("ShellExecute", 2L);
  EXPECT_EQ(Open(Str(doc)), HRESULT_FROM_WIN32(2));
  EXPECT_EQ(Shell(), (std::vector<std::u16string>{doc + u" ", program + u" ", doc + u" "}));
  EXPECT_TRUE(log.empty());  // no browser was asked
}

TEST_F(OpenUrl, MissingLocalFileShowsTheBookmarkText) {
  auto language = Make(u"language");
  language->members.emplace_back(u"getValue", [](const std::vector<CComVariant>& args, VARIANT* result) -> HRESULT {
    if (g_log) g_log->push_back(u"getValue(" + ArgText(args[0]) + u"|" + ArgText(args[1]) + u")");
    return VariantCopy(result, &static_cast<const VARIANT&>(CComVariant(u"File not found")));
  });
  auto context = Make(u"context");
  context->Value(u"Language", CComVariant(static_cast<IDispatch*>(language.p)));
  page->context = static_cast<IDispatch*>(context.p);
  EXPECT_EQ(Open(Str(u"/no/such/file.pdf")), S_OK);
  EXPECT_EQ(Everything(), (Lines{"getValue(view.htm/fileNotExisted|{00000000-0000-0000-0002-000000000004})",
                                 "page.MsgBox(File not found|<missing>|<missing>)"}));

  page->context.Release();  // no language to ask
  EXPECT_EQ(Open(Str(u"/no/such/file.pdf")), E_FAIL);
}

TEST_F(OpenUrl, LocalFilesNeedATrustedPage) {
  std::u16string doc = Folder("open2") + u"/a.pdf";
  std::string native;
  vlt::win32::native_path(doc, native);
  std::fclose(std::fopen(native.c_str(), "w"));
  page->restricted = true;
  EXPECT_EQ(Open(Str(doc)), E_FAIL);
  EXPECT_EQ(TrustedTools()->OpenUrl(Str(doc), Missing(), Missing(), Missing(), Missing(), Missing()), E_FAIL);
  EXPECT_TRUE(Everything().empty());
}

struct HandOver : OpenUrl {
  Frame hostFrame{u"host", u"vlt://{00000000-0000-0000-0001-000000000001}/organizer.htm", kIE7};
  CComPtr<Page> hostPage = atl::make<Page>();
  CComPtr<HostWindow> window = atl::make<HostWindow>();
  CComPtr<ITools> hostTools = Create<ITools>(CLSID_Tools);

  void SetUp() override {
    OpenUrl::SetUp();
    hostPage->browser = static_cast<IDispatch*>(hostFrame.browser.p);
    hostPage->document = static_cast<IDispatch*>(hostFrame.document.p);
    hostPage->tools = static_cast<IDispatch*>(hostTools.p);
    CComQIPtr<IToolsHost>(hostTools)->SetPage(hostPage->Disp());
    window->page = hostPage->Disp();
    window->browser = static_cast<IDispatch*>(hostFrame.browser.p);
    hostFrame.CanShowFrame(true);
    frame.CanShowFrame(true);
    // The page's browser sits in the system's window.
    frame.browser->Serve(IToolsExternalObjects::iid, static_cast<IToolsExternalObjects*>(window.p));
  }
  void TearDown() override {
    hostPage->tools.Release();
    OpenUrl::TearDown();
  }
};

TEST_F(HandOver, TabsGoToTheHostingWindowsPage) {
  EXPECT_EQ(Open(Str(kLink), Missing(), Missing(), Str(u"notes")), S_OK);
  EXPECT_EQ(Open(Str(kLink), CComVariant(true)), S_OK);
  EXPECT_EQ(Open(Str(kLink)), S_OK);  // a plain link stays in the page's frame
  EXPECT_EQ(Everything(), (Lines{"host.body.NewTab(http://example.com/a?b=1|notes)",
                                 "host.Navigate2(http://example.com/a?b=1|<missing>|_blank|<missing>|<missing>)",
                                 "browser.document.URL=http://example.com/a?b=1"}));
}

TEST_F(HandOver, AWindowThatHostsItselfIsAskedOnce) {
  // The hosting window's browser is the very browser that sits in it: the forwarded call must
  // not hand the request over again.
  window->browser = static_cast<IDispatch*>(frame.browser.p);
  hostFrame.CanShowFrame(false);
  EXPECT_EQ(Open(Str(kLink), Missing(), Missing(), Str(u"notes")), S_OK);
  EXPECT_EQ(Everything(), (Lines{"browser.body.NewTab(http://example.com/a?b=1|notes)"}));
}

TEST_F(HandOver, FailuresOfTheHostingWindowAreReturned) {
  hostFrame.body->Method(u"NewTab", E_OUTOFMEMORY);
  EXPECT_EQ(Open(Str(kLink), Missing(), Missing(), Str(u"notes")), E_OUTOFMEMORY);
  hostPage->tools.Release();  // a page without Tools
  EXPECT_EQ(Open(Str(kLink), Missing(), Missing(), Str(u"notes")), E_FAIL);
}

TEST_F(HandOver, AHostingPageOfAnotherProcessIsCalledByNameWithItsOpenersBrowser) {
  // Its Tools answer by name only, as the organiser's do to a popup of the agent. The browser its
  // opener served at the press goes along: the page's own tab may have closed since.
  CComPtr<vlt::test::Scripted> remote = atl::make<vlt::test::Scripted>();
  std::vector<std::u16string> asked;
  remote->OnMethod(u"OpenUrl", [&](WORD, const vlt::test::Args& a, VARIANT*) {
    std::u16string line;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      const CComVariant& v = a[i];
      line += (v.vt == VT_BOOL ? std::u16string(v.boolVal ? u"true" : u"false") : vlt::test::Text(v)) + u"|";
    }
    const CComVariant& b = a.back();
    bool opener = b.vt == VT_DISPATCH && b.pdispVal == static_cast<IDispatch*>(hostFrame.browser.p);
    asked.push_back(line + (opener ? u"opener's browser|" : u"another|") + std::u16string(1, char16_t(u'0' + a.size())));
    return S_OK;
  });
  hostPage->tools = static_cast<IDispatch*>(remote.p);
  EXPECT_EQ(Open(Str(kLink), CComVariant(true)), S_OK);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"http://example.com/a?b=1|true|true||_self|opener's browser|6"});
  EXPECT_TRUE(Everything().empty()) << "nothing opened in this process";
}

TEST_F(HandOver, ARestrictedPagesLocalFileIsNotPassedOn) {
  std::u16string doc = Folder("open3") + u"/a.pdf";
  std::string native;
  vlt::win32::native_path(doc, native);
  std::fclose(std::fopen(native.c_str(), "w"));
  page->restricted = true;
  EXPECT_EQ(Open(Str(doc), CComVariant(true)), E_FAIL);
  EXPECT_TRUE(Everything().empty());
  page->restricted = false;  // the same request from a trusted page opens the file through the host
  EXPECT_EQ(Open(Str(doc), CComVariant(true)), S_OK);
  EXPECT_EQ(Shell(), (std::vector<std::u16string>{doc + u" "}));
}

TEST(OpenUrlWithoutPage, AFreeStandingToolsOpensTheMainProgram) {
  std::vector<std::u16string> opened;
  vltbase::OverrideMainProgramOpener([&](const std::u16string& argument) {
    opened.push_back(argument);
    return S_OK;
  });
  auto tools = TrustedTools();
  for (const CComVariant& tabName : {Missing(), Str(u"notes")})
    EXPECT_EQ(tools->OpenUrl(Str(kLink), Missing(), Missing(), tabName, Missing(), Missing()), S_OK);
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"http://example.com/a?b=1", u"http://example.com/a?b=1"}));
  vltbase::OverrideMainProgramOpener(nullptr);
}
