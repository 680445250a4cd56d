// The page frame on pages loaded through the built core and behaviour libraries: the frame page
// and the redirect of directly opened pages, the three nested frames, tab pages with nested
// application pages, bands, the panes' auto-hide on the manual clock and the splitter's stored
// width. The frame markup is the system's own text (services/system/languages/en-us.xml).
#include <fstream>
#include <functional>
#include <sstream>

#include "page_fixture.h"

#include "VeltraneCore.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

using namespace behaviors_test;
using client_test::Args;
using client_test::Returns;

constexpr char16_t kStart[] = u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm";
constexpr char16_t kBandA[] = u"{887701D8-6F4F-484b-9B22-C3F90A34433E}";
constexpr char16_t kBandB[] = u"{6A1E3F0B-2C7D-4B8E-9F41-0D5C7A2B9E16}";
constexpr CLSID kToolsClsid = "5E0D3B1C-7A44-4F0B-9C2E-6D1A8B3F0E71"_guid;

// The text of the first element `name` after `after` in the system's English file.
std::u16string SystemText(const std::string& name, const std::string& after = "") {
  std::ifstream in(std::string(VLT_SOURCE_DIR) + "/services/system/languages/en-us.xml");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  auto from = after.empty() ? 0 : text.find("<" + after + ">");
  if (from == std::string::npos) return {};
  auto b = text.find("<" + name + ">", from), e = text.find("</" + name + ">", from);
  if (b == std::string::npos || e == std::string::npos) return {};
  b += name.size() + 2;
  return vlt::from_utf8(text.substr(b, e - b));
}
std::u16string FrameMarkup() { return SystemText("frame"); }

// Frames are served from this map; window.open and close are recorded; the before-unload
// question is answered as `stay` says.
class FrameHost : public Host {
 public:
  std::vector<std::string> opened;
  bool stay = false;
  int closes = 0;
  std::shared_ptr<vlt::html::Window> open(vlt::html::Window&, const vlt::html::String& url, const vlt::html::String&,
                                          const vlt::html::String&, bool) override {
    opened.push_back(vlt::to_utf8(url));
    return nullptr;
  }
  bool confirm(vlt::html::Window&, const vlt::html::String&) override { return !stay; }
  void close(vlt::html::Window&) override { ++closes; }
};

class ToolsFactory : public atl::Object<ToolsFactory, IClassFactory> {
 public:
  CComPtr<IDispatch> tools;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return tools->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

CComPtr<IDispatch> NewSet() {
  CComPtr<IDispatch> set;
  EXPECT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                             reinterpret_cast<void**>(&set)),
            S_OK);
  return set;
}
void Row(IDispatch* set, std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  vltbase::InvokeMemberByName(set, u"AddNew");
  for (auto& [k, v] : fields) vltbase::InvokeMemberByName(set, u"Item", {CComVariant(k), vltbase::MissingVariant(), v}, vltbase::kInvokePut);
}

class PageFrameTest : public PageTest {
 protected:
  FrameHost frameHost;
  CComPtr<Scripted> tools = atl::make<Scripted>(), options = atl::make<Scripted>(), manager = atl::make<Scripted>(),
                    language = atl::make<Scripted>();
  std::map<std::u16string, CComVariant> stored;  // the options
  std::vector<std::u16string> bands;               // the band descriptions GetBandItems lists
  DWORD toolsCookie = 0;
  bool dataOpen = true;

  void SetUp() override {
    frameEnabled = true;
    win = vlt::html::Window::create(&frameHost);
    PageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(FrameMarkup().empty());
    // The frame markup, and the Welcome page's texts (the general plug-in's).
    language->On(u"getValue", [](WORD, const Args& a, VARIANT* r) {
      std::u16string key = client_test::Text(a[0]);
      const std::u16string welcome = u"organizefirst.htm/";
      if (key.rfind(welcome, 0) == 0)
        return Returns(r, CComVariant(SystemText(vlt::to_utf8(key.substr(welcome.size())), "organizefirst.htm").c_str()));
      return Returns(r, CComVariant(key == u"pageFrame/frame" ? FrameMarkup().c_str() : u""));
    });
    agent->language = language.p;
    options->On(u"item", [this](WORD flags, const Args& a, VARIANT* r) {
      std::u16string name = client_test::Text(a[0]);
      if (flags & DISPATCH_PROPERTYPUT) {
        stored[name] = a.back();
        return S_OK;
      }
      auto it = stored.find(name);
      return Returns(r, it == stored.end() ? a[2] : it->second);
    });
    agent->proxies[u"{00000000-0000-2001-0001-000000000001}"] = options.p;
    manager->On(u"opened", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(dataOpen)); });
    agent->dataManager = manager.p;
    { CComPtr<client_test::FakeEvent> ev = atl::make<client_test::FakeEvent>(); agent->event = static_cast<IDispatch*>(ev.p); }
    // The shell tools object of the pages: the bands and menus of two plug-ins.
    bands = {Band(kBandA, u"Installed", u"behavior\" behaviorName=\"BandList"), Band(kBandB, u"Feeds", u"behavior\" behaviorName=\"BandList")};
    tools->On(u"Initialize", [](WORD, const Args&, VARIANT*) { return S_OK; });
    tools->On(u"GetBandItems", [this](WORD, const Args&, VARIANT* r) {
      CComPtr<IDispatch> set = NewSet();
      for (auto& b : bands) {
        auto g = b.find(u"guid=\"") + 6;
        Row(set, {{u"guid", CComVariant(b.substr(g, 38).c_str())}, {u"__item", CComVariant(b.c_str())}});
      }
      return Returns(r, CComVariant(set.p));
    });
    tools->On(u"GetMenuItems", [](WORD, const Args&, VARIANT* r) {
      CComPtr<IDispatch> set = NewSet();
      Row(set, {{u"guid", CComVariant(kBandA)}, {u"text", CComVariant(u"Installed")}, {u"visible", CComVariant(true)}});
      Row(set, {{u"guid", CComVariant(kBandB)}, {u"text", CComVariant(u"Feeds")}, {u"visible", CComVariant(true)}});
      Row(set, {{u"guid", CComVariant(u"{00000000-0000-0000-0000-0000000000FF}")}, {u"text", CComVariant(u"Hidden")},
                {u"visible", CComVariant(false)}});
      return Returns(r, CComVariant(set.p));
    });
    tools->On(u"ParseDetailFrameUrl", [](WORD, const Args& a, VARIANT* r) {
      std::u16string id = client_test::Text(a[0]);
      return Returns(r, CComVariant(id.empty() ? u"" : (u"vlt://{general}/item.htm?id=" + id).c_str()));
    });
    auto f = atl::make<ToolsFactory>();
    f->tools = tools.p;
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\VeltraneGeneral2.VLTTools\\CLSID", u"",
                                   u"{5E0D3B1C-7A44-4F0B-9C2E-6D1A8B3F0E71}"),
              ERROR_SUCCESS);
    ASSERT_EQ(CoRegisterClassObject(kToolsClsid, static_cast<IClassFactory*>(f.p), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &toolsCookie),
              S_OK);
    frameHost.pages[u"vlt://{general}/a.htm"] = Page(u"A", u"");
    frameHost.pages[u"vlt://{general}/b.htm"] = Page(u"B", u"");
    frameHost.pages[u"vlt://{general}/organizefirst.htm"] = u"<html><head><title>Welcome</title></head><body></body></html>";
    // The script the general plug-in's pages read their texts with, as shipped.
    std::ifstream in(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/language.js");
    std::stringstream js;
    js << in.rdbuf();
    ASSERT_FALSE(js.str().empty());
    frameHost.pages[u"vlt://{general}/language.js"] = vlt::from_utf8(js.str());
  }
  void TearDown() override {
    Pump();  // closed tabs end their pages after the call that closed them
    PageTest::TearDown();
    CoRevokeClassObject(toolsCookie);
  }
  static std::u16string Band(const char16_t* guid, const char16_t* text, const char16_t* action) {
    return u"<band guid=\"" + std::u16string(guid) + u"\" text=\"" + text + u"\" pluginGuid=\"{g}\"><action type=\"" + action +
           u"\"/></band>";
  }
  // An application page of its own for a tab: its title, and script of its body.
  static std::u16string Page(const char16_t* title, std::u16string_view script, std::u16string_view root = u"<root/>") {
    return u"<html><head><title>" + std::u16string(title) + u"</title></head><body><script>" + std::u16string(script) +
           u"</script><xml><page>" + std::u16string(root) + u"</page></xml></body></html>";
  }
  // The page at `url`, with the system's root behaviour, as a browser would open it.
  void Open(std::u16string_view url, std::u16string_view body = u"", std::u16string_view root = u"<root/>",
            std::u16string_view bodyAttributes = u"") {
    std::u16string html = u"<html><head><title>Frame</title></head><body " + std::u16string(bodyAttributes) + u">" +
                          std::u16string(body) + u"<xml><page>" +
                          std::u16string(root) + u"</page></xml></body></html>";
    win->load(html, std::u16string(url));
    doc().layout().set_viewport(1000, 700);
    for (auto& name : vlt::html::default_behavior_names())
      vlt::html::attach_default_behavior(doc(), name, nullptr, nullptr);
    Pump();
    // The frame's tab strip, found by its region's class.
    exec(uR"(tabStrip = function () { var d = document.getElementsByTagName('div');
               for (var i = 0; i < d.length; i++) if (d[i].className == 'pageFrameTab') return d[i].control.GetBehavior('TabStrip');
               return null; };)");
  }
  void exec(std::u16string_view code) {
    vlt::html::Value v;
    win->exec_script(std::u16string(code), u"javascript", &v);
  }
  void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  std::string tabs() {
    return eval(u"(function () { var t = tabStrip(), s = []; for (var i = 0; i < t.length; i++) s.push(t.getTab(i).Name + '=' + "
                u"t.getTab(i).text); return s.join(',') + '|' + t.activeIndex; })()");
  }
  // The tabs whose frames are shown, the tab the strip names, and the window's title.
  std::string front() {
    return eval(uR"((function () { var f = document.getElementsByTagName('iframe'), s = [], t = tabStrip();
                   for (var i = 0; i < f.length; i++)
                     if (f[i].__tabName && f[i].currentStyle.display != 'none' && f[i].style.visibility != 'hidden') s.push(f[i].__tabName);
                   return s.join(',') + '|' + t.getTab(t.activeIndex).Name + '|' + document.title; })())");
  }
};

// The headless layout, but a read of one element's client box first runs what the thread serves
// meanwhile (once), as a real view's thread serves the person's clicks while a page is at work.
class ServingLayout final : public vlt::html::LayoutProvider {
 public:
  explicit ServingLayout(vlt::html::Document& d) : inner_(d) {}
  vlt::html::Element* watched = nullptr;
  std::function<void()> meanwhile;
  vlt::html::Rect client_rect(vlt::html::Element& e) override {
    if (&e == watched && meanwhile) std::exchange(meanwhile, nullptr)();
    return inner_.client_rect(e);
  }
  vlt::html::Element* offset_parent(vlt::html::Element& e) override { return inner_.offset_parent(e); }
  vlt::html::Rect offset_rect(vlt::html::Element& e) override { return inner_.offset_rect(e); }
  vlt::html::Rect scroll_rect(vlt::html::Element& e) override { return inner_.scroll_rect(e); }
  void set_scroll(vlt::html::Element& e, int left, int top) override { inner_.set_scroll(e, left, top); }
  vlt::html::Rect bounding_rect(vlt::html::Element& e) override { return inner_.bounding_rect(e); }
  vlt::html::Element* element_from_point(vlt::html::Document& d, int x, int y) override { return inner_.element_from_point(d, x, y); }
  vlt::html::String current_style(vlt::html::Element& e, std::u16string_view p) override { return inner_.current_style(e, p); }
  void set_viewport(int width, int height) override { inner_.set_viewport(width, height); }

 private:
  vlt::html::HeadlessLayout inner_;
};

// The tab's frame is sized to its region when it opens, and again whenever the region's laid-out
// size changes afterwards (the engine tells the region with onresize).
TEST_F(PageFrameTest, TheActiveTabFollowsItsRegionsSize) {
  Open(kStart);
  run(u"root.NewTab('vlt://{general}/a.htm');");
  Pump();
  run(uR"(tab = null; var fs = document.getElementsByTagName('iframe');
          for (var i = 0; i < fs.length; i++) if (fs[i].style.visibility != 'hidden' && fs[i].offsetWidth > 1) tab = fs[i];
          region = tab.parentElement;)");
  const std::string before = eval(u"tab.offsetWidth + 'x' + tab.offsetHeight");
  EXPECT_EQ(before, eval(u"region.clientWidth + 'x' + region.clientHeight"));
  // The region laid out anew (as when the browser reports the window's own size).
  run(u"region.style.width = '600px'; region.style.height = '400px';");
  EXPECT_EQ(eval(u"tab.offsetWidth + 'x' + tab.offsetHeight"), before) << "before the layout pass";
  Pump();
  EXPECT_EQ(eval(u"region.clientWidth + 'x' + region.clientHeight"), "600x400");
  EXPECT_EQ(eval(u"tab.offsetWidth + 'x' + tab.offsetHeight"), "600x400");
}

// ---- the frame page and the redirect -----------------------------------------------------------

TEST_F(PageFrameTest, TheStartPageIsTheFramePageAndOtherPagesAreSentIntoIt) {
  struct Case {
    const char16_t* url;
    bool opened;
    const char16_t* body;
    std::string navigated;  // "" when the page stays
  };
  const Case cases[] = {
      {u"vlt://{00000000-0000-0000-0001-000000000001}/START.HTM", true, u"", ""},
      {u"vlt://{general}/start.htm?mode=organize", true, u"", ""},
      {u"vlt://{general}/start.html", true, u"",
       "navigate vlt://{00000000-0000-0000-0001-000000000001}/start.htm?url=vlt://%7bgeneral%7d/start.html"},
      {u"vlt://{system}/t.htm?x=1&y=%", true, u"",
       "navigate vlt://{00000000-0000-0000-0001-000000000001}/start.htm?url=vlt://%7bsystem%7d/t.htm%3fx%3d1%26y%3d%25"},
      // With no data file open the login page comes first, the whole address escaped once more.
      {u"vlt://{system}/t.htm", false, u"",
       "navigate vlt://{system}/login.htm?url=vlt://%7b00000000-0000-0000-0001-000000000001%7d/start.htm%3furl%3dvlt://%257bsystem%257d/t.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    dataOpen = c.opened;
    host.left.clear();
    frameHost.left.clear();
    Open(c.url, c.body);
    EXPECT_EQ(frameHost.left.empty() ? "" : frameHost.left.back(), c.navigated);
    if (c.navigated.empty()) EXPECT_EQ(eval(u"root.IsFrame + ',' + root.CanShowFrame"), "true,true");
    win->unload();
    win = vlt::html::Window::create(&frameHost);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  // A page that says so, or a host that switched the frame off, stays where it was opened.
  Open(u"vlt://{system}/t.htm", u"", u"<root/>", u"enableFrame=\"false\"");
  frameHost.left.clear();
  EXPECT_EQ(eval(u"root.IsFrame + ',' + root.CanShowFrame + ',' + root.SidebarShowing + ',' + root.CanShowDetail"),
            "false,false,false,false");
  EXPECT_TRUE(frameHost.left.empty());
}

TEST_F(PageFrameTest, TheFramePageBuildsThreeNestedFramesAndShowsTheDefaultBand) {
  Open(kStart);
  for (auto& e : frameHost.errors) ADD_FAILURE() << e;
  // The outer frame fills the window: sidebar column, tab row, content, details pane.
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; F1 = f1.GetBehavior('Frame');
          side = F1.getRegion('Left'); details = F1.getRegion('Right'); content = F1.getRegion('Center'); tp = F1.getRegion('Top');)");
  EXPECT_EQ(eval(u"f1.Element.offsetWidth + 'x' + f1.Element.offsetHeight"), "1000x700");
  // Options absent: the sidebar is pinned and its column 178 pixels wide; the details pane takes no room.
  EXPECT_EQ(eval(u"side.offsetWidth + ',' + content.offsetLeft + ',' + content.offsetWidth + ',' + tp.offsetLeft"), "178,178,822,178");
  EXPECT_EQ(eval(u"side.style.zIndex + ',' + content.style.zIndex + ',' + tp.style.zIndex + ',' + tp.className"), "0,1,1,pageFrameTab");
  // The sidebar and the details pane are frames of their own, with hover.
  EXPECT_EQ(eval(u"typeof side.control.GetBehavior('Frame').getRegion + ',' + typeof side.control.GetBehavior('Hover').HoverIn + ',' + "
                 u"typeof details.control.GetBehavior('Frame').getRegion"),
            "function,function,function");
  EXPECT_EQ(eval(u"side.control.GetBehavior('Frame').getRegion('Top').className + ',' + side.style.visibility"), "pageFrameMenubar,visible");
  // The default band: the installed bands, the hidden one left out; its title on the start menu and the caption.
  EXPECT_EQ(eval(u"(function () { var a = document.getElementsByTagName('a'), s = []; for (var i = 0; i < a.length; i++) "
                 u"if (a[i].className == 'bandListItem') s.push(a[i].innerText); return s.join(','); })()"),
            "Installed,Feeds");
  EXPECT_EQ(eval(u"side.control.GetBehavior('Frame').getRegion('Left').innerText"), "Installed");
  EXPECT_EQ(eval(u"root.IsShowBand"), "false");  // no tab yet
}

TEST_F(PageFrameTest, NestedPagesFindTheFrameAndForwardToIt) {
  frameHost.pages[u"vlt://{general}/inner.htm"] =
      Page(u"Inner", u"", u"<root/>");
  frameHost.pages[u"vlt://{general}/deep.htm"] =
      u"<html><head><title>Deep</title></head><body><iframe id=sub src=\"vlt://{general}/inner.htm\"></iframe>"
      u"<xml><page><root/></page></xml></body></html>";
  Open(kStart);
  frameHost.left.clear();
  run(u"w = root.NewTab('vlt://{general}/deep.htm');");
  run_for(10);
  // The page inside the tab and the one inside that page find the frame page and stay.
  EXPECT_TRUE(frameHost.left.empty()) << frameHost.left.front();
  run(u"inner = w.document.getElementById('sub').contentWindow; ir = inner.document.body.control;");
  EXPECT_EQ(eval(u"w.document.body.control.IsFrame + ',' + ir.IsFrame + ',' + ir.CanShowFrame + ',' + ir.CanShowDetail"),
            "false,false,true,true");
  // A relative address reaches the frame page made absolute against the calling page.
  run(u"ir.NewTab('b.htm', 'named');");
  EXPECT_EQ(eval(u"root.IsShowBand + ',' + tabStrip().getTab('named').text + ',' + tabStrip().activeIndex"), "true,B,1");
  EXPECT_EQ(eval(u"ir.IsShowBand + ',' + ir.SidebarShowing"), "true,false");
  // The selection is the active tab's page's answer; a page without the function has none.
  run(uR"(tabStrip().activeIndex = 0; w.Veltrane_GetSelectedItems = function () { return {n: 2}; };)");
  EXPECT_EQ(eval(u"ir.GetSelectedItems().n + ',' + (function () { tabStrip().activeIndex = 1; return root.GetSelectedItems() == null; })()"),
            "2,true");
  run(u"ir.DeleteTab('named');");
  EXPECT_EQ(eval(u"tabStrip().length"), "1");
}

// ---- tab pages ----------------------------------------------------------------------------------

TEST_F(PageFrameTest, TabsOpenActivateCloseAndRouteWhatIsNotTrusted) {
  Open(kStart);
  run(u"root.NewTab('vlt://{general}/a.htm'); root.NewTab('vlt://{general}/b.htm', '_BLANK'); root.NewTab('vlt://{general}/a.htm?view=2', 'mine');");
  EXPECT_EQ(tabs(), "__tab_1=A,__tab_2=B,mine=A|2");
  EXPECT_EQ(eval(u"document.title"), "A");
  // Pages of other origins open in a window of their own, never inside the frame.
  for (const char16_t* url : {u"http://example.org/", u"vlt://{safe}/page.htm", u"file:///etc/passwd"}) {
    frameHost.opened.clear();
    run(u"r = root.NewTab('" + std::u16string(url) + u"');");
    EXPECT_EQ(frameHost.opened.size(), 1u) << vlt::to_utf8(url);
    EXPECT_EQ(eval(u"(r == null) + ',' + tabStrip().length"), "true,3");
  }
  // Closing the active tab activates the one on its left; the leftmost gives way to its right.
  run(u"root.DeleteTab('mine');");
  EXPECT_EQ(tabs(), "__tab_1=A,__tab_2=B|1");
  run(u"tabStrip().activeIndex = 0; root.DeleteTab(0);");
  EXPECT_EQ(tabs(), "__tab_2=B|0");
  // The last one closed: the organiser's first page takes its place.
  run(u"root.DeleteTab('__tab_2');");
  EXPECT_EQ(tabs(), "_organizefirst=Welcome|0");
  // The start page itself only shows the frame.
  run(u"root.NewTab('vlt://{general}/start.htm?bandGuid=x');");
  EXPECT_EQ(eval(u"tabStrip().length"), "1");
}

// Opened to organize, the frame shows its first page (the system's own file, which asks for the
// sidebar) in one tab, and that tab's frame shows the page, whether the page asks by its timer or
// at once while its tab is still being opened; a band chosen outright afterwards opens no second
// first page, and the last tab closed brings the first page back under its own name.
TEST_F(PageFrameTest, TheOrganizerShowsItsFirstPageInTheOneTabItNames) {
  std::ifstream in(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/organizefirst.htm");
  std::stringstream s;
  s << in.rdbuf();
  const std::u16string shipped = vlt::from_utf8(s.str());
  const size_t timer = shipped.find(u"setTimeout(function () {");
  ASSERT_NE(timer, std::u16string::npos);
  std::u16string atOnce = shipped;
  atOnce.insert(timer, u"try { window.parent.document.body.control.ShowFrame(); } catch (e) {}\n");
  // Each tab of the strip, its frame in the content area and what that frame shows.
  auto shown = [&] {
    return eval(uR"((function () { var t = tabStrip(), s = []; if (!t) return 'no strip';
      var fs = document.getElementsByTagName('iframe');
      for (var i = 0; i < t.length; i++) {
        var name = t.getTab(i).Name, f = null;
        for (var j = 0; j < fs.length; j++) if (fs[j].getAttribute('__tabName') == name) f = fs[j];
        var h = f && f.contentWindow.document.getElementsByTagName('h1');
        s.push(name + '=' + t.getTab(i).text + ':' + (!f ? 'no frame' : (h.length ? h[0].innerText : 'empty') + (f.offsetWidth > 1 ? '' : ' hidden')));
      }
      return s.join(',') + '|' + t.activeIndex; })())");
  };
  for (const std::u16string* page : std::initializer_list<const std::u16string*>{&shipped, &atOnce}) {
    SCOPED_TRACE(page == &shipped ? "by its timer" : "at once");
    frameHost.pages[u"vlt://{general}/organizefirst.htm"] = *page;
    Open(u"vlt://{general}/start.htm?mode=organize");
    run_for(20);
    EXPECT_EQ(shown(), "__tab_1=Welcome:Welcome to Veltrane|0");
    EXPECT_EQ(eval(u"document.title"), "Welcome");
    run(u"root.ShowBand('" + std::u16string(kBandB) + u"');");
    run_for(20);
    EXPECT_EQ(shown(), "__tab_1=Welcome:Welcome to Veltrane|0");
    run(u"root.DeleteTab('__tab_1');");
    run_for(20);
    EXPECT_EQ(shown(), "_organizefirst=Welcome:Welcome to Veltrane|0");
    win->unload();
    win = vlt::html::Window::create(&frameHost);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

// One page is shown in one tab: a request for the page a tab has (its query values in another
// order, letters in another case) opens nothing and shows that tab; another page goes to the
// named tab.
TEST_F(PageFrameTest, APageTheShownTabHasOpensNoSecondTab) {
  Open(kStart);
  struct Step {
    const char16_t* script;
    const char* tabs;
  } steps[] = {
      {u"root.NewTab('vlt://{general}/a.htm?ItemId=1&groupType=feed', 'feeds');", "feeds=A|0"},
      {u"root.NewTab('vlt://{general}/A.htm?groupType=feed&ItemId=1', 'catalogs');", "feeds=A|0"},
      {u"root.NewTab('vlt://{general}/a.htm?ItemId=2&groupType=feed', 'catalogs');", "feeds=A,catalogs=A|1"},
      {u"root.NewTab('vlt://{general}/b.htm', 'catalogs');", "feeds=A,catalogs=B|1"},
      // The page a hidden tab has: that tab comes forward; the shown one keeps its page.
      {u"root.NewTab('vlt://{general}/a.htm?groupType=feed&itemid=1', 'catalogs');", "feeds=A,catalogs=B|0"},
      {u"root.NewTab('vlt://{general}/b.htm', 'feeds');", "feeds=A,catalogs=B|1"},
      // Asked for in its own tab, a page reloads there.
      {u"root.NewTab('vlt://{general}/b.htm', 'catalogs');", "feeds=A,catalogs=B|1"},
  };
  for (const Step& s : steps) {
    run(s.script);
    run_for(20);
    EXPECT_EQ(tabs(), s.tabs) << vlt::to_utf8(s.script);
  }
}

// A click on another tab while a new tab's page loads is the person's later choice: the strip
// names the new tab before its page loads, so the click changes tabs and the new one stays behind.
TEST_F(PageFrameTest, AClickOnAnotherTabWhileANewTabsPageLoadsWins) {
  frameHost.pages[u"vlt://{general}/slow.htm"] = Page(u"Slow", u"");
  Open(kStart);
  run(u"root.NewTab('vlt://{general}/a.htm', 'list');");
  ASSERT_EQ(tabs(), "list=A|0");
  int clicks = 0;
  frameHost.fetching = [&](const vlt::html::String& url) {
    if (url != u"vlt://{general}/slow.htm" || clicks++) return;
    MouseAt(ElementOf(u"tabStrip().getTab('list').Control"));
  };
  run(u"root.NewTab('vlt://{general}/slow.htm', 'item');");
  frameHost.fetching = nullptr;
  Pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(tabs(), "list=A,item=Slow|0");
  // The list's page is the one shown, and the window is named for it.
  EXPECT_EQ(front(), "list|list|A");
}

// Showing a tab places its frame in the content area, and the thread may serve the person's
// next click meanwhile: the tab that click chose stays in front, whether another tab or the one
// that was in front, and the strip names it.
TEST_F(PageFrameTest, ATabChosenWhileAnotherIsBeingShownStaysInFront) {
  frameHost.pages[u"vlt://{general}/c.htm"] = Page(u"C", u"");
  Open(kStart);
  run(u"root.NewTab('vlt://{general}/a.htm', 'list'); root.NewTab('vlt://{general}/b.htm', 'feed'); "
      u"root.NewTab('vlt://{general}/c.htm', 'item');");
  run_for(20);
  run(uR"(var f = document.getElementsByTagName('iframe');
          for (var i = 0; i < f.length; i++) if (f[i].__tabName) f[i].parentElement.id = 'tabRegion';)");
  auto owned = std::make_unique<ServingLayout>(doc());
  ServingLayout* layout = owned.get();
  doc().set_layout(std::move(owned));
  doc().layout().set_viewport(1000, 700);
  layout->watched = el(u"tabRegion");
  ASSERT_NE(layout->watched, nullptr);
  auto click = [&](const char16_t* tab) { MouseAt(ElementOf(u"tabStrip().getTab('" + std::u16string(tab) + u"').Control")); };
  struct Case {
    const char16_t* clicked;
    const char16_t* meanwhile;  // clicked while the first click's tab is being placed
    const char* front;
  } cases[] = {
      {u"feed", u"item", "item|item|C"},
      {u"feed", u"list", "list|list|A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.meanwhile));
    click(u"list");
    ASSERT_EQ(front(), "list|list|A");
    bool served = false;
    layout->meanwhile = [&] {
      served = true;
      click(c.meanwhile);
    };
    click(c.clicked);
    EXPECT_TRUE(served);
    EXPECT_EQ(front(), c.front);
  }
}

TEST_F(PageFrameTest, ClosingOthersFromTheTabMenuAndABeforeUnloadQuestionThatKeepsTheTab) {
  frameHost.pages[u"vlt://{general}/ask.htm"] =
      Page(u"Ask", u"function onBefore() { event.returnValue = 'Not saved'; }",
           u"<root><events><onpagebeforeunload handler=\"onBefore\"/></events></root>");
  // As the organiser's start page: the shell has the tabs' menu, not a page menu of its own.
  Open(kStart, u"", u"<root/>", u"enableContextMenu=\"false\"");
  run(u"root.NewTab('vlt://{general}/a.htm'); root.NewTab('vlt://{general}/b.htm'); root.NewTab('vlt://{general}/a.htm', 'third');");
  // The tab menu on the second tab: "closeOthers" leaves exactly that one.
  vlt::html::Element* tab = ElementOf(u"tabStrip().getTab(1).Control");
  ASSERT_NE(tab, nullptr);
  MouseAt(tab, u"contextmenu");
  run(u"menu = root.popupCurrent;");
  ASSERT_EQ(eval(u"menu != null"), "true");
  MouseAt(ElementOf(u"menu.GetBehavior('Toolbar').Item('closeOthers').Control"));
  EXPECT_EQ(tabs(), "__tab_2=B|0");
  // A page that wants to be asked is sent to the blank page first; the person stays: the tab stays.
  run(u"root.NewTab('vlt://{general}/ask.htm', 'ask');");
  frameHost.stay = true;
  run(u"root.DeleteTab('ask');");
  run_for(20);
  EXPECT_EQ(tabs(), "__tab_2=B,ask=Ask|1");
  EXPECT_EQ(eval(u"document.title"), "Ask");
  // The person lets it go: the blank page comes and the tab with it goes.
  frameHost.stay = false;
  run(u"root.DeleteTab('ask');");
  run_for(20);
  EXPECT_EQ(tabs(), "__tab_2=B|0");
}

TEST_F(PageFrameTest, WithoutATabStripClosingTheFirstTabKeepsTheFramePage) {
  Open(u"vlt://{general}/start.htm?url=vlt%3a//%7bgeneral%7d/a.htm");
  // Opened with a page: the sidebar and the tab strip wait, the page fills the content area.
  EXPECT_EQ(eval(u"root.IsShowBand + ',' + document.title"), "false,A");
  run(u"root.DeleteTab('__tab_1');");
  EXPECT_EQ(frameHost.closes, 0);
  EXPECT_TRUE(frameHost.left.empty());
  // The second tab builds the strip, which takes the first tab in.
  run(u"root.NewTab('vlt://{general}/b.htm');");
  EXPECT_EQ(tabs(), "_organizefirst=Welcome,__tab_2=B|1");
}

// HideDetails, asked of the frame or of a page in it (a popup's window shown again, its page kept),
// lowers the details pane and blanks it as its close button does; a pane never shown stays unmade.
TEST_F(PageFrameTest, HideDetailsLowersThePaneFromTheFrameOrAPageInIt) {
  Open(u"vlt://{general}/start.htm?url=vlt%3a//%7bgeneral%7d/a.htm");
  run(u"root.HideDetails();");
  EXPECT_EQ(eval(u"root.DetailShowing"), "false");
  run(u"root.ShowDetails('I1');");
  ASSERT_EQ(eval(u"root.DetailShowing"), "true");
  run(u"root.HideDetails();");
  EXPECT_EQ(eval(u"root.DetailShowing"), "false");
  run(u"root.ShowDetails('I2');");
  ASSERT_EQ(eval(u"root.DetailShowing"), "true");
  run(u"f = document.getElementsByTagName('iframe'); for (var i = 0; i < f.length; i++) if (f[i].__tabName) tab = f[i]; "
      u"if (!tab.id) tab.id = 'tabFrame';");
  auto content = el(vlt::from_utf8(eval(u"tab.id")).c_str())->content_window();
  ASSERT_TRUE(content);
  ASSERT_EQ(vlt::html::attach_default_behavior(content->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  EXPECT_EQ(vlt::test::ScriptTextUtf8(*content, u"(function () { try { root.HideDetails(); return 'asked'; } catch (e) { return e.message; } })()"),
            "asked");
  run_for(10);
  EXPECT_EQ(eval(u"(function () { var f = document.getElementsByTagName('iframe'), s = [];"
                 u" for (var i = 0; i < f.length; i++) if (!f[i].__tabName) s.push(f[i].src); return root.DetailShowing + ',' + s.join(); })()"),
            "false,vlt://blank.htm");
  // The window is no closer to closing for it.
  EXPECT_EQ(frameHost.closes, 0);
}

// A band shown while the sidebar waited (the frame opened with a page): once the sidebar is built,
// its menu bears the band's name as the caption does, never the menu's own text.
TEST_F(PageFrameTest, ABandShownBeforeTheSidebarIsBuiltNamesItsMenu) {
  Open(u"vlt://{general}/start.htm?url=vlt%3a//%7bgeneral%7d/a.htm&bandGuid=" + std::u16string(kBandA));
  EXPECT_EQ(eval(u"root.IsShowBand"), "false");
  run(u"root.NewTab('vlt://{general}/b.htm');");
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling;
          side = f1.GetBehavior('Frame').getRegion('Left');
          sm = side.control.GetBehavior('Frame').getRegion('Top').children[0].control.GetBehavior('Toolbar');)");
  EXPECT_EQ(eval(u"sm.Item('start').Text + '|' + side.control.GetBehavior('Frame').getRegion('Left').innerText"), "Installed|Installed");
}

// ---- bands and panes -----------------------------------------------------------------------------

TEST_F(PageFrameTest, BandsSwitchAndKeepTheirContentAndTextsStayText) {
  bands.push_back(Band(u"{11111111-2222-3333-4444-555555555555}", u"&lt;img src=x onerror=alert(1)&gt;", u"iframe\" iframeSrc=\"list.htm\" pluginGuid=\"{g}"));
  bands.push_back(Band(u"{11111111-2222-3333-4444-666666666666}", u"Script", u"iframe\" iframeSrc=\"javascript:alert(1)"));
  Open(kStart);
  auto shown = [&] {
    return eval(u"(function () { var b = side.control.GetBehavior('Frame').getRegion('Center'), s = []; "
                u"for (var c = b.firstChild; c; c = c.nextSibling) if (c.nodeType == 1) s.push(c.tagName + ':' + "
                u"(c.currentStyle.display != 'none' && c.style.visibility != 'hidden' ? 'on' : c.style.width + 'x' + c.style.height)); "
                u"return s.join(','); })()");
  };
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; side = f1.GetBehavior('Frame').getRegion('Left');)");
  EXPECT_EQ(shown(), "DIV:on");
  run(u"root.ShowBand('" + std::u16string(kBandB) + u"');");
  EXPECT_EQ(shown(), "DIV:1pxx1px,DIV:on");
  run(u"root.ShowBand('" + std::u16string(kBandA) + u"');");
  EXPECT_EQ(shown(), "DIV:on,DIV:1pxx1px");
  // The shown band lies 2 pixels inside the sidebar's body.
  EXPECT_EQ(eval(u"(function () { var b = side.control.GetBehavior('Frame').getRegion('Center'), c = b.firstChild; "
                 u"return (c.offsetLeft - b.offsetLeft) + ',' + (b.offsetWidth - c.offsetWidth); })()"),
            "2,4");
  // A band's text is text: in the caption and on the start menu's button, never markup.
  run(u"root.ShowBand('{11111111-2222-3333-4444-555555555555}');");
  EXPECT_EQ(eval(u"side.control.GetBehavior('Frame').getRegion('Left').innerText + '|' + document.getElementsByTagName('img').length"),
            "<img src=x onerror=alert(1)>|0");
  EXPECT_EQ(eval(u"(function () { var f = document.getElementsByTagName('iframe'); return f[f.length - 1].src; })()"), "vlt://{g}/list.htm");
  // A band that is a page (a list) with the content pane empty: the pane shows that list too.
  EXPECT_EQ(tabs().substr(0, 39), "{11111111-2222-3333-4444-555555555555}=");
  // Chosen again with another page in front, its list comes to the front, opened again once
  // its tab was closed: the band is what the person asked to see.
  run(u"root.NewTab('vlt://{general}/a.htm');");
  EXPECT_EQ(tabs().substr(39), ",__tab_1=A|1");
  run(u"root.ShowBand('{11111111-2222-3333-4444-555555555555}');");
  EXPECT_EQ(tabs().substr(39), ",__tab_1=A|0");
  run(u"root.DeleteTab('{11111111-2222-3333-4444-555555555555}'); root.ShowBand('" + std::u16string(kBandA) + u"');");
  EXPECT_EQ(tabs(), "__tab_1=A|0");
  run(u"root.ShowBand('{11111111-2222-3333-4444-555555555555}');");
  EXPECT_EQ(tabs(), "__tab_1=A,{11111111-2222-3333-4444-555555555555}=|1");
  // A band page that would run script is refused and the band shown before stays.
  EXPECT_EQ(eval(u"(function () { try { root.ShowBand('{11111111-2222-3333-4444-666666666666}'); return 'shown'; } catch (e) { return 'refused'; } })()"),
            "refused");
  EXPECT_EQ(eval(u"side.control.GetBehavior('Frame').getRegion('Left').innerText"), "<img src=x onerror=alert(1)>");
  // An unknown GUID is no error.
  run(u"root.ShowBand('{00000000-0000-0000-0000-00000000ABCD}');");
}

// A band chosen while another band's page stays in front keeps the sidebar: the content area
// laid out anew (the details pane folded away, the browser's boxes come) re-places the tab in
// front, and that brings no band back. Choosing the tab does.
TEST_F(PageFrameTest, TheContentAreaLaidOutAnewKeepsTheBandChosen) {
  constexpr char16_t kList[] = u"{11111111-2222-3333-4444-555555555555}";
  bands.push_back(Band(kList, u"Forms", u"iframe\" iframeSrc=\"a.htm\" pluginGuid=\"{general}"));
  // The delayed calls the frame leaves, run when the test says, as the event service runs them
  // once the thread comes back.
  std::vector<CComPtr<IDispatch>> delayed;
  CComPtr<Scripted> ev = atl::make<Scripted>();
  ev->On(u"DelayMethod", [&](WORD, const Args& a, VARIANT* r) {
    delayed.push_back(a[0].vt == VT_DISPATCH ? a[0].pdispVal : nullptr);
    return Returns(r, CComVariant(1L));
  });
  agent->event = ev.p;
  auto runDelayed = [&] {
    for (auto due = std::exchange(delayed, {}); auto& list : due) {
      CComVariant head = vltbase::InvokeMemberByName(list, u"GetHead");
      CComPtr<IDispatch> call = head.vt == VT_DISPATCH ? head.pdispVal : nullptr;
      CComVariant name = vltbase::InvokeMemberByName(list, u"GetTail"), r;
      ASSERT_TRUE(call);
      ASSERT_EQ(vltbase::InvokeDispatchById(vltbase::kInvokeMethod, &r, call, DISPID_VALUE, 1, &name), S_OK);
    }
  };
  Open(kStart);
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; side = f1.GetBehavior('Frame').getRegion('Left');)");
  auto band = [&] { return eval(u"side.control.GetBehavior('Frame').getRegion('Left').innerText"); };
  run(u"root.ShowBand('" + std::u16string(kList) + u"');");
  Pump();
  runDelayed();
  ASSERT_EQ(band(), "Forms");
  EXPECT_EQ(tabs(), vlt::to_utf8(kList) + "=A|0");
  run(u"root.ShowBand('" + std::u16string(kBandB) + u"');");
  Pump();
  runDelayed();
  EXPECT_EQ(band(), "Feeds");
  EXPECT_EQ(tabs(), vlt::to_utf8(kList) + "=A|0") << "the band's page stays in front";
  // The content area gets another size, then another place.
  run(uR"(var fs = document.getElementsByTagName('iframe'); region = null;
          for (var i = 0; i < fs.length; i++) if (fs[i].__tabName) region = fs[i].parentElement;)");
  for (const char16_t* change : {u"region.style.width = '600px';", u"region.style.left = '40px';"}) {
    SCOPED_TRACE(vlt::to_utf8(change));
    run(change);
    Pump();
    runDelayed();
    EXPECT_EQ(band(), "Feeds");
  }
  EXPECT_EQ(eval(u"(function () { var fs = document.getElementsByTagName('iframe'); for (var i = 0; i < fs.length; i++) "
                 u"if (fs[i].__tabName) return fs[i].offsetWidth; })()"),
            "600")
      << "the tab in front still follows its area";
  // The band's tab chosen in the strip brings its band.
  run(u"root.NewTab('vlt://{general}/b.htm');");
  Pump();
  runDelayed();
  run(u"tabStrip().activeIndex = 0;");
  Pump();
  runDelayed();
  EXPECT_EQ(band(), "Forms");
}

TEST_F(PageFrameTest, APinnedPaneStaysAnUnpinnedOneFoldsAfterHalfASecondAndSplittersStoreTheWidth) {
  Open(kStart);
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; F1 = f1.GetBehavior('Frame');
          side = F1.getRegion('Left'); content = F1.getRegion('Center'); hover = side.control.GetBehavior('Hover');)");
  // Pinned: hovering out leaves the pane where it is.
  run(u"hover.HoverIn(); hover.HoverOut(true);");
  run_for(600);
  EXPECT_EQ(eval(u"side.style.zIndex + ',' + root.SidebarShowing + ',' + side.offsetWidth"), "0,false,178");
  // The pin switches auto-hide on and stores it: 22 pixels stay in the layout.
  MouseAt(ElementOf(u"side.control.GetBehavior('Frame').getRegion('Top').children[1].control.GetBehavior('Toolbar').Item('autoHide').Control"));
  EXPECT_EQ(eval(u"content.offsetLeft + ',' + side.offsetWidth"), "22,200");
  EXPECT_EQ(vltbase::VariantToBool(stored[u"General.Start.AutoHide"]), true);
  // Hover in raises it over the content; out and back within 500 ms keeps it; 500 ms after it left it folds.
  run(u"hover.HoverIn();");
  EXPECT_EQ(eval(u"side.style.zIndex + ',' + root.SidebarShowing"), "200000,true");
  run(u"hover.HoverOut(true);");
  run_for(300);
  run(u"hover.HoverIn(); hover.HoverOut(true);");
  run_for(400);
  EXPECT_EQ(eval(u"side.style.zIndex"), "200000");
  run_for(150);
  EXPECT_EQ(eval(u"side.style.zIndex + ',' + root.SidebarShowing"), "0,false");

  // The splitter dragged to 300: with auto-hide on 300 is stored, with it off 322.
  struct Case {
    bool autoHide;
    LONG stored;
    const char* layout;
  };
  for (const Case& c : {Case{true, 300, "22,300"}, Case{false, 322, "300,300"}}) {
    if (!c.autoHide) MouseAt(ElementOf(u"side.control.GetBehavior('Frame').getRegion('Top').children[1].control.GetBehavior('Toolbar').Item('autoHide').Control"));
    vlt::html::Element* splitter = nullptr;
    for (auto* e : doc().all())
      if (e->attr(u"class").find(u"frameSplitterV") != std::u16string::npos && e->parent_element() == ElementOf(u"side.control")) splitter = e;
    ASSERT_NE(splitter, nullptr);
    auto r = doc().layout().bounding_rect(*splitter);
    doc().mouse(splitter, u"mousedown", r.left + 1, r.top + 10);
    doc().mouse(doc().body(), u"mouseup", 300, r.top + 10);
    EXPECT_EQ(vltbase::VariantToLong(stored[u"General.Start.AutoHide.Width"]), c.stored) << c.autoHide;
    EXPECT_EQ(eval(u"content.offsetLeft + ',' + side.offsetWidth"), c.layout) << c.autoHide;
  }
}

// Unpinned, the sidebar folds to its strip and comes out again each way a person asks for it:
// the mouse entering the strip, a click on the strip, Enter on its caption, a band asked for (the
// start menu's "Go to", the main toolbar's bands). Out, it folds once the mouse has left it; the
// pin fixes it where it is.
TEST_F(PageFrameTest, AFoldedSidebarComesOutOfItsStripAndThePinFixesItAgain) {
  Open(kStart);
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; F1 = f1.GetBehavior('Frame');
          side = F1.getRegion('Left'); content = F1.getRegion('Center'); strip = side.control.GetBehavior('Frame').getRegion('Left');
          caption = strip.firstChild; pinBar = side.control.GetBehavior('Frame').getRegion('Top').children[1];)");
  vlt::html::Element* pin = ElementOf(u"pinBar.control.GetBehavior('Toolbar').Item('autoHide').Control");
  vlt::html::Element* contentArea = ElementOf(u"content.control");
  auto mouseTo = [&](vlt::html::Element* e) {
    ASSERT_NE(e, nullptr);
    auto r = doc().layout().bounding_rect(*e);
    doc().move_mouse_to(e, r.left + r.width / 2, r.top + std::min(r.height / 2, 10));
  };
  auto state = [&] { return eval(u"root.SidebarShowing + ',' + strip.offsetWidth + ',' + content.offsetLeft"); };
  const std::string folded = "false,22,22", out = "true,0,22", pinned = "false,0,178";
  EXPECT_EQ(eval(u"caption.tabIndex + ',' + caption.innerText"), "0,Installed");

  // Unpinned under the mouse it stays out; the mouse gone, it folds after half a second.
  mouseTo(pin);
  MouseAt(pin);
  EXPECT_EQ(state(), out);
  mouseTo(contentArea);
  run_for(450);
  EXPECT_EQ(state(), out);
  run_for(100);
  EXPECT_EQ(state(), folded);

  struct Way {
    const char* name;
    std::function<void()> ask;
  };
  const Way ways[] = {
      {"the mouse entering the strip", [&] { mouseTo(el(vlt::from_utf8(eval(u"strip.id")).c_str())); }},
      {"a click on the strip", [&] { doc().mouse(el(vlt::from_utf8(eval(u"strip.id")).c_str()), u"click", 5, 500); }},
      {"Enter on the caption", [&] { doc().key(el(vlt::from_utf8(eval(u"caption.id")).c_str()), u"keydown", 13, 0); }},
      {"a band asked for", [&] { run(u"root.ShowBand('" + std::u16string(kBandB) + u"');"); }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    w.ask();
    EXPECT_EQ(state(), out);
    // Out, it stays while the mouse is in it, and folds half a second after the mouse left.
    mouseTo(ElementOf(u"side.control"));
    run_for(600);
    EXPECT_EQ(state(), out);
    mouseTo(contentArea);
    run_for(600);
    EXPECT_EQ(state(), folded);
  }
  // Out by the keys, the keys go on in the sidebar: its menu has the focus, the pin is next.
  doc().key(el(vlt::from_utf8(eval(u"caption.id")).c_str()), u"keydown", 13, 0);
  EXPECT_EQ(eval(u"document.activeElement.innerText.replace(/\\s+$/, '')"), "Feeds");
  // The pin fixes it: the content makes room, and the mouse leaving folds nothing.
  MouseAt(pin);
  EXPECT_EQ(state(), pinned);
  EXPECT_EQ(vltbase::VariantToBool(stored[u"General.Start.AutoHide"]), false);
  mouseTo(pin);
  mouseTo(contentArea);
  run_for(600);
  EXPECT_EQ(state(), pinned);
  // Pinned, a click on the (hidden) strip or a band asked for changes nothing of the layout.
  run(u"root.ShowBand('" + std::u16string(kBandA) + u"');");
  EXPECT_EQ(state(), pinned);
}

TEST_F(PageFrameTest, TheDetailsPaneShowsOneInsetFrameAndItsCloseButtonGivesTheRoomBack) {
  Open(kStart);
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling; F1 = f1.GetBehavior('Frame');
          details = F1.getRegion('Right'); content = F1.getRegion('Center');)");
  run(u"root.ShowDetails('I1');");
  // The pane takes its width, 450, but no more than a third of the room beside the sidebar (824 / 3).
  EXPECT_EQ(eval(u"details.getElementsByTagName('iframe').length + ',' + root.DetailShowing + ',' + content.offsetWidth"), "1,true,556");
  // A row that asks for nothing: one frame still, blank, and folded away with the room given back.
  run(u"root.ShowDetails('');");
  EXPECT_EQ(eval(u"details.getElementsByTagName('iframe').length + ',' + root.DetailShowing + ',' + content.offsetWidth"), "1,false,822");
  run_for(10);
  EXPECT_EQ(eval(u"details.getElementsByTagName('iframe')[0].src"), "vlt://blank.htm");
  run(u"root.ShowDetails('I2');");
  EXPECT_EQ(eval(u"root.DetailShowing + ',' + content.offsetWidth"), "true,556");
  // The frame fills the pane's body, its inset a padding of its own.
  EXPECT_EQ(eval(u"(function () { var f = details.getElementsByTagName('iframe')[0], b = f.parentNode; "
                 u"return f.src + ',' + (f.offsetLeft - b.offsetLeft) + ',' + (b.offsetWidth - f.offsetWidth) + ',' + f.style.padding; })()"),
            "vlt://{general}/item.htm?id=I2,0,0,2px");
  // "close" lowers the pane, blanks its frame, and the content takes the room back.
  MouseAt(ElementOf(u"details.control.GetBehavior('Frame').getRegion('Top').children[0].control.GetBehavior('Toolbar').Item('close').Control"));
  EXPECT_EQ(eval(u"root.DetailShowing + ',' + content.offsetWidth + ',' + details.getElementsByTagName('iframe')[0].src"),
            "false,822,vlt://blank.htm");
  // A page in the pane that closes itself (its Escape or Close) does the same.
  run(u"root.ShowDetails('I3'); paneFrame = details.getElementsByTagName('iframe')[0]; if (!paneFrame.id) paneFrame.id = 'paneFrame';");
  run_for(10);
  EXPECT_EQ(eval(u"root.DetailShowing"), "true");
  auto pane = el(vlt::from_utf8(eval(u"paneFrame.id")).c_str())->content_window();
  ASSERT_TRUE(pane);
  ASSERT_EQ(vlt::html::attach_default_behavior(pane->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  EXPECT_EQ(vlt::test::ScriptTextUtf8(*pane, u"(function () { try { root.ClosePage(); return 'closed'; } catch (e) { return e.message; } })()"),
            "closed");
  EXPECT_EQ(eval(u"root.DetailShowing + ',' + content.offsetWidth + ',' + paneFrame.src"), "false,822,vlt://blank.htm");
}

// The details pane keeps what each tab showed in it. Asking for an item's address serves other
// calls meanwhile (a later request, a tab shown): the answer that comes late puts back no older
// item, nor one for a tab no longer in front; showing a tab asks no one; another page in the tab
// in front leaves behind what its page before showed there.
TEST_F(PageFrameTest, TheDetailsPaneFollowsTheLastRequestAndTheTabInFront) {
  std::function<void(const std::u16string&)> asked;
  int asks = 0;
  tools->On(u"ParseDetailFrameUrl", [&](WORD, const Args& a, VARIANT* r) {
    std::u16string id = client_test::Text(a[0]);
    ++asks;
    if (asked) std::exchange(asked, nullptr)(id);
    return Returns(r, CComVariant(id.empty() ? u"" : (u"vlt://{general}/item.htm?id=" + id).c_str()));
  });
  Open(kStart);
  run(u"root.NewTab('vlt://{general}/a.htm', 'list'); root.NewTab('vlt://{general}/b.htm', 'feed');");
  auto pane = [&] {
    std::string src = eval(uR"((function () { var f = document.getElementsByTagName('iframe');
                              for (var i = 0; i < f.length; i++) if (!f[i].__tabName) return f[i].src; return ''; })())");
    return src.substr(src.rfind('=') + 1);
  };
  auto show = [&](const char16_t* tab) { exec(u"tabStrip().activeIndex = '" + std::u16string(tab) + u"';"); };
  run(u"root.ShowDetails('F1');");
  show(u"list");
  run(u"root.ShowDetails('L1');");
  ASSERT_EQ(pane(), "L1");
  struct Case {
    const char* what;
    const char16_t* request;                       // asked for in the list's tab
    std::function<void(const std::u16string&)> meanwhile;
    const char* shown;                              // the pane once the request is answered
    const char* back;                               // the pane with the list's tab in front again
  } cases[] = {
      {"a later request answered first", u"L2", [&](const std::u16string&) { exec(u"root.ShowDetails('L3');"); }, "L3", "L3"},
      {"another tab shown meanwhile", u"L4", [&](const std::u16string&) { show(u"feed"); }, "F1", "L4"},
  };
  for (const Case& c : cases) {
    asked = c.meanwhile;
    run(u"root.ShowDetails('" + std::u16string(c.request) + u"');");
    EXPECT_EQ(pane(), c.shown) << c.what;
    show(u"list");
    EXPECT_EQ(pane(), c.back) << c.what;
  }
  // Tabs shown bring back what they showed, and ask no one for it.
  asks = 0;
  show(u"feed");
  EXPECT_EQ(pane(), "F1");
  show(u"list");
  EXPECT_EQ(pane(), "L4");
  EXPECT_EQ(asks, 0);
  // Another page in the tab in front: the item its old page showed goes; a tab's new page that
  // never showed anything there keeps what the pane shows.
  show(u"feed");
  run(u"root.NewTab('vlt://{general}/a.htm?feed=2', 'feed');");
  EXPECT_EQ(eval(u"tabStrip().activeIndex"), "1");
  EXPECT_EQ(pane(), "vlt://blank.htm");
  run(u"root.ShowDetails('F2'); root.NewTab('vlt://{general}/b.htm', 'item');");
  run(u"root.NewTab('vlt://{general}/a.htm?view=2', 'item');");
  EXPECT_EQ(pane(), "F2");
}

// Details asked for the page about to open in a tab (the tree opening an item there) are the
// tab's once that page goes into it: shown as it comes to the front, in place of what the pane
// showed before, with no second request; the next opening anywhere ends them.
TEST_F(PageFrameTest, DetailsAskedForATabsComingPageGoWithThatTab) {
  int asks = 0;
  tools->On(u"ParseDetailFrameUrl", [&](WORD, const Args& a, VARIANT* r) {
    ++asks;
    std::u16string id = client_test::Text(a[0]);
    return Returns(r, CComVariant(id.empty() ? u"" : (u"vlt://{general}/item.htm?id=" + id).c_str()));
  });
  Open(kStart);
  auto pane = [&] {
    std::string src = eval(uR"((function () { var f = document.getElementsByTagName('iframe');
                              for (var i = 0; i < f.length; i++) if (!f[i].__tabName) return f[i].src; return ''; })())");
    return src.substr(src.rfind('=') + 1);
  };
  auto show = [&](const char16_t* tab) { exec(u"tabStrip().activeIndex = '" + std::u16string(tab) + u"';"); };
  run(u"root.NewTab('vlt://{general}/list.htm', 'tree'); root.ShowDetails('A');");
  run(u"root.NewTab('vlt://{general}/a.htm', 'itemA');");
  ASSERT_EQ(pane(), "A");
  struct Case {
    const char* what;
    const char16_t* before;  // run with the item's tab ("itemA") in front
    const char16_t* open;    // the tree's opening of item B in its tab
    const char* shown;
  } cases[] = {
      {"the tree's tab behind, its page replaced", u"", u"root.NewTab('vlt://{general}/b.htm', 'tree');", "B"},
      {"the tree's tab in front, its page replaced", u"root.NewTab('vlt://{general}/list.htm', 'tree');",
       u"root.NewTab('vlt://{general}/b.htm', 'tree');", "B"},
      {"the page already in another tab", u"root.NewTab('vlt://{general}/b.htm', 'itemB'); root.ShowDetails('X'); show('itemA');",
       u"root.NewTab('vlt://{general}/b.htm', 'tree');", "B"},
  };
  exec(u"function show(t) { tabStrip().activeIndex = t; }");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show(u"itemA");
    ASSERT_EQ(pane(), "A");
    if (*c.before) run(c.before);
    int before = asks;
    std::string was = pane();
    run(u"root.ShowDetails('B', undefined, 'tree');");
    EXPECT_EQ(pane(), was) << "shown only with the page";
    run(c.open);
    EXPECT_EQ(pane(), c.shown);
    EXPECT_EQ(asks, before + 1) << "asked once, before the page opened";
    // The item's tab keeps its own.
    show(u"itemA");
    EXPECT_EQ(pane(), "A");
  }
  // Details asked for a coming page that another opening overtook are gone with it.
  run(u"root.ShowDetails('C', undefined, 'tree'); root.NewTab('vlt://{general}/c.htm', 'other');");
  run(u"root.NewTab('vlt://{general}/list.htm', 'tree');");
  EXPECT_NE(pane(), "C");
  // A pane closed stays closed: nothing is asked for it.
  MouseAt(ElementOf(u"(function () { var f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling;"
                    u" return f1.GetBehavior('Frame').getRegion('Right').control.GetBehavior('Frame').getRegion('Top').children[0]"
                    u".control.GetBehavior('Toolbar').Item('close').Control; })()"));
  ASSERT_EQ(eval(u"root.DetailShowing"), "false");
  int closed = asks;
  run(u"root.ShowDetails('D', undefined, 'tree'); root.NewTab('vlt://{general}/d.htm', 'tree');");
  EXPECT_EQ(asks, closed);
  EXPECT_EQ(eval(u"root.DetailShowing"), "false");
}

// The pane never shows a second copy of a tab's own page (the tree's feed opening its articles
// in the tab asks for them in the pane too, and so does a row whose page opens in a tab of its
// own); with nothing to show for the tab in front it folds and gives the content its room, and
// comes back with the next thing it shows.
TEST_F(PageFrameTest, TheDetailsPaneRepeatsNoTabsPageAndFoldsWithNothingToShow) {
  Open(kStart);
  auto pane = [&] {
    std::string src = eval(uR"((function () { var f = document.getElementsByTagName('iframe');
                              for (var i = 0; i < f.length; i++) if (!f[i].__tabName) return f[i].src; return ''; })())");
    return src.substr(src.rfind('=') + 1) + (eval(u"root.DetailShowing") == "true" ? " raised" : " folded");
  };
  exec(u"function show(t) { tabStrip().activeIndex = t; }");
  run(u"root.NewTab('vlt://{general}/a.htm', 'list'); root.ShowDetails('L1');");
  ASSERT_EQ(pane(), "L1 raised");
  struct Case {
    const char* what;
    const char16_t* act;
    const char* shown;  // the pane then
    const char* back;   // the pane with the list's tab in front again
  } cases[] = {
      {"the tree's item asks for the page it opens in its tab",
       u"root.ShowDetails('F', undefined, 'tree'); root.NewTab('vlt://{general}/item.htm?id=F', 'tree');", "vlt://blank.htm folded",
       "L1 raised"},
      {"a row's page opens in a tab of its own", u"root.ShowDetails('G'); root.NewTab('vlt://{general}/item.htm?id=G', 'itemG');",
       "vlt://blank.htm folded", "G raised"},
      {"the tab in front goes on to another page", u"root.ShowDetails('H'); root.NewTab('vlt://{general}/b.htm', 'list');",
       "vlt://blank.htm folded", "vlt://blank.htm folded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(u"show('list');");
    run(c.act);
    EXPECT_EQ(pane(), c.shown);
    run(u"show('list');");
    EXPECT_EQ(pane(), c.back);
  }
  // The next row chosen raises the pane again.
  run(u"root.ShowDetails('K');");
  EXPECT_EQ(pane(), "K raised");
}

// ---- the start menu -------------------------------------------------------------------------------

TEST_F(PageFrameTest, TheRecentMenuFillsOnItsFirstOpeningWithTheStoredCountAndOpensAnItem) {
  CComPtr<Scripted> reader = atl::make<Scripted>();
  std::vector<std::string> queries;
  reader->On(u"items", [&](WORD, const Args& a, VARIANT* r) {
    CComPtr<IDispatch> q = a[0].vt == VT_DISPATCH ? a[0].pdispVal : nullptr;
    auto field = [&](const char16_t* n) {
      return vlt::to_utf8(vltbase::VariantToString(vltbase::InvokeMemberByName(q, u"Item", {CComVariant(n)}, vltbase::kInvokeGet)));
    };
    queries.push_back(field(u"where") + " " + field(u"order") + " " + field(u"pageSize") + " " + field(u"pageIndex"));
    CComPtr<IDispatch> set = NewSet();
    for (const char16_t* id : {u"I1", u"I2", u"I3"})
      Row(set, {{u"ItemId", CComVariant(id)}, {u"ItemTitle", CComVariant((std::u16string(u"Item ") + id).c_str())},
                {u"EntityIcon", CComVariant(u"")}});
    return Returns(r, CComVariant(set.p));
  });
  agent->proxies[u"{00000000-0000-1000-0001-000000000001}"] = reader.p;
  std::vector<std::u16string> opened;
  tools->On(u"gotoitem", [&](WORD, const Args& a, VARIANT*) {
    opened.push_back(client_test::Text(a[0]) + u" " + client_test::Text(a[1]));
    return S_OK;
  });
  stored[u"General.RecentCount"] = CComVariant(5L);
  Open(kStart);
  run(uR"(f1 = root.firstChild; while (f1 && !f1.GetBehavior('Frame')) f1 = f1.nextSibling;
          side = f1.GetBehavior('Frame').getRegion('Left');
          sm = side.control.GetBehavior('Frame').getRegion('Top').children[0].control.GetBehavior('Toolbar');)");
  MouseAt(ElementOf(u"sm.Item('start').Control"));
  run(u"menu = sm.Item('start').PopupToolbar;");
  MouseAt(ElementOf(u"menu.Item('recent').Control"));
  run(u"recent = menu.Item('recent').PopupToolbar;");
  // The first opening lists the items used (never the ones only made) after the menu's own two
  // entries, as many as the option says.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], "a.Times>0 a.AccessTime desc 5 1");
  EXPECT_EQ(eval(u"recent.length + ',' + recent.Item(2).text + ',' + recent.Item(4).Value"), "5,Item I1,I3");
  // An item's entry opens it.
  MouseAt(ElementOf(u"recent.Item(3).Control"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(vlt::to_utf8(opened[0]), "do I2");
}

}  // namespace
