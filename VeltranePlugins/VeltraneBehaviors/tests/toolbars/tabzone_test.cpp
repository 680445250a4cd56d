// Tab strips and toolbar zones on application pages loaded through the built core and behaviour
// libraries: the header toolbar, pages and fitting of a tab strip on the headless layout and the
// manual clock; a zone's bands from its profile, moves that rewrite the profile so that a reload
// gives the same layout, its menu, and a button dragged from one toolbar of the zone to another.
#include "page_fixture.h"

#include "VeltraneCore.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

using namespace behaviors_test;

class TabStripTest : public PageTest {
 protected:
  // A tab strip on #ts, its markup given; T is its behaviour, log its events.
  void Strip(std::u16string_view markup, std::u16string_view extraScript = {}) {
    run(u"var c = page.CreateControl('ts'); " + std::u16string(extraScript) +
        uR"(
        c.Element.attachEvent('onchange', function (e) { log.push(e.activeIndexOld + '>' + e.activeIndexNew + ':' + e.byCode); });
        c.Element.attachEvent('oncreatepage', function (e) { log.push('create:' + e.tabIndex); if (made[e.tabIndex]) e.returnValue = made[e.tabIndex](); });
        c.AddBehavior('##TabStrip', ')" +
        std::u16string(markup) + u"'); T = c.GetBehavior('TabStrip');");
  }
  std::string log() { return eval(u"log.join(' ')"); }
  void clear() { run(u"log = [];"); }
  // Which tabs are visible, as their texts.
  std::string shown() {
    return eval(u"(function () { var s = []; for (var i = 0; i < T.length; i++) if (T.getTab(i).Visible) "
                u"s.push(T.getTab(i).text); return s.join(''); })()");
  }
  void FiveTabsTwoHidden();
  std::string widths() {
    return eval(u"(function () { var s = []; for (var i = 0; i < T.length; i++) s.push(T.getTab(i).width); "
                u"return s.join(','); })()");
  }
};

constexpr char16_t kPages[] = uR"html(<div id=ts style="width:600px;height:300px"><div id=p1>one</div><div id=p2>two</div></div>
<script>var log = [], made = {}, T;</script>)html";

TEST_F(TabStripTest, PagesFromIdsFromScriptAndMadeEmptySwitchWithTheActiveTab) {
  Load(kPages);
  run(uR"(made[3] = function () { var d = document.createElement('DIV'); d.id = 'given'; document.body.appendChild(d); return d; };)");
  Strip(uR"(<TabStrip><tabs><button text="A" pageId="p1"/><button text="B" pageId="p2"/><button text="C"/><button text="D"/></tabs></TabStrip>)");
  // The header comes first, then the body holding the candidate pages, hidden but the active one.
  EXPECT_EQ(eval(u"$('ts').children.length + ',' + (T.Header == $('ts').children[0]) + ',' + $('ts').children[1].className"),
            "2,true,tabstripBody");
  EXPECT_EQ(eval(u"$('p1').parentNode == $('ts').children[1]"), "true");
  EXPECT_EQ(log(), "-1>0:true");
  EXPECT_EQ(eval(u"T.activeIndex + ',' + T.getTab(0).Checked + ',' + $('p1').currentStyle.display + ',' + $('p2').currentStyle.display"),
            "0,true,block,none");
  // The shown page takes the body's content size; the body fills what the header leaves.
  EXPECT_EQ(eval(u"$('p1').offsetWidth + 'x' + $('p1').offsetHeight"),
            eval(u"$('ts').children[1].offsetWidth + 'x' + $('ts').children[1].offsetHeight"));
  EXPECT_EQ(eval(u"$('ts').children[1].offsetHeight + T.Header.offsetHeight"), "300");

  clear();
  run(u"T.activeIndex = 1;");
  EXPECT_EQ(log(), "0>1:true");
  EXPECT_EQ(eval(u"$('p1').currentStyle.display + ',' + $('p1').style.width + 'x' + $('p1').style.height + ',' + $('p2').currentStyle.display"),
            "none,1pxx1px,block");
  // A tab without pageId asks the page script; an answer of nothing gives an empty DIV.
  clear();
  run(u"T.activeIndex = 2;");
  EXPECT_EQ(log(), "create:2 1>2:true");
  EXPECT_EQ(eval(u"T.getPage(2).tagName + ',' + T.getPage(2).parentNode.className + ',' + T.getPage(2).innerHTML"),
            "DIV,tabstripBody,");
  clear();
  run(u"T.activeIndex = 'nothing'; T.activeIndex = 7; T.activeIndex = 2;");
  EXPECT_EQ(log(), "");  // no tab, no change, the same tab
  // An element handed back is moved into the body; a page is asked for once.
  run(u"T.activeIndex = 3; T.activeIndex = 2; T.activeIndex = 3;");
  EXPECT_EQ(log(), "create:3 2>3:true 3>2:true 2>3:true");
  EXPECT_EQ(eval(u"$('given').parentNode.className + ',' + (T.getPage(3) == $('given'))"), "tabstripBody,true");
  // A control handed back gives its element, and joins the strip's control.
  run(uR"(made[4] = function () { var d = document.createElement('DIV'); d.id = 'viaControl'; document.body.appendChild(d);
                                  return page.CreateControl('viaControl'); };
          T.newTab('<button text="E"/>'); T.activeIndex = 4;)");
  EXPECT_EQ(eval(u"(T.getPage(4) == $('viaControl')) + ',' + $('viaControl').currentStyle.display + ',' + "
                 u"(page.FindControl('viaControl').Parent.Id == page.FindControl('ts').Id)"),
            "true,block,true");
  EXPECT_EQ(eval(u"T.getPage(9) == null"), "true");
}

TEST_F(TabStripTest, ClicksChangeByUserAndDeletingTheActiveTabActivatesItsNeighbour) {
  Load(kPages);
  Strip(uR"(<TabStrip usePage="false" activeIndex="1"><tabs><button text="A"/><button text="B"/><button text="C"/></tabs></TabStrip>)");
  EXPECT_EQ(log(), "-1>1:true");
  EXPECT_EQ(eval(u"T.getPage(0) == null"), "true");  // pages are off: none, and none asked for
  clear();
  MouseAt(ElementOf(u"T.getTab(2).Control"));
  EXPECT_EQ(log(), "1>2:false");
  EXPECT_EQ(eval(u"T.activeIndex"), "2");

  // Flashing the active tab does nothing; another tab's border cycles.
  run(u"T.flashTab(2); T.flashTab(0);");
  run_for(350);
  EXPECT_EQ(eval(u"T.getTab(2).Control.Element.runtimeStyle.borderColor + '|' + (T.getTab(0).Control.Element.runtimeStyle.borderColor != '')"),
            "|true");

  // The first tab active: the one after it takes over; else the one before it.
  clear();
  run(u"T.activeIndex = 0; T.deleteTab(0);");
  EXPECT_EQ(log(), "2>0:true 0>1:true");
  EXPECT_EQ(eval(u"T.length + ',' + T.activeIndex + ',' + T.getTab(0).text"), "2,0,B");
  clear();
  run(u"T.activeIndex = 1; T.deleteTab(1);");
  EXPECT_EQ(log(), "0>1:true 1>0:true");
  EXPECT_EQ(eval(u"T.length + ',' + T.activeIndex + ',' + T.getTab(0).text"), "1,0,B");
  // The only tab goes without a change event; deleting nothing is no error.
  clear();
  run(u"T.deleteTab(0); T.deleteTab(5); T.deleteAllTabs();");
  EXPECT_EQ(log() + "|" + eval(u"T.length + ',' + T.activeIndex"), "|0,-1");
}

TEST_F(TabStripTest, DirectionsSuffixTheClassesAndLayTheTabsOut) {
  struct Case {
    const char16_t* direction;
    const char* header;
    const char* tab;
    const char* order;  // header (h) and body (b) in the element
  } cases[] = {
      {u"Top", "tabstripHeader", "tabstripTabNormal", "hb"},
      {u"Bottom", "tabstripHeaderb", "tabstripTabNormalb", "bh"},
      {u"Left", "tabstripHeaderl_v", "tabstripTabNormall_v", "hb"},  // a vertical toolbar adds "_v"
      {u"Right", "tabstripHeaderr_v", "tabstripTabNormalr_v", "bh"},
      {u"top", "tabstripHeader", "tabstripTabNormal", "bh"},  // compared exactly: not "Top"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.direction));
    Load(kPages);
    Strip(u"<TabStrip direction=\"" + std::u16string(c.direction) +
          u"\"><tabs><button text=\"A\"/><button text=\"B\"/></tabs></TabStrip>");
    EXPECT_EQ(eval(u"T.Header.className"), c.header);
    EXPECT_EQ(eval(u"T.getTab(1).Control.Element.className.split(' ')[0]"), c.tab);
    EXPECT_EQ(eval(u"$('ts').children[0] == T.Header ? 'hb' : 'bh'"), c.order);
  }
}

constexpr char16_t kFitting[] = uR"html(<div id=ts style="width:700px;height:200px"></div>
<script>var log = [], made = {}, T;
function resize(w) { $('ts').style.width = w + 'px'; }
</script>)html";
constexpr char16_t kFiveTabs[] =
    uR"(<TabStrip tabWidth="100" tabMinWidth="60"><tabs><button text="A"/><button text="B"/><button text="C"/><button text="D"/><button text="E"/></tabs></TabStrip>)";

TEST_F(TabStripTest, ShrinkingNarrowsTheTabsThenHidesTheLeastRecentlyUsedAndGrowingBringsThemBack) {
  Load(kFitting);
  Strip(kFiveTabs);
  // Used in the order A (at the start), D, B, E, C, a tenth of a second apart.
  for (int i : {3, 1, 4, 2}) {
    run_for(100);
    run(u"T.activeIndex = " + vlt::from_utf8(std::to_string(i)) + u";");
  }
  EXPECT_EQ(widths(), "100,100,100,100,100");
  // The access time is a plain number of days, read back as one.
  EXPECT_EQ(eval(u"/^[0-9]+\\.[0-9]+$/.test(T.getTab(2).getProfileAttribute('lastAccessTime'))"), "true");
  // Less room: the tabs narrow first ((450 - 14) / 5 = 87).
  run(u"resize(450);");
  run_for(600);
  EXPECT_EQ(widths(), "87,87,87,87,87");
  EXPECT_EQ(shown(), "ABCDE");
  // Too little even at the minimum: the two least recently used go, the rest take what is left.
  run(u"resize(230);");
  run_for(1500);
  EXPECT_EQ(shown(), "BCE");
  EXPECT_EQ(eval(u"T.getTab(1).width + ',' + T.getTab(2).width + ',' + T.getTab(4).width"), "72,72,72");
  EXPECT_LE(std::stoi(eval(u"T.Header.offsetWidth")), 230);
  // Room again: the most recently used come back first, then every tab widens to its width.
  run(u"resize(310);");
  run_for(600);
  EXPECT_EQ(shown(), "BCDE");
  run(u"resize(700);");
  run_for(1500);
  EXPECT_EQ(shown(), "ABCDE");
  EXPECT_EQ(widths(), "100,100,100,100,100");
  // A strip that is not displayed has no size to fit: everything stays as it is.
  run(u"$('ts').style.display = 'none'; resize(100);");
  run_for(1500);
  EXPECT_EQ(shown() + "|" + widths(), "ABCDE|100,100,100,100,100");
}

// Tabs drawn wider than their width (a theme's padding and borders, a long text) and tabs added
// by script: the header still fits the strip and the active tab stays in sight.
TEST_F(TabStripTest, TabsWiderThanTheirWidthFitByTheirDrawnSizeAndTheActiveTabStaysShown) {
  Load(uR"html(<style>.tabstripTabNormal, .tabstripTabActive { padding: 0 10px; border: 1px solid black; }</style>
<div id=ts style="width:600px;height:200px"></div>
<script>var log = [], made = {}, T;
function resize(w) { $('ts').style.width = w + 'px'; }
function activeRight() { var t = T.getTab(T.activeIndex).Control.Element; return t.getBoundingClientRect().right - $('ts').getBoundingClientRect().left; }
</script>)html");
  Strip(uR"(<TabStrip tabWidth="150" tabMinWidth="50"><tabs><button text="Welcome"/><button text="My Catalogs"/></tabs></TabStrip>)");
  for (const char16_t* text : {u"Harbour News", u"Bookmark", u"A much longer title of an article read"}) {
    run_for(100);
    run(u"T.activeIndex = T.newTab('<button text=\"" + std::u16string(text) + u"\"/>').Index;");
    run_for(600);
    EXPECT_LE(std::stoi(eval(u"T.Header.offsetWidth")), 600) << shown();
    EXPECT_LE(std::stoi(eval(u"activeRight()")), 600) << shown();
  }
  // Every tab as wide as the others, the new ones too.
  EXPECT_EQ(eval(u"T.getTab(2).width == T.getTab(0).width && T.getTab(4).width == T.getTab(0).width"), "true") << widths();
  // The window narrows: the least recently used go, never the active one.
  for (int width : {365, 180, 90}) {
    run(u"resize(" + vlt::from_utf8(std::to_string(width)) + u");");
    run_for(1500);
    EXPECT_EQ(eval(u"T.getTab(4).Visible && T.activeIndex == 4"), "true") << width << ": " << shown();
    EXPECT_LE(std::stoi(eval(u"activeRight()")), width) << width << ": " << shown();
  }
  // Room again: they come back.
  run(u"resize(900);");
  run_for(1500);
  EXPECT_EQ(shown().size(), std::string("WelcomeMy CatalogsHarbour NewsBookmarkA much longer title of an article read").size());
}

TEST_F(TabStripTest, TabsDownASideFitTheHeight) {
  Load(u"<div id=ts style=\"width:400px;height:200px\"></div><script>var log = [], made = {}, T;</script>");
  Strip(uR"(<TabStrip direction="Left" tabWidth="50" tabMinWidth="30"><tabs><button text="A"/><button text="B"/><button text="C"/><button text="D"/><button text="E"/></tabs></TabStrip>)");
  run_for(600);
  // The header takes the element's height; the tabs share it ((200 - 14) / 5 = 37).
  EXPECT_EQ(eval(u"T.Header.style.height"), "200px");
  EXPECT_EQ(widths(), "37,37,37,37,37");
  EXPECT_EQ(shown(), "ABCDE");
}

// Five tabs used in the order A, D, B, E, C in a strip with room for three: A and D are hidden.
void TabStripTest::FiveTabsTwoHidden() {
  Load(kFitting);
  Strip(kFiveTabs);
  for (int i : {3, 1, 4, 2}) {
    run_for(100);
    run(u"T.activeIndex = " + vlt::from_utf8(std::to_string(i)) + u";");
  }
  run(u"resize(230);");
  run_for(1500);
  ASSERT_EQ(shown(), "BCE");
}

TEST_F(TabStripTest, TheTabListNamesEveryTabAndDeletingAHiddenTabKeepsTheCount) {
  ASSERT_NO_FATAL_FAILURE(FiveTabsTwoHidden());
  // A tab's text is the list entry's text, never markup of it.
  run(uR"(T.getTab(3).text = 'x" navigateUrl="javascript:alert(1)';)");
  // The tailer opens the list of every tab, hidden ones included, in index order.
  MouseAt(ElementOf(u"T.getTab(0).Toolbar.GetButton(-1).Control"));
  run(u"L = T.getTab(0).Toolbar.GetButton(-1).PopupControl.GetBehavior('Toolbar');");
  EXPECT_EQ(eval(u"(function () { var s = []; for (var i = 0; i < L.Length; i++) s.push(L.GetButton(i).text); return s.join('|'); })()"),
            "A|B|C|x\" navigateUrl=\"javascript:alert(1)|E");
  EXPECT_EQ(eval(u"L.GetButton(3).getProfileNode().getAttribute('navigateUrl') + ',' + L.GetButton(3).Value"), "null,3");
  // Choosing a hidden tab from the list activates it by the user; it shows again.
  clear();
  MouseAt(ElementOf(u"L.GetButton(0).Control"));
  EXPECT_EQ(log(), "2>0:false");
  EXPECT_EQ(eval(u"T.getTab(0).Visible"), "true");
  EXPECT_EQ(host.left.size(), 0u);  // nothing navigated
  // Deleting a hidden tab takes it out of the hidden count: the rest still fit.
  run_for(1500);
  std::string before = shown();
  ASSERT_EQ(before.size(), 3u);
  int hiddenIndex = eval(u"T.getTab(1).Visible") == "false" ? 1 : 3;
  run(u"T.deleteTab(" + vlt::from_utf8(std::to_string(hiddenIndex)) + u");");
  run_for(1500);
  EXPECT_EQ(shown().size(), 3u);
  EXPECT_LE(std::stoi(eval(u"T.Header.offsetWidth")), 230);
  EXPECT_EQ(eval(u"T.getTab(0).width"), "72");
}

// The keys in a strip with hidden tabs: an arrow onto a hidden tab shows it (the active one stays),
// End reaches the tab list, Enter opens it on its first entry, and Enter there chooses a tab.
TEST_F(TabStripTest, TheArrowsShowAHiddenTabAndTheTabListOpensByTheKeys) {
  ASSERT_NO_FATAL_FAILURE(FiveTabsTwoHidden());
  auto press = [&](int key) { doc().key(doc().active_element(), u"keydown", key); };
  auto focused = [&] {
    return eval(u"(function () { var a = document.activeElement; for (var i = 0; i < T.length; i++) "
                u"if (T.getTab(i).Control.Element == a) return T.getTab(i).text; "
                u"return a == T.getTab(0).Toolbar.GetButton(-1).Control.Element ? 'list' : a.tagName; })()");
  };
  doc().focus(ElementOf(u"T.getTab(1).Control"));
  clear();
  press(37);
  EXPECT_EQ(focused(), "A");
  run_for(1500);
  EXPECT_EQ(eval(u"T.getTab(0).Visible + ',' + T.activeIndex"), "true,2") << shown();
  EXPECT_EQ(shown().size(), 3u);
  EXPECT_EQ(log(), "");
  press(35);
  EXPECT_EQ(focused(), "list");
  press(13);
  run(u"L = T.getTab(0).Toolbar.GetButton(-1).PopupControl.GetBehavior('Toolbar');");
  EXPECT_EQ(eval(u"L.GetButton(0).Control.Element == document.activeElement"), "true");
  press(40);
  press(40);
  press(40);
  press(13);
  EXPECT_EQ(log(), "2>3:false");
  run_for(1500);
  EXPECT_EQ(eval(u"T.getTab(3).Visible"), "true") << shown();
}

// ---- toolbar zones ------------------------------------------------------------------------------

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

constexpr char16_t kZonePage[] = uR"html(<div id=zone></div><div id=after>x</div>
<script>var log = [], Z;
function toolbarOf(id) { for (var i = 0; i < Z.length; i++) if (Z.GetToolbar(i).getProfileNode().getAttribute('id') == id) return Z.GetToolbar(i); return null; }
// The bands as the names of their toolbars, left to right, bands top to bottom.
function bands() { var out = [], z = $('zone');
  for (var b = 0; b < z.childNodes.length; b++) { var row = z.childNodes[b].rows[0], names = [];
    for (var c = 0; c < row.cells.length; c++) { var t = toolbarOf(row.cells[c].id); names.push(t ? t.Name : '?'); }
    out.push(names.join(',')); }
  return out.join('|'); }
// The profile's toolbar elements in order, "-" after those that do not start a band.
function order() { var out = [], n = Z.getProfileNode().selectSingleNode('toolbars').firstChild;
  for (; n; n = n.nextSibling) out.push(n.getAttribute('name') + (n.getAttribute('break') == 'false' ? '-' : ''));
  return out.join(','); }
</script>)html";

// format and edit side by side, insert below.
constexpr char16_t kZoneProfile[] = uR"(<ToolbarZone id="z1" enableButtonUpdate="false"><toolbars>
  <toolbar name="format"><buttons><button name="bold" text="B"/><button name="italic" text="I"/></buttons></toolbar>
  <toolbar name="edit" break="false"><buttons><button name="cut" text="Cut"/></buttons></toolbar>
  <!-- a note --><toolbar name="hidden" visible="false"/><gadget name="g"/>
  <toolbar name="insert"><buttons><button name="image" text="Img"/></buttons></toolbar>
</toolbars></ToolbarZone>)";

constexpr char16_t kZoneStock[] = uR"(<ToolbarZone><toolbars>
  <toolbar name="format" text="Format"><buttons><button name="bold" text="B"/></buttons></toolbar>
  <toolbar name="edit" text="Edit"><buttons><button name="cut" text="Cut"/></buttons></toolbar>
  <toolbar name="insert" text="Insert"/>
  <toolbar name="table" text="Table"><buttons><button name="grid" text="Grid"/></buttons></toolbar>
</toolbars></ToolbarZone>)";

class ZoneTest : public PageTest {
 protected:
  // Language texts are their keys, so tests see which text went where.
  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    auto language = atl::make<Scripted>();
    language->On(u"getValue", [](WORD, const client_test::Args& args, VARIANT* result) -> HRESULT {
      V_VT(result) = VT_BSTR;
      V_BSTR(result) =
          SysAllocString((u"T(" + (args.empty() ? std::u16string() : vltbase::VariantToString(args[0])) + u")").c_str());
      return S_OK;
    });
    agent->language = language.p;
  }
  CComPtr<IDispatch> Object(std::u16string_view expr) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(expr), u"javascript", &v), S_OK);
    CComPtr<IDispatch> d;
    if (v.object()) v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  // A zone on #zone from profile XML, with a stock and an enabled profile unless told otherwise.
  HRESULT Zone(std::u16string_view profile, std::u16string_view stock = kZoneStock, bool profiled = true) {
    CComPtr<IEntityset> extras;
    EXPECT_EQ(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                               reinterpret_cast<void**>(&extras)),
              S_OK);
    extras->AddNew();
    if (profiled) {
      CComPtr<IDispatch> p = Object(u"({enabled: true})");
      extras->put_Item(CComVariant(u"Profile"), vltbase::MissingVariant(), CComVariant(p.p));
    }
    if (!stock.empty())
      extras->put_Item(CComVariant(u"XMLStock"), vltbase::MissingVariant(), CComVariant(std::u16string(stock).c_str()));
    CComPtr<IDispatch> c = Object(u"page.CreateControl('zone')");
    EXPECT_TRUE(c);
    HRESULT hr = vltbase::InvokeDispatchByName(
        vltbase::kInvokeMethod, false, nullptr, c, u"AddBehavior",
        {CComVariant(u"##ToolbarZone"), CComVariant(std::u16string(profile).c_str()), CComVariant(static_cast<IDispatch*>(extras.p))});
    run(u"Z = page.CreateControl('zone').GetBehavior('ToolbarZone');");
    return hr;
  }
  std::string bands() { return eval(u"bands()"); }
  std::string order() { return eval(u"order()"); }
  std::u16string saved() { return vlt::from_utf8(eval(u"Z.getProfileNode().xml")); }
  // The saved profile loaded into a fresh page.
  void Reload() {
    std::u16string xml = saved();
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    Load(kZonePage);
    ASSERT_EQ(Zone(xml), S_OK);
  }
};

TEST_F(ZoneTest, AProfileWithThreeToolbarsInTwoBandsBuildsTheBandTables) {
  Load(kZonePage);
  ASSERT_EQ(Zone(kZoneProfile), S_OK);
  EXPECT_EQ(bands(), "format,edit|insert");
  // What became no toolbar left the profile: the comment, the hidden toolbar, the unknown type.
  EXPECT_EQ(order(), "format,edit-,insert");
  EXPECT_EQ(eval(u"Z.length + ',' + Z.item('edit').Index + ',' + Z.item(2).Name + ',' + (Z.item('2') == null)"),
            "3,1,insert,true");
  // Each band is one table of the zone element, one row, a cell per toolbar holding its bar.
  EXPECT_EQ(eval(u"(function () { var t = $('zone').childNodes[0]; return t.tagName + ',' + t.style.width + ',' + t.border + ',' + "
                 u"t.cellPadding + ',' + t.cellSpacing + ',' + t.rows.length + ',' + t.rows[0].cells.length; })()"),
            "TABLE,100%,0,0,0,1,2");
  EXPECT_EQ(eval(u"$('zone').className.indexOf('zoneContainer') >= 0"), "true");
  // The toolbars take the zone's styling and images path; a later path reaches only new toolbars.
  EXPECT_EQ(eval(u"Z.SystemImagesPath + ',' + Z.item(0).SystemImagesPath"), "vlt://images/,vlt://images/");
  // Ids are page-unique and written back into the profile; the cell carries the same id.
  EXPECT_EQ(eval(u"(function () { var a = Z.item(0).getProfileNode().getAttribute('id'), b = Z.item(1).getProfileNode().getAttribute('id'); "
                 u"return (a != b) + ',' + ($('zone').childNodes[0].rows[0].cells[1].id == b); })()"),
            "true,true");
  // The last toolbar of a band takes the rest of the band.
  EXPECT_EQ(eval(u"$('zone').childNodes[0].rows[0].cells[1].firstChild == null ? '' : Z.item('edit').Width"), "auto");
  EXPECT_EQ(eval(u"$('zone').childNodes[0].rows[0].cells[1].style.width"), "100%");
  // Buttons across the zone, by name.
  EXPECT_EQ(eval(u"Z.GetButton('cut').text + ',' + Z.GetButtons('bold').Count + ',' + (Z.GetButton('none') == null)"),
            "Cut,1,true");
}

TEST_F(ZoneTest, MovesRewriteTheBreaksAndAReloadGivesTheSameLayout) {
  struct Case {
    const char* name;
    const char16_t* profile;  // toolbars a..d, "-" after those that join the band before them
    LONG source, target, band;
    const char* bands;
    const char* order;
  } cases[] = {
      {"before the first of its own band", u"a,b-,c-", 2, 0, 0, "c,a,b", "c,a-,b-"},
      {"to the end of its own band", u"a,b-,c-", 1, -1, 0, "a,c,b", "a,c-,b-"},
      {"below every band, leaving its band empty", u"a,b", 0, -1, 2, "b|a", "b,a"},
      {"alone into a new band", u"a,b-,c", 1, -1, 9, "a|c|b", "a,c,b"},
      {"into another band before a toolbar", u"a,b-,c", 0, 2, 1, "b|a,c", "b,a,c-"},
      {"to the end of an upper band", u"a,b,c", 2, -1, 0, "a,c|b", "a,c-,b"},
      {"the target in another band", u"a,b,c", 0, 2, 1, "b,a|c", "b,a-,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string xml = u"<ToolbarZone enableButtonUpdate=\"false\"><toolbars>";
    std::u16string p = c.profile;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] == u',' || p[i] == u'-') continue;
      bool joins = i + 1 < p.size() && p[i + 1] == u'-';
      xml += u"<toolbar name=\"" + std::u16string(1, p[i]) + u"\"" + (joins ? u" break=\"false\"" : u"") +
             u"><buttons><button name=\"x\" text=\"x\"/></buttons></toolbar>";
    }
    xml += u"</toolbars></ToolbarZone>";
    Load(kZonePage);
    ASSERT_EQ(Zone(xml), S_OK);
    run(u"Z.MoveToolbar(" + vlt::from_utf8(std::to_string(c.source) + "," + std::to_string(c.target) + "," +
                               std::to_string(c.band)) +
        u");");
    EXPECT_EQ(bands(), c.bands);
    EXPECT_EQ(order(), c.order);
    std::string layout = bands();
    Reload();
    EXPECT_EQ(bands(), layout);
    win->unload();
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  // A source that names no toolbar is an error that changes nothing.
  Load(kZonePage);
  ASSERT_EQ(Zone(kZoneProfile), S_OK);
  EXPECT_EQ(eval(u"Z.MoveToolbar(7, 0, 0)").rfind("error", 0), 0u);
  EXPECT_EQ(bands(), "format,edit|insert");
  // A toolbar moved before itself stays where it is.
  EXPECT_EQ(eval(u"Z.MoveToolbar(1, 1, 0)"), "undefined");
  EXPECT_EQ(bands() + "|" + order(), "format,edit|insert|format,edit-,insert");
}

TEST_F(ZoneTest, NewDeleteStockAndResetKeepProfileAndBandsInStep) {
  Load(kZonePage);
  ASSERT_EQ(Zone(kZoneProfile), S_OK);
  // A new toolbar starts a band unless its XML says otherwise.
  run(uR"(Z.NewToolbar('<toolbar name="n1"/>'); Z.NewToolbar('<toolbar name="n2" break="false"/>');)");
  EXPECT_EQ(bands(), "format,edit|insert|n1,n2");
  // An unregistered type fails and leaves nothing behind: no cell, no profile element.
  EXPECT_EQ(eval(u"Z.NewToolbar('<gadget name=\"g\"/>')").rfind("error", 0), 0u);
  EXPECT_EQ(bands() + "|" + order(), "format,edit|insert|n1,n2|format,edit-,insert,n1,n2-");
  // A stock toolbar is copied, never taken from the stock.
  run(u"var stockNode = Z.getProfileNodeStock().selectSingleNode('toolbars/toolbar[@name=\"table\"]'); Z.NewToolbar(stockNode);");
  EXPECT_EQ(eval(u"Z.getProfileNodeStock().selectNodes('toolbars/toolbar').length + ',' + Z.item('table').Name"), "4,table");
  EXPECT_EQ(eval(u"(Z.AppendToolbarFromStock('nothing') == null) + ',' + Z.AppendToolbarFromStock('table').Name"), "true,table");
  EXPECT_EQ(eval(u"Z.length"), "7");
  // Removing the first of a band hands the break to the next; removing a band's only toolbar
  // removes the band.
  run(u"Z.DeleteToolbar('n1'); Z.DeleteToolbar('insert');");
  EXPECT_EQ(bands(), "format,edit|n2|table|table");
  EXPECT_EQ(order(), "format,edit-,n2,table,table");
  run(u"Z.DeleteToolbar('none'); Z.DeleteToolbar(-1);");
  EXPECT_EQ(eval(u"Z.length"), "5");
  // A toolbar of another element name is a toolbar all the same, found and removed in full.
  run(uR"(Z.NewToolbar('<Toolbar name="big"/>'); Z.item('big').Delete();)");
  EXPECT_EQ(eval(u"Z.length + ',' + Z.getProfileNode().selectNodes('toolbars/*').length"), "5,5");
  // Reset rebuilds from the stock, keeping the zone's id.
  EXPECT_EQ(eval(u"Z.Reset()"), "undefined");
  EXPECT_EQ(bands(), "format|edit|insert|table");
  EXPECT_EQ(eval(u"Z.getProfileNode().getAttribute('id')"), "z1");
  // An element of no toolbar at the head of the profile does not stop the zone from emptying.
  run(u"var t = Z.getProfileNode().selectSingleNode('toolbars'); t.insertBefore(t.ownerDocument.createElement('gadget'), t.firstChild);");
  run(u"Z.DeleteAllToolbars();");
  EXPECT_EQ(eval(u"Z.length + ',' + $('zone').childNodes.length + ',' + Z.getProfileNode().selectNodes('toolbars/*').length"),
            "0,0,1");
  EXPECT_EQ(eval(u"Z.GetButtons('bold').Count + ',' + (Z.GetButton('bold') == null)"), "0,true");
}

TEST_F(ZoneTest, ResetNeedsAProfileAndTheZoneUpdatesItsToolbars) {
  Load(kZonePage);
  ASSERT_EQ(Zone(uR"(<ToolbarZone interval="300"><toolbars><toolbar name="a"/></toolbars></ToolbarZone>)", u"", false), S_OK);
  EXPECT_EQ(eval(u"Z.Reset()").rfind("error", 0), 0u);
  EXPECT_EQ(eval(u"Z.length"), "1");
  EXPECT_EQ(eval(u"Z.AppendToolbarFromStock('a')").rfind("error", 0), 0u);  // no stock
  run(u"$('zone').attachEvent('onbuttonupdate', function (e) { log.push(e.toolbarZone.length); });");
  run_for(900);
  EXPECT_EQ(eval(u"log.join(',')"), "1,1,1");
}

TEST_F(ZoneTest, TheZoneMenuTogglesStockToolbarsAndResets) {
  Load(kZonePage);
  ASSERT_EQ(Zone(kZoneProfile), S_OK);
  run(uR"(refuse = false;
          $('zone').attachEvent('onzonecontextmenu', function (e) { log.push('zonemenu'); if (refuse) e.returnValue = false; });
          $('zone').attachEvent('onprofilechange', function (e) { log.push(e.changeType); });)");
  // The menu: every stock toolbar, checked when the zone shows it, then a separator and reset.
  auto openMenu = [&] {
    run(u"log = [];");
    vlt::html::Element* zone = el(u"zone");
    doc().mouse(zone, u"contextmenu", 1, 1);
    run(u"M = root.popupCurrent == null ? null : root.popupCurrent.GetBehavior('Toolbar');");
  };
  auto entries = [&] {
    return eval(u"(function () { var s = []; for (var i = 0; i < M.Length; i++) { var b = M.GetButton(i); "
                u"s.push(b.Name == 'addToolbar' ? b.text + (b.Checked ? '+' : '') + (b.Enabled ? '' : '!') : b.Name == 'resetZone' ? b.text : '-'); } "
                u"return s.join(','); })()");
  };
  openMenu();
  EXPECT_EQ(eval(u"log.join(',')"), "zonemenu");
  EXPECT_EQ(entries(), "Format+,Edit+,Insert+,Table,-,T(toolbar/zoneMenu/resetZone)");
  // An unchecked entry adds the stock toolbar; a checked one removes the zone's.
  MouseAt(ElementOf(u"M.GetButton(3).Control"));
  EXPECT_EQ(bands(), "format,edit|insert|table");
  openMenu();
  MouseAt(ElementOf(u"M.GetButton(1).Control"));
  EXPECT_EQ(bands(), "format|insert|table");
  // Reset brings the stock layout back.
  openMenu();
  MouseAt(ElementOf(u"M.GetButton(5).Control"));
  EXPECT_EQ(bands(), "format|edit|insert|table");
  // With one toolbar left, its entry cannot take it away.
  run(u"Z.DeleteToolbar('edit'); Z.DeleteToolbar('insert'); Z.DeleteToolbar('table');");
  openMenu();
  EXPECT_EQ(entries(), "Format+!,Edit,Insert,Table,-,T(toolbar/zoneMenu/resetZone)");
  // A handler that refuses keeps the zone's menu shut.
  run(u"root.hidePopupAll(); refuse = true;");
  openMenu();
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null)"), "zonemenu|true");
}

TEST_F(ZoneTest, AToolbarsCustomizeMenuIsNotTakenOverByTheZone) {
  Load(kZonePage);
  ASSERT_EQ(Zone(uR"(<ToolbarZone enableButtonUpdate="false"><toolbars>
    <toolbar name="format" enableCustomOnContextMenu="true"><buttons><button name="bold" text="B"/></buttons></toolbar>
  </toolbars></ToolbarZone>)"),
            S_OK);
  run(u"$('zone').attachEvent('onzonecontextmenu', function () { log.push('zonemenu'); });");
  MouseAt(ElementOf(u"Z.item(0).GetButton(0).Control"), u"contextmenu");
  EXPECT_EQ(eval(u"log.join(',')"), "");
  EXPECT_EQ(eval(u"root.popupCurrent != null && root.popupCurrent.GetBehavior('Toolbar').Length > 0"), "true");
}

TEST_F(ZoneTest, AButtonDraggedToAnotherToolbarOfTheZoneMovesThere) {
  Load(kZonePage);
  ASSERT_EQ(Zone(kZoneProfile), S_OK);
  run(u"$('zone').attachEvent('onprofilechange', function (e) { log.push(e.changeType + ':' + e.toolbar.Name + ':' + e.toolbarButton.Name); });");
  vlt::html::Element* bold = ElementOf(u"Z.GetButton('bold').Control");
  vlt::html::Element* image = ElementOf(u"Z.GetButton('image').Control");
  ASSERT_TRUE(bold && image);
  auto from = doc().layout().bounding_rect(*bold), to = doc().layout().bounding_rect(*image);
  int bodyChildren = std::stoi(eval(u"document.body.children.length"));
  doc().mouse(bold, u"mousemove", from.left + 2, from.top + 2);
  doc().mouse(bold, u"mousedown", from.left + 2, from.top + 2);
  doc().mouse(bold, u"mousemove", from.left + 20, from.top + 20);
  doc().mouse(bold, u"mousemove", to.left + 1, to.top + 2);
  doc().mouse(bold, u"mousemove", to.left + 2, to.top + 3);
  // Over the left half of the other toolbar's first button: the indicator shows there.
  EXPECT_GE(std::stoi(eval(u"document.body.children.length")), bodyChildren + 1);
  doc().mouse(bold, u"mouseup", to.left + 2, to.top + 3);
  EXPECT_EQ(eval(u"log.join(',')"), "moveButton:insert:bold");
  EXPECT_EQ(eval(u"Z.item('insert').GetButton(0).Name + ',' + Z.item('insert').Length + ',' + Z.item('format').Length"),
            "bold,2,1");
  // The profile says so, and the indicator and the drag's proxy are gone.
  EXPECT_EQ(eval(u"Z.getProfileNode().selectSingleNode('toolbars/toolbar[@name=\"insert\"]/buttons').childNodes.length"), "4");
  EXPECT_EQ(std::stoi(eval(u"document.body.children.length")), bodyChildren);
  run_for(1000);  // no flashing left behind
  EXPECT_EQ(std::stoi(eval(u"document.body.children.length")), bodyChildren);
}

}  // namespace
