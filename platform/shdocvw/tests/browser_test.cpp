// The browser object as its hosts see it: navigation with its events (a host can cancel), pages
// that navigate, fail, retitle and open windows, and the address and document it answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atl/dispatch.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/trust.h"
#include "shdocvw/browser.h"
#include "win32/desktop.h"
#include "win32/kernel.h"
#include "win32/thread.h"
#include "win32/registry.h"
#include "testsupport/scripted.h"

namespace {

using namespace vlt::shdocvw;

struct Heard {
  DISPID id;
  std::string text;  // the address, or the title
};

class Sink final : public vlt::test::InvokeOnly<Sink> {
 public:
  std::vector<Heard> heard;
  std::string refuse;  // BeforeNavigate2 of an address with this in it is cancelled
  bool refuse_windows = false;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // Arguments arrive last first.
    auto arg = [&](UINT i) -> VARIANT& { return p->rgvarg[p->cArgs - 1 - i]; };
    std::string text;
    if (id == DISPID_TITLECHANGE) text = vlt::to_utf8(vlt::view(arg(0).bstrVal));
    if (id == DISPID_BEFORENAVIGATE2 || id == DISPID_NAVIGATECOMPLETE2 || id == DISPID_DOCUMENTCOMPLETE ||
        id == DISPID_NAVIGATEERROR)
      text = vlt::to_utf8(vlt::view(arg(1).bstrVal));
    if (id == DISPID_NEWWINDOW3) text = vlt::to_utf8(vlt::view(arg(4).bstrVal));
    heard.push_back({id, text});
    if (id == DISPID_BEFORENAVIGATE2 && !refuse.empty() && text.find(refuse) != std::string::npos)
      *arg(6).pboolVal = VARIANT_TRUE;
    if (id == DISPID_NEWWINDOW3 && refuse_windows) *arg(1).pboolVal = VARIANT_TRUE;
    return S_OK;
  }
};

class Host final : public BrowserHost {
 public:
  ViewServer* server = nullptr;
  std::vector<std::string> opened;
  std::vector<bool> activated;
  std::vector<CComPtr<IWebBrowser2>> browsers;
  CComPtr<IWebBrowser2> open_browser(const std::u16string& url, bool activate) override {
    opened.push_back(vlt::to_utf8(url));
    activated.push_back(activate);
    CComPtr<IWebBrowser2> b;
    if (FAILED(CreateWebBrowser(*server, 100 + browsers.size(), this, &b))) return nullptr;
    browsers.push_back(b);
    return b;
  }
  int closed = 0;
  void close_browser(WebBrowser&) override { ++closed; }
  void browser_changed(WebBrowser&) override {}
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
    host.server = server.get();
    dir = vlt::reg::home() + "/pages";
    std::filesystem::create_directories(dir);
    Write("a.htm", "<html><head><title>First</title></head><body><a id=l href='b.htm'>b</a>"
                   "<script>function retitle() { document.title = 'Renamed'; }</script></body></html>");
    Write("b.htm", "<html><head><title>Second</title></head><body><p id=p>b</p></body></html>");
    ASSERT_EQ(CreateWebBrowser(*server, 1, &host, &browser), S_OK);
    sink = atl::make<Sink>();
    CComQIPtr<IConnectionPointContainer> cpc(browser);
    ASSERT_TRUE(cpc);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_DWebBrowserEvents2, &point), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.p), &cookie), S_OK);
  }
  void TearDown() override {
    point->Unadvise(cookie);
    point.Release();
    for (auto& b : host.browsers) b->Quit();
    host.browsers.clear();
    browser->Quit();
    browser.Release();
    server.reset();
    CoUninitialize();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  std::string Url(const std::string& name) { return "file://" + dir + "/" + name; }
  HRESULT Go(const std::string& url) {
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return browser->Navigate2(CComVariant(vlt::from_utf8(url).c_str()), missing, missing, missing, missing);
  }
  std::string Location() {
    CComBSTR u;
    browser->get_LocationURL(&u);
    return vlt::to_utf8(vlt::view(u));
  }
  std::vector<DISPID> Ids() {
    std::vector<DISPID> ids;
    for (auto& h : sink->heard) ids.push_back(h.id);
    return ids;
  }
  vlt::html::Window& Window() { return *BrowserOf(browser)->window(); }

  std::unique_ptr<ViewServer> server;
  Host host;
  std::string dir;
  CComPtr<IWebBrowser2> browser;
  CComPtr<Sink> sink;
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
};

TEST_F(BrowserTest, NavigationTellsItsHostsInOrderAndAHostMayCancel) {
  ASSERT_EQ(Go(Url("a.htm")), S_OK);
  EXPECT_EQ(Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE,
                                        DISPID_TITLECHANGE}));
  EXPECT_EQ(sink->heard[1].text, Url("a.htm"));
  EXPECT_EQ(sink->heard[3].text, "First");
  EXPECT_EQ(Location(), Url("a.htm"));
  CComBSTR name;
  browser->get_LocationName(&name);
  EXPECT_EQ(vlt::to_utf8(vlt::view(name)), "First");
  CComPtr<IDispatch> doc;
  ASSERT_EQ(browser->get_Document(&doc), S_OK);
  CComVariant title;
  ASSERT_EQ(atl::GetPropertyByName(doc, u"title", &title), S_OK);
  EXPECT_EQ(vlt::to_utf8(vlt::view(title.bstrVal)), "First");
  // The page's window gives its browser as a service.
  CComQIPtr<IServiceProvider> sp(CComPtr<IDispatch>(vlt::html::window_com(Window())));
  ASSERT_TRUE(sp);
  CComPtr<IWebBrowser2> shown;
  ASSERT_EQ(sp->QueryService(SID_SWebBrowserApp, IWebBrowser2::iid, reinterpret_cast<void**>(&shown)), S_OK);
  EXPECT_EQ(shown.p, browser.p);

  // A host's cancel keeps the page; a relative address resolves against the page.
  sink->heard.clear();
  sink->refuse = "b.htm";
  EXPECT_EQ(Go("b.htm"), S_FALSE);
  EXPECT_EQ(Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2}));
  EXPECT_EQ(sink->heard[0].text, Url("b.htm"));
  EXPECT_EQ(Location(), Url("a.htm"));

  // A refused step back keeps the page and its place in the history: the step is there later.
  sink->refuse.clear();
  ASSERT_EQ(Go("b.htm"), S_OK);
  WebBrowser* native = BrowserOf(browser);
  EXPECT_TRUE(native->can_go(-1));
  EXPECT_FALSE(native->can_go(1));
  sink->refuse = "a.htm";
  EXPECT_EQ(browser->GoBack(), S_FALSE);
  EXPECT_EQ(Location(), Url("b.htm"));
  EXPECT_TRUE(native->can_go(-1));
  EXPECT_FALSE(native->can_go(1));
  sink->refuse.clear();
  ASSERT_EQ(browser->GoBack(), S_OK);
  EXPECT_EQ(Location(), Url("a.htm"));
  EXPECT_FALSE(native->can_go(-1));
  EXPECT_TRUE(native->can_go(1));
  EXPECT_EQ(browser->GoBack(), E_FAIL);
  ASSERT_EQ(browser->GoForward(), S_OK);
  EXPECT_EQ(Location(), Url("b.htm"));
}

// location.replace, and Navigate2's navNoHistory, take the place of the page shown in the history,
// as a login page that has done its job does: back leads past it, forward steps stay. href and
// assign add a step.
TEST_F(BrowserTest, LocationReplaceTakesThePlaceOfItsPageInTheHistory) {
  Write("c.htm", "<html><head><title>Third</title></head><body></body></html>");
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the pages gone to, the last one asking
    int back;                         // steps back from it before it asks (its forward steps)
    const char16_t* code;             // none: Navigate2 with navNoHistory
    std::string behind;               // where back leads then ("" when nowhere)
    bool ahead;                       // a forward step is left
  } cases[] = {
      {"href adds a step", {"a.htm", "b.htm"}, 0, u"location.href = 'c.htm'", "b.htm", false},
      {"assign adds a step", {"a.htm", "b.htm"}, 0, u"location.assign('c.htm')", "b.htm", false},
      {"replace takes its page's place", {"a.htm", "b.htm"}, 0, u"location.replace('c.htm')", "a.htm", false},
      {"replace of the first page leaves nothing behind", {"b.htm"}, 0, u"location.replace('c.htm')", "", false},
      {"replace keeps the forward steps", {"a.htm", "b.htm"}, 1, u"location.replace('c.htm')", "", true},
      {"navNoHistory takes its page's place", {"a.htm", "b.htm"}, 0, nullptr, "a.htm", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {  // each case in a tab of its own, with a history of its own
      browser->Quit();
      browser.Release();
      ASSERT_EQ(CreateWebBrowser(*server, 1, &host, &browser), S_OK);
    }
    for (auto& page : c.before) ASSERT_EQ(Go(Url(page)), S_OK);
    for (int i = 0; i < c.back; ++i) ASSERT_EQ(browser->GoBack(), S_OK);
    if (c.code) {
      ASSERT_EQ(Window().exec_script(c.code, u"javascript"), S_OK);
      vlt::win32::run_tasks();
    } else {
      CComVariant missing;
      missing.vt = VT_ERROR;
      missing.scode = DISP_E_PARAMNOTFOUND;
      ASSERT_EQ(browser->Navigate2(CComVariant(vlt::from_utf8(Url("c.htm")).c_str()), CComVariant(navNoHistory), missing,
                                   missing, missing),
                S_OK);
    }
    EXPECT_EQ(Location(), Url("c.htm"));
    WebBrowser* native = BrowserOf(browser);
    EXPECT_EQ(native->can_go(1), c.ahead);
    EXPECT_EQ(native->can_go(-1), !c.behind.empty());
    if (!c.behind.empty()) {
      ASSERT_EQ(browser->GoBack(), S_OK);
      EXPECT_EQ(Location(), Url(c.behind));
      ASSERT_EQ(browser->GoForward(), S_OK);
      EXPECT_EQ(Location(), Url("c.htm"));
    }
  }
}

// A page that closes itself (its Cancel, window.close(), Escape in a dialog) while it holds
// changes asks the person first and stays when they stay; one without changes goes unasked.
TEST_F(BrowserTest, APageClosingWithChangesAsksFirstAndStaysWhenThePersonStays) {
  Write("edit.htm", "<html><body><script>var changed = true; window.attachEvent('onbeforeunload', function () {"
                    " if (changed) event.returnValue = 'Leave the changes?'; });</script></body></html>");
  ASSERT_EQ(Go(Url("edit.htm")), S_OK);
  struct Case {
    const char16_t* script;
    std::size_t asked;  // the person stays (the desktop model's default answer, Cancel)
    int closed;
  };
  for (const Case& c : {Case{u"changed = true", 1, 0}, Case{u"changed = false", 0, 1}}) {
    SCOPED_TRACE(vlt::to_utf8(c.script));
    vlt::desktop::clear();
    Window().exec_script(c.script, u"javascript");
    Window().exec_script(u"window.close()", u"javascript");
    vlt::win32::run_tasks();
    std::size_t asked = 0;
    for (auto& r : vlt::desktop::requests()) asked += r.kind == "MessageBox";
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(host.closed, c.closed);
    if (!c.closed) EXPECT_EQ(Location(), Url("edit.htm"));
  }
  vlt::desktop::clear();
}

// The person's close of a tab (its close box, Ctrl+W) asks the page as leaving it does, a frame's
// changes included: staying keeps the tab and what its pages hold, leaving closes it, a page
// without changes closes unasked; a second close while the question stands asks nothing more.
TEST_F(BrowserTest, ThePersonsCloseAsksThePageAndItsFramesFirst) {
  for (const char* changed : {"true", "false"})
    Write(std::string("asks-") + changed + ".htm",
          std::string("<html><body><script>var changed = ") + changed + ";"
          " window.attachEvent('onbeforeunload', function () {"
          " if (changed) event.returnValue = 'Leave the changes?'; });</script></body></html>");
  Write("top.htm", "<html><body><iframe id=f src='asks-true.htm'></iframe></body></html>");
  struct Case {
    const char* name;
    std::string page;
    int button;         // the person's answer; 0: the question is not answered here
    bool again;         // the person closes again while asked
    std::size_t asked;
    bool closed;
  } cases[] = {
      {"frame's changes, the person stays", "top.htm", IDCANCEL, false, 1, false},
      {"frame's changes, the person leaves", "top.htm", IDOK, false, 1, true},
      {"page's changes, closed again while asked", "asks-true.htm", IDCANCEL, true, 1, false},
      {"no changes", "asks-false.htm", 0, false, 0, true},
  };
  std::uint64_t id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlt::desktop::clear();
    host.closed = 0;
    CComPtr<IWebBrowser2> tab;
    ASSERT_EQ(CreateWebBrowser(*server, id++, &host, &tab), S_OK);
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    ASSERT_EQ(tab->Navigate2(CComVariant(vlt::from_utf8(Url(c.page)).c_str()), missing, missing, missing, missing), S_OK);
    WebBrowser* native = BrowserOf(tab);
    bool again = true;
    vlt::desktop::respond("MessageBox", [&](const vlt::desktop::Request&) {
      if (c.again) again = native->request_close();
      return std::u16string(c.button == IDOK ? u"1" : u"2");
    });
    EXPECT_EQ(native->request_close(), c.closed);
    EXPECT_FALSE(c.again && again);
    std::size_t asked = 0;
    for (auto& r : vlt::desktop::requests()) asked += r.kind == "MessageBox";
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(host.closed, c.closed ? 1 : 0);
    if (!c.closed) {
      // Every page still stands, the frame's with what it held.
      ASSERT_TRUE(native->window());
      EXPECT_FALSE(native->window()->unloaded());
      CComBSTR u;
      tab->get_LocationURL(&u);
      EXPECT_EQ(vlt::to_utf8(vlt::view(u)), Url(c.page));
      vlt::html::Value held;
      native->window()->exec_script(u"var f = document.getElementById('f');"
                                    u" f ? f.contentWindow.changed : changed", u"javascript", &held);
      EXPECT_TRUE(held.to_bool());
    }
    vlt::desktop::clear();  // the responder goes with this case
    tab->Quit();
  }
  vlt::desktop::clear();
}

TEST_F(BrowserTest, PagesNavigateRetitleFailAndOpenWindows) {
  ASSERT_EQ(Go(Url("a.htm")), S_OK);
  // A link click navigates once its handlers are done.
  sink->heard.clear();
  Window().document().click(Window().document().get_element_by_id(u"l"));
  EXPECT_EQ(Location(), Url("a.htm"));
  vlt::win32::run_tasks();
  EXPECT_EQ(Location(), Url("b.htm"));
  EXPECT_EQ(sink->heard.front().id, DISPID_BEFORENAVIGATE2);

  // Back, and a script that retitles the page.
  ASSERT_EQ(browser->GoBack(), S_OK);
  EXPECT_EQ(Location(), Url("a.htm"));
  sink->heard.clear();
  Window().exec_script(u"retitle()", u"javascript");
  vlt::win32::run_tasks();
  ASSERT_FALSE(sink->heard.empty());
  EXPECT_EQ(sink->heard.back().id, DISPID_TITLECHANGE);
  EXPECT_EQ(sink->heard.back().text, "Renamed");

  // Setting the document's address goes there, once the script is done, as location.href does:
  // the old page never stays under the new address.
  Window().exec_script(u"document.URL = 'b.htm'", u"javascript");
  vlt::win32::run_tasks();
  EXPECT_EQ(Location(), Url("b.htm"));
  EXPECT_EQ(vlt::to_utf8(Window().document().title()), "Second");

  // window.open asks the hosts (NewWindow3) and then the program for a new browser.
  sink->heard.clear();
  Window().exec_script(u"window.open('b.htm')", u"javascript");
  EXPECT_EQ(host.opened, std::vector<std::string>{Url("b.htm")});
  EXPECT_EQ(sink->heard.at(0).id, DISPID_NEWWINDOW3);
  sink->refuse_windows = true;
  Window().exec_script(u"window.open('c.htm')", u"javascript");
  EXPECT_EQ(host.opened.size(), 1u);

  // An address that cannot be opened gives a page that says so.
  sink->heard.clear();
  ASSERT_EQ(Go(Url("missing.htm")), S_OK);
  EXPECT_EQ(Ids()[1], DISPID_NAVIGATEERROR);
  vlt::html::Value h;
  Window().exec_script(u"document.getElementsByTagName('h2')[0].innerText", u"javascript", &h);
  EXPECT_EQ(vlt::to_utf8(h.to_string()), "This page could not be opened");

  // So does a frame whose page cannot be opened, where it used to stay blank; its neighbour
  // shows its own page.
  Write("frames.htm", "<html><body><iframe id=gone src='missing.htm'></iframe><iframe id=here src='b.htm'></iframe>"
                      "<script>function shown(id) { var d = document.getElementById(id).contentWindow.document;"
                      " var h = d.getElementsByTagName('h2'); return h.length ? h[0].innerText : d.title; }</script>"
                      "</body></html>");
  ASSERT_EQ(Go(Url("frames.htm")), S_OK);
  for (auto [id, want] : {std::pair{"gone", "This page could not be opened"}, std::pair{"here", "Second"}}) {
    SCOPED_TRACE(id);
    vlt::html::Value v;
    Window().exec_script(vlt::from_utf8(std::string("shown('") + id + "')"), u"javascript", &v);
    EXPECT_EQ(vlt::to_utf8(v.to_string()), want);
  }
}

// A new tab asked of Navigate2 is opened after the call has been answered: a caller in another
// process never waits for the page to be built. Each flag opens exactly one tab.
TEST_F(BrowserTest, NavigateIntoANewTabAnswersFirstAndOpensOnce) {
  ASSERT_EQ(Go(Url("a.htm")), S_OK);
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  struct Case {
    const char* name;
    LONG flags;
    const char16_t* target;
    bool activate;
  } cases[] = {
      {"new tab", navOpenInNewTab, nullptr, true},
      {"new window", navOpenInNewWindow, nullptr, true},
      {"background tab", navOpenInBackgroundTab, nullptr, false},
      {"_blank target", 0, u"_blank", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.opened.clear();
    host.activated.clear();
    CComVariant target = c.target ? CComVariant(c.target) : missing;
    ASSERT_EQ(browser->Navigate2(CComVariant(u"b.htm"), CComVariant(c.flags), target, missing, missing), S_OK);
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(Location(), Url("a.htm"));
    vlt::win32::run_tasks();
    EXPECT_EQ(host.opened, std::vector<std::string>{Url("b.htm")});
    EXPECT_EQ(host.activated, std::vector<bool>{c.activate});
    vlt::win32::run_tasks();
    EXPECT_EQ(host.opened.size(), 1u);
  }
  // A browser that has closed opens nothing.
  host.opened.clear();
  CComPtr<IWebBrowser2> gone;
  ASSERT_EQ(CreateWebBrowser(*server, 50, &host, &gone), S_OK);
  ASSERT_EQ(gone->Navigate2(CComVariant(u"about:blank"), missing, missing, missing, missing), S_OK);
  ASSERT_EQ(gone->Navigate2(CComVariant(vlt::from_utf8(Url("b.htm")).c_str()), CComVariant(navOpenInNewTab), missing,
                            missing, missing),
            S_OK);
  gone->Quit();
  vlt::win32::run_tasks();
  EXPECT_TRUE(host.opened.empty());
}

// A link that asks for a new window opens it from the page and from a frame inside it alike (a
// frame page showing an article whose original page is linked), its address read from the
// frame's own; the browser's own page stays.
TEST_F(BrowserTest, ALinkForANewWindowOpensItFromAFrameToo) {
  std::filesystem::create_directories(dir + "/sub");
  Write("sub/inner.htm", "<html><body><a id=l target=_blank href='next.htm'>next</a></body></html>");
  Write("outer.htm", "<html><body><a id=l target=_blank href='b.htm'>b</a><iframe id=f src='sub/inner.htm'></iframe></body></html>");
  struct Case {
    const char* name;
    const char16_t* click;
    std::string opened;
  } cases[] = {
      {"the page's link", u"document.getElementById('l').click()", Url("b.htm")},
      {"the frame's link", u"document.getElementById('f').contentWindow.document.getElementById('l').click()",
       Url("sub/next.htm")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Go(Url("outer.htm")), S_OK);
    host.opened.clear();
    Window().exec_script(c.click, u"javascript");
    vlt::win32::run_tasks();
    EXPECT_EQ(host.opened, std::vector<std::string>{c.opened});
    EXPECT_EQ(Location(), Url("outer.htm"));
  }
}

// What a page asks to open of more trust than its own opens without anything of the page: its
// query, fragment, form fields and post body stay behind; the host's own navigation keeps them.
TEST_F(BrowserTest, APageOpensAMoreTrustedPageOnlyBare) {
  vlt::html::set_trust_rule([](std::u16string_view url) { return url.find(u"/trusted/") != std::u16string_view::npos ? 1 : 0; });
  std::filesystem::create_directories(dir + "/trusted");
  Write("trusted/t.htm", "<html><head><title>Trusted</title></head><body><p id=t>t</p></body></html>");
  Write("web.htm", "<html><body><form id=post method=post action='trusted/t.htm?via=form'><input name=secret value=s1></form>"
                   "<form id=get action='trusted/t.htm'><input name=secret value=s2></form></body></html>");
  const std::string bare = Url("trusted/t.htm");
  struct Case {
    const char* name;
    const char16_t* script;
  } cases[] = {
      {"location", u"location.href = 'trusted/t.htm?title=evil#frag'"},
      {"navigate", u"window.navigate('trusted/t.htm?title=evil')"},
      {"post", u"document.getElementById('post').submit()"},
      {"get", u"document.getElementById('get').submit()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Go(Url("web.htm")), S_OK);
    sink->heard.clear();
    Window().exec_script(c.script, u"javascript");
    vlt::win32::run_tasks();
    EXPECT_EQ(Location(), bare);
    ASSERT_FALSE(sink->heard.empty());
    EXPECT_EQ(sink->heard[0].text, bare);
  }
  ASSERT_EQ(Go(Url("web.htm")), S_OK);
  Window().exec_script(u"window.open('trusted/t.htm?title=evil')", u"javascript");
  EXPECT_EQ(host.opened.back(), bare);
  // A trusted page hands its values on; so does the host, which no page commands.
  ASSERT_EQ(Go(bare), S_OK);
  Window().exec_script(u"location.href = '../web.htm?from=trusted'", u"javascript");
  vlt::win32::run_tasks();
  EXPECT_EQ(Location(), Url("web.htm?from=trusted"));
  ASSERT_EQ(Go(bare + "?from=host"), S_OK);
  EXPECT_EQ(Location(), bare + "?from=host");
  vlt::html::set_trust_rule(nullptr);
}

}  // namespace

// A modal dialog needs a person to answer it: with no browser attached to the view nothing opens
// and the page's call returns at once, with no answer.
TEST_F(BrowserTest, AModalDialogWithNoBrowserAttachedOpensNothing) {
  ASSERT_EQ(Go(Url("a.htm")), S_OK);
  vlt::html::Value answer;
  ASSERT_EQ(Window().exec_script(u"String(showModalDialog('b.htm', {name: 'Ada'}))", u"javascript", &answer), S_OK);
  EXPECT_EQ(vlt::to_utf8(answer.to_string()), "undefined");
  EXPECT_TRUE(host.opened.empty());
}

// The modal loop serves the thread's work until its condition holds; a quit asked meanwhile ends
// it and still reaches the loop outside.
TEST_F(BrowserTest, TheModalLoopServesWorkUntilDoneOrQuit) {
  int served = 0;
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < 3; ++i)
    vlt::win32::post_task(self, [&] {
      ++served;
      PostThreadMessageW(self, WM_NULL, 0, 0);  // the loop looks at its condition after a message
    });
  vlt::shdocvw::run_modal([&] { return served == 3; });
  EXPECT_EQ(served, 3);

  PostQuitMessage(7);
  vlt::shdocvw::run_modal([] { return false; });
  MSG m;
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 7u);
}
