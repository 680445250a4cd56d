// A gadget as a window of its own: its page scripting System.Gadget, its settings outliving the
// window, its flyout beside it, docking, closing from the page, and the folders and pages it
// refuses to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "atl/object.h"
#include "com/strings.h"
#include "mshtml/trust.h"
#include "shdocvw/gadget.h"
#include "shdocvw/view.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/thread.h"

namespace {

using namespace vlt::shdocvw;
namespace fs = std::filesystem;

constexpr char kPage[] = R"(<html><head><title>Clock</title></head><body><p id=p>clock</p><script>
var g = System.Gadget, log = [];
var before = g.Settings.readString('colour');
g.onDock = function () { log.push('dock:' + g.docked); };
g.onUndock = function () { log.push('undock:' + g.docked); };
g.Flyout.onShow = function () { log.push('show:' + g.Flyout.document.title); };
g.Flyout.onHide = function () { log.push('hide:' + (g.Flyout.document ? g.Flyout.document.title : 'none')); };
function remember(v) { g.Settings.writeString('colour', v); }
function openFlyout(file) { g.Flyout.file = file; g.Flyout.show = true; }
window.onunload = function () { g.Settings.writeString('unloaded', 'yes'); };
</script></body></html>)";
constexpr char kFlyout[] = "<html><head><title>Details</title></head><body>details</body></html>";

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string Manifest(const std::string& src) {
  return "<gadget><name>Clock</name><hosts><host name=\"sidebar\"><base type=\"HTML\" src=\"" + src +
         "\"/></host></hosts></gadget>";
}

class GadgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
    ViewServer::set_process(server.get());
    // As the page runtime rules: a gadget's pages are the system's own, and reach one another.
    vlt::html::set_trust_rule([](std::u16string_view url) { return vlt::desktop::is_gadget_page(url) ? 1 : 0; });
    root = gadgets_folder();
    folder = fs::path(root) / "Veltrane.clock.Gadget";
    Write(folder / "gadget.xml", Manifest("clock.htm"));
    Write(folder / "clock.htm", kPage);
    Write(folder / "flyout.htm", kFlyout);
  }
  void TearDown() override {
    Drain();
    vlt::html::set_trust_rule(nullptr);
    ViewServer::set_process(nullptr);
    server.reset();
    CoUninitialize();
  }
  // Runs what this thread was asked to do later (the windows close once their script returned).
  void Drain() {
    bool done = false;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue is there
    ASSERT_TRUE(vlt::win32::post_task(GetCurrentThreadId(), [&] { done = true; }));
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // tasks run while messages are waited for
    run_modal([&] { return done; });
  }
  static std::string Eval(GadgetWindow& g, const std::u16string& code) {
    vlt::html::Value v;
    EXPECT_EQ(g.page()->window()->exec_script(code, u"javascript", &v), S_OK) << vlt::to_utf8(code);
    return vlt::to_utf8(v.to_string());
  }

  std::unique_ptr<ViewServer> server;
  std::string root;
  fs::path folder;
};

TEST_F(GadgetTest, ItsSettingsOutliveItsWindowAndStayItsOwn) {
  const std::u16string tricky = u"teal\nwith = signs \\ and more";
  {
    GadgetWindow g("Veltrane.clock.Gadget");
    ASSERT_TRUE(g.page() && g.page()->window());
    EXPECT_EQ(Eval(g, u"before"), "");
    Eval(g, u"remember(" + std::u16string(u"'teal\\nwith = signs \\\\ and more'") + u")");
    g.close();
    EXPECT_TRUE(g.closed());
    EXPECT_FALSE(vlt::desktop::find_window(g.window()));
  }
  GadgetWindow again(folder.string());
  EXPECT_EQ(Eval(again, u"before"), vlt::to_utf8(tricky));
  EXPECT_EQ(Eval(again, u"g.Settings.readString('unloaded')"), "yes");  // its page unloaded as it closed
  again.close();
  // Another gadget keeps settings of its own.
  fs::path other = fs::path(root) / "Veltrane.other.Gadget";
  Write(other / "gadget.xml", Manifest("clock.htm"));
  Write(other / "clock.htm", kPage);
  GadgetWindow second("Veltrane.other.Gadget");
  EXPECT_EQ(Eval(second, u"before"), "");
}

TEST_F(GadgetTest, ItsWindowStandsAtTheWorkAreasRightAndItsFlyoutBesideIt) {
  vlt::desktop::set_work_area(RECT{0, 0, 1000, 800});
  GadgetWindow g("Veltrane.clock.Gadget");
  auto w = vlt::desktop::find_window(g.window());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->rect.right, 1000 - 16);
  EXPECT_EQ(w->rect.right - w->rect.left, 197);
  EXPECT_EQ(w->rect.bottom - w->rect.top, 200);

  Eval(g, u"openFlyout('flyout.htm')");
  ASSERT_TRUE(g.flyout());
  auto f = vlt::desktop::find_window(g.flyout_desktop_window());
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->visible);
  EXPECT_LE(f->rect.right, w->rect.left);
  EXPECT_EQ(f->rect.top, w->rect.top);
  EXPECT_EQ(Eval(g, u"log.join()"), "show:Details");
  EXPECT_EQ(Eval(g, u"g.Flyout.show"), "true");

  vlt::desktop::WindowId flyoutWindow = g.flyout_desktop_window();
  Eval(g, u"g.Flyout.show = false");
  EXPECT_EQ(Eval(g, u"log.join()"), "show:Details,hide:Details");  // its page was still there
  EXPECT_EQ(Eval(g, u"g.Flyout.show + ':' + g.Flyout.document"), "false:null");
  Drain();
  EXPECT_FALSE(vlt::desktop::find_window(flyoutWindow));
  EXPECT_TRUE(vlt::desktop::find_window(g.window()));
  vlt::desktop::set_work_area(RECT{0, 0, 1280, 1024});
}

TEST_F(GadgetTest, AFlyoutOutsideItsFolderIsRefused) {
  Write(fs::path(root) / "outside.htm", kFlyout);
  GadgetWindow g("Veltrane.clock.Gadget");
  for (const char16_t* file : {u"../outside.htm", u"", u"missing.htm", u".hidden.htm"}) {
    Eval(g, u"try { openFlyout('" + std::u16string(file) + u"'); 'opened' } catch (e) { 'refused' }");
    EXPECT_FALSE(g.flyout()) << vlt::to_utf8(file);
  }
}

TEST_F(GadgetTest, DockingRaisesItsEventOnlyWhenItChanges) {
  GadgetWindow g("Veltrane.clock.Gadget");
  g.gadget().set_docked(true);
  g.gadget().set_docked(true);
  g.gadget().set_docked(false);
  EXPECT_EQ(Eval(g, u"log.join()"), "dock:true,undock:false");
  // The person docks a gadget; its page only reads whether it is.
  Eval(g, u"try { g.docked = true; } catch (e) {}");
  EXPECT_FALSE(g.gadget().docked());
}

TEST_F(GadgetTest, ItsWindowsDockButtonDocksItAtTheSizeItsSettingsKeep) {
  vlt::desktop::set_work_area(RECT{0, 0, 1000, 800});
  GadgetWindow g("Veltrane.clock.Gadget");
  // A docked width the host kept; a docked height out of range takes the default.
  Eval(g, u"g.Settings.writeString('dockedWidth', '150'); g.Settings.writeString('dockedHeight', '9')");
  DocumentView& view = g.page()->view();
  struct Press {
    const char* log;
    long width, height;
    bool docked;
  } presses[] = {{"dock:true", 150, 121, true}, {"dock:true,undock:false", 197, 200, false}, {"dock:true,undock:false,dock:true", 150, 121, true}};
  EXPECT_NE(view.snapshot().find("\"dock\":false"), std::string::npos);
  for (const Press& p : presses) {
    EXPECT_TRUE(view.receive(1, R"(["g"])"));
    EXPECT_EQ(Eval(g, u"log.join()"), p.log);
    EXPECT_EQ(g.gadget().docked(), p.docked);
    auto w = vlt::desktop::find_window(g.window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rect.right, 1000 - 16) << p.log;
    EXPECT_EQ(w->rect.right - w->rect.left, p.width) << p.log;
    EXPECT_EQ(w->rect.bottom - w->rect.top, p.height) << p.log;
    EXPECT_NE(view.snapshot().find(p.docked ? "\"dock\":true" : "\"dock\":false"), std::string::npos) << p.log;
  }
  // Only the gadget's own window has the button: its flyout's refuses the press.
  Eval(g, u"openFlyout('flyout.htm')");
  ASSERT_TRUE(g.flyout());
  EXPECT_FALSE(g.flyout()->view().receive(1, R"(["g"])"));
  EXPECT_EQ(g.flyout()->view().snapshot().find("\"dock\""), std::string::npos);
  EXPECT_TRUE(g.gadget().docked());
  vlt::desktop::set_work_area(RECT{0, 0, 1280, 1024});
}

// The host keeps whether the gadget is docked apart from its page's settings: it opens again as
// it was left, and a page setting of any name leaves that alone; its window follows the sizes
// its page keeps.
TEST_F(GadgetTest, ItOpensAgainDockedOrFloatingAsItWasLeftAtTheSizeItsPageKeeps) {
  vlt::desktop::set_work_area(RECT{0, 0, 1000, 800});
  struct Leave {
    const char* presses;  // dock button presses before it closes
    bool docked;
    long width, height;
  } leaves[] = {{"", false, 197, 200}, {"g", true, 130, 121}, {"gg", false, 197, 200}, {"ggg", true, 130, 121}};
  for (const Leave& l : leaves) {
    fs::remove(fs::path(vlt::reg::home()) / "gadget-settings" / "Veltrane.clock.Gadget");
    {
      GadgetWindow g("Veltrane.clock.Gadget");
      Eval(g, u"g.Settings.writeString('docked', 'true'); g.Settings.writeString('!docked', 'true'); g.Settings.writeString('a!b', 'c!')");
      for (const char* c = l.presses; *c; ++c) EXPECT_TRUE(g.page()->view().receive(1, R"(["g"])"));
      g.close();
    }
    Drain();
    GadgetWindow again("Veltrane.clock.Gadget");
    EXPECT_EQ(again.gadget().docked(), l.docked) << l.presses;
    // Its page starts docked (the sidebar page sizes itself from it) and hears no dock event.
    EXPECT_EQ(Eval(again, u"String(g.docked) + ':' + log.length"), std::string(l.docked ? "true" : "false") + ":0") << l.presses;
    EXPECT_EQ(Eval(again, u"[g.Settings.readString('docked'), g.Settings.readString('!docked'), g.Settings.readString('a!b')].join()"), "true,true,c!");
    auto w = vlt::desktop::find_window(again.window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rect.right - w->rect.left, l.width) << l.presses;
    EXPECT_EQ(w->rect.bottom - w->rect.top, l.height) << l.presses;
    EXPECT_NE(again.page()->view().snapshot().find(l.docked ? "\"dock\":true" : "\"dock\":false"), std::string::npos) << l.presses;
    // The page's new height for its state is the window's; the other state's changes nothing now.
    Eval(again, l.docked ? u"g.Settings.writeString('dockedHeight', '150'); g.Settings.writeString('undockedHeight', '300')"
                         : u"g.Settings.writeString('undockedHeight', '150'); g.Settings.writeString('dockedHeight', '300')");
    w = vlt::desktop::find_window(again.window());
    EXPECT_EQ(w->rect.bottom - w->rect.top, 150) << l.presses;
    EXPECT_EQ(w->rect.right - w->rect.left, l.width) << l.presses;
  }
  vlt::desktop::set_work_area(RECT{0, 0, 1280, 1024});
}

TEST_F(GadgetTest, ThePageClosesItsGadgetOnceItsScriptReturned) {
  GadgetWindow g("Veltrane.clock.Gadget");
  bool heard = false;
  g.on_closed([&] { heard = true; });
  Eval(g, u"openFlyout('flyout.htm'); System.Gadget.close(); 'still running'");
  EXPECT_FALSE(g.closed());
  Drain();
  EXPECT_TRUE(g.closed());
  EXPECT_TRUE(heard);
  EXPECT_FALSE(g.page());
  EXPECT_FALSE(g.flyout());
}

// A program that shows the gadget closes it from its own loop: the page's close and the person's
// reach it as asks, and the pages stay until it closes (the ask may come inside a call).
TEST_F(GadgetTest, WithAProgramToAskTheGadgetOnlyAsksToClose) {
  GadgetWindow g("Veltrane.clock.Gadget");
  int asked = 0;
  g.on_close_requested([&] { ++asked; });
  for (const char16_t* close : {u"System.Gadget.close(); 'still running'", u"window.close(); 'still running'"}) {
    EXPECT_EQ(Eval(g, close), "still running");
    Drain();
    EXPECT_FALSE(g.closed()) << vlt::to_utf8(close);
    EXPECT_TRUE(g.page()) << vlt::to_utf8(close);
  }
  EXPECT_EQ(asked, 2);
  g.close();
  EXPECT_TRUE(g.closed());
  EXPECT_FALSE(g.page());
}

TEST_F(GadgetTest, FoldersAndPagesThatAreNoGadgetsAreRefused) {
  Write(fs::path(root) / "outside.htm", kPage);
  fs::path bad = fs::path(root) / "Veltrane.bad.Gadget";
  Write(bad / "inner" / "page.htm", kPage);
  fs::create_symlink(folder / "clock.htm", fs::path(root) / "linked.htm");
  fs::path linked = fs::path(root) / "Veltrane.linked.Gadget";
  Write(linked / "gadget.xml", Manifest("page.htm"));
  fs::create_symlink(folder / "clock.htm", linked / "page.htm");
  fs::path empty = fs::path(root) / "Veltrane.empty.Gadget";
  fs::create_directories(empty);
  struct Case {
    std::string name, manifest;  // the manifest written into Veltrane.bad.Gadget, when any
  } cases[] = {
      {"..", ""}, {".", ""}, {"", ""}, {".hidden", ""}, {"Veltrane.none.Gadget", ""}, {"Veltrane.empty.Gadget", ""},
      {"Veltrane.bad.Gadget", Manifest("../outside.htm")}, {"Veltrane.bad.Gadget", Manifest("inner/page.htm")},
      {"Veltrane.bad.Gadget", Manifest("")}, {"Veltrane.bad.Gadget", "<gadget><hosts/></gadget>"},
      {"Veltrane.bad.Gadget", "not xml"}, {"Veltrane.linked.Gadget", ""},
  };
  for (auto& c : cases) {
    if (!c.manifest.empty()) Write(bad / "gadget.xml", c.manifest);
    EXPECT_THROW(GadgetWindow g(c.name), atl::com_error) << c.name << " " << c.manifest;
  }
}

TEST_F(GadgetTest, OnlyPagesDirectlyInAGadgetFolderAreGadgetPages) {
  Write(fs::path(root) / "top.htm", kPage);
  Write(folder / "inner" / "deep.htm", kPage);
  Write(folder / "notes.txt", "text");
  fs::path outside = fs::path(vlt::reg::home()) / "elsewhere" / "Veltrane.x.Gadget";
  Write(outside / "page.htm", kPage);
  fs::create_symlink(outside / "page.htm", folder / "link.htm");
  std::string f = folder.string();
  struct Case {
    std::string url;
    bool page;
  } cases[] = {
      {"file://" + f + "/clock.htm", true},
      {"file://" + f + "/%63lock.htm", true},
      {"FILE://" + f + "/flyout.htm", true},
      {"file://" + f + "/missing.htm", false},
      {"file://" + f + "/notes.txt", false},
      {"file://" + f + "/inner/deep.htm", false},
      {"file://" + root + "/top.htm", false},
      {"file://" + f + "/../Veltrane.clock.Gadget/clock.htm", false},
      {"file://" + f + "/link.htm", false},
      {"file://" + outside.string() + "/page.htm", false},
      {"file://" + f + "/clock.htm?x=1", false},
      {"file://localhost" + f + "/clock.htm", false},
      {"http://127.0.0.1" + f + "/clock.htm", false},
  };
  for (auto& c : cases) EXPECT_EQ(vlt::desktop::is_gadget_page(vlt::from_utf8(c.url)), c.page) << c.url;
}

}  // namespace
