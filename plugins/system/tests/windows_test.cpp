// The system's HTML windows: the placement rules and the navigation filter as tables, and the
// window service from the built library, its windows shown through a view server of the test.
#include <gtest/gtest.h>

#include "atl/ptr.h"
#include "com/com.h"
#include "com/strings.h"
#include "host/navigation.h"
#include "mshtml/behavior.h"
#include "shdocvw/browser.h"
#include "shdocvw/view.h"
#include "test_server.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "testsupport/scripted.h"
#include "watcher.h"
#include "win32/desktop.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "win32/kernel.h"
#include "win32/screen.h"
#include "win32/thread.h"
#include "windows/placement.h"

namespace {

using namespace vltsystem;

bool Same(const RECT& a, const RECT& b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }
std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

TEST(WindowPlacement, CornersDefaultsAndCentresCountTheWorkAreasOrigin) {
  const RECT screen{0, 0, 1280, 1024}, leftBar{60, 0, 1280, 1024}, topBar{0, 40, 1280, 1000};
  struct {
    const char16_t* mode;
    LONG x, y;
    RECT area, expected;
  } popups[] = {
      {u"topleft", 300, 200, screen, {300, 200, 820, 600}},
      {u"BottomRight", 1280, 1024, screen, {760, 624, 1280, 1024}},
      {u"TopRight", 1280, 0, screen, {760, 0, 1280, 400}},
      {u"", 0, 0, screen, {100, 10, 1180, 1014}},
      {u"elsewhere", 5, 5, leftBar, {160, 10, 1180, 1014}},
      {u"", 0, 0, topBar, {100, 50, 1180, 990}},
  };
  for (auto& c : popups)
    EXPECT_TRUE(Same(PopupPlacement(c.mode, c.x, c.y, {520, 400}, c.area), c.expected))
        << vlt::to_utf8(c.mode) << " " << Text(PopupPlacement(c.mode, c.x, c.y, {520, 400}, c.area));
  struct {
    LONG w, h;
    RECT area, expected;
  } centred[] = {
      {400, 300, screen, {440, 362, 840, 662}},
      {800, 600, {0, 0, 1280, 1000}, {240, 200, 1040, 800}},
      {-1, -1, screen, {100, 10, 1180, 1014}},
      {400, 300, leftBar, {470, 362, 870, 662}},
      {400, -1, topBar, {440, 50, 840, 990}},
  };
  for (auto& c : centred) EXPECT_TRUE(Same(CentredPlacement(c.w, c.h, c.area), c.expected)) << Text(CentredPlacement(c.w, c.h, c.area));
  EXPECT_TRUE(Same(NoticePlacement(topBar), {830, 650, 1280, 1000}));
  struct {
    RECT in, expected;
  } shifts[] = {
      {{1000, 100, 1520, 500}, {760, 100, 1280, 500}},    // past the right edge
      {{-50, -20, 470, 380}, {0, 0, 520, 400}},          // above and left of it
      {{100, 900, 620, 1300}, {100, 624, 620, 1024}},    // below it
      {{-10, -10, 1500, 1200}, {0, -186, 1510, 1024}},   // larger: left and bottom edges
  };
  for (auto& c : shifts) EXPECT_TRUE(Same(ShiftIntoWorkArea(c.in, screen), c.expected)) << Text(ShiftIntoWorkArea(c.in, screen));
}

TEST(WindowPlacement, RememberedSizesAreThreeItemsOrNothing) {
  struct {
    const char16_t* text;
    bool read;
    LONG w, h;
    bool normal;
  } cases[] = {{u"800,600,1", true, 800, 600, true}, {u"-1,-1,0", true, -1, -1, false}, {u"800,600", false, 0, 0, true},
               {u"", false, 0, 0, true}, {u"a,600,1", true, -1, 600, true}, {u"1,2,3,4", false, 0, 0, true}};
  for (auto& c : cases) {
    auto s = ParseRememberedSize(c.text);
    ASSERT_EQ(s.has_value(), c.read) << vlt::to_utf8(c.text);
    if (!s) continue;
    EXPECT_EQ(s->width, c.w);
    EXPECT_EQ(s->height, c.h);
    EXPECT_EQ(s->normal, c.normal);
  }
  EXPECT_EQ(FormatRememberedSize({800, 600, true}), u"800,600,1");
  EXPECT_EQ(FormatRememberedSize({-1, -1, false}), u"-1,-1,0");
}

TEST(NavigationFilter, ScriptAddressesNeverNavigateAndRunOnlyInEmptyFrames) {
  struct {
    const char16_t* url;
    const char16_t* document;
    bool allow;
    const char16_t* code;  // null: nothing runs
    const char16_t* language;
  } cases[] = {
      {u"javascript:alert(1)", u"about:blank", false, u"alert(1)", u"javascript"},
      {u"  JScript:f()", u"", false, u"f()", u"JScript"},
      {u"javascript:f()", u"vlt://{general}/start.htm", false, nullptr, u""},
      {u"JScript:f()", u"https://example.org/", false, nullptr, u""},  // a web page's window runs nothing
      {u"vbscript", u"about:blank", false, nullptr, u""},
      {u"javascript:a(%22%E4%B8%AD%22)", u"about:blank", false, u"a(\"\u4E2D\")", u"javascript"},
      {u"javascript:a(%zz)", u"about:blank", false, nullptr, u""},  // a broken escape runs nothing
      {u"vlt://{general}/edit.htm", u"vlt://{general}/start.htm", true, nullptr, u""},
      {u"https://example.org/", u"vlt://{general}/start.htm", true, nullptr, u""},
      {u"vlt://{general}/edit.htm", u"https://example.org/", false, nullptr, u""},  // no way up from the web
      {u"file:///etc/passwd", u"vlt://{general}/start.htm", false, nullptr, u""},
      {u"java\tscript:f()", u"vlt://{general}/start.htm", false, nullptr, u""},
      {u"ABOUT:blank", u"https://example.org/", true, nullptr, u""},
  };
  for (auto& c : cases) {
    NavigationDecision d = FilterNavigation(c.url, c.document);
    EXPECT_EQ(d.allow, c.allow) << vlt::to_utf8(c.url) << " in " << vlt::to_utf8(c.document);
    EXPECT_EQ(d.code.has_value(), c.code != nullptr) << vlt::to_utf8(c.url);
    if (d.code && c.code) {
      EXPECT_EQ(*d.code, c.code);
      EXPECT_EQ(d.language, c.language);
    }
  }
  EXPECT_TRUE(IsBlankOrAboutUrl(u"ABOUT:home"));
  EXPECT_FALSE(IsVltUrl(u"vlt:/x"));
}

// ---- the window service from the built library

class WindowService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libVeltraneCore.so", "libVeltraneSystem.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    server = vlt::shdocvw::ViewServer::start(&host);
    ASSERT_TRUE(server);
    vlt::shdocvw::ViewServer::set_process(server.get());
    vlt::desktop::set_work_area({0, 0, 1280, 1000});
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltraneSystem.WindowService", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&service)), S_OK);
  }
  void TearDown() override {
    service.Release();
    vlt::shdocvw::ViewServer::set_process(nullptr);
    server.reset();
    CoUninitialize();
  }
  CComPtr<IDispatch> Params(LONG width, LONG height) {
    CComPtr<IDispatch> e;
    EXPECT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&e)),
              S_OK);
    vltbase::InvokeMemberByName(e, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, e, u"Item", {CComVariant(u"width"), CComVariant(width)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, e, u"Item", {CComVariant(u"height"), CComVariant(height)});
    return e;
  }
  HRESULT Open(const char16_t* member, const std::u16string& url, const VARIANT& arg, const VARIANT& params, CComVariant& out) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, service, member,
                                         {CComVariant(url.c_str()), vltbase::MissingVariant(), arg, params});
  }
  std::vector<vlt::desktop::TopWindow> Shown() {
    std::vector<vlt::desktop::TopWindow> out;
    for (auto& w : vlt::desktop::top_windows())
      if (w.visible) out.push_back(w);
    return out;
  }
  struct NoTabs final : vlt::shdocvw::ViewHost {
    std::vector<vlt::shdocvw::TabInfo> tabs() override { return {}; }
    void activate_tab(std::uint64_t) override {}
    void close_tab(std::uint64_t) override {}
    void new_tab() override {}
    void go(std::uint64_t, int) override {}
  } host;
  std::unique_ptr<vlt::shdocvw::ViewServer> server;
  CComPtr<IDispatch> service;
  vlt::test::HttpServer web;
};

TEST_F(WindowService, ADialogReturnsItsPagesValueAndRemembersItsSize) {
  // The page answers with what it was handed and closes itself, as a person's OK does.
  web.set_document("/answer.htm", "text/html",
                   "<html><body><script>window.returnValue = 'got ' + window.dialogArguments; window.close();</script></body></html>");
  CComVariant answer;
  ASSERT_EQ(Open(u"WindowService_OpenDialog", web.url("/answer.htm"), CComVariant(u"Ada"), vltbase::MissingVariant(), answer), S_OK);
  EXPECT_EQ(vltbase::VariantToString(answer), u"got Ada");
  EXPECT_TRUE(Shown().empty());  // it closed
  // Opened without a size it took the default rectangle, and wrote its size back.
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\popupwindowrect", u"Dialog").value_or(u""), u"1080,980,1");
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\popupwindowrect", u"Dialog", u"800,600,1");
  // The next one opens centred at that size (seen from inside its modal loop); a page that never
  // sets returnValue answers empty.
  web.set_document("/plain.htm", "text/html", "<html><body><script>window.close();</script></body></html>");
  std::vector<vlt::desktop::TopWindow> during;
  vlt::win32::post_task(GetCurrentThreadId(), [&] { during = Shown(); });
  ASSERT_EQ(Open(u"WindowService_OpenDialog", web.url("/plain.htm"), vltbase::MissingVariant(), vltbase::MissingVariant(), answer), S_OK);
  EXPECT_EQ(answer.vt, VT_EMPTY);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(Same(during[0].rect, {240, 200, 1040, 800})) << Text(during[0].rect);
  EXPECT_EQ(during[0].title, u"Veltrane");
}

TEST_F(WindowService, FreeWindowsOpenAtOnceAndCloseWithTheService) {
  CComVariant browser;
  ASSERT_EQ(Open(u"WindowService_OpenWindow", u"", vltbase::MissingVariant(), CComVariant(Params(800, 600)), browser), S_OK);
  ASSERT_EQ(browser.vt, VT_DISPATCH);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_TRUE(Same(Shown()[0].rect, {240, 200, 1040, 800}));
  // Options that are no entity are refused, and nothing opens.
  CComVariant none;
  EXPECT_EQ(Open(u"WindowService_OpenWindow", u"", vltbase::MissingVariant(), CComVariant(service.p), none), E_INVALIDARG);
  EXPECT_EQ(Open(u"WindowService_OpenDialog", u"file:///etc/passwd", vltbase::MissingVariant(), vltbase::MissingVariant(), none), E_INVALIDARG);
  EXPECT_EQ(Shown().size(), 1u);
  // A window the page closes leaves the service's set and is released (the leak check sees it).
  web.set_document("/close.htm", "text/html", "<html><body><script>window.close();</script></body></html>");
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, browser.pdispVal, u"Navigate2",
                                          {CComVariant(web.url("/close.htm").c_str())}),
            S_OK);
  browser.Clear();
  vlt::shdocvw::run_modal([&] { return Shown().empty(); });
  ASSERT_EQ(Open(u"WindowService_OpenWindow", u"", vltbase::MissingVariant(), CComVariant(Params(400, 300)), browser), S_OK);
  EXPECT_EQ(Shown().size(), 1u);  // the first closed itself
  service.Release();  // closes the rest; sized windows write no remembered size
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\popupwindowrect", u"Window").has_value());
}



// A page's modeless dialog, as the main program hands it to the service: the opener's script goes
// on at once with the dialog's window, and both windows stay.
struct DialogHost final : vlt::shdocvw::BrowserHost {
  IDispatch* service = nullptr;
  CComPtr<IWebBrowser2> open_browser(const std::u16string&, bool) override { return nullptr; }
  void close_browser(vlt::shdocvw::WebBrowser&) override {}
  void browser_changed(vlt::shdocvw::WebBrowser&) override {}
  std::optional<vlt::html::Value> show_dialog(vlt::shdocvw::WebBrowser&, vlt::html::Window&, const vlt::shdocvw::DialogRequest& r) override {
    CComPtr<IDispatch> params;
    EXPECT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&params)),
              S_OK);
    vltbase::InvokeMemberByName(params, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item", {CComVariant(u"width"), CComVariant(static_cast<LONG>(r.width))});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item", {CComVariant(u"height"), CComVariant(static_cast<LONG>(r.height))});
    CComVariant arg, out;
    vlt::html::to_variant(r.args, &arg);
    EXPECT_FALSE(r.modal);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, service, u"WindowService_OpenWindow",
                                            {CComVariant(r.url.c_str()), vltbase::MissingVariant(), arg, CComVariant(params.p)}),
              S_OK);
    vlt::shdocvw::WebBrowser* b = out.vt == VT_DISPATCH ? vlt::shdocvw::BrowserOf(out.pdispVal) : nullptr;
    if (!b || !b->window()) return vlt::html::Value();
    CComPtr<IDispatch> face = vlt::html::window_com(*b->window());
    return vlt::html::Value(static_cast<IUnknown*>(face.p));
  }
};

TEST_F(WindowService, AModelessDialogOpensBesideItsOpenerWhichGoesOn) {
  web.set_document("/modeless.htm", "text/html", "<html><head><title>x</title></head><body><script>document.title = 'got ' + dialogArguments;</script></body></html>");
  web.set_document("/opener.htm", "text/html",
                   "<html><body><script>var w = showModelessDialog('modeless.htm', 'Ada', 'dialogWidth:400px;dialogHeight:300px');"
                   "document.title = w ? 'went on: ' + w.document.title : 'no window';</script></body></html>");
  DialogHost dialogs;
  dialogs.service = service;
  CComPtr<IWebBrowser2> opener;
  ASSERT_EQ(vlt::shdocvw::CreateWebBrowser(*server, 1, &dialogs, &opener), S_OK);
  CComVariant u(web.url("/opener.htm").c_str()), missing = vltbase::MissingVariant();
  ASSERT_EQ(opener->Navigate2(u, missing, missing, missing, missing), S_OK);
  EXPECT_EQ(vlt::shdocvw::BrowserOf(opener)->title(), u"went on: got Ada");
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_TRUE(Same(Shown()[0].rect, {440, 350, 840, 650})) << Text(Shown()[0].rect);
  EXPECT_EQ(Shown()[0].title, u"got Ada - Veltrane");
  vlt::shdocvw::BrowserOf(opener)->close();
}

// ---- the popups, with the plug-in context of the agent's popup thread played by the test: its
// object package gives the real core Tools, entities and a data manager whose state the test sets.

namespace popups {

using vlt::test::Scripted;
using vlt::test::Args;

CComPtr<IDispatch> NewEntity() {
  CComPtr<IDispatch> e;
  EXPECT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                             reinterpret_cast<void**>(&e)),
            S_OK);
  vltbase::InvokeMemberByName(e, u"AddNew");
  return e;
}
void Put(IDispatch* e, const char16_t* name, const CComVariant& v) {
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, e, u"Item", {CComVariant(name), v}), S_OK);
}
CComPtr<Scripted> Object(std::initializer_list<std::pair<std::u16string, CComVariant>> props) {
  CComPtr<Scripted> s = atl::make<Scripted>();
  for (auto& [name, value] : props) s->On(name, [value](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, value); });
  return s;
}

class Popups : public WindowService {
 protected:
  void SetUp() override {
    WindowService::SetUp();
    CComPtr<IDispatch> tools;
    ASSERT_EQ(CoCreateInstance("9447249A-DEC6-4162-9151-681E8ABE5E47"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&tools)),
              S_OK);
    data = Object({});
    data->On(u"Opened", [this](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(opened)); });
    system = Object({});
    system->OnMethod(u"SetSessionValue", [this](WORD, const Args& a, VARIANT*) {
      stored.push_back(vltbase::VariantToString(a[0]));
      return S_OK;
    });
    events = Object({});
    events->OnMethod(u"publish", [this](WORD, const Args& a, VARIANT*) {
      published.push_back(vltbase::VariantToString(a[2]));
      return S_OK;
    });
    client = Object({{u"DataManager", CComVariant(data.p)}, {u"Event", CComVariant(events.p)}});
    client->OnMethod(u"Plugin", [this](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(system.p)); });
    sys = Object({});
    sys->On(u"Entity", [](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(NewEntity().p)); });
    package = Object({{u"ClientContext", CComVariant(client.p)}, {u"Tools", CComVariant(tools.p)}, {u"Sys", CComVariant(sys.p)}});
    language = Object({});
    language->OnMethod(u"GetValue", [](WORD, const Args& a, VARIANT* r) {
      return vlt::test::Returns(r, CComVariant(vltbase::VariantToString(a[0]) == u"tray/popupwindows/organizePage" ? u"Organize" : u""));
    });
    context = Object({{u"o", CComVariant(package.p)}, {u"Language", CComVariant(language.p)}});
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltraneSystem.PopupServices", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&popups)), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, popups, u"OnStartPage", {CComVariant(context.p)}), S_OK);
  }
  void TearDown() override {
    popups.Release();
    WindowService::TearDown();
  }
  HRESULT OpenPopup(const char16_t* type, IDispatch* args) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, popups, u"PopupServices_OpenPopup",
                                         {CComVariant(type), CComVariant(args)});
  }
  // The popup shows after its delay: the thread's messages are served until it does.
  vlt::desktop::TopWindow ShownAfterDelay(std::size_t visible = 1) {
    vlt::shdocvw::run_modal([&] { return Shown().size() >= visible; });
    return Shown().back();
  }
  static int Loads(const vlt::desktop::TopWindow& w) {
    int n = 0;
    for (auto& r : vlt::desktop::requests())
      if (r.kind == "WindowDocument" && vlt::to_utf8(r.args[0]) == w.address) ++n;
    return n;
  }
  // The data events come through the event bus; the delegates and lists are the script library's.
  // The subscriber's delegate is `dataEvent`; the bus logs "add <class>" and "delete <cookie>".
  void HearDataEvents() {
    CComPtr<IDispatch> ajax;
    ASSERT_EQ(CoCreateInstance("817E2483-AE9B-4E15-BBAC-052091A76F88"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&ajax)),
              S_OK);
    package->On(u"Sys2", [ajax](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(ajax.p)); });
    sys->On(u"EventParamList", [ajax](WORD, const Args&, VARIANT* r) {
      return vlt::test::Returns(r, vltbase::GetPropertyByName(ajax, u"EventParamList"));
    });
    events->OnMethod(u"addSubscription", [this](WORD, const Args& a, VARIANT* r) {
      subscriptions.push_back("add " + std::to_string(vltbase::VariantToLong(a[0], -1)));
      dataEvent = vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(a[1].pdispVal, u"GetHead"));
      return vlt::test::Returns(r, CComVariant(7L));
    });
    events->OnMethod(u"deleteSubscription", [this](WORD, const Args& a, VARIANT*) {
      subscriptions.push_back("delete " + std::to_string(vltbase::VariantToLong(a[0], -1)));
      return S_OK;
    });
  }
  // The data manager's publication of the file's new state, as the bus hands it on.
  HRESULT DataFileEvent(const char16_t* state) {
    CComPtr<IDispatch> list;
    EXPECT_EQ(CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&list)),
              S_OK);
    for (CComVariant v : {CComVariant(state), CComVariant(u"/home/me/Documents/notes.vlt"), CComVariant(3L)})
      vltbase::InvokeMemberByName(list, u"AddTail", {v});
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, dataEvent, nullptr,
                                         {CComVariant(list.p), CComVariant(0L), CComVariant(0L)});
  }
  bool opened = false;
  std::vector<std::u16string> stored, published;
  std::vector<std::string> subscriptions;
  CComPtr<IDispatch> dataEvent;
  CComPtr<Scripted> data, system, events, client, sys, package, language, context;
  CComPtr<IDispatch> popups;
};

TEST_F(Popups, SearchShowsAfterItsDelayAtItsPlacementAndAsksForTheDataFileFirst) {
  ASSERT_EQ(OpenPopup(u"SEARCH", NewEntity()), S_OK);  // the type without regard to case
  EXPECT_TRUE(Shown().empty()) << "shown before its delay";
  vlt::desktop::TopWindow w = ShownAfterDelay();
  EXPECT_TRUE(Same(w.rect, {100, 10, 1180, 990})) << Text(w.rect);
  EXPECT_TRUE(w.title.ends_with(u" - Veltrane")) << vlt::to_utf8(w.title);  // the page's title, then the caption
  EXPECT_EQ(w.document, u"vlt://{system}/login.htm?url=vlt://%7bfilter%7d/edit.htm%3fviewType%3dsearch");
  // A type of no popup opens nothing.
  EXPECT_EQ(OpenPopup(u"calendar", NewEntity()), S_OK);
  // Arguments that are no entity are refused.
  EXPECT_EQ(OpenPopup(u"today", system), E_POINTER);
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(Popups, TheOrganiserKeepsItsPageAndTakesItsNewBandAndPlace) {
  opened = true;
  CComPtr<IDispatch> args = NewEntity();
  Put(args, u"positionMode", CComVariant(u"TopLeft"));
  CComPtr<IDispatch> at = NewEntity();
  Put(at, u"x", CComVariant(10L));
  Put(at, u"y", CComVariant(20L));
  Put(args, u"position", CComVariant(at.p));
  Put(args, u"sizeWidth", CComVariant(600L));
  Put(args, u"sizeHeight", CComVariant(500L));
  ASSERT_EQ(OpenPopup(u"organize", args), S_OK);
  vlt::desktop::TopWindow first = ShownAfterDelay();
  EXPECT_TRUE(Same(first.rect, {10, 20, 610, 520})) << Text(first.rect);  // placed as asked, not shifted
  EXPECT_TRUE(first.title.ends_with(u" - Organize - Veltrane")) << vlt::to_utf8(first.title);
  EXPECT_EQ(first.document, u"vlt://{general}/start.htm?mode=organize");
  EXPECT_TRUE(stored.empty()) << "no band, nothing published";
  // Opened again with a band and no size: the same page, the band handed over, a default size.
  CComPtr<IDispatch> again = NewEntity();
  Put(again, u"bandGuid", CComVariant(u"{B}"));
  ASSERT_EQ(OpenPopup(u"Organize", again), S_OK);
  vlt::shdocvw::run_modal([&] { return !Same(Shown().back().rect, first.rect); });
  vlt::desktop::TopWindow second = Shown().back();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(Loads(second), 1) << "the page was loaded again";
  EXPECT_TRUE(Same(second.rect, {100, 10, 1180, 990})) << Text(second.rect);
  EXPECT_EQ(stored, std::vector<std::u16string>{u"{46101B51-96C8-4e0f-BE91-8D4FFFC6ED5B}"});
  EXPECT_EQ(published, stored);
  // The data file closes: the page goes with its window, and the next open loads it afresh.
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, popups, u"PopupServices_OnDataClose"), S_OK);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(Popups, AButtonsPopupRectanglePlacesThePopupUnderIt) {
  opened = true;
  // The toolbar hands its button's rectangle: the corner's edges stand for the point.
  struct {
    const char16_t* popup;
    const char16_t* mode;
    const char16_t* edge;
    RECT rect;
  } cases[] = {{u"search", u"TopLeft", u"left", {300, 40, 820, 440}},
               {u"today", u"TopRight", u"right", {380, 40, 900, 440}}};
  std::size_t n = 0;
  for (auto& c : cases) {
    CComPtr<IDispatch> args = NewEntity();
    Put(args, u"positionMode", CComVariant(c.mode));
    CComPtr<IDispatch> at = NewEntity();
    Put(at, c.edge, CComVariant(c.edge == std::u16string(u"left") ? 300L : 900L));
    Put(at, u"bottom", CComVariant(40L));
    Put(args, u"position", CComVariant(at.p));
    ASSERT_EQ(OpenPopup(c.popup, args), S_OK);
    vlt::desktop::TopWindow w = ShownAfterDelay(++n);
    EXPECT_TRUE(Same(w.rect, c.rect)) << vlt::to_utf8(c.popup) << ": " << Text(w.rect);
  }
}

TEST_F(Popups, RecentItemsPublishTheirSelectionUnderTheirOwnKind) {
  opened = true;
  struct {
    const char16_t* popup;
    const char16_t* groupType;  // null: not given
    const char16_t* key;
  } cases[] = {{u"log", u"log", u"{3EF7DD2B-3E26-4d72-9284-45D9A6E9CC8D}"},
               {u"flag", u"flag", u"{754F0FB9-7FF9-4838-8108-07FD037AC026}"},
               {u"log", nullptr, u"{3EF7DD2B-3E26-4d72-9284-45D9A6E9CC8D}"}};  // the popup's own kind
  for (auto& c : cases) {
    stored.clear();
    CComPtr<IDispatch> args = NewEntity();
    if (c.groupType) Put(args, u"groupType", CComVariant(c.groupType));
    Put(args, u"pluginGuid", CComVariant(u"{P}"));
    Put(args, u"entityIndex", CComVariant(2L));
    ASSERT_EQ(OpenPopup(c.popup, args), S_OK);
    EXPECT_EQ(stored, std::vector<std::u16string>{c.key}) << vlt::to_utf8(c.popup);
  }
  // Without a plug-in nothing is published.
  stored.clear();
  ASSERT_EQ(OpenPopup(u"log", NewEntity()), S_OK);
  EXPECT_TRUE(stored.empty());
}

// The popup thread hears of the data file on the event bus only: the file's close ends the
// popups' pages, which the next open loads afresh; an open alone keeps them.
TEST_F(Popups, TheDataFilesCloseEndsThePagesAndTheNextOpenLoadsThemAfresh) {
  opened = true;
  HearDataEvents();
  popups.Release();
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneSystem.PopupServices", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&popups)), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, popups, u"OnStartPage", {CComVariant(context.p)}), S_OK);
  ASSERT_EQ(subscriptions, std::vector<std::string>{"add 4"});
  ASSERT_TRUE(dataEvent);
  ASSERT_EQ(OpenPopup(u"search", NewEntity()), S_OK);
  vlt::desktop::TopWindow first = ShownAfterDelay();
  // Another file opened: the page stays (by the time a second popup has shown).
  ASSERT_EQ(DataFileEvent(u"opened"), S_OK);
  ASSERT_EQ(OpenPopup(u"today", NewEntity()), S_OK);
  ShownAfterDelay(2);
  std::vector<vlt::desktop::TopWindow> both = Shown();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0].id == first.id || both[1].id == first.id) << "the search popup went";
  // The file closes: both popups go with their pages; the search popup's next open loads anew.
  ASSERT_EQ(DataFileEvent(u"closed"), S_OK);
  EXPECT_TRUE(vlt::test::PumpUntil([&] { return Shown().empty(); })) << Shown().size() << " popups stay";
  ASSERT_EQ(OpenPopup(u"search", NewEntity()), S_OK);
  vlt::desktop::TopWindow second = ShownAfterDelay();
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(Loads(second), 1);
  EXPECT_EQ(second.document, first.document);
  // The service's end ends its subscription.
  popups.Release();
  EXPECT_EQ(subscriptions, (std::vector<std::string>{"add 4", "delete 7"}));
}

// The tray's notices: one after another in the order they came, the page told once per showing.
class Notices : public Popups {
 protected:
  void SetUp() override {
    Popups::SetUp();
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltraneSystem.TrayService", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tray)), S_OK);
  }
  void TearDown() override {
    tray.Release();
    Popups::TearDown();
  }
  HRESULT Call(const char16_t* member, std::initializer_list<VARIANT> args = {}, VARIANT* out = nullptr) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, out, tray, member, args);
  }
  std::u16string Next() {
    CComVariant r;
    EXPECT_EQ(Call(u"TrayService_GetMessage", {}, &r), S_OK);
    if (r.vt != VT_DISPATCH) return u"(none)";
    CComVariant t;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &t, r.pdispVal, u"Item", {CComVariant(u"title")});
    return vltbase::VariantToString(t);
  }
  CComPtr<IDispatch> tray;
};

TEST_F(Notices, ThreeNoticesShowOneAfterAnotherInOrder) {
  // Before it starts it takes nothing and answers empty.
  EXPECT_EQ(Call(u"TrayService_Publish", {CComVariant(NewEntity().p)}), S_OK);
  EXPECT_EQ(Next(), u"(none)");
  ASSERT_EQ(Call(u"OnStartPage", {CComVariant(context.p)}), S_OK);
  EXPECT_TRUE(Shown().empty()) << "the window waits hidden for its first notice";
  for (const char16_t* title : {u"first", u"second", u"third"}) {
    CComPtr<IDispatch> n = NewEntity();
    Put(n, u"title", CComVariant(title));
    ASSERT_EQ(Call(u"TrayService_Publish", {CComVariant(n.p)}), S_OK);
  }
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_TRUE(Same(Shown()[0].rect, {830, 650, 1280, 1000})) << Text(Shown()[0].rect);
  EXPECT_EQ(published, std::vector<std::u16string>{u"trayHtmlWnd"});
  for (const char16_t* title : {u"first", u"second", u"third"}) {
    ASSERT_EQ(Shown().size(), 1u) << vlt::to_utf8(title);
    EXPECT_EQ(Next(), title);  // what the page takes when it is told
    ASSERT_EQ(Call(u"TrayService_Hide"), S_OK);
  }
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Next(), u"(none)");
  EXPECT_EQ(published.size(), 3u);
}

// The tray icon under a private session bus with a watcher of the test's own: it registers, its
// menu lists the tray's entries with states that follow the data file, and its entries open their
// popups.
TEST_F(Notices, TheTrayIconRegistersAndItsMenuFollowsTheDataFile) {
  ASSERT_FALSE(vlt::test::Bus().address.empty()) << "dbus-daemon did not start";
  vlt::test::Watcher watcher;
  ASSERT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"ShowTrayIcon", 1), ERROR_SUCCESS);
  // The tray texts: each key's last part.
  language->OnMethod(u"GetValues", [](WORD, const Args& a, VARIANT* r) {
    CComPtr<IDispatch> list;
    EXPECT_EQ(CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&list)),
              S_OK);
    std::u16string keys = vltbase::VariantToString(a[0]);
    for (std::size_t at = 0; at <= keys.size();) {
      std::size_t end = keys.find(u',', at);
      if (end == std::u16string::npos) end = keys.size();
      std::u16string key = keys.substr(at, end - at);
      vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(key.substr(key.rfind(u'/') + 1).c_str())});
      at = end + 1;
    }
    return vlt::test::Returns(r, CComVariant(list.p));
  });
  std::vector<std::u16string> popupsShown;
  CComPtr<Scripted> vlttools = Object({});
  vlttools->OnMethod(u"ShowPopupWindow", [&](WORD, const Args& a, VARIANT*) {
    CComVariant group;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &group, a[1].pdispVal, u"Item", {CComVariant(u"groupType"), CComVariant(u"")});
    popupsShown.push_back(vltbase::VariantToString(a[0]) + u":" + vltbase::VariantToString(group));
    return S_OK;
  });
  package->On(u"VLTTools", [vlttools](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(vlttools.p)); });
  data->On(u"FileName", [](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(u"/home/me/Documents/notes.vlt")); });
  HearDataEvents();
  bool dirty = false;
  std::vector<std::string> closes;
  data->On(u"Dirty", [&](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(dirty)); });
  data->OnMethod(u"Close", [&](WORD, const Args& a, VARIANT*) {
    closes.push_back(vltbase::VariantToBool(a[0], false) ? "forced" : "asked");
    return S_OK;
  });
  ASSERT_EQ(Call(u"OnStartPage", {CComVariant(context.p)}), S_OK);
  EXPECT_EQ(subscriptions, std::vector<std::string>{"add 4"});
  ASSERT_TRUE(dataEvent);
  std::string item;
  {
    std::lock_guard lk(watcher.mu);
    ASSERT_EQ(watcher.registered.size(), 1u);
    item = watcher.registered[0];
  }
  auto layout = [&] {
    const gchar* all[] = {nullptr};
    GVariant* v = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, all));
    EXPECT_TRUE(v);
    if (!v) return std::string();
    gchar* t = g_variant_print(v, FALSE);
    std::string out = t;
    g_free(t);
    g_variant_unref(v);
    return out;
  };
  std::string closed = layout();
  for (const char* label : {"openOrganizePage", "openMashupPage", "recentItems", "flaggedItems", "search", "openDataFile", "quitVeltrane"})
    EXPECT_NE(closed.find(std::string("'label': <'") + label + "'>, 'enabled': <true>"), std::string::npos) << label << " in " << closed;
  EXPECT_NE(closed.find("'label': <'closeDataFile'>, 'enabled': <false>"), std::string::npos) << closed;
  EXPECT_EQ(closed.find("sidebarStart"), std::string::npos);
  // A data file opens: the menu read as it opens lets the file be closed.
  opened = true;
  GVariant* r = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  vlt::test::Pump([&] { return layout().find("'label': <'closeDataFile'>, 'enabled': <true>") != std::string::npos; });
  // "Recent Items" opens the recent-items popup of its group.
  r = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", 32770, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  vlt::test::Pump([&] { return !popupsShown.empty(); });
  EXPECT_EQ(popupsShown, std::vector<std::u16string>{u"log:log"});

  // The file closes and opens elsewhere: its data events alone bring the menu up to date.
  auto fileEvent = [&](bool open) {
    opened = open;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, dataEvent, nullptr,
                                            {CComVariant(0L), CComVariant(0L), CComVariant(0L)}),
              S_OK);
    std::string state = std::string("'label': <'closeDataFile'>, 'enabled': <") + (open ? "true" : "false") + ">";
    vlt::test::Pump([&] { return layout().find(state) != std::string::npos; });
  };
  fileEvent(false);
  fileEvent(true);

  // "Close Data File": a file with unsaved changes is asked about first, and stays open on No.
  std::vector<std::u16string> asked;
  std::vector<long> answers;
  vlt::desktop::respond("MessageBox", [&](const vlt::desktop::Request& q) {
    asked.push_back(q.args[1] + u": " + q.args[0]);
    long a = answers.empty() ? IDNO : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return vlt::from_utf8(std::to_string(a));
  });
  auto click = [&](int id) {
    GVariant* v = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(v);
    g_variant_unref(v);
  };
  struct Case {
    bool dirty;
    long answer;
    std::size_t questions;
    std::vector<std::string> closes;
  } cases[] = {{true, IDNO, 1, {}}, {true, IDYES, 2, {"forced"}}, {false, IDNO, 2, {"forced", "forced"}}};
  for (const Case& c : cases) {
    dirty = c.dirty;
    answers = {c.answer};
    click(32774);
    vlt::test::Pump([&] { return asked.size() == c.questions && closes == c.closes; });
    EXPECT_EQ(asked.size(), c.questions) << c.dirty << " " << c.answer;
    EXPECT_EQ(closes, c.closes) << c.dirty << " " << c.answer;
  }
  EXPECT_EQ(asked.front(), u"closeDataFile: closeAlert");
  // "Quit Veltrane" with unsaved changes and No: nothing closes, nothing quits.
  dirty = true;
  answers = {IDNO};
  click(32776);
  vlt::test::Pump([&] { return asked.size() == 3; });
  EXPECT_EQ(closes.size(), 2u);
  vlt::desktop::respond("MessageBox", nullptr);
  // Without a client context (the agent refuses one while no program is attached) the menu still
  // shows its entries, with no data file to close.
  package->On(u"ClientContext", [](WORD, const Args&, VARIANT*) { return E_ACCESSDENIED; });
  r = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  vlt::test::Pump([&] { return layout().find("'label': <'closeDataFile'>, 'enabled': <false>") != std::string::npos; });
  EXPECT_NE(layout().find("'label': <'openOrganizePage'>, 'enabled': <true>"), std::string::npos) << layout();
  package->On(u"ClientContext", [this](WORD, const Args&, VARIANT* r) { return vlt::test::Returns(r, CComVariant(client.p)); });
  tray.Release();  // the icon goes with the service, and the subscription
  EXPECT_EQ(subscriptions, (std::vector<std::string>{"add 4", "delete 7"}));
}

}  // namespace popups

}  // namespace
