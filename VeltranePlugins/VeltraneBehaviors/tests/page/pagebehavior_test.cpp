// The page behaviour on application pages loaded through the built core and behaviour
// libraries: its services, its relays and window wrappers, page requests and shortcuts that
// climb from a page in a frame to the page around it, and its registries.
#include "page_host.h"
#include "VeltraneBehaviors.h"

namespace {

using namespace page_test;
class PageBehaviorTest : public PageHostTest {};

std::vector<std::string> BehaviorNames(vlt::html::Element* e) {
  std::vector<std::string> out;
  for (auto& s : e->behaviors()) out.push_back(vlt::to_utf8(s->name));
  return out;
}

vlt::html::Element* RootElement(vlt::html::Document& d) {
  for (vlt::html::Element* e : d.all())
    for (auto& s : e->behaviors())
      if (s->name == u"PageBehavior") return e;
  return nullptr;
}

TEST_F(PageBehaviorTest, AttachesItsServicesInOrderAndHandsBackTheWindowDialogsAtDispose) {
  Load(u"<div id=x>x</div>");
  vlt::html::Element* rootEl = RootElement(doc());
  ASSERT_NE(rootEl, nullptr);
  // The optional services (trace, page frame) appear only where this library makes them, in their place.
  const std::vector<std::string> order = {"PageBehavior",    "PageEvents", "DelayManager",       "Trace",
                                          "PopupManager",    "DragDropManager", "PageFrame", "ModalDialogManager",
                                          "LayerManagerFactory", "Disable"};
  std::vector<std::string> got, want;
  for (auto& n : BehaviorNames(rootEl))
    if (std::find(order.begin(), order.end(), n) != order.end()) got.push_back(n);
  for (auto& n : order)
    if ((n != "Trace" && n != "PageFrame") || std::find(got.begin(), got.end(), n) != got.end()) want.push_back(n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(eval(u"root._themePath + '|' + root.parseThemeUrl('images/a.gif') + '|' + root.parseThemeUrl('/x.gif')"),
            "vlt://|vlt://images/a.gif|/x.gif");

  // The wrappers bring the page forward first, then ask the desktop.
  run(uR"(log = []; root.Element.attachEvent('onneedactive', function () { log.push('active'); });)");
  vlt::desktop::answer("MessageBox", IDOK);
  vlt::desktop::answer("MessageBox", IDOK);
  dialogs.promptAnswers.push_back(u"Ann");
  EXPECT_EQ(eval(u"(alert('hi'), confirm('sure?') + ':' + prompt('name?', 'x') + ':' + prompt('again?'))"),
            "true:Ann:null");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"hi|0", "sure?|1"}));
  EXPECT_EQ(dialogs.prompts, (std::vector<std::string>{"name?|x", "again?|"}));
  EXPECT_EQ(eval(u"log.join(',')"), "active,active,active,active");
  EXPECT_EQ(eval(u"confirm('no answer queued')"), "false");

  // The wrappers still answer while the page unloads; afterwards the window has its own dialogs back.
  run(u"root.Element.attachEvent('onpageunload', function () { alert('bye'); });");
  vlt::desktop::clear();
  win->unload();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"bye|0"}));
  for (const char16_t* n : {u"alert", u"confirm", u"prompt", u"showModalDialog"})
    for (auto& [k, v] : win->expandos) EXPECT_FALSE(vlt::iequals(k, n)) << vlt::to_utf8(n);
}

TEST_F(PageBehaviorTest, MouseMovesAreRelayedAndHitTestsFollowTheBorderTable) {
  Load(uR"(<div id=box style="position:absolute;left:100px;top:100px;width:90px;height:90px;border:5px solid black">b</div>)");
  run(uR"(moves = []; root.Element.attachEvent('onpagemousemove', function () {
            moves.push(event.clientX + ',' + event.clientY); if (event.clientX == 7) event.returnValue = false; });)");
  doc().mouse(el(u"box"), u"mousemove", 30, 40);
  EXPECT_EQ(eval(u"moves.join(';') + '|' + root.getCursorPos().x + ',' + root.getCursorPos().y"), "30,40|30,40");
  struct Case {
    int x, y;
    const char* zone;
  };
  const Case cases[] = {{102, 102, "NW"}, {102, 112, "W"},  {150, 150, "Client"}, {50, 50, "Outer"},
                        {197, 102, "NE"}, {150, 102, "N"},  {150, 197, "S"},      {197, 197, "SE"},
                        {102, 197, "SW"}, {197, 150, "E"},  {100, 150, "W"},      {201, 150, "Outer"}};
  for (const Case& c : cases) {
    std::u16string call = u"root.HitTest(" + vlt::from_utf8(std::to_string(c.x)) + u"," + vlt::from_utf8(std::to_string(c.y)) +
                          u",$('box'))";
    EXPECT_EQ(eval(call), c.zone) << c.x << "," << c.y;
  }
  doc().mouse(el(u"box"), u"mousemove", 150, 150);
  EXPECT_EQ(eval(u"root.HitTest2($('box'))"), "Client");
}

constexpr char16_t kChildPage[] =
    u"<html><body><input id=inner><xml><page><root/></page></xml>"
    u"<script>var log = [], cancel = ''; function watch(n) { root.Element.attachEvent(n, function () {"
    u" log.push(n + ':' + (event.keyCode || '')); if (cancel == n) event.returnValue = false; }); }</script>"
    u"</body></html>";

TEST_F(PageBehaviorTest, PageRequestsAndShortcutsClimbToTheParentPage) {
  dialogs.pages[u"vlt://{system}/child.htm"] = kChildPage;
  Load(uR"(<iframe id=frame src="vlt://{system}/child.htm"></iframe><script>var log = [], cancel = '';
           function watch(n) { root.Element.attachEvent(n, function () {
             log.push(n + ':' + (event.keyCode || '')); if (cancel == n) event.returnValue = false; }); }</script>)");
  auto child = AttachFramePage(u"frame");
  ASSERT_EQ(Eval(*child, u"typeof root.CreatePopup"), "function");
  for (const char16_t* n : {u"onshortcutkey", u"onpageclose", u"onpagetitle"}) {
    run(u"watch('" + std::u16string(n) + u"')");
    Eval(*child, u"watch('" + std::u16string(n) + u"')");
  }
  EXPECT_EQ(Eval(*child, u"root.GetParentRoot() != null"), "true");
  EXPECT_EQ(eval(u"root.GetParentRoot() == null"), "true");

  // Ctrl+S in the inner page is offered there first, then to the outer page.
  vlt::html::Element* inner = child->document().get_element_by_id(u"inner");
  child->document().key(inner, u"keydown", 83, vlt::html::kCtrl);
  EXPECT_EQ(Eval(*child, u"log.join(',')"), "onshortcutkey:83");
  EXPECT_EQ(eval(u"log.join(',')"), "onshortcutkey:83");
  // Taken by the inner page, it goes no further.
  run(u"log = [];");
  Eval(*child, u"(log = [], cancel = 'onshortcutkey')");
  child->document().key(inner, u"keydown", 83, vlt::html::kCtrl);
  EXPECT_EQ(eval(u"log.join(',')"), "");
  // A plain key is no shortcut.
  Eval(*child, u"(log = [], cancel = '')");
  child->document().key(inner, u"keydown", 83);
  EXPECT_EQ(Eval(*child, u"log.join(',')"), "");

  // A title climbs to the top page; a close reaches the top window unless a page keeps it.
  Eval(*child, u"root.SetTitle('Inner')");
  EXPECT_EQ(vlt::to_utf8(doc().title()), "Inner");
  run(u"log = []; cancel = 'onpageclose'");
  Eval(*child, u"root.ClosePage()");
  EXPECT_EQ(eval(u"log.join(',')"), "onpageclose:");
  EXPECT_EQ(dialogs.closes, 0);
  run(u"cancel = ''");
  Eval(*child, u"root.ClosePage()");
  EXPECT_EQ(dialogs.closes, 1);
  child->unload();
}

TEST_F(PageBehaviorTest, EscapeHidesPopupsAndTheRegistriesKeepTheirRules) {
  Load(uR"(<div id=site>s</div><div id=menu>m</div><input id=field>)");
  run(u"P = root.CreatePopup('menu', 'site'); hides = 0; P.Element.attachEvent('onhide', function () { ++hides; }); P.show();");
  doc().key(el(u"field"), u"keydown", 27);
  EXPECT_EQ(eval(u"hides"), "1");

  // A key that is not a shortcut does nothing but Escape's job; Escape with Ctrl does both.
  run(uR"(keys = []; root.Element.attachEvent('onshortcutkey', function () { keys.push(event.keyCode); });
          P.show();)");
  doc().key(el(u"field"), u"keydown", 27, vlt::html::kCtrl);
  EXPECT_EQ(eval(u"keys.join(',') + '|' + hides"), "27|2");
}

CComPtr<IPageBehavior_Helper> HelperOf(vlt::html::Document& d) {
  for (vlt::html::Element* e : d.all())
    for (auto& s : e->behaviors())
      if (s->name == u"PageBehavior") {
        CComPtr<IPageBehavior_Helper> h;
        s->behavior->QueryInterface(IPageBehavior_Helper::iid, reinterpret_cast<void**>(&h));
        return h;
      }
  return nullptr;
}

TEST_F(PageBehaviorTest, HoverObjectsArePolledWhileRegisteredAndSubmitElementsMustBeSubmitObjects) {
  Load(uR"(<div id=box style="position:absolute;left:100px;top:100px;width:50px;height:50px">b</div><div id=away>a</div>)");
  CComPtr<IPageBehavior_Helper> h = HelperOf(doc());
  ASSERT_TRUE(h);
  // Two hover objects under one id: the first stays; it hears HoverOut once the cursor has left.
  auto hover = [&](std::vector<std::string>* log, const char* name) {
    auto o = atl::make<client_test::Scripted>();
    CComPtr<IDispatch> box = vlt::html::element_com(*el(u"box")).p;
    o->On(u"HoverElement", [box](WORD, const client_test::Args&, VARIANT* r) { return CComVariant(box.p).Detach(r); });
    o->On(u"HoverOut", [log, name](WORD, const client_test::Args&, VARIANT*) { log->push_back(name); return S_OK; });
    return o;
  };
  std::vector<std::string> log;
  auto first = hover(&log, "first"), second = hover(&log, "second");
  CComBSTR id(u"h");
  ASSERT_EQ(h->RegisterHover(id, first), S_OK);
  ASSERT_EQ(h->RegisterHover(id, second), S_OK);
  doc().mouse(el(u"box"), u"mousemove", 120, 120);
  run_for(250);
  EXPECT_TRUE(log.empty());
  doc().mouse(el(u"away"), u"mousemove", 5, 5);
  run_for(250);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log[0], "first");
  log = {"first"};
  // Unregistered, it is polled no more.
  ASSERT_EQ(h->UnRegisterHover(id), S_OK);
  run_for(450);
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_EQ(h->RegisterHover(id, nullptr), E_INVALIDARG);

  // Only behaviour-submit objects register; nothing registered means no registry.
  CComPtr<IDispatch> registry;
  ASSERT_EQ(h->get_SubmitElements(&registry), S_OK);
  EXPECT_FALSE(registry);
  EXPECT_EQ(h->RegisterSubmitElement(id, first), E_INVALIDARG);
  ASSERT_EQ(h->get_SubmitElements(&registry), S_OK);
  EXPECT_FALSE(registry);
  EXPECT_EQ(h->RaiseShortcutKey(nullptr), S_OK);
}

TEST_F(PageBehaviorTest, ARestrictedPageInATrustedOneReachesOnlyItsPopupsButItsRequestsStillClimb) {
  dialogs.pages[u"vlt://{safe}/child.htm"] = kChildPage;
  Load(uR"(<iframe id=frame src="vlt://{safe}/child.htm"></iframe><script>var log = [], cancel = '';
           function watch(n) { root.Element.attachEvent(n, function () { log.push(n + ':' + (event.keyCode || '')); }); }</script>)");
  auto child = AttachFramePage(u"frame");
  ASSERT_EQ(Eval(*child, u"typeof root.CreatePopup"), "function");
  run(u"watch('onshortcutkey')");
  // Script of the restricted page gets the parent's popups and nothing else of it.
  EXPECT_EQ(Eval(*child, u"(function () { var p = root.GetParentRoot(); p.hidePopupAll();"
                         u" try { p.GetBehavior('PageBehavior'); return 'reached'; } catch (e) { return 'refused'; } })()"),
            "refused");
  child->document().key(child->document().get_element_by_id(u"inner"), u"keydown", 83, vlt::html::kCtrl);
  EXPECT_EQ(eval(u"log.join(',')"), "onshortcutkey:83");
  child->unload();
}

}  // namespace

// A page taken down while its window stays (one redirected into the organiser) runs none of its
// timers afterwards: they would run its script without the objects it was written against.
TEST_F(PageBehaviorTest, APageTakenDownBeforeItsWindowRunsNoMoreOfItsTimers) {
  Load(uR"(<script>var ran = 'no'; setTimeout(function () { ran = typeof $; }, 0);</script>)");
  vlt::html::BehaviorSlot* slot = vlt::html::find_behavior(*doc().document_element(), u"VELTRANE");
  ASSERT_TRUE(slot);
  CComQIPtr<IDispatch> rootBehavior(slot->behavior);
  ASSERT_TRUE(rootBehavior);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, rootBehavior, u"UnloadPage"), S_OK);
  EXPECT_EQ(win->timer_count(), 0u);
  run_for(50);
  EXPECT_EQ(eval(u"ran"), "no");
}
