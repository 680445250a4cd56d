// The gadget page's assistant on a gadget page loaded through the built libraries, with the
// platform's gadget object model: a new gadget's sizes and identity, the resize requests the
// container sends, docking, and the state it shows.
#include <algorithm>
#include <functional>
#include <map>

#include "VltBase.h"
#include "mshtml/gadget.h"
#include "page_fixture.h"
#include "win32/registry.h"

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


// The agent's side of a shown gadget: the sidebar service answers the container's InitWebPart by
// keeping the container, and its value manager's reads of the web part's values run what a case
// gives (the agent making the web part again, the gadget's page going) while the container
// completes its web part.
class GadgetWebPart : public GadgetHost {
 protected:
  using Args = vlt::test::Args;
  static constexpr char16_t kSidebarThread[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";
  static constexpr char16_t kGuid[] = u"{0B5E6C7D-4444-4A2B-9C3D-4E5F6A7B8C01}";
  void SetUp() override {
    GadgetHost::SetUp();
    if (HasFatalFailure()) return;
    pageUrl = u"vlt://{page}/sidebar/gadgetcontainer.htm?pageCallId=call-1&guid=" + std::u16string(kGuid) +
              u"&guidstock={0B5E6C7D-0000-4A2B-9C3D-4E5F6A7B8C01}";
    system = atl::make<Scripted>();
    system->On(u"GetSessionValueAndRemove", [this](WORD, const Args&, VARIANT* r) {
      CComVariant v(call.p);
      call.Release();  // the value is taken once
      return v.Detach(r);
    });
    agent->proxies[u"{00000000-0000-0000-0001-000000000000}"] = static_cast<IDispatch*>(system.p);
    sidebar = atl::make<Scripted>();
    sidebar->On(u"InitWebPart", [this](WORD, const Args& a, VARIANT*) {
      container = a[2].vt == VT_DISPATCH ? a[2].pdispVal : nullptr;
      return S_OK;
    });
    sidebar->On(u"UninitWebPart", [](WORD, const Args&, VARIANT*) { return S_OK; });
    sidebar->On(u"PVM_GetPropertyValue", [this](WORD, const Args& a, VARIANT* r) {
      std::u16string name = vltbase::VariantToString(a[1]);
      reads.push_back(vlt::to_utf8(name));
      if (name == readThatEnds && ending) std::exchange(ending, nullptr)();
      return CComVariant(name == u"title" ? u"Links" : u"").Detach(r);
    });
    agent->proxies[kSidebarThread] = static_cast<IDispatch*>(sidebar.p);
    service = atl::make<Scripted>();
    auto node = [](const char16_t* xml) {
      auto n = atl::make<Scripted>();
      std::u16string text = xml;
      n->On(u"xml", [text](WORD, const Args&, VARIANT* r) { return CComVariant(text.c_str()).Detach(r); });
      return CComPtr<IDispatch>(n.p);
    };
    CComPtr<IDispatch> instance = node((u"<webpart __guid=\"" + std::u16string(kGuid) + u"\" guid=\"{0B5E6C7D-0000-4A2B-9C3D-4E5F6A7B8C01}\"/>").c_str());
    service->On(u"XMLNode", [instance](WORD, const Args&, VARIANT* r) { return CComVariant(instance.p).Detach(r); });
    service->On(u"XMLNodeStock", [this, node](WORD, const Args&, VARIANT* r) {
      return CComVariant(node((u"<webpart name=\"plain\" progid=\"" + progid + u"\" guid=\"{0B5E6C7D-0000-4A2B-9C3D-4E5F6A7B8C01}\"/>").c_str()).p).Detach(r);
    });
  }
  void TearDown() override {
    container.Release();
    if (cookie) CoRevokeClassObject(cookie);
    GadgetHost::TearDown();
  }
  // The container page inside a gadget's window, connected to the sidebar service.
  void Show() {
    gadget = std::make_unique<vlt::html::Gadget>(&site);
    CComPtr<IDispatch> gadgetSystem = gadget->system();
    win->expandos[u"System"] = vlt::html::Value(static_cast<IUnknown*>(gadgetSystem.p));
    // The opener's call as the system plug-in keeps it, its parameters the page's own.
    auto record = atl::make<Scripted>();
    record->On(u"Item", [this](WORD, const Args& a, VARIANT* r) {
      std::u16string name = vltbase::VariantToString(a[0]);
      if (name == u"method") return CComVariant(u"VeltranePage_ShowGadget").Detach(r);
      return CComVariant(name == u"params" ? ScriptObject(u"opened").p : nullptr).Detach(r);
    });
    call = static_cast<IDispatch*>(record.p);
    Load(u"<div id=Container1></div><script>function resizeGadget(n, v) {}"
         u" function resizeGadget2(p) {} function closeGadget() {}"
         u" var opened = {document: document, callback: function (d) {}};</script>",
         300, 300,
         u"<namespaces><namespace name=\"VeltranePage\" progid=\"VeltranePage.Factory\"/></namespaces><root><controls>"
         u"<control id=\"Container1\"><behaviors><GadgetContainer namespace=\"VeltranePage\"/></behaviors></control></controls></root>");
    run_for(10);
    ASSERT_TRUE(container) << "the container connects to the sidebar service as its page is ready";
  }
  CComPtr<IDispatch> ScriptObject(const char16_t* expr) {
    vlt::html::Value v;
    CComPtr<IDispatch> d;
    if (win->exec_script(expr, u"javascript", &v) == S_OK && v.is_object())
      v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  // The agent's calls that make the web part, as it makes them for a shown gadget.
  HRESULT Create(bool append = false) {
    CComPtr<IDispatch> c = container;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"Callback_CreateWebPart",
                                         {CComVariant(static_cast<IDispatch*>(service.p)), CComVariant(append)});
  }
  HRESULT Complete() {
    CComPtr<IDispatch> c = container;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"Callback_CreateWebPart2", {CComVariant(false)});
  }
  // The texts of the page's elements of a class, in page order, each followed by "|".
  std::string OfClass(const char16_t* name) {
    return eval(u"(function () { var d = document.getElementsByTagName('div'), s = '';"
                u" for (var i = 0; i < d.length; i++) if (d[i].className == '" + std::u16string(name) + u"') s += d[i].innerText + '|';"
                u" return s; })()");
  }
  size_t Frames() {
    std::string all = OfClass(u"webpartContainer");
    return std::count(all.begin(), all.end(), '|');
  }

  CComPtr<Scripted> system, sidebar, service;
  CComPtr<IDispatch> call, container;
  std::vector<std::string> reads;
  std::u16string readThatEnds;
  std::function<void()> ending;
  std::u16string progid;  // the web part's class; none makes a frame without a web part object
  DWORD cookie = 0;
};

// A web part of the test's own: it logs the host's calls, runs the ending a case gives at the
// call the case names, and asks for a warning at each check.
std::vector<std::string> partCalls;
std::string partEndsAt;
std::function<void()> partEnding;
class EndingWebPart final : public atl::Object<EndingWebPart, IWebPart> {
 public:
  HRESULT OnStart(IDispatch*) override { return Log("start"); }
  HRESULT OnStop() override { return Log("stop"); }
  HRESULT OnAppend() override { return Log("append"); }
  HRESULT OnRemove() override { return Log("remove"); }
  HRESULT OnCreate() override { return Log("create"); }
  HRESULT OnDestroy() override { return Log("destroy"); }
  HRESULT OnSize() override { return S_OK; }
  HRESULT OnPropertyLoad(BSTR, VARIANT*) override { return S_OK; }
  HRESULT OnPropertySave(BSTR, VARIANT) override { return S_OK; }
  HRESULT OnPropertyChanged(BSTR, VARIANT, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnAddCustomActions(IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnAction(BSTR, IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnWarningCreate(IDispatch*) override { return Log("warningCreate"); }
  HRESULT OnWarningDestroy() override { return Log("warningDestroy"); }
  HRESULT OnWarningCheck(VARIANT_BOOL* show) override { return *show = VARIANT_TRUE, Log("warningCheck"); }
  HRESULT OnWarningShow() override { return Log("warningShow"); }
  HRESULT OnWarningHide() override { return Log("warningHide"); }
  HRESULT OnCheckValueMode(BSTR, BSTR, VARIANT, VARIANT*) override { return S_OK; }
  HRESULT OnCustomValueMode(BSTR, BSTR, VARIANT*) override { return S_OK; }

 private:
  HRESULT Log(const char* call) {
    partCalls.push_back(call);
    if (partEndsAt == call && partEnding) std::exchange(partEnding, nullptr)();
    return S_OK;
  }
};

class EndingWebPartMaker final : public atl::Object<EndingWebPartMaker, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return atl::make<EndingWebPart>()->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The gadget's page goes while its web part starts or checks its warning: the frame calls the
// web part nothing more, and a start cut short so is refused.
TEST_F(GadgetWebPart, AWebPartWhosePageGoesInItsStartOrWarningCheckIsCalledNoMore) {
  constexpr char16_t kClsid[] = u"{7A31C6E2-5D84-4B9F-A0E3-2C6F1B8D9E50}";
  CLSID clsid;
  ASSERT_EQ(CLSIDFromString(kClsid, &clsid), S_OK);
  ASSERT_EQ(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(atl::make<EndingWebPartMaker>().p), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  progid = u"PageTest.Ending";
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\" + progid + u"\\CLSID", u"", kClsid);
  struct Case {
    std::string endsAt;
    bool pageGoes;                   // else the agent makes the web part again
    std::vector<std::string> calls;  // from its creation on
  } cases[] = {
      {"start", true, {"start", "destroy", "stop"}},
      {"warningCheck", true, {"start", "append", "create", "warningCheck", "destroy", "stop"}},
      {"warningCheck", false, {"start", "append", "create", "warningCheck", "destroy", "stop", "start", "append"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.endsAt + (c.pageGoes ? " page goes" : " made again"));
    Show();
    if (HasFatalFailure()) return;
    partCalls.clear();
    partEndsAt = c.endsAt;
    if (c.pageGoes) partEnding = [this] { win->unload(); };
    else partEnding = [this] { EXPECT_EQ(Create(true), S_OK); };
    HRESULT created = Create(true);
    if (c.endsAt == "start") {
      EXPECT_EQ(created, E_ABORT);
    } else {
      EXPECT_EQ(created, S_OK);
      EXPECT_EQ(Complete(), S_OK);
      CComPtr<IDispatch> keep = container;
      HRESULT checked = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, keep, u"Callback_NotifyWarning", {});
      if (!c.pageGoes) EXPECT_EQ(checked, S_OK);
    }
    EXPECT_EQ(partCalls, c.calls);
    EXPECT_EQ(sidebar->Count(u"UninitWebPart"), 1u);
    sidebar->calls.clear();
    if (!c.pageGoes) win->unload();
    win = vlt::html::Window::create(&host);  // the fixture's teardown ends a window of its own
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    container.Release();
  }
}

// The web part's frame lives only while the container keeps it: when a read of its values lets
// the agent make it again, or the gadget's page go, the frame that was being completed ends
// there, reading and applying nothing more, and its completion is refused.
TEST_F(GadgetWebPart, AFrameEndedWhileItsAppearanceIsAppliedStopsThere) {
  struct Case {
    const char16_t* read;  // the value whose read ends the frame
    bool pageGoes;         // else the agent makes the web part again
    std::vector<std::string> reads;
    size_t framesAfter;
  } cases[] = {
      {u"backgroundImage", false, {"height", "width", "dockedHeight", "dockedWidth", "backgroundColor", "backgroundImage"}, 1},
      {u"showCaption", false, {"height", "width", "dockedHeight", "dockedWidth", "backgroundColor", "backgroundImage",
                               "backgroundImageMode", "showBorder", "showCaption"}, 1},
      {u"backgroundColor", true, {"height", "width", "dockedHeight", "dockedWidth", "backgroundColor"}, 0},
      {u"dockedWidth", true, {"height", "width", "dockedHeight", "dockedWidth"}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.read) + (c.pageGoes ? " page goes" : " made again"));
    Show();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Frames(), 1u);
    reads.clear();
    readThatEnds = c.read;
    if (c.pageGoes) ending = [this] { win->unload(); };
    else ending = [this] { EXPECT_EQ(Create(), S_OK); };
    size_t uninits = sidebar->Count(u"UninitWebPart");
    EXPECT_TRUE(FAILED(Complete()));
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(sidebar->Count(u"UninitWebPart"), uninits + 1) << "the agent is told once that the frame ended";
    if (c.pageGoes) {
      win = vlt::html::Window::create(&host);  // the fixture's teardown ends a window of its own
      ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    } else {
      // The web part made again is whole: it completes as a first one does.
      EXPECT_EQ(Frames(), c.framesAfter);
      reads.clear();
      EXPECT_EQ(Complete(), S_OK);
      EXPECT_NE(std::find(reads.begin(), reads.end(), "showCaption"), reads.end());
      EXPECT_EQ(OfClass(u"webpartTitle"), "Links|");
      win->unload();
      win = vlt::html::Window::create(&host);
      ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    }
    container.Release();
  }
}

}  // namespace
}  // namespace behaviors_test
