// The page's context menu, its events (load and unload in pairs, the opener's deferred call) and
// submit buttons, on application pages loaded through the built libraries.
#include "page/page_events.h"
#include "VeltraneCorePage.h"
#include "page_host.h"
#include "vltbase/plugin_helpers.h"

namespace {

using namespace page_test;
using client_test::Args;

constexpr char16_t kMenuXml[] =
    uR"(<Toolbar><buttons><button name="__back" text="Back"/><button name="__refresh" text="Refresh"/>)"
    uR"(<button name="__resetLayout" text="Reset"/><button name="__showPageHelp" text="Help"/><button name="mine" text="Mine"/></buttons></Toolbar>)";

class PageExtrasTest : public PageHostTest {
 protected:
  CComPtr<Scripted> language = atl::make<Scripted>();
  void SetUp() override {
    PageHostTest::SetUp();
    language->On(u"getValue", [](WORD, const Args& a, VARIANT* r) {
      std::u16string key = vltbase::VariantToString(a[0]);
      return CComVariant(key == u"pageFrame/contextMenu/toolbar" ? kMenuXml : (u"T(" + key + u")").c_str()).Detach(r);
    });
    // Lists of texts, one per key.
    language->On(u"getValues", [](WORD, const Args& a, VARIANT* r) -> HRESULT {
      CComPtr<IDispatch> list;
      HRESULT hr = CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                    reinterpret_cast<void**>(&list));
      if (FAILED(hr)) return hr;
      for (auto& key : vltbase::SplitCommaList(vltbase::VariantToString(a[0])))
        vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant((u"T(" + key + u")").c_str())});
      return CComVariant(list.p).Detach(r);
    });
    agent->language = static_cast<IDispatch*>(language.p);
  }
  // The names of the menu's buttons and whether each is enabled ("!" when not).
  std::string MenuButtons() {
    return eval(uR"((function () { var p = root.popupCurrent; if (!p) return 'none'; var t = p.GetBehavior('Toolbar'), s = [];
                     for (var i = 0; i < t.Length; i++) { var b = t.GetButton(i); s.push(b.Name + (b.Enabled ? '' : '!')); }
                     return s.join(','); })())");
  }
  void SetPageValue(const char16_t* name, const char16_t* value) {
    vlt::html::Value v;
    ASSERT_EQ(win->exec_script(u"page", u"javascript", &v), S_OK);
    CComPtr<IPage> page;
    ASSERT_TRUE(v.object() && SUCCEEDED(v.object()->QueryInterface(IPage::iid, reinterpret_cast<void**>(&page))));
    CComBSTR n(name);
    ASSERT_EQ(page->put_Item(n, vltbase::MissingVariant(), CComVariant(value)), S_OK);
  }
  void Click(const char16_t* name) {
    MouseAt(ElementOf(u"root.popupCurrent.GetBehavior('Toolbar').GetButton('" + std::u16string(name) + u"').Control"));
  }
};

TEST_F(PageExtrasTest, TheContextMenuOpensOnRightClickAndRunsItsCommandsUnlessThePageTakesThem) {
  Load(uR"(<div id=area style="width:300px;height:100px">area</div><input id=field><a id=link href="x.htm">link</a>
           <script>var clicks = [], take = '';
           function watch() { root.Element.attachEvent('oncontextmenuclick', function () {
             clicks.push(event.toolbarButton.Name); if (event.toolbarButton.Name == take) event.returnValue = false; }); }</script>)");
  run(u"watch();");
  doc().mouse(el(u"area"), u"contextmenu", 20, 20);
  EXPECT_EQ(host.browserMenus + dialogs.browserMenus, 0);
  // Reset needs an enabled profile and help a help list: neither is there.
  EXPECT_EQ(MenuButtons(), "__back,__refresh,__resetLayout!,__showPageHelp!,mine");
  // The page is not covered by the menu: a disabled entry's cover lies in the menu.
  EXPECT_EQ(eval(u"root.disabled"), "false");
  EXPECT_EQ(eval(uR"((function () { var n = 0, c = document.body.children;
                     for (var i = 0; i < c.length; i++) if (c[i].style.zIndex == '600000' && c[i].style.visibility != 'hidden') n++;
                     return n; })())"),
            "0");
  Click(u"__back");
  EXPECT_EQ(dialogs.moves, std::vector<int>{-1});
  // A command the page takes is not run; a button of the page's own is the page's.
  doc().mouse(el(u"area"), u"contextmenu", 20, 20);
  run(u"take = '__refresh';");
  Click(u"__refresh");
  doc().key(el(u"area"), u"keydown", 27);
  EXPECT_EQ(eval(u"root.disabled"), "false");
  doc().mouse(el(u"area"), u"contextmenu", 20, 20);
  Click(u"mine");
  EXPECT_EQ(eval(u"clicks.join(',')"), "__back,__refresh,mine");
  EXPECT_TRUE(dialogs.left.empty());
  run(u"take = '';");
  doc().mouse(el(u"area"), u"contextmenu", 20, 20);
  Click(u"__refresh");
  EXPECT_EQ(dialogs.left, std::vector<std::string>{"navigate vlt://{system}/t.htm"});

  // Text fields and links keep the browser's own menu.
  struct Case {
    const char16_t* id;
    int browser;
  } cases[] = {{u"field", 1}, {u"link", 1}, {u"area", 0}};
  for (const Case& c : cases) {
    int before = dialogs.browserMenus;
    doc().mouse(el(c.id), u"contextmenu", 2, 2);
    EXPECT_EQ(dialogs.browserMenus - before, c.browser) << vlt::to_utf8(c.id);
  }
}

TEST_F(PageExtrasTest, ABookmarkOpensTheBookmarkPageWithItsValuesEscaped) {
  Load(u"<div id=area>area</div>");
  run(u"root.AddBookmark('http://example.com/?a=1&b=2', 'Notes & more');");
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].rfind("vlt://{bookmark}/add.htm?viewType=edit&title=Notes", 0), 0u) << dialogs.opened[0];
  EXPECT_EQ(dialogs.opened[0].find("&b=2"), std::string::npos) << dialogs.opened[0];
}

// A page that says so keeps the browser's menu, and so does a restricted page that brings no
// markup of its own (a web page the window shows): the window's menu has the plug-ins' entries
// for it. A page with markup of its own, wherever it lies, and every page of the system's own
// show the page's menu.
TEST_F(PageExtrasTest, APageMayKeepTheBrowsersMenuAndAWebPageDoes) {
  struct Case {
    const char16_t* url;
    const char16_t* root;  // empty: no markup of its own
    int browser;
  } cases[] = {{u"vlt://{system}/t.htm", u"<root enableContextMenu=\"false\"/>", 1},
               {u"http://example.org/page.htm", u"", 1},
               {u"vlt://{safe}/page.htm", u"", 1},
               {u"http://example.org/page.htm", u"<root/>", 0},
               {u"file:///tmp/page.htm", u"<root/>", 0},
               {u"vlt://{system}/t.htm", u"", 0},
               {u"vlt://{system}/t.htm", u"<root/>", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url) + " " + vlt::to_utf8(c.root));
    pageUrl = c.url;
    Load(u"<div id=area>area</div>", 800, 600, c.root);
    int before = dialogs.browserMenus;
    doc().mouse(el(u"area"), u"contextmenu", 2, 2);
    EXPECT_EQ(dialogs.browserMenus - before, c.browser);
    EXPECT_EQ(eval(u"root.popupCurrent == null"), c.browser ? "true" : "false");
    doc().key(el(u"area"), u"keydown", 27);
  }
}

CComPtr<IPageEvents_helper> PageEventsOf(vlt::html::Document& d) {
  for (vlt::html::Element* e : d.all())
    for (auto& s : e->behaviors())
      if (s->name == u"PageEvents") {
        CComPtr<IPageEvents_helper> h;
        s->behavior->QueryInterface(IPageEvents_helper::iid, reinterpret_cast<void**>(&h));
        return h;
      }
  return nullptr;
}

TEST_F(PageExtrasTest, LoadAndUnloadComeInPairsAndTheOpenersCallRunsOnce) {
  // The system plug-in keeps the opener's record until it is taken.
  auto system = atl::make<Scripted>();
  auto records = std::make_shared<std::map<std::u16string, CComPtr<Scripted>>>();
  system->On(u"GetSessionValueAndRemove", [records](WORD, const Args& a, VARIANT* r) {
    auto it = records->find(vltbase::VariantToString(a[0]));
    if (it == records->end()) return CComVariant().Detach(r);
    CComPtr<Scripted> rec = it->second;
    records->erase(it);
    return CComVariant(static_cast<IDispatch*>(rec.p)).Detach(r);
  });
  auto record = [](const char16_t* method) {
    auto rec = atl::make<Scripted>();
    std::u16string m = method;
    rec->On(u"Item", [m](WORD, const Args& a, VARIANT* r) {
      std::u16string name = vltbase::VariantToString(a[0]);
      if (name == u"method") return CComVariant(m.c_str()).Detach(r);
      if (name == u"params") return CComVariant(u"the params").Detach(r);
      return CComVariant().Detach(r);
    });
    return rec;
  };
  (*records)[u"call-1"] = record(u"opened");
  (*records)[u"call-2"] = record(u"opened;alert");
  // Names of the window's members and of the script's built-ins, and one the page never defined.
  const char16_t* refused[] = {u"eval", u"execScript", u"open", u"navigate", u"setTimeout", u"Function", u"missing"};
  for (const char16_t* name : refused) (*records)[name] = record(name);
  agent->proxies[u"{00000000-0000-0000-0001-000000000000}"] = static_cast<IDispatch*>(system.p);

  Load(uR"(<script>var log = [];
           function opened(p) { log.push('opened:' + p); }
           function watch() { for (var n in {onpagebeforeload: 1, onpageload: 1, onpageunload: 1})
             (function (n) { root.Element.attachEvent(n, function () { log.push(n); }); })(n); }</script>)");
  run(u"watch();");
  SetPageValue(u"pageCallId", u"call-1");
  CComPtr<IPageEvents_helper> events = PageEventsOf(doc());
  ASSERT_TRUE(events);
  // Already loaded: a second load does nothing; unload once, then a new pair.
  EXPECT_EQ(events->RaisePageLoad(nullptr), S_OK);
  EXPECT_EQ(events->RaisePageUnload(nullptr), S_OK);
  EXPECT_EQ(events->RaisePageUnload(nullptr), S_OK);
  EXPECT_EQ(events->RaisePageLoad(nullptr), S_OK);
  EXPECT_EQ(eval(u"log.join(',')"), "onpageunload,onpagebeforeload,onpageload,opened:the params");
  // The record is gone once taken: the next load calls nothing.
  run(u"log = [];");
  events->RaisePageUnload(nullptr);
  EXPECT_EQ(events->RaisePageLoad(nullptr), S_OK);
  EXPECT_EQ(eval(u"log.join(',')"), "onpageunload,onpagebeforeload,onpageload");
  // A record that names anything but a page function is refused.
  run(u"log = [];");
  SetPageValue(u"pageCallId", u"call-2");
  events->RaisePageUnload(nullptr);
  EXPECT_EQ(events->RaisePageLoad(nullptr), E_INVALIDARG);
  EXPECT_EQ(eval(u"log.join(',')"), "onpageunload,onpagebeforeload,onpageload");
  for (const char16_t* name : refused) {
    SCOPED_TRACE(vlt::to_utf8(name));
    run(u"log = [];");
    SetPageValue(u"pageCallId", name);
    events->RaisePageUnload(nullptr);
    EXPECT_EQ(events->RaisePageLoad(nullptr), E_INVALIDARG);
    EXPECT_EQ(eval(u"log.join(',')"), "onpageunload,onpagebeforeload,onpageload");
  }
}

// A load handler that leaves the page (the start page sending the person to the login page)
// disposes the page inside the load: the rest of the load is left, and nothing of the page is used.
TEST_F(PageExtrasTest, ALoadHandlerThatUnloadsThePageEndsTheLoad) {
  Load(uR"(<script>var log = [];</script>)");
  CComPtr<IPageEvents_helper> events = PageEventsOf(doc());
  ASSERT_TRUE(events);
  EXPECT_EQ(events->RaisePageUnload(nullptr), S_OK);
  bool left = false;
  doc().body()->attach_event(u"onpagebeforeload", vlt::html::make_handler([&](vlt::html::Node*, vlt::html::EventObject&) {
    left = true;
    win->unload();
    return vlt::html::Value();
  }));
  run(u"root.Element.attachEvent('onpageload', function () { log.push('load'); });");
  EXPECT_EQ(events->RaisePageLoad(nullptr), S_OK);
  EXPECT_TRUE(left);
}

constexpr char16_t kButtons[] = uR"(<form id=f><input id=name name=name>
<button id=b_save>save</button><button id=b_saveclose>save and close</button><button id=b_discard>discard</button>
<button id=b_quiet>discard quietly</button><a id=b_cmd href="elsewhere.htm">command</a>
</form>
<script>var log = [], ok = true;
function onSave() { log.push('save'); event.returnValue = ok; }
function onOpen() { event.returnValue = true; }
function onCommand() { log.push('command:' + event.commandName + ':' + event.commandArgument); }
</script>)";

constexpr char16_t kButtonsRoot[] = uR"(<root><controls><control id="f"><behaviors><PageForm pageDocument="on"/></behaviors>
<events><onsave handler="onSave"/><onopen handler="onOpen"/><oncommand handler="onCommand"/></events></control>
<control id="b_save"><behaviors><PageSubmit commandType="save"/></behaviors></control>
<control id="b_saveclose"><behaviors><PageSubmit commandType="SaveClose"/></behaviors></control>
<control id="b_discard"><behaviors><PageSubmit commandType="discard"/></behaviors></control>
<control id="b_quiet"><behaviors><PageSubmit commandType="discard" commandArgument="Silent"/></behaviors></control>
<control id="b_cmd"><behaviors><PageSubmit commandName="publish" commandArgument="now"/></behaviors></control>
</controls></root>)";

TEST_F(PageExtrasTest, SubmitButtonsSaveCloseDiscardOrRunTheirCommand) {
  Load(kButtons, 800, 600, kButtonsRoot);
  run(u"page.FindControl('f').Initialize();");
  doc().click(el(u"b_save"));
  EXPECT_EQ(eval(u"log.join(',')"), "save");
  // A save that fails keeps the page open; one that works closes it.
  run(u"log = []; ok = false;");
  doc().click(el(u"b_saveclose"));
  EXPECT_EQ(dialogs.closes, 0);
  run(u"ok = true;");
  doc().click(el(u"b_saveclose"));
  EXPECT_EQ(dialogs.closes, 1);
  // Discard asks when there is something to discard, unless it is told to be quiet.
  run(u"page.FindControl('f').IsModified = true;");
  vlt::desktop::clear();
  doc().click(el(u"b_discard"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"T(pageDocument/discardPrompt)|1"});
  vlt::desktop::clear();
  doc().click(el(u"b_quiet"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  EXPECT_EQ(eval(u"page.FindControl('f').IsModified"), "false");
  // Any other button runs its command; a link does not navigate.
  run(u"log = [];");
  doc().click(el(u"b_cmd"));
  EXPECT_EQ(eval(u"log.join(',')"), "command:publish:now");
  EXPECT_TRUE(dialogs.left.empty());
}

constexpr char16_t kWorker[] = uR"(<div id=x>x</div><script>var log = [], work = null, answer = null;
function worker(context, stage, progress) { log.push(stage); if (stage == 'init') work = progress; return answer; }
function cancelButton() { var all = document.getElementsByTagName('input');
  for (var i = 0; i < all.length; ++i) if (all[i].name == 'Cancel') return all[i].id; return ''; }
</script>)";

TEST_F(PageExtrasTest, AProgressDialogFollowsItsWorkerAndAsksOnceBeforeCancelling) {
  Load(kWorker, 1000, 700);
  run(u"R = Sys.Entity; R.callback = worker; R.captionTitle = 'Copying'; root.OpenProgressDialog(R);");
  EXPECT_EQ(eval(u"log.join(',') + '|' + (R.Item('progressDespId') != '') + ',' + (R.Item('progressBarId') != '')"),
            "init|true,true");
  run(u"work('progress_setrange', 0, 2); work('progress_setstep', 1); work('progress_stepbegin', 'first file');");
  EXPECT_EQ(eval(u"$(R.Item('progressDespId')).innerText + ',' + work('progress_stepend')"), "first file,true");
  // Cancel asks once; the worker learns it at its next step and ends with "cancelled".
  vlt::html::Element* cancel = el(vlt::from_utf8(eval(u"cancelButton()")));
  ASSERT_NE(cancel, nullptr);
  vlt::desktop::answer("MessageBox", IDOK);
  doc().click(cancel);
  doc().click(cancel);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"T(progressDialog/confirmCancel)|1"});
  EXPECT_EQ(eval(u"work('progress_stepend')"), "false");
  // A failure after the cancel shows nothing; "cancelled" ends the dialog.
  run(u"work('failed');");
  EXPECT_EQ(Boxes().size(), 1u);
  run(u"work('cancelled');");
  EXPECT_EQ(eval(u"log.join(',') + '|' + cancelButton()"), "init,dispose,cancelled|");
  // Success: the page asks whether to close when the callback says so.
  vlt::desktop::clear();
  run(u"log = []; answer = true; root.OpenProgressDialog(R); work('succeeded');");
  EXPECT_EQ(eval(u"log.join(',')"), "init,dispose,succeeded");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"T(progressDialog/promptSucceeded)|1"});
  EXPECT_EQ(dialogs.closes, 0);  // answered Cancel
  EXPECT_EQ(eval(u"(function () { try { root.OpenProgressDialog(null); return 'opened'; } catch (e) { return 'refused'; } })()"),
            "refused");
}

TEST_F(PageExtrasTest, WaitingCoversThePageUntilItStops) {
  Load(u"<div id=x>x</div>");
  run(u"root.StopWaiting();");
  EXPECT_EQ(eval(u"root.disabled"), "false");
  run(u"root.StartWaiting(); root.StartWaiting();");
  EXPECT_EQ(eval(u"root.disabled + ',' + document.getElementsByTagName('img').length"), "true,1");
  run(u"root.StopWaiting();");
  EXPECT_EQ(eval(u"root.disabled"), "false");
}

// Buttons a profile's action adds to the context menu's item entry run their code only when the
// profile's action is the page's own (the stock profile's): one changed in the saved profile runs
// none of it, as the list view's templates.
class ProfileActionTest : public PageExtrasTest {
 protected:
  void SetUp() override {
    PageExtrasTest::SetUp();
    language->On(u"getValue", [](WORD, const Args&, VARIANT* r) {
      return CComVariant(uR"(<Toolbar><buttons><button name="__back" text="Back"/><popup name="__item" text="Item"/></buttons></Toolbar>)")
          .Detach(r);
    });
    Load(u"<div id=area>area</div><script>var ran = 0;</script>", 800, 600,
         u"<root/><action><buttons>[%ran++;%]&lt;button name=\"fromProfile\" text=\"P\"/&gt;</buttons></action>");
  }
  // Opens the item entry's menu, where the action's buttons go.
  void OpenItemMenu() {
    doc().mouse(el(u"area"), u"contextmenu", 20, 20);
    run(u"var b = root.popupCurrent.GetBehavior('Toolbar').GetButton('__item'); b.PopupToolbar; b.PopupControl.show();");
  }
};

TEST_F(ProfileActionTest, ThePagesOwnActionRunsItsCode) {
  OpenItemMenu();
  EXPECT_NE(eval(u"ran"), "0");
}

TEST_F(ProfileActionTest, AChangedSavedActionRunsNone) {
  // As a saved profile that differs from the page's holds it.
  run(uR"(page.Profile.xmlNode.selectSingleNode('action/buttons').text = '[%ran += 100;%]<button name="saved" text="S"/>';)");
  OpenItemMenu();
  EXPECT_EQ(eval(u"ran"), "0");
}

}  // namespace
