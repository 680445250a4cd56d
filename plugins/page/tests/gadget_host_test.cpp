// The gadget page's assistant on a gadget page loaded through the built libraries, with the
// platform's gadget object model: a new gadget's sizes and identity, the resize requests the
// container sends, docking, and the state it shows.
#include <map>

#include "mshtml/gadget.h"
#include "page_fixture.h"

namespace behaviors_test {
namespace {


// Settings kept in memory, as the gadget's window keeps them on disk; what else a gadget asks of
// its window is counted.
class Site final : public vlt::html::GadgetSite {
 public:
  std::map<std::u16string, std::u16string> settings;
  int writes = 0, closes = 0;
  vlt::html::String read_setting(const vlt::html::String& key) override {
    auto it = settings.find(key);
    return it == settings.end() ? u"" : it->second;
  }
  void write_setting(const vlt::html::String& key, const vlt::html::String& value) override {
    settings[key] = value;
    ++writes;
  }
  void close_gadget() override { ++closes; }
  void show_flyout(bool) override {}
  vlt::html::Window* flyout_window() override { return nullptr; }
};

class GadgetHost : public PageTest {
 protected:
  void SetUp() override {
    pageUrl = u"vlt://{page}/sidebar/gadget.htm";
    PageTest::SetUp();
    if (HasFatalFailure()) return;
    auto reg = Export("libVeltranePage.so", "DllRegisterServer");
    ASSERT_TRUE(reg) << "the page library must load";
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    if (win) eval(u"window.host ? (window.host.Dispose(), 'x') : ''");
    PageTest::TearDown();
    gadget.reset();
  }
  // The gadget page, its assistant made and initialised as the installed page does it.
  void Open() {
    gadget = std::make_unique<vlt::html::Gadget>(&site);
    CComPtr<IDispatch> system = gadget->system();
    win->expandos[u"System"] = vlt::html::Value(static_cast<IUnknown*>(system.p));
    Load(u"<button id=startAgent style='display:none'>Start</button><button id=openDataFile style='display:none'>Open</button>"
         u"<iframe id=container src='about:blank'></iframe>"
         u"<script>function resizeGadget(n, v) { window.host.ResizeGadget(n, v); }</script>");
    run(u"window.host = new ActiveXObject('VeltranePage.GadgetHostAssist'); window.host.Initialize({document: document});");
  }
  std::string Body() { return eval(u"parseInt(document.body.style.width) + 'x' + parseInt(document.body.style.height)"); }
  std::string Shown() {
    return eval(u"(function () { var s = []; var ids = ['startAgent', 'openDataFile', 'container'];"
                u" for (var i = 0; i < 3; i++) if (document.getElementById(ids[i]).style.display != 'none') s.push(ids[i]);"
                u" return s.join(); })()");
  }

  Site site;
  std::unique_ptr<vlt::html::Gadget> gadget;
};

TEST_F(GadgetHost, ANewGadgetTakesTheDefaultSizesAndOneIdentityForItsLife) {
  Open();
  EXPECT_EQ(Body(), "197x200");
  gadget->set_docked(true);
  EXPECT_EQ(Body(), "130x121");
  gadget->set_docked(false);
  EXPECT_EQ(Body(), "197x200");
  // Only the identity was written, once: docking changes no setting.
  ASSERT_EQ(site.writes, 1);
  std::u16string guid = site.settings[u"guid"];
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), u'{');
  // Opened again, the gadget keeps it.
  eval(u"window.host.Dispose(), window.host = null");
  run(u"window.host = new ActiveXObject('VeltranePage.GadgetHostAssist'); window.host.Initialize({document: document});");
  EXPECT_EQ(site.settings[u"guid"], guid);
  EXPECT_EQ(site.writes, 1);
}

TEST_F(GadgetHost, ResizeRequestsStoreTheirSizeOnlyAndTheDockStateChoosesThePair) {
  Open();
  struct Case {
    std::u16string call;
    std::map<std::u16string, std::u16string> stored;  // the size settings afterwards
    std::string undocked, docked;
  } cases[] = {
      {u"window.host.ResizeGadget('HEIGHT', 300)", {{u"undockedHeight", u"300"}}, "197x300", "130x121"},
      {u"window.host.ResizeGadget('dockedWidth', '150')", {{u"undockedHeight", u"300"}, {u"dockedWidth", u"150"}}, "197x300", "150x121"},
      {u"window.host.ResizeGadget('colour', 'red')", {{u"undockedHeight", u"300"}, {u"dockedWidth", u"150"}}, "197x300", "150x121"},
      {u"var e = Sys.EventParamEntity; e.dockedHeight = '99'; e.width = ''; window.host.ResizeGadget2(e)",
       {{u"undockedHeight", u"300"}, {u"dockedWidth", u"150"}, {u"dockedHeight", u"99"}}, "197x300", "150x99"},
      {u"var e = Sys.EventParamEntity; e.height = '210'; e.width = '220'; window.host.ResizeGadget2(e)",
       {{u"undockedHeight", u"210"}, {u"undockedWidth", u"220"}, {u"dockedWidth", u"150"}, {u"dockedHeight", u"99"}}, "220x210", "150x99"},
  };
  for (auto& c : cases) {
    run(c.call + u";");
    std::map<std::u16string, std::u16string> sizes = site.settings;
    sizes.erase(u"guid");
    EXPECT_EQ(sizes, c.stored) << vlt::to_utf8(c.call);
    EXPECT_EQ(Body(), c.undocked) << vlt::to_utf8(c.call);
    gadget->set_docked(true);
    EXPECT_EQ(Body(), c.docked) << vlt::to_utf8(c.call);
    gadget->set_docked(false);
  }
  // The container's requests reach it through the page's functions.
  run(u"resizeGadget('height', 250);");
  EXPECT_EQ(site.settings[u"undockedHeight"], u"250");
}

TEST_F(GadgetHost, ItsCloseRequestClosesTheGadgetAndWithoutTheProgramItOffersToStartIt) {
  Open();
  run(u"window.host.CloseGadget();");
  EXPECT_EQ(site.closes, 1);
  std::string shown = Shown();
  // The client helper says the program is not running here: only the start element shows.
  EXPECT_EQ(shown, "startAgent");
}

TEST_F(GadgetHost, TheFlyoutFramesOnlyWhatATrustedPageMayFrame) {
  gadget = std::make_unique<vlt::html::Gadget>(&site);
  CComPtr<IDispatch> system = gadget->system();
  win->expandos[u"System"] = vlt::html::Value(static_cast<IUnknown*>(system.p));
  Load(u"<iframe id=container src='about:blank'></iframe>");
  // The address comes from the gadget's settings, which any program of the person's may write.
  struct Case {
    std::u16string stored;
    std::string framed;
  } cases[] = {
      {u"vlt://{page}/properties.htm?pageCallId=x", "vlt://{page}/properties.htm?pageCallId=x"},
      {u"javascript:alert(1)", "about:blank"},
      {u" JavaScript:alert(1)", "about:blank"},
      {u"", "about:blank"},
  };
  for (auto& c : cases) {
    site.settings[u"_flyouturl"] = c.stored;
    run(u"window.flyout = new ActiveXObject('VeltranePage.GadgetFlyoutAssist'); window.flyout.Initialize({document: document});");
    EXPECT_EQ(eval(u"document.getElementById('container').src"), c.framed) << vlt::to_utf8(c.stored);
    run(u"window.flyout.Dispose();");
    EXPECT_EQ(eval(u"document.getElementById('container').src"), "about:blank");
  }
  // A flyout page without its frame binds and fails, navigating nothing.
  Load(u"<p>no frame</p>");
  EXPECT_NE(eval(u"(function () { try { var f = new ActiveXObject('VeltranePage.GadgetFlyoutAssist'); f.Initialize({document: document}); return 'ok'; }"
                 u" catch (e) { return 'failed'; } })()"),
            "ok");
}

// The container page's behaviour before and after it hosts anything: opened without its call key
// it stays empty and calls nobody; the agent's calls before its web part, or after the page went
// (the person closed the gadget while the agent was calling), fail and change nothing.
TEST_F(GadgetHost, AContainerWithoutItsCallOrAfterItsPageWentRefusesTheAgentsCalls) {
  Load(u"<div id=Container1></div>", 300, 300,
       u"<namespaces><namespace name=\"VeltranePage\" progid=\"VeltranePage.Factory\"/></namespaces><root><controls>"
       u"<control id=\"Container1\"><behaviors><GadgetContainer namespace=\"VeltranePage\"/></behaviors></control></controls></root>");
  run_for(10);
  ASSERT_EQ(eval(u"typeof (window.c = page.FindControl('Container1').GetBehavior('GadgetContainer'))"), "object");
  EXPECT_EQ(eval(u"document.getElementById('gadgetError') == null && document.getElementById('Container1').innerHTML == ''"), "true");
  for (const char16_t* call : {u"window.c.Callback_CreateWebPart2(true)", u"window.c.Callback_NotifyWarning()", u"window.c.Callback_OnPropertyLoad('title')",
                               u"window.c.Callback_OnPropertySave('title', 'x')", u"window.c.Callback_OnPropertyChanged('title', 'x')",
                               u"window.c.Callback_OnCustomValueMode('title', 'm')", u"window.c.Callback_OnCheckValueModeValid('title', 'x', 'm')"})
    EXPECT_EQ(eval(u"(function () { try { " + std::u16string(call) + u"; return 'answered'; } catch (e) { return 'refused'; } })()"), "refused")
        << vlt::to_utf8(call);
  // The page goes; a call the agent makes afterwards builds nothing.
  CComPtr<IDispatch> container;
  {
    vlt::html::Value v;
    ASSERT_EQ(win->exec_script(u"window.c", u"javascript", &v), S_OK);
    ASSERT_TRUE(v.is_object());
    v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&container));
  }
  ASSERT_TRUE(container);
  win->unload();
  CComVariant none;
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  EXPECT_TRUE(FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, container, u"Callback_CreateWebPart",
                                                    {none, CComVariant(true)})));
  container.Release();
  win = vlt::html::Window::create(&host);  // the fixture's teardown ends a window of its own
  ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
}

}  // namespace
}  // namespace behaviors_test
