// Popups, in-page dialogs, layers, hover, tooltips and resizing on application pages loaded
// through the built core and behaviour libraries, with the page behaviour's services on the root;
// input is injected into the engine's document, time runs on the manual clock and geometry comes
// from the headless layout.
#include "page_fixture.h"

namespace {

using namespace behaviors_test;
class PopupsTest : public PageTest {};

// ---- popups -------------------------------------------------------------------------------------

constexpr char16_t kChain[] = uR"html(<div id=siteA>a</div><div id=outside>o</div>
<input id=field><input id=field2><iframe id=frame></iframe>
<div id=menuA><span id=siteB>b</span><span id=siteC>c</span></div><div id=menuB>B</div><div id=menuC>C</div>
<script>var log = [];
function watch(ctl, name) { ctl.Element.attachEvent('on' + name, function () { log.push(ctl.Id + ':' + name); }); }
</script>)html";

TEST_F(PopupsTest, APopupChainOpensClosesAndCountsItsZIndexes) {
  Load(kChain);
  run(uR"(A = root.CreatePopup('menuA', 'siteA'); B = root.CreatePopup('menuB', 'siteB');
          C = root.CreatePopup('menuC', 'siteC');
          root.Element.attachEvent('onpopupshow', function () { log.push('root:popupshow'); });
          root.Element.attachEvent('onpopuphide', function () { log.push('root:popuphide'); });
          watch(A, 'hide'); watch(B, 'hide'); watch(C, 'hide');)");
  run(u"A.show(); B.show(); C.show();");
  EXPECT_EQ(eval(u"A.Element.style.zIndex + ',' + C.Element.style.zIndex"), "1000001,1000002");
  EXPECT_EQ(eval(u"log.join(',')"), "root:popupshow,menuB:hide");
  EXPECT_EQ(eval(u"root.popupCurrent.Id + ',' + root.getParentPopup(C).Id"), "menuC,menuA");
  EXPECT_EQ(eval(u"root.getPopupHolder($('siteB')).Id"), "menuA");

  // A press inside a popup keeps the chain open; one outside closes it; so does Escape.
  run(u"log = [];");
  doc().mouse(el(u"siteB"), u"mousedown", 5, 5);
  EXPECT_EQ(eval(u"log.join(',') + '|' + A.Element.style.visibility"), "|visible");
  doc().mouse(el(u"outside"), u"mousedown", 5, 5);
  EXPECT_EQ(eval(u"log.join(',')"), "menuC:hide,menuA:hide,root:popuphide");
  EXPECT_EQ(eval(u"root.popupCurrent == null"), "true");
  run(u"A.show(); C.show(); log = [];");
  EXPECT_EQ(eval(u"C.Element.style.zIndex"), "1000002");  // the counter came back down
  doc().key(el(u"outside"), u"keydown", 27);
  EXPECT_EQ(eval(u"log.join(',')"), "menuC:hide,menuA:hide,root:popuphide");
  // A click inside closes the chain unless the popup says otherwise.
  run(u"A.show(); A.AutoHideOnClick = false; log = [];");
  doc().click(el(u"siteB"));
  EXPECT_EQ(eval(u"log.join(',')"), "");
  run(u"A.AutoHideOnClick = true;");
  doc().click(el(u"siteB"));
  EXPECT_EQ(eval(u"log.join(',')"), "menuA:hide,root:popuphide");
  // Activation moving to another element keeps the chain; into a frame or out of the page it closes.
  doc().focus(el(u"field"));
  run(u"A.show(); log = [];");
  doc().focus(el(u"field2"));
  EXPECT_EQ(eval(u"log.join(',')"), "");
  doc().focus(el(u"frame"));
  EXPECT_EQ(eval(u"log.join(',')"), "menuA:hide,root:popuphide");
  run(u"A.show(); log = [];");
  doc().blur();
  EXPECT_EQ(eval(u"log.join(',')"), "menuA:hide,root:popuphide");
  // An id that names no element is an error, not an empty answer.
  EXPECT_EQ(eval(u"root.CreatePopup('nothing', 'siteA')").rfind("error", 0), 0u);
}

// A greyed entry takes no pointer: a click on it names the popup under it, at its point.
constexpr char16_t kGreyed[] = uR"html(<div id=site>s</div>
<div id=menu style="width:120px"><div id=off style="height:20px">greyed</div><div id=on style="height:20px">on</div></div>
<script>var log = [];</script>)html";

TEST_F(PopupsTest, AClickOnADisabledEntryKeepsThePopupOpen) {
  Load(kGreyed);
  run(uR"(P = root.CreatePopup('menu', 'site'); P.Element.attachEvent('onhide', function () { log.push('hide'); });
          D = page.CreateControl('off'); D.AddBehavior('##Disable'); D.GetBehavior('Disable').disabled = true;)");
  struct Case {
    const char16_t* at;  // the entry under the pointer
    bool disabled;
    const char* log;
  } cases[] = {
      {u"off", true, ""},      // nothing, as on a desktop menu
      {u"on", true, "hide"},   // beside it the popup closes on a click as before
      {u"off", false, "hide"}, // enabled again, it is a click like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.at) + (c.disabled ? " disabled" : " enabled"));
    run(std::u16string(u"log = []; D.GetBehavior('Disable').disabled = ") + (c.disabled ? u"true" : u"false") + u"; P.show();");
    auto r = doc().layout().bounding_rect(*el(c.at));
    const int x = r.left + r.width / 2, y = r.top + r.height / 2;
    doc().mouse(el(u"menu"), u"mousemove", x, y);
    doc().mouse(el(u"menu"), u"click", x, y);
    EXPECT_EQ(eval(u"log.join(',')"), c.log);
    run(u"root.hidePopupAll();");
  }
}

struct PlaceCase {
  const char* name;
  int site_x, site_y, site_w, site_h;  // site box; w 0: no site
  int pop_w, pop_h;
  int view_w, view_h;
  const char16_t* mode;
  int x_offset;
  int want_x, want_y;
  const char* want_mode;
};

TEST_F(PopupsTest, PlacementFollowsTheTableAndFlipsOnce) {
  const PlaceCase cases[] = {
      {"below the site", 200, 50, 100, 20, 150, 80, 800, 600, u"", 0, 200, 70, "BottomLeft"},
      {"flips above", 200, 150, 100, 20, 150, 80, 800, 230, u"", 0, 200, 70, "topleft"},
      {"flip mirrors X", 200, 150, 100, 20, 150, 80, 800, 230, u"", 10, 190, 70, "topleft"},
      {"centre never flips", 100, 100, 200, 100, 150, 80, 800, 600, u"center", 0, 125, 110, "center"},
      // Wider or taller than its page (a list's menu in a narrow band): it starts at the page's edges.
      {"wider than its page, asked before it", 0, 0, 0, 0, 400, 80, 300, 600, u"absolute", -20, 0, 0, "absolute"},
      {"wider than its page", 0, 0, 0, 0, 220, 80, 170, 600, u"absolute", 50, 0, 0, "absolute"},
      {"taller than its page", 0, 0, 0, 0, 100, 300, 800, 200, u"absolute", 0, 0, 0, "absolute"},
      {"beside the site, kept below the top", 200, 50, 100, 20, 150, 80, 800, 600, u"bottomright", 0, 300, 0, "bottomright"},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string site = c.site_w ? u"<div id=site style=\"position:absolute;left:" + vlt::from_utf8(std::to_string(c.site_x)) +
                                         u"px;top:" + vlt::from_utf8(std::to_string(c.site_y)) + u"px;width:" +
                                         vlt::from_utf8(std::to_string(c.site_w)) + u"px;height:" +
                                         vlt::from_utf8(std::to_string(c.site_h)) + u"px\"></div>"
                                   : u"";
    Load(site + u"<div id=pop style=\"width:" + vlt::from_utf8(std::to_string(c.pop_w)) + u"px;height:" +
             vlt::from_utf8(std::to_string(c.pop_h)) + u"px\"></div>",
         c.view_w, c.view_h);
    run(u"P = root.CreatePopup('pop', '" + std::u16string(c.site_w ? u"site" : u"") + u"'" +
        (std::u16string_view(c.mode).empty() ? u"" : u", '" + std::u16string(c.mode) + u"'") + u"); P.x = " +
        vlt::from_utf8(std::to_string(c.x_offset)) + u"; P.show();");
    EXPECT_EQ(eval(u"parseInt(P.Element.style.left) + ',' + parseInt(P.Element.style.top) + ',' + P.realPositioningMode"),
              std::to_string(c.want_x) + "," + std::to_string(c.want_y) + "," + c.want_mode);
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

// Where the browser lays the page out, a popup's size is known only after it shows: once its
// size changes it is placed again, as its show placed it, and then fits as a menu does.
TEST_F(PopupsTest, APopupWhoseSizeComesAfterItShowsIsPlacedAgain) {
  struct Case {
    const char* name;
    int site_x, site_y;
    const char16_t* show;
    std::string want;  // left, top and the mode it took
  } cases[] = {
      {"near the right edge it moves left", 700, 50, u"P.show()", "645,70,BottomLeft"},
      {"near the bottom it flips above", 200, 550, u"P.show()", "200,470,topleft"},
      // ... and leaves the popup's own placement as it was (none yet).
      {"a show of its own settings stays its own", 700, 50, u"P.show2({positioningMode: 'absolute', x: 30, y: 40})", "30,40,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(u"<div id=site style=\"position:absolute;left:" + vlt::from_utf8(std::to_string(c.site_x)) + u"px;top:" +
         vlt::from_utf8(std::to_string(c.site_y)) + u"px;width:100px;height:20px\"></div><div id=pop style=\"width:0;height:0\"></div>");
    run(u"P = root.CreatePopup('pop', 'site'); " + std::u16string(c.show) + u";");
    doc().check_resizes();
    run(u"P.Element.style.width = '150px'; P.Element.style.height = '80px';");
    run_for(10);
    EXPECT_EQ(eval(u"parseInt(P.Element.style.left) + ',' + parseInt(P.Element.style.top) + ',' + P.realPositioningMode"), c.want);
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

// A show with settings of its own places the popup by them once, then leaves the popup's own
// settings as they were.
TEST_F(PopupsTest, AShowWithItsOwnSettingsPlacesOnceAndKeepsThePopupsSettings) {
  Load(u"<div id=site style=\"position:absolute;left:200px;top:50px;width:100px;height:20px\"></div>"
       u"<div id=pop style=\"width:150px;height:80px\"></div>");
  run(u"P = root.CreatePopup('pop', 'site'); P.show();");
  ASSERT_EQ(eval(u"P.realPositioningMode"), "BottomLeft");
  std::string before = eval(u"P.x + ',' + P.y + ',' + P.positioningMode + ',' + P.siteElementId");
  run(u"P.hide(); P.show2({positioningMode: 'absolute', x: 30, y: 40});");
  EXPECT_EQ(eval(u"parseInt(P.Element.style.left) + ',' + parseInt(P.Element.style.top)"), "30,40");
  EXPECT_EQ(eval(u"P.x + ',' + P.y + ',' + P.positioningMode + ',' + P.siteElementId"), before);
  EXPECT_EQ(eval(u"P.realPositioningMode"), "BottomLeft");  // the placement before the show
}

TEST_F(PopupsTest, AShadowFilterOfTheClassIsLeftOutOfTheBox) {
  Load(uR"(<style>.menu { filter: progid:DXImageTransform.Microsoft.Shadow(color=#999999,direction=135,strength=4); }</style>
<div id=site style="position:absolute;left:200px;top:50px;width:100px;height:20px"></div>
<div id=pop style="width:150px;height:80px"></div>)", 800, 151);
  run(u"P = root.CreatePopup('pop', 'site'); P.Element.GetBehavior = null;");
  EXPECT_EQ(eval(u"P.shadowStrength + ',' + P.Element.className"), "0,panel");
  run(u"P.GetBehavior('Panel').PanelCssClass = 'menu';");
  EXPECT_EQ(eval(u"P.Element.className + ',' + P.shadowStrength + ',' + P.Element.filters.length"), "menu,4,1");
  EXPECT_EQ(eval(u"P.Element.filters.item('DXImageTransform.Microsoft.Shadow').direction"), "135");
  // 70 + 80 - 4 ends inside 151 - 5 once the shadow is left out: no flip.
  run(u"P.show();");
  EXPECT_EQ(eval(u"parseInt(P.Element.style.top) + ',' + P.realPositioningMode"), "70,BottomLeft");
}

TEST_F(PopupsTest, APopupSiteMakesItsPopupOnceAndRelaysItsEvents) {
  Load(uR"(<div id=button>b</div><div id=outside>o</div><script>var log = [];</script>)");
  run(uR"(var s = page.CreateControl('button'); s.AddBehavior('##PopupSite');
          S = s.GetBehavior('PopupSite');
          var names = ['onpopuppreshow', 'onpopupshow', 'onpopuphide'];
          for (var i = 0; i < names.length; ++i)
            (function (n) { s.Element.attachEvent(n, function () { log.push(n); }); })(names[i]);)");
  EXPECT_EQ(eval(u"S.isPopupHidden"), "true");
  run(u"S.showPopup();");
  EXPECT_EQ(eval(u"S.isPopupHidden + ',' + log.join(',') + ',' + S.popupControl.Element.tagName"),
            "false,onpopuppreshow,onpopupshow,DIV");
  run(u"made = S.popupControl.Element; S.hidePopup();");
  EXPECT_EQ(eval(u"S.isPopupHidden + ',' + log.length"), "true,3");
  run(u"S.showPopup(); log = [];");
  doc().mouse(el(u"outside"), u"mousedown");
  EXPECT_EQ(eval(u"log.join(',') + ',' + S.isPopupHidden"), "onpopuphide,true");
  // The popup the site made goes with the site.
  run(u"page.FindControl('button').Dispose();");
  EXPECT_EQ(eval(u"made.parentNode == null"), "true");
}

// ---- in-page dialogs ----------------------------------------------------------------------------

constexpr char16_t kDialogs[] = uR"html(<script>var log = [];
function Keep() {}
Keep.prototype.ondialoginit = function () { log.push('init'); };
Keep.prototype.ondialogcancel = function () { log.push('cancel'); return false; };
Keep.prototype.ondialogok = function () { log.push('ok:' + this._dialog.Context); };
Keep.prototype.ondialogdispose = function () { log.push('dispose'); };
function NoInit() {}
</script>)html";

TEST_F(PopupsTest, StackedDialogsTakeZPairsAndCoverWhatLiesBelow) {
  Load(kDialogs, 1000, 700);
  agent->language = nullptr;
  auto cover = [&](const char16_t* of) {
    return eval(std::u16string(of) + u".GetBehavior('Disable').disabled");
  };
  run(u"M = root.GetBehavior('ModalDialogManager');"
      u"D1 = M.OpenDialog({jsClass: 'Keep', context: 'one', html: '<input id=f1 name=f1>'});");
  EXPECT_EQ(eval(u"log.join(',')"), "init");
  run(u"F1 = D1.Container.parentNode; C1 = page.FindControl(F1);");
  EXPECT_EQ(eval(u"F1.style.zIndex + ',' + F1.style.left + ',' + F1.style.top"), "600001,250px,150px");
  EXPECT_EQ(cover(u"root") + "," + cover(u"C1"), "true,false");
  run(u"D2 = M.OpenDialog({jsClass: 'Keep', context: 'two'});"
      u"F2 = D2.Container.parentNode; C2 = page.FindControl(F2);");
  EXPECT_EQ(eval(u"F2.style.zIndex + ',' + F2.style.left + ',' + F2.style.top"), "603002,274px,174px");
  EXPECT_EQ(cover(u"C1"), "true");
  // The dialog's own cover lies at its second value.
  EXPECT_EQ(eval(u"C1.GetBehavior('Disable') != null"), "true");

  // Enter in a text field ends the top dialog as OK, and the page does not navigate.
  run(u"$('f1').value = 'kept';");
  doc().key(el(u"f1"), u"keydown", 13);  // f1 lies in the first dialog, which is covered but still a form
  EXPECT_EQ(eval(u"log.join(',')"), "init,init,ok:one,dispose");
  EXPECT_TRUE(host.left.empty());
  // Ending a dialog that is not on top uncovers nothing.
  EXPECT_EQ(cover(u"root"), "true");
  run(u"D2.EndDialog(false);");
  EXPECT_EQ(eval(u"log.join(',')"), "init,init,ok:one,dispose,cancel");
  EXPECT_EQ(eval(u"D2.Container != null"), "true");  // refused: still open
  run(u"Keep.prototype.ondialogcancel = function () {}; D2.EndDialog(false);");
  EXPECT_EQ(cover(u"root"), "false");
  EXPECT_EQ(eval(u"D2.Container == null && D2.Context === undefined"), "true");
  // Teardown left no element behind, and the counter is back at the page cover.
  EXPECT_EQ(eval(u"document.getElementsByTagName('form').length"), "0");
  run(u"D3 = M.OpenDialog({jsClass: 'Keep'});");
  EXPECT_EQ(eval(u"D3.Container.parentNode.style.zIndex"), "600001");
}

TEST_F(PopupsTest, DialogsFailCleanlyAndKeepWhatTheUserTyped) {
  Load(kDialogs, 1000, 700);
  run(u"M = root.GetBehavior('ModalDialogManager');");
  // A class without ondialoginit does not open and leaves nothing behind or covered.
  EXPECT_EQ(eval(u"M.OpenDialog({jsClass: 'NoInit'})").rfind("error", 0), 0u);
  EXPECT_EQ(eval(u"document.getElementsByTagName('form').length + ',' + root.GetBehavior('Disable').disabled"), "0,false");
  // Only a page class name is taken.
  EXPECT_EQ(eval(u"M.OpenDialog({jsClass: 'Keep;log.push(1)'})").rfind("error", 0), 0u);
  EXPECT_EQ(eval(u"log.length"), "0");
  // The caption's title is text.
  run(u"D = M.OpenDialog({captionTitle: '<b>bold</b>', html: '<input id=f name=f>'});");
  EXPECT_EQ(eval(u"D.Container.parentNode.getElementsByTagName('b').length + ',' + D.title"), "0,<b>bold</b>");
  // Without a script class the dialog can still be closed.
  run(u"D.EndDialog(true);");
  EXPECT_EQ(eval(u"document.getElementsByTagName('form').length"), "0");
}

// ---- layers -------------------------------------------------------------------------------------

TEST_F(PopupsTest, LayerResetClosesTheGapsBetweenGroups) {
  Load(uR"(<div id=a></div><div id=b></div><div id=c></div><div id=d></div><div id=e></div><div></div>)");
  run(uR"(L = root.GetBehavior('LayerManagerFactory').CreateLayerManager();
          var v = {a: 1000, b: 100000, c: 3000, d: 3000, e: 7000};
          for (var k in v) L.Append($(k), v[k]);
          L.Reset();)");
  auto z = [&] { return eval(u"['a','b','c','d','e'].map(function (k) { return $(k).style.zIndex; }).join(',')"); };
  EXPECT_EQ(z(), "1000,100000,1001,1001,1002");
  run(u"L.Reset();");
  EXPECT_EQ(z(), "1000,100000,1001,1001,1002");
  struct Case {
    const char16_t* code;
    const char* want;
  };
  const Case cases[] = {
      {u"(L.Append($('a'), 5), $('a').style.zIndex)", "1000"},
      {u"(L.Append($('a'), 200000), $('a').style.zIndex)", "100000"},
      {u"(L.Increase($('a')), $('a').style.zIndex)", "100000"},
      {u"(L.BringEqual($('c'), $('e')), $('c').style.zIndex + ',' + $('e').style.zIndex)", "1002,1002"},
      {u"(L.BringUp($('c'), $('e')), $('c').style.zIndex)", "1003"},
      {u"(n = document.getElementsByTagName('div')[5], L.Append(n, 4000), n.id != '')", "true"},
      {u"L.Remove(document.body) + ',' + L.Remove($('a'))", "undefined,undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.code), c.want) << vlt::to_utf8(c.code);
  EXPECT_EQ(eval(u"L.BringToTop($('a'))").rfind("error", 0), 0u);  // no longer managed
  run(u"L.Dispose(); L.Dispose();");
}

// ---- tooltips -----------------------------------------------------------------------------------

TEST_F(PopupsTest, ATooltipShowsAfterItsDelayInPlaceOfTheTitle) {
  Load(uR"(<div id=tip title="From &lt;b&gt; title" style="position:absolute;left:10px;top:10px;width:50px;height:20px">
<span id=inner>i</span></div><div id=away style="position:absolute;left:300px;top:300px;width:10px;height:10px"></div>
<script>var asked = 0;</script>)", 800, 600);
  run(uR"(var c = page.CreateControl('tip'); c.AddBehavior('##Tooltip', '<Tooltip zIndex="0" text="fixed" />');
          c.Element.attachEvent('ongettooltip', function () { ++asked; });)");
  auto box = [&] { return eval(u"document.getElementsByTagName('div')[2]"); };
  doc().move_mouse_to(el(u"tip"), 20, 15);
  EXPECT_EQ(eval(u"$('tip').title"), "");  // the browser's own tooltip is kept away
  run_for(150);
  EXPECT_EQ(box(), "undefined");  // not yet
  doc().move_mouse_to(el(u"inner"), 22, 16);  // inside the element: nothing restarts
  run_for(60);
  EXPECT_EQ(eval(u"asked + '|' + (function (b) { return b.innerText + '|' + b.style.zIndex + '|' + b.style.visibility + '|' + b.style.left + ',' + b.style.top; })(document.getElementsByTagName('div')[2])"),
            "1|From <b> title|1300000|visible|20px,35px");
  // The box goes away by itself after the auto-dismiss time, with the mouse still on the element,
  // and comes back only once the mouse has left and entered again.
  auto shown = [&] { return eval(u"document.getElementsByTagName('div')[2].currentStyle.display != 'none'"); };
  run_for(4980);
  EXPECT_EQ(shown(), "true");
  run_for(20);
  EXPECT_EQ(shown(), "false");
  run_for(1000);
  EXPECT_EQ(shown(), "false");
  doc().move_mouse_to(el(u"away"), 305, 305);
  EXPECT_EQ(eval(u"$('tip').title"), "From <b> title");
  doc().move_mouse_to(el(u"tip"), 20, 15);
  run_for(210);
  EXPECT_EQ(shown() + "," + eval(u"asked"), "true,2");
  doc().move_mouse_to(el(u"away"), 305, 305);
  run_for(260);
  EXPECT_EQ(shown(), "false");
  // A negative base lies under the popups.
  run(uR"(var d = document.createElement('<div id=tip2 style="position:absolute;left:100px;top:100px;width:10px;height:10px">');
          document.body.appendChild(d); page.CreateControl('tip2').AddBehavior('##Tooltip', '<Tooltip zIndex="-5" />');)");
  doc().move_mouse_to(el(u"tip2"), 105, 105);
  run_for(210);
  EXPECT_EQ(eval(u"document.getElementsByTagName('div')[4].style.zIndex"), "999995");
}

}  // namespace

// ---- hover --------------------------------------------------------------------------------------

namespace {

constexpr char16_t kHover[] = uR"html(<style>.hover { color: red; padding: 6px; }</style>
<div id=h style="position:absolute;left:10px;top:10px;width:50px;height:20px;padding:4px"><span id=hin>x</span></div>
<div id=away style="position:absolute;left:300px;top:300px;width:10px;height:10px"></div>
<div id=menu style="width:40px;height:40px">m</div>
<script>var log = [];
function hoverOn(id, markup) {
  var c = page.CreateControl(id); c.AddBehavior('##Hover', markup);
  c.Element.attachEvent('onhover', function (e) { log.push('hover'); if (window.refuse) e.returnValue = false; });
  c.Element.attachEvent('onunhover', function () { log.push('unhover'); });
  return c.GetBehavior('Hover');
}
</script>)html";

}  // namespace

TEST_F(PopupsTest, AHoverIsHeldByTheMouseAndByAnOpenPopup) {
  Load(kHover);
  run(u"H = hoverOn('h'); P = root.CreatePopup('menu', '');");
  auto state = [&] {
    return eval(u"$('h').className + '|' + log.join(',') + '|' + $('h').offsetWidth + 'x' + $('h').offsetHeight");
  };
  EXPECT_EQ(state(), "unhover||58x28");
  // A popup cannot start a hover.
  run(u"P.show(); root.hidePopupAll();");
  EXPECT_EQ(state(), "unhover||58x28");
  doc().move_mouse_to(el(u"h"), 20, 15);
  EXPECT_EQ(state(), "hover|hover|58x28");  // the size is kept across the class change
  doc().move_mouse_to(el(u"hin"), 22, 16);  // inside the element: nothing changes
  doc().move_mouse_to(el(u"h"), 20, 15);
  EXPECT_EQ(state(), "hover|hover|58x28");
  // Held through popupshow: leaving the element keeps it hovered until the popup goes.
  run(u"P.show();");
  doc().move_mouse_to(el(u"away"), 305, 305);
  EXPECT_EQ(state(), "hover|hover|58x28");
  run(u"root.hidePopupAll();");
  EXPECT_EQ(state(), "unhover|hover,unhover|58x28");

  // A refused onhover keeps the classes, yet the element counts as hovered.
  run(u"log = []; refuse = true;");
  doc().move_mouse_to(el(u"h"), 20, 15);
  EXPECT_EQ(state(), "unhover|hover|58x28");
  run(u"refuse = false;");
  doc().move_mouse_to(el(u"away"), 305, 305);
  EXPECT_EQ(state(), "unhover|hover,unhover|58x28");

  // A lost mouseout: the page's sweep unhovers an element the cursor has left.
  run(u"log = [];");
  doc().move_mouse_to(el(u"h"), 20, 15);
  doc().mouse(el(u"away"), u"mousemove", 305, 305);
  EXPECT_EQ(state(), "hover|hover|58x28");
  run_for(200);
  EXPECT_EQ(state(), "unhover|hover,unhover|58x28");

  // Script holds: AttachHover and DetachHover count, HoverOut(true) forces the unhover.
  run(u"log = []; H.AttachHover();");
  EXPECT_EQ(state(), "hover|hover|58x28");
  run(u"H.HoverOut(true);");
  EXPECT_EQ(state(), "unhover|hover,unhover|58x28");
  run(u"H.DetachHover(); H.HoverCssClass = 'lit'; H.HoverIn();");
  EXPECT_EQ(eval(u"$('h').className + '|' + H.HoverElement.id"), "lit|h");
}

// ---- resizing -----------------------------------------------------------------------------------

namespace {

// A 200 x 100 box (4 px borders) at (100, 100).
constexpr char16_t kResizable[] = uR"html(<div id=r style="position:absolute;left:100px;top:100px;width:192px;height:92px;border:4px solid black"></div>
<script>var log = [];
function resizable(markup) {
  var c = page.CreateControl('r'); c.AddBehavior('##Resizable', markup);
  c.Element.attachEvent('onclientresize', function (e) { log.push(e.proxyWidth + 'x' + e.proxyHeight); });
  return c.GetBehavior('Resizable');
}
function box() { var r = $('r'); return r.offsetLeft + ',' + r.offsetTop + ',' + r.offsetWidth + 'x' + r.offsetHeight; }
</script>)html";

}  // namespace

TEST_F(PopupsTest, AResizeFollowsTheDraggedBorderWithinItsLimits) {
  struct Case {
    const char* name;
    const char16_t* markup;
    int x, y, dx, dy;  // press, then the move
    const char* zone;
    const char* want;  // the box after the release
  };
  const Case cases[] = {
      {"east edge", u"<Resizable />", 298, 150, 30, 0, "E", "100,100,230x100"},
      {"east edge at its maximum", u"<Resizable maximumWidth=\"220\" />", 298, 150, 30, 0, "E", "100,100,220x100"},
      {"west edge stops at the minimum", u"<Resizable minimumWidth=\"150\" />", 101, 150, 120, 0, "W", "150,100,150x100"},
      {"never below the borders", u"<Resizable />", 101, 150, 500, 0, "W", "292,100,8x100"},
      {"north side switched off on a corner", u"<Resizable resizeN=\"false\" />", 298, 101, 10, -10, "NE", "100,100,210x100"},
      {"south-west corner", u"<Resizable />", 101, 198, -10, 20, "SW", "90,100,210x120"},
      {"inside refuses the drag", u"<Resizable />", 150, 150, 30, 30, "", "100,100,200x100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kResizable);
    run(u"R = resizable('" + std::u16string(c.markup) + u"');");
    doc().mouse(el(u"r"), u"mousemove", c.x, c.y);
    EXPECT_EQ(eval(u"R.ResizableHitTest"), c.zone);
    doc().mouse(el(u"r"), u"mousedown", c.x, c.y);
    doc().mouse(el(u"r"), u"mousemove", c.x + c.dx, c.y + c.dy);
    doc().mouse(el(u"r"), u"mouseup", c.x + c.dx, c.y + c.dy);
    EXPECT_EQ(eval(u"box()"), c.want);
    // A live resize reports each step without a size.
    EXPECT_EQ(eval(u"log.join(',')"), std::string(c.zone).empty() ? "" : "0x0");
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

TEST_F(PopupsTest, AProxyResizeAppliesAtTheEndAndACancelledLiveOneRestores) {
  Load(kResizable);
  run(uR"(R = resizable('<Resizable useProxy="true" maximumWidth="220" />');)");
  doc().mouse(el(u"r"), u"mousemove", 298, 150);
  EXPECT_EQ(eval(u"R.ResizableHitTest + ',' + $('r').runtimeStyle.cursor + ',' + $('r').runtimeStyle.borderColor"),
            "E,E-resize,SlateBlue");
  doc().mouse(el(u"r"), u"mousedown", 298, 150);
  doc().mouse(el(u"r"), u"mousemove", 313, 150);
  doc().mouse(el(u"r"), u"mousemove", 328, 152);
  // The proxy takes the steps; the element waits for the release.
  EXPECT_EQ(eval(u"box() + '|' + root.dragVisual.offsetWidth + '|' + log.length"), "100,100,200x100|220|0");
  doc().mouse(el(u"r"), u"mouseup", 328, 152);
  EXPECT_EQ(eval(u"box() + '|' + log.join(',')"), "100,100,220x100|220x100");
  EXPECT_EQ(eval(u"document.getElementsByTagName('div').length"), "1");  // the proxy is gone

  // Live, then cancelled with Escape: the bounds and the CSS position come back.
  Load(kResizable);
  run(uR"(R = resizable('<Resizable />');)");
  doc().mouse(el(u"r"), u"mousemove", 298, 198);
  doc().mouse(el(u"r"), u"mousedown", 298, 198);
  doc().mouse(el(u"r"), u"mousemove", 340, 230);
  EXPECT_EQ(eval(u"box() + '|' + log.join(',')"), "100,100,242x132|0x0");
  doc().key(el(u"r"), u"keydown", 27);
  EXPECT_EQ(eval(u"box() + '|' + $('r').style.position + '|' + log.join(',')"), "100,100,200x100|absolute|0x0,0x0");
  // Leaving the element for good clears the cursor.
  doc().move_mouse_to(el(u"r"), 298, 150);
  EXPECT_EQ(eval(u"R.ResizableHitTest"), "E");
  doc().move_mouse_to(doc().body(), 500, 500);
  EXPECT_EQ(eval(u"R.ResizableHitTest + '|' + $('r').runtimeStyle.cursor"), "|");
}

// ---- dialogs through their buttons --------------------------------------------------------------

TEST_F(PopupsTest, TheCancelButtonOfARefusingClassKeepsTheEntries) {
  // The language texts of the buttons.
  auto language = atl::make<Scripted>();
  language->On(u"GetValues", [](WORD, const client_test::Args&, VARIANT* result) -> HRESULT {
    CComPtr<IDispatch> list;
    HRESULT hr = CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                  IDispatch::iid, reinterpret_cast<void**>(&list));
    if (FAILED(hr)) return hr;
    for (const char16_t* text : {u"OK", u"Cancel", u"Apply"}) vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(text)});
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = list.Detach();
    return S_OK;
  });
  agent->language = language.p;
  Load(kDialogs, 1000, 700);
  run(uR"(M = root.GetBehavior('ModalDialogManager');
          D = M.OpenDialog({jsClass: 'Keep', showButtons: true, showButtonApply: true, buttonValueOK: 'Save',
                            html: '<input id=name name=name><textarea id=note name=note></textarea>'});
          var inputs = D.Container.parentNode.getElementsByTagName('input');
          buttons = {};
          for (var i = 0; i < inputs.length; ++i) buttons[inputs[i].name] = inputs[i].id;
          $('name').value = 'typed'; $('note').value = 'a note';)");
  EXPECT_EQ(eval(uR"($(buttons.OK).value + ',' + $(buttons.Cancel).value + ',' + $(buttons.Apply).currentStyle.display)"),
            "Save,Cancel,inline");
  auto button = [&](const char16_t* name) {
    return doc().get_element_by_id(vlt::from_utf8(eval(u"buttons." + std::u16string(name))));
  };
  doc().click(button(u"Cancel"));
  EXPECT_EQ(eval(u"log.join(',') + '|' + $('name').value + '|' + $('note').value + '|' + (D.Container != null)"),
            "init,cancel|typed|a note|true");
  // Consent closes it through the same button.
  run(u"Keep.prototype.ondialogcancel = function () { log.push('closing'); };");
  doc().click(button(u"Cancel"));
  EXPECT_EQ(eval(u"log.join(',') + '|' + (D.Container == null) + '|' + document.getElementsByTagName('form').length"),
            "init,cancel,closing,dispose|true|0");
  EXPECT_TRUE(host.left.empty());
}

// ---- drag and drop ------------------------------------------------------------------------------

TEST_F(PopupsTest, ADropTargetHearsTheDragEnterMoveOverAndLeave) {
  Load(uR"(<div id=src style="position:absolute;left:0px;top:0px;width:20px;height:20px"></div>
<div id=tgt style="position:absolute;left:100px;top:100px;width:50px;height:50px"></div>
<script>var log = [];</script>)");
  run(uR"(var s = page.CreateControl('src'); s.AddBehavior('##DragSource');
s.Element.attachEvent('ondragstart', function (e) { e.dragData = 'payload'; e.dragContext = 'test'; });
s.Element.attachEvent('ondragend', function (e) { log.push('end:' + e.cancelled); });
var t = page.CreateControl('tgt'); t.AddBehavior('##DropTarget');
t.Element.attachEvent('oncandrop', function (e) { e.returnValue = e.dragContext == 'test'; });
var names = ['ondragenter', 'ondragover', 'ondragleave', 'ondrop'];
for (var i = 0; i < names.length; ++i)
  (function (n) { t.Element.attachEvent(n, function (e) { log.push(n.substr(2) + ':' + e.dragData); }); })(names[i]);)");
  struct Step {
    const char16_t* type;
    int x, y;
    const char* log;  // what the step adds
  };
  const Step steps[] = {
      {u"mousedown", 5, 5, ""},
      {u"mousemove", 50, 50, ""},
      {u"mousemove", 110, 110, "dragenter:payload,dragover:payload"},
      {u"mousemove", 120, 115, "dragover:payload"},
      {u"mousemove", 300, 300, "dragleave:payload"},
      {u"mousemove", 130, 130, "dragenter:payload,dragover:payload"},
      {u"mouseup", 130, 130, "drop:payload,end:false"},
  };
  for (const Step& st : steps) {
    run(u"log = [];");
    doc().mouse(el(u"src"), st.type, st.x, st.y);
    EXPECT_EQ(eval(u"log.join(',')"), st.log) << vlt::to_utf8(st.type) << " at " << st.x << "," << st.y;
  }
  // Escape over the target ends the drag as cancelled: the target hears it leave, not drop.
  run(u"log = [];");
  doc().mouse(el(u"src"), u"mousedown", 5, 5);
  doc().mouse(el(u"src"), u"mousemove", 110, 110);
  doc().key(el(u"src"), u"keydown", 27);
  EXPECT_EQ(eval(u"log.join(',')"), "dragenter:payload,dragover:payload,dragleave:payload,end:true");
}

// The start handler may wait on the agent, which lets the next input in: a release that comes
// while the drag starts ends it as soon as it begins, with its frame; a press then is the same
// start's (a double-click's second click), not a second drag.
TEST_F(PopupsTest, AReleaseWhileTheDragStartsEndsItWithItsFrame) {
  struct Case {
    const char* name;
    std::vector<const char16_t*> during;  // what reaches the page while the start handler runs
    const char* log;                      // after the press
    int proxies;                          // frames left after the press
  };
  const Case cases[] = {
      {"nothing", {}, "start", 1},
      {"the release", {u"mouseup"}, "start,end:true", 0},
      {"a double-click's second click", {u"mouseup", u"mousedown", u"mouseup"}, "start,end:true", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(uR"(<div id=src style="position:absolute;left:0px;top:0px;width:20px;height:20px"></div>
<script>var log = [];
function proxies() {
  var n = 0, all = document.getElementsByTagName('div');
  for (var i = 0; i < all.length; ++i) if (all[i].className == 'dragProxy') ++n;
  return n;
}</script>)");
    // The waiting lets in what came meanwhile, once.
    auto agent = atl::make<Scripted>();
    bool waited = false;
    agent->On(u"Wait", [&](WORD, const client_test::Args&, VARIANT*) {
      if (std::exchange(waited, true)) return S_OK;
      for (const char16_t* type : c.during) doc().mouse(el(u"src"), type, 5, 5);
      return S_OK;
    });
    Global(u"agentCall", agent);
    run(uR"(var s = page.CreateControl('src'); s.AddBehavior('##DragSource', '<DragSource useProxy="true" />');
s.Element.attachEvent('ondragstart', function (e) { log.push('start'); e.dragData = 'node'; agentCall.Wait(); });
s.Element.attachEvent('ondrag', function (e) { log.push('drag'); });
s.Element.attachEvent('ondragend', function (e) { log.push('end:' + e.cancelled); });)");
    doc().mouse(el(u"src"), u"mousedown", 5, 5);
    EXPECT_EQ(eval(u"log.join(',') + '|' + proxies()"), std::string(c.log) + "|" + std::to_string(c.proxies));
    // A drag still live follows the mouse to its release, which removes its frame.
    doc().mouse(el(u"src"), u"mousemove", 40, 40);
    doc().mouse(el(u"src"), u"mouseup", 40, 40);
    EXPECT_EQ(eval(u"log.join(',') + '|' + proxies()"),
              c.proxies ? std::string(c.log) + ",drag,end:true|0" : std::string(c.log) + "|0");
  }
}

// A drag released outside every target of its page goes to the page of the frame under the
// cursor: up the frame tree to the top window, then down the frames under the point.
TEST_F(PopupsTest, ADragReleasedOverAnotherFramesTargetIsDroppedThere) {
  // `left` holds a target at (50,50) 100x100; `right`, beside it, the source.
  const std::u16string frame = uR"(<html><body style="margin:0px"><div id=%s style="position:absolute;left:%spx;top:%spx;width:%spx;height:%spx"></div>
<script>function setup(code, note) { eval(code); }</script><xml><page><root/></page></xml></body></html>)";
  auto page = [&](const char16_t* id, const char16_t* x, const char16_t* y, const char16_t* w, const char16_t* h) {
    std::u16string p = frame;
    for (const char16_t* v : {id, x, y, w, h}) p.replace(p.find(u"%s"), 2, v);
    return p;
  };
  host.pages[u"vlt://{system}/left.htm"] = page(u"tgt", u"50", u"50", u"100", u"100");
  host.pages[u"vlt://{system}/right.htm"] = page(u"src", u"0", u"0", u"20", u"20");
  host.pages[u"vlt://{system}/plain.htm"] = u"<html><body>no behaviours</body></html>";
  Load(uR"(<iframe id=left src="vlt://{system}/left.htm" frameborder=0 style="position:absolute;left:0px;top:0px;width:200px;height:300px;border:0px"></iframe>
<iframe id=right src="vlt://{system}/right.htm" frameborder=0 style="position:absolute;left:200px;top:0px;width:400px;height:300px;border:0px"></iframe>
<script>var log = []; function note(s) { log.push(s); }</script>)");
  run_for(10);
  run(uR"(L = document.getElementById('left').contentWindow; R = document.getElementById('right').contentWindow;
R.setup("var s = page.CreateControl('src'); s.AddBehavior('##DragSource');" +
  "s.Element.attachEvent('ondragstart', function (e) { e.dragData = 'payload'; e.dragContext = 'rows'; });" +
  "s.Element.attachEvent('ondragend', function (e) { note('end:' + e.cancelled); });", note);
L.setup("var t = page.CreateControl('tgt'); t.AddBehavior('##DropTarget');" +
  "t.Element.attachEvent('oncandrop', function (e) { e.returnValue = e.dragContext == 'rows'; });" +
  "t.Element.attachEvent('ondrop', function (e) { note('drop:' + e.dragData + '@' + e.dragX + ',' + e.dragY); });", note);)");
  vlt::html::Document& right = el(u"right")->content_window()->document();
  vlt::html::Element* src = right.get_element_by_id(u"src");
  struct Case {
    const char* name;
    int x, y;  // the release, in the source page's coordinates
    const char* log;
  };
  const Case cases[] = {
      {"over the other frame's target", -100, 60, "drop:payload@100,60,end:false"},
      {"over the other frame, off its target", -190, 250, "end:true"},
      {"over its own page, no target there", 300, 100, "end:true"},
      {"outside every frame", 500, 400, "end:true"},
  };
  for (const Case& c : cases) {
    run(u"log = [];");
    right.mouse(src, u"mousedown", 5, 5);
    right.mouse(src, u"mousemove", c.x + 1, c.y + 1);
    right.mouse(src, u"mouseup", c.x, c.y);
    EXPECT_EQ(eval(u"log.join(',')"), c.log) << c.name;
  }
  // A press released where it was drags nothing, there or elsewhere.
  run(u"log = [];");
  right.mouse(src, u"mousedown", 5, 5);
  right.mouse(src, u"mouseup", 5, 5);
  EXPECT_EQ(eval(u"log.join(',')"), "end:true");
  // While it moves, the other frame's target hears it come over it, move there and go, so that it
  // can show where a release would drop: off its target, back over its own page, and on Escape.
  run(uR"(L.setup("var ns = ['ondragenter', 'ondragover', 'ondragleave']; for (var i = 0; i < ns.length; ++i) (function (n) { " +
  "document.getElementById('tgt').attachEvent(n, function (e) { note(n.slice(2)); }); })(ns[i]);",
  function (s) { if (log[log.length - 1] != s) log.push(s); }); log = [];)");
  right.mouse(src, u"mousedown", 5, 5);
  for (auto [x, y] : {std::pair{-100, 60}, {-90, 70}, {-190, 250}, {-100, 60}, {300, 100}, {-100, 60}}) right.mouse(src, u"mousemove", x, y);
  right.key(src, u"keydown", 27, 0);
  right.mouse(src, u"mouseup", -100, 60);
  EXPECT_EQ(eval(u"log.join(',')"), "dragenter,dragover,dragleave,dragenter,dragover,dragleave,dragenter,dragover,dragleave,end:true");
  // A frame whose page has no page behaviour takes nothing: the drag ends cancelled.
  run(u"log = []; document.getElementById('left').src = 'vlt://{system}/plain.htm';");
  run_for(10);
  right.mouse(src, u"mousedown", 5, 5);
  right.mouse(src, u"mousemove", -99, 61);
  right.mouse(src, u"mouseup", -100, 60);
  EXPECT_EQ(eval(u"log.join(',')"), "end:true");
  // A page the system does not trust files nothing into one it trusts.
  host.pages[u"http://example.org/right.htm"] = host.pages[u"vlt://{system}/right.htm"];
  run(uR"(document.getElementById('left').src = 'vlt://{system}/left.htm';
document.getElementById('right').src = 'http://example.org/right.htm';)");
  run_for(10);
  run(uR"(L = document.getElementById('left').contentWindow; R = document.getElementById('right').contentWindow;
R.setup("var s = page.CreateControl('src'); s.AddBehavior('##DragSource');" +
  "s.Element.attachEvent('ondragstart', function (e) { e.dragData = 'payload'; e.dragContext = 'rows'; });" +
  "s.Element.attachEvent('ondragend', function (e) { note('end:' + e.cancelled); });", note);
L.setup("var t = page.CreateControl('tgt'); t.AddBehavior('##DropTarget');" +
  "t.Element.attachEvent('oncandrop', function (e) { e.returnValue = e.dragContext == 'rows'; });" +
  "t.Element.attachEvent('ondrop', function (e) { note('drop:' + e.dragData); });", note); log = [];)");
  ASSERT_EQ(eval(u"R.page.Restricted + ',' + L.page.Restricted"), "true,false");
  vlt::html::Document& web = el(u"right")->content_window()->document();
  web.mouse(web.get_element_by_id(u"src"), u"mousedown", 5, 5);
  web.mouse(web.get_element_by_id(u"src"), u"mousemove", -99, 61);
  web.mouse(web.get_element_by_id(u"src"), u"mouseup", -100, 60);
  EXPECT_EQ(eval(u"log.join(',')"), "end:true");
  for (auto& e : host.errors) ADD_FAILURE() << e;
}

// ---- the watermark text box ---------------------------------------------------------------------

TEST_F(PopupsTest, AWatermarkHintNeverReadsBackAsTheEntry) {
  Load(uR"(<style>.watermarked { padding: 0px 10px; }</style><input id=q maxlength=3 style="width:100px">
<input id=p class=field><input id=other>)");
  run(uR"(var q = page.CreateControl('q');
          q.AddBehavior('##TextBoxWatermark', '<TextBoxWatermark watermarkText="Search here" watermarkedOnBlur="true" />');
          Q = q.GetBehavior('TextBoxWatermark');
          var p = page.CreateControl('p'); p.AddBehavior('##TextBoxWatermark', '<TextBoxWatermark watermarkText="Name" />');
          P = p.GetBehavior('TextBoxWatermark');)");
  auto state = [&](const char16_t* field, const char16_t* behavior) {
    std::u16string f = u"$('" + std::u16string(field) + u"')";
    return eval(f + u".value + '|' + " + f + u".className + '|' + " + f + u".maxLength + '|' + " + f + u".offsetWidth + '|' + " +
                behavior + u".Value");
  };
  // The hint shows whole, past the field's own limit, under the watermark class at the same width.
  EXPECT_EQ(state(u"q", u"Q"), "Search here|watermarked|11|100|");
  doc().focus(el(u"q"));
  EXPECT_EQ(state(u"q", u"Q"), "|unwatermarked|3|100|");
  run(u"$('q').value = 'tea';");
  doc().focus(el(u"p"));  // blur: real text keeps the watermark look with "watermarkedOnBlur"
  EXPECT_EQ(state(u"q", u"Q"), "tea|watermarked|3|100|tea");
  EXPECT_EQ(state(u"p", u"P").substr(0, 19), "|field unwatermarke");
  doc().focus(el(u"other"));
  EXPECT_EQ(state(u"p", u"P").substr(0, 17), "Name|watermarked|");
  // Real text equal to the hint stays real text (it is the user's entry, not the hint); a new
  // hint shows at once.
  run(u"P.Value = 'Ann';");
  EXPECT_EQ(eval(u"P.Value + '|' + $('p').className"), "Ann|field unwatermarked");
  run(u"P.Value = 'Name';");
  EXPECT_EQ(eval(u"'[' + P.Value + ']|' + $('p').value"), "[Name]|Name");
  doc().focus(el(u"p"));
  doc().focus(el(u"other"));
  EXPECT_EQ(eval(u"'[' + P.Value + ']|' + $('p').className"), "[Name]|field unwatermarked");
  run(u"P.Value = '';");
  run(u"P.WatermarkText = 'Your name'; P.WatermarkCssClass = 'hint';");
  EXPECT_EQ(eval(u"$('p').value + '|' + $('p').maxLength + '|' + $('p').className + '|' + P.WatermarkText"),
            "Your name|9|hint|Your name");
  // Emptied by script while focused: the box stays open for typing (no hint, its own limit);
  // the hint is back at the blur.
  doc().focus(el(u"q"));
  run(u"Q.Value = '';");
  EXPECT_EQ(state(u"q", u"Q"), "|unwatermarked|3|100|");
  doc().focus(el(u"other"));
  EXPECT_EQ(state(u"q", u"Q"), "Search here|watermarked|11|100|");
  // Text dropped into the empty box replaces the hint; into a box with text, the field takes it.
  doc().drop(el(u"q"), u"tea");
  EXPECT_EQ(state(u"q", u"Q"), "tea|watermarked|3|100|tea");
  doc().drop(el(u"q"), u"pot");
  EXPECT_EQ(state(u"q", u"Q"), "teapot|watermarked|3|100|teapot");
}

// ---- theme URLs ---------------------------------------------------------------------------------

namespace {

TEST_F(PopupsTest, ThemeUrlsGoAfterThePagesThemePath) {
  struct Case {
    const char16_t* root;
    const char* path;
    const char* relative;  // "images/a.gif"
    const char* rooted;    // "/x.gif"
  } cases[] = {
      {u"<root/>", "vlt://", "vlt://images/a.gif", "/x.gif"},
      {u"<root themePath=\"vlt://x/\"/>", "vlt://x/", "vlt://x/images/a.gif", "/x.gif"},
      {u"<root themePath=\".\"/>", "", "images/a.gif", "/x.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.root));
    Load(u"<div></div>", 800, 600, c.root);
    EXPECT_EQ(eval(u"page.ThemePath"), c.path);
    EXPECT_EQ(eval(u"page.ParseThemeUrl('images/a.gif')"), c.relative);
    EXPECT_EQ(eval(u"page.ParseThemeUrl('/x.gif')"), c.rooted);
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
}

}  // namespace
