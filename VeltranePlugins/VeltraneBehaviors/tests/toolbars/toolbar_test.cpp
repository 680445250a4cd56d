// Toolbars and their buttons on application pages loaded through the built core and behaviour
// libraries: the bar built from its profile XML, the collection edits that keep the XML and the
// table one to one, clicks, groups, styling and widths, the menus, the kinds. Input is injected
// into the engine's document, time runs on the manual clock, geometry comes from the headless layout.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "vltbase/invoke.h"
#include "win32/desktop.h"

namespace {

using namespace behaviors_test;

// Script helpers of every test page: the bar's XML children and table cells side by side.
constexpr char16_t kHelpers[] = uR"js(<script>var log = [];
function note(name) { return function () { var e = event; var b = e.toolbarButton;
  log.push(name + (b ? ':' + b.Name : '') + (e.changeType ? ':' + e.changeType : '') + (e.buttonName ? ':' + e.buttonName : '')); }; }
function xmlOf(tb) { var n = tb.getProfileNode(); var out = [];
  for (var c = n.firstChild; c; c = c.nextSibling) if (c.nodeName == (n.getAttribute('buttonsName') || 'buttons')) n = c;
  for (var c = n.firstChild; c; c = c.nextSibling) out.push(c.nodeName + (c.getAttribute('name') ? '=' + c.getAttribute('name') : ''));
  return out.join(','); }
function idsXml(tb) { var n = tb.getProfileNode().selectSingleNode(tb.getProfileNode().getAttribute('buttonsName') || 'buttons');
  var out = []; for (var c = n.firstChild; c; c = c.nextSibling) out.push(c.getAttribute('id')); return out.join(','); }
function cellsOf(el) { var t = el.getElementsByTagName('table')[0]; var out = [];
  for (var r = 0; r < t.rows.length; ++r) for (var i = 0; i < t.rows[r].cells.length; ++i) out.push(t.rows[r].cells[i].id);
  return out.join(','); }
function kinds(tb) { var out = []; for (var i = 0; i < tb.Length; ++i) out.push(tb.Item(i).type); return out.join(','); }
function make(id, xml) { var c = page.CreateControl(id); c.AddBehavior('##Toolbar', xml); return c.GetBehavior('Toolbar'); }
</script>)js";

class ToolbarTest : public PageTest {
 protected:
  CComPtr<Scripted> language;
  std::map<std::u16string, std::u16string> texts;  // language texts; others read "T(key)"

  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    vlt::desktop::clear();
    // Language texts are their keys, so tests see which text went where.
    language = atl::make<Scripted>();
    language->On(u"getValue", [this](WORD, const client_test::Args& args, VARIANT* result) -> HRESULT {
      std::u16string key = args.empty() ? u"" : vltbase::VariantToString(args[0]);
      auto it = texts.find(key);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocString(it != texts.end() ? it->second.c_str() : (u"T(" + key + u")").c_str());
      return S_OK;
    });
    language->On(u"GetValues", [this](WORD, const client_test::Args& args, VARIANT* result) -> HRESULT {
      CComPtr<IDispatch> list;
      HRESULT hr = CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                    IDispatch::iid, reinterpret_cast<void**>(&list));
      if (FAILED(hr)) return hr;
      std::u16string keys = args.empty() ? u"" : vltbase::VariantToString(args[0]);
      size_t at = 0;
      while (at <= keys.size()) {
        size_t comma = keys.find(u',', at);
        if (comma == std::u16string::npos) comma = keys.size();
        std::u16string key = keys.substr(at, comma - at);
        vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant((u"T(" + key + u")").c_str())});
        at = comma + 1;
      }
      V_VT(result) = VT_DISPATCH;
      V_DISPATCH(result) = list.Detach();
      return S_OK;
    });
    agent->language = language.p;
  }
  void TearDown() override {
    PageTest::TearDown();
    language.Release();
  }

  void Load(std::u16string_view body, int width = 1000, int height = 600) {
    PageTest::Load(std::u16string(body) + kHelpers, width, height);
  }
  vlt::html::Element* CellOf(const std::u16string& buttonExpr) {
    return el(vlt::from_utf8(eval(buttonExpr + u".Control.Id")));
  }
};

// ---- loading ------------------------------------------------------------------------------------

TEST_F(ToolbarTest, LoadingAProfileGivesTheExpectedBar) {
  Load(u"<div id=tb></div><div id=tb2></div><div id=tb3></div>");
  run(uR"(T = make('tb', '<Toolbar name="main"><buttons> some text <!-- a note -->'
            + '<Button name="a" text="A"/><foo name="b"/><x type="Separator"/><button name="hidden" visible="false"/>'
            + '<popup name="p"/></buttons></Toolbar>');)");
  // Text, comments and invisible elements went; the leader and tailer were added at the ends.
  EXPECT_EQ(eval(u"xmlOf(T)"), "leader,Button=a,foo=b,x,popup=p,tailer");
  EXPECT_EQ(eval(u"T.Length + '|' + kinds(T)"), "4|button,button,separator,popup");
  EXPECT_EQ(eval(u"T.Item(0).Name + ',' + T.Item('b').Index + ',' + T.Item(4).type + ',' + T.IndexValid(4) + ',' + T.IndexValid(3)"),
            "a,1,tailer,false,true");
  EXPECT_EQ(eval(u"T.GetButton(-1).type + ',' + T.Item(4).Index"), "tailer,-1");
  // The ids of the XML and the table cells are the same, in the same order.
  EXPECT_EQ(eval(u"idsXml(T) == cellsOf($('tb')) && idsXml(T).split(',').length"), "6");
  EXPECT_EQ(eval(u"$('tb').getElementsByTagName('table')[0].className + '|' + $('tb').getElementsByTagName('table')[0].rows.length"),
            "toolbarContainer|1");
  // An empty name finds the buttons without one: the separator, the ends.
  EXPECT_EQ(eval(u"(function () { var l = T.GetButtons(''); var out = []; while (l.Count) out.push(l.RemoveHead().type); return out.join(','); })()"),
            "leader,separator,tailer");
  // A profile without a buttons node gets one, with only the ends.
  run(u"T2 = make('tb2', '<Toolbar/>');");
  EXPECT_EQ(eval(u"xmlOf(T2) + '|' + T2.Length + '|' + T2.Width"), "leader,tailer|0|auto");
  // Ids are new at every load: a second bar from the same XML has its own.
  run(u"T3 = make('tb3', T.getProfileNode().xml);");
  EXPECT_EQ(eval(u"xmlOf(T3) == xmlOf(T) && kinds(T3) == kinds(T) && idsXml(T3) != idsXml(T)"), "true");
}

TEST_F(ToolbarTest, CollectionEditsKeepTheXmlAndTheTableOneToOne) {
  Load(u"<div id=tb></div><div id=v></div><div id=again></div>");
  run(uR"(T = make('tb', '<Toolbar><buttons><button name="a"/><button name="b"/><button name="c"/></buttons></Toolbar>');
          V = make('v', '<Toolbar orientation="vertical"><buttons><button name="x"/><button name="y"/></buttons></Toolbar>');)");
  auto same = [&](const char16_t* tb, const char16_t* id) {
    return eval(u"idsXml(" + std::u16string(tb) + u") == cellsOf($('" + id + u"'))");
  };
  struct Step {
    const char16_t* code;
    const char* xml;
  };
  const Step steps[] = {
      {u"T.NewButton('<button name=\"d\"/>')", "leader,button=a,button=b,button=c,button=d,tailer"},
      {u"T.NewButton('<button name=\"first\"/>', 0)", "leader,button=first,button=a,button=b,button=c,button=d,tailer"},
      {u"T.DeleteButton('b')", "leader,button=first,button=a,button=c,button=d,tailer"},
      {u"T.DeleteButton(0)", "leader,button=a,button=c,button=d,tailer"},
      {u"T.MoveButton(0, 3)", "leader,button=c,button=d,button=a,tailer"},
      {u"T.MoveButton(2, 0)", "leader,button=a,button=c,button=d,tailer"},
      {u"T.NewSeparator(1)", "leader,button=a,separator,button=c,button=d,tailer"},
      {u"T.NewButtons('<buttons><button name=\"e\"/><button name=\"f\"/></buttons>')",
       "leader,button=a,separator,button=c,button=d,button=e,button=f,tailer"},
      {u"T.NewButton('<button name=\"g\" visible=\"false\"/>')", "leader,button=a,separator,button=c,button=d,button=e,button=f,tailer"},
      {u"T.NewButton(T.getProfileNode().ownerDocument.createTextNode('no button'))", "leader,button=a,separator,button=c,button=d,button=e,button=f,tailer"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(vlt::to_utf8(s.code));
    run(u"r = " + std::u16string(s.code) + u";");
    EXPECT_EQ(eval(u"xmlOf(T)"), s.xml);
    EXPECT_EQ(same(u"T", u"tb"), "true");
  }
  // A new button without an index comes before the tailer; a refused one answers nothing.
  EXPECT_EQ(eval(u"r == null"), "true");
  // The saved XML builds the same bar.
  run(u"A = make('again', T.getProfileNode().xml);");
  EXPECT_EQ(eval(u"xmlOf(A) == xmlOf(T) && kinds(A) == kinds(T)"), "true");
  // A vertical bar keeps one row per button through the same edits.
  run(u"V.NewButton('<button name=\"z\"/>', 1); V.MoveButton(0, 3); V.DeleteButton('y');");
  EXPECT_EQ(eval(u"xmlOf(V)"), "leader,button=z,button=x,tailer");
  EXPECT_EQ(same(u"V", u"v"), "true");
  EXPECT_EQ(eval(u"$('v').getElementsByTagName('table')[0].rows.length"), "4");
  // Deleting everything leaves the ends and one fresh empty row.
  run(u"T.DeleteAllButtons();");
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + T.Length + '|' + $('tb').getElementsByTagName('table')[0].rows.length"), "leader,tailer|0|1");
  EXPECT_EQ(same(u"T", u"tb"), "true");
  // NoTailerSeparator removes one trailing separator only.
  run(u"T.NewSeparator(); T.NewSeparator(); T.NoTailerSeparator();");
  EXPECT_EQ(eval(u"xmlOf(T)"), "leader,separator,tailer");
}

TEST_F(ToolbarTest, UncheckedMovesAndResetsAreRefusedBeforeAnyChange) {
  Load(u"<div id=tb></div>");
  run(uR"(T = make('tb', '<Toolbar><buttons><button name="a"/><button name="b"/></buttons></Toolbar>');
          before = xmlOf(T) + '|' + cellsOf($('tb'));)");
  for (const char16_t* call : {u"T.MoveButton(5, 0)", u"T.MoveButton(-1, 0)", u"T.MoveButton(0, 9)", u"T.MoveButton(0, -3)",
                               u"T.Reset()"}) {
    SCOPED_TRACE(vlt::to_utf8(call));
    EXPECT_EQ(eval(call).rfind("error", 0), 0u);
    EXPECT_EQ(eval(u"xmlOf(T) + '|' + cellsOf($('tb')) == before"), "true");
  }
  // Moving onto the end is allowed; a move to its own place changes nothing.
  run(u"T.MoveButton(0, 2); T.MoveButton(0, 0);");
  EXPECT_EQ(eval(u"xmlOf(T)"), "leader,button=b,button=a,tailer");
  // XML text that does not parse is an error.
  EXPECT_EQ(eval(u"T.NewButton('<button')").rfind("error", 0), 0u);
}

// ---- clicks and states --------------------------------------------------------------------------

TEST_F(ToolbarTest, AClickRaisesOnbuttonclickThenOpensTheUrl) {
  Load(u"<div id=tb></div>");
  run(uR"(T = make('tb', '<Toolbar target="main"><buttons><button name="go" text="Go" navigateUrl="vlt://{x}/a.htm"/>'
            + '<button name="tab" text="Tab" navigateUrl="http://example.org/" tabName="news" tabNew="true" tabNewActive="false"/>'
            + '<button name="bad" text="Bad" navigateUrl="javascript:alert(1);"/><button name="off" text="Off" enabled="false"/></buttons></Toolbar>');
          $('tb').attachEvent('onbuttonclick', function () { var b = event.toolbarButton; log.push('click ' + b.Name);
            if (b.Name == stop) event.returnValue = false; });
          stop = '';)");
  EXPECT_EQ(eval(u"T.Item('go').Target + ',' + T.Item('go').TabNewActive + ',' + T.Item('tab').TabNew"), "main,true,true");
  // A plain address leaves for the main program, after the handler ran.
  ClearMainStarts();
  MouseAt(CellOf(u"T.Item('go')"));
  EXPECT_EQ(eval(u"log.join(';')"), "click go");
  EXPECT_EQ(MainStarts(), std::vector<std::string>{"vlt://{x}/a.htm"});
  // A page in no frame page hands a tab's address to the main program as well (the page frame's
  // own tests show a frame page's tabs).
  ClearMainStarts();
  run(u"log = [];");
  MouseAt(CellOf(u"T.Item('tab')"));
  EXPECT_EQ(eval(u"log.join(';')"), "click tab");
  EXPECT_EQ(MainStarts(), std::vector<std::string>{"http://example.org/"});
  // A handler's false stops the navigation.
  ClearMainStarts();
  run(u"log = []; stop = 'tab';");
  MouseAt(CellOf(u"T.Item('tab')"));
  EXPECT_EQ(eval(u"log.join(';')"), "click tab");
  EXPECT_TRUE(MainStarts().empty());
  // A script address from the profile never leaves, and the anchor carries none.
  run(u"log = [];");
  MouseAt(CellOf(u"T.Item('bad')"));
  EXPECT_EQ(eval(u"log.join(';') + '|' + T.Item('bad').Control.Element.firstChild.getAttribute('href')"), "click bad|null");
  EXPECT_TRUE(MainStarts().empty());
  EXPECT_TRUE(host.left.empty());
  // A disabled button raises nothing.
  run(u"log = [];");
  MouseAt(CellOf(u"T.Item('off')"));
  EXPECT_EQ(eval(u"log.join(';') + '|' + T.Item('off').Enabled"), "|false");
}

TEST_F(ToolbarTest, CheckingAButtonOfAGroupUnchecksTheOthers) {
  Load(u"<div id=tb></div>");
  run(uR"(T = make('tb', '<Toolbar><buttons><button name="l" groupName="align" checked="true"/>'
            + '<button name="c" groupName="align"/><button name="r" groupName="align"/><button name="bold" checked="true"/>'
            + '</buttons></Toolbar>');
          state = function () { var s = ''; for (var i = 0; i < T.Length; ++i) s += T.Item(i).Checked ? '1' : '0'; return s; };)");
  EXPECT_EQ(eval(u"state()"), "1001");
  run(u"T.Item('r').Checked = true;");
  EXPECT_EQ(eval(u"state()"), "0011");
  EXPECT_EQ(eval(u"T.Item('r').Control.Element.className.indexOf('toolbarButtonCheck') >= 0 && "
                 u"T.Item('l').Control.Element.className.indexOf('toolbarButtonCheck') < 0"),
            "true");
  run(u"T.Item('c').Checked = true; T.Item('bold').Checked = false;");
  EXPECT_EQ(eval(u"state()"), "0100");
}

// ---- styling and widths -------------------------------------------------------------------------

TEST_F(ToolbarTest, VerticalAndPopupMenuBarsCarryTheirClassSuffixes) {
  struct Case {
    const char16_t* markup;
    const char* container;
    const char* separator;
    const char* normal;
    const char* ends;  // the XML of the buttons node
    const char* rows;
  };
  const Case cases[] = {
      {u"<Toolbar>", "toolbarContainer", "toolbarSeparator", "toolbarButtonNormal", "leader,button=a,separator,button=b,tailer", "1"},
      {u"<Toolbar orientation=\"VERTICAL\">", "toolbarContainer_v", "toolbarSeparator_v", "toolbarButtonNormal_v",
       "leader,button=a,separator,button=b,tailer", "5"},
      {u"<Toolbar forPopupMenu=\"true\" orientation=\"vertical\">", "toolbarContainer_popup", "toolbarButtonNormal_popup",
       "toolbarButtonNormal_popup", "button=a,separator,button=b", "3"},
      {u"<Toolbar orientation=\"vertical\" containerCssClass=\"mine_popup\" buttonNormalCssClass=\"n_v\">", "mine_v",
       "toolbarSeparator_v", "n_v", "leader,button=a,separator,button=b,tailer", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.markup));
    Load(u"<div id=tb></div>");
    run(u"T = make('tb', '" + std::u16string(c.markup) +
        u"<buttons><button name=\"a\"/><separator/><button name=\"b\"/></buttons></Toolbar>');");
    EXPECT_EQ(eval(u"$('tb').getElementsByTagName('table')[0].className"), c.container);
    EXPECT_EQ(eval(u"T.Item(1).Control.Element.className"), c.separator);
    EXPECT_EQ(eval(u"T.Item(0).Control.Element.className.split(' ')[0]"), c.normal);
    EXPECT_EQ(eval(u"xmlOf(T)"), c.ends);
    EXPECT_EQ(eval(u"$('tb').getElementsByTagName('table')[0].rows.length"), c.rows);
  }
  // A popup menu sits in a styled panel and has no drag-and-drop; its width is never applied.
  Load(u"<div id=tb></div>");
  run(u"T = make('tb', '<Toolbar forPopupMenu=\"true\"><buttons><button/></buttons></Toolbar>'); T.Width = '300px';");
  EXPECT_EQ(eval(u"(page.FindControl('tb').GetBehavior('Panel') != null) + ',' + (page.FindControl('tb').GetBehavior('DragSource') == null)"),
            "true,true");
  EXPECT_EQ(eval(u"$('tb').style.width + '|' + T.getProfileNode().getAttribute('width')"), "|300px");
}

TEST_F(ToolbarTest, TheLastButtonTakesTheRestOfTheBarWhenAsked) {
  Load(u"<div id=tb style=\"width:600px\"></div><div id=plain></div><div id=v></div>");
  run(uR"(T = make('tb', '<Toolbar maxWidthOnLastButton="true" width="600px"><buttons><button name="a"/>'
            + '<button name="b" width="80px"/></buttons></Toolbar>');
          P = make('plain', '<Toolbar><buttons><button name="a" width="80px"/></buttons></Toolbar>');
          V = make('v', '<Toolbar orientation="vertical"><buttons><button name="a"/></buttons></Toolbar>');
          cell = function (b) { return b.Control.Element; };)");
  // The bar's own width is applied; its last button is widened, the one before keeps its own.
  EXPECT_EQ(eval(u"$('tb').style.width + '|' + cell(T.Item('b')).style.width + '|' + T.Item('b').width"), "600px|100%|80px");
  EXPECT_EQ(eval(u"cell(T.Item('a')).style.width"), "");
  // A new last button takes the rule over; the old one gets its stored width back.
  run(u"T.NewButton('<button name=\"c\"/>');");
  EXPECT_EQ(eval(u"cell(T.Item('c')).style.width + '|' + cell(T.Item('b')).style.width"), "100%|80px");
  run(u"T.DeleteButton('c');");
  EXPECT_EQ(eval(u"cell(T.Item('b')).style.width"), "100%");
  // Without the setting the stored width is the cell's; widths go into the XML.
  EXPECT_EQ(eval(u"cell(P.Item(0)).style.width + '|' + P.Item(0).RealWidth"), "80px|80px");
  run(u"P.Item(0).width = '120px';");
  EXPECT_EQ(eval(u"P.getProfileNode().selectSingleNode('buttons/button').getAttribute('width') + '|' + P.Item(0).RealWidth"),
            "120px|120px");
  run(u"P.Item(0).width = 'AUTO';");
  EXPECT_EQ(eval(u"cell(P.Item(0)).style.width + '|' + P.Item(0).width"), "|AUTO");
  // In a vertical bar a width is a height.
  run(u"V.Item(0).width = '40px'; V.Width = '200px';");
  EXPECT_EQ(eval(u"cell(V.Item(0)).style.height + '|' + cell(V.Item(0)).style.width + '|' + $('v').style.height"),
            "40px||200px");
}

TEST_F(ToolbarTest, TextAndCheckBoxesPutInputsIntoTheBar) {
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><textbox name="q" text="Search" value="start"/>'
            + '<checkbox name="wrap" text="Wrap" value="v1" checked="true"/></buttons></Toolbar>');
          q = T.Item('q'); w = T.Item('wrap');)js");
  // The text box: the hint is its text, the typed text its value; it has no hover.
  EXPECT_EQ(eval(u"q.text + '|' + q.Value + '|' + q.TextBox.tagName + '|' + q.TextBox.value"), "Search|start|INPUT|start");
  run(u"q.Value = '';");
  EXPECT_EQ(eval(u"q.Value + '|' + (q.TextBox.value == 'Search')"), "|true");
  run(u"q.Value = 'typed';");
  EXPECT_EQ(eval(u"q.Value + '|' + q.TextBox.value"), "typed|typed");
  EXPECT_EQ(eval(u"q.Control.Element.className"), "toolbarButtonNormal");
  // The check box: the input before an optional label.
  EXPECT_EQ(eval(u"w.Checked + '|' + w.Value + '|' + w.text + '|' + w.CheckBox.type + '|' + w.CheckBox.nextSibling.innerText"),
            "true|v1|Wrap|checkbox|Wrap");
  run(u"w.CheckBox.checked = false;");
  EXPECT_EQ(eval(u"w.Checked"), "false");
  run(u"w.text = '';");
  EXPECT_EQ(eval(u"w.text + '|' + w.CheckBox.parentNode.getElementsByTagName('span').length"), "|0");
  run(u"w.text = 'Again';");
  EXPECT_EQ(eval(u"w.CheckBox.nextSibling.innerText"), "Again");
}

TEST_F(ToolbarTest, ImageUrlsResolveInsideTheirFolder) {
  struct Case {
    const char16_t* url;
    const char* background;
  };
  const Case cases[] = {
      {u"", "url()"},
      {u"Default", "url(vlt://images/itemlead.gif)"},
      {u"/feed/x.gif", "url(vlt://feed/x.gif)"},
      {u"x.gif", "url(vlt://images/x.gif)"},
      {u"sub/./y.gif", "url(vlt://images/sub/y.gif)"},
      {u"sub/../y.gif", "url(vlt://images/y.gif)"},
      {u"http://example.org/i.gif", "url(http://example.org/i.gif)"},
      // Out of the folder: no image at all.
      {u"../../system/secret.gif", "url()"},
      {u"/feed/../../x.gif", "url()"},
  };
  Load(u"<div id=tb></div>");
  run(u"T = make('tb', '<Toolbar><buttons><button name=\"i\" text=\"I\"/></buttons></Toolbar>');");
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    run(u"T.Item('i').ImageUrl = '" + std::u16string(c.url) + u"';");
    EXPECT_EQ(eval(u"T.Item('i').Control.Element.firstChild.style.backgroundImage + '|' + T.Item('i').ImageUrl"),
              std::string(c.background) + "|" + vlt::to_utf8(c.url));
  }
  EXPECT_EQ(eval(u"T.SystemImagesPath"), "vlt://images/");
}

TEST_F(ToolbarTest, HoverTooltipFlashAndUpdateEventsOfTheButtons) {
  Load(u"<div id=tb></div><div id=quiet></div>");
  run(uR"js(for (var n in {onbuttonhover: 1, onbuttonunhover: 1, onbuttonupdate: 1}) $('tb').attachEvent(n, note(n.substr(2)));
          $('quiet').attachEvent('onbuttonupdate', note('quietupdate'));
          T = make('tb', '<Toolbar><buttons><button name="h" text="H" tooltipText="Tip" title="ignored"/>'
            + '<button name="n" text="N" enableHover="false" title="Plain"/></buttons></Toolbar>');
          Q = make('quiet', '<Toolbar enableButtonUpdate="false"/>');)js");
  // The update event fired once when the bar became ready, then every 600 ms; never when off.
  EXPECT_EQ(eval(u"log.join(',')"), "buttonupdate");
  run_for(1200);
  EXPECT_EQ(eval(u"log.join(',')"), "buttonupdate,buttonupdate,buttonupdate");
  run(u"log = [];");
  // A tooltip takes the title; without one the cell's title is it.
  EXPECT_EQ(eval(u"T.Item('h').title + ',' + (T.Item('h').Control.GetBehavior('Tooltip') != null) + ',' + "
                 u"T.Item('n').title + ',' + T.Item('n').Control.Element.title"),
            "Tip,true,Plain,Plain");
  // Hovering switches the classes and raises the toolbar's events; a button without hover keeps its class.
  vlt::html::Element* h = CellOf(u"T.Item('h')");
  doc().mouse(h, u"mouseover", 5, 5);
  EXPECT_EQ(eval(u"T.Item('h').Control.Element.className + '|' + log.join(',')"), "toolbarButtonHover|buttonhover:h");
  doc().mouse(h, u"mouseout", 500, 500);
  EXPECT_EQ(eval(u"T.Item('h').Control.Element.className + '|' + log.join(',')"),
            "toolbarButtonNormal|buttonhover:h,buttonunhover:h");
  run(u"log = [];");
  doc().mouse(CellOf(u"T.Item('n')"), u"mouseover", 5, 5);
  EXPECT_EQ(eval(u"T.Item('n').Control.Element.className + '|' + log.join(',')"), "toolbarButtonNormal|");
  // Flashing cycles the cell's border colour every 300 ms until the button is clicked.
  run(u"T.Item('n').Flash();");
  std::string colours = eval(u"T.Item('n').Control.Element.runtimeStyle.borderColor");
  run_for(300);
  colours += "," + eval(u"T.Item('n').Control.Element.runtimeStyle.borderColor");
  run_for(300);
  colours += "," + eval(u"T.Item('n').Control.Element.runtimeStyle.borderColor");
  EXPECT_EQ(colours, "salmon,blue,");
  MouseAt(CellOf(u"T.Item('n')"));
  run_for(600);
  EXPECT_EQ(eval(u"T.Item('n').Control.Element.runtimeStyle.borderColor"), "");
}

TEST_F(ToolbarTest, MovingAButtonBetweenAHorizontalAndAVerticalBarOfAZone) {
  Load(u"<div id=zone></div>");
  run(uR"js(page.CreateControl('zone').AddBehavior('##ToolbarZone', '<ToolbarZone enableButtonUpdate="false"><toolbars>'
            + '<toolbar name="h"><buttons><button name="a" text="A"/><button name="b" text="B"/></buttons></toolbar>'
            + '<toolbar name="v" orientation="vertical"><buttons><button name="x" text="X"/></buttons></toolbar></toolbars></ToolbarZone>');
          Z = page.FindControl('zone').GetBehavior('ToolbarZone'); H = Z.item(0); V = Z.item(1);
          tableOf = function (tb) { var e = tb.GetButton(-1).Control.Element; while (e.tagName != 'TABLE') e = e.parentNode; return e; };
          shape = function (tb) { var t = tableOf(tb), out = [];
            for (var r = 0; r < t.rows.length; ++r) out.push(t.rows[r].cells.length); return out.join(''); };
          same = function (tb) { var t = tableOf(tb), ids = [];
            for (var r = 0; r < t.rows.length; ++r) for (var i = 0; i < t.rows[r].cells.length; ++i) ids.push(t.rows[r].cells[i].id);
            return ids.join(',') == idsXml(tb); };)js");
  ASSERT_EQ(eval(u"H.Length + ',' + V.Length + ',' + shape(H) + ',' + shape(V)"), "2,1,4,111");
  // Into the vertical bar: the cell gets a row of its own there.
  run(u"H.MoveButton(0, 0, 1);");
  EXPECT_EQ(eval(u"xmlOf(H) + '|' + xmlOf(V)"), "leader,button=b,tailer|leader,button=a,button=x,tailer");
  EXPECT_EQ(eval(u"shape(H) + ',' + shape(V) + ',' + same(H) + ',' + same(V)"), "3,1111,true,true");
  EXPECT_EQ(eval(u"V.Item(0).Toolbar.Name + ',' + V.Item('a').Index"), "v,0");
  // And back to the end of the horizontal bar: the row goes, the cell joins the row.
  run(u"V.MoveButton(0, 1, 0);");
  EXPECT_EQ(eval(u"xmlOf(H) + '|' + xmlOf(V)"), "leader,button=b,button=a,tailer|leader,button=x,tailer");
  EXPECT_EQ(eval(u"shape(H) + ',' + shape(V) + ',' + same(H) + ',' + same(V)"), "4,111,true,true");
  // A toolbar index that names no toolbar of the zone changes nothing.
  EXPECT_EQ(eval(u"H.MoveButton(0, 0, 7)").rfind("error", 0), 0u);
  EXPECT_EQ(eval(u"xmlOf(H) + '|' + shape(H)"), "leader,button=b,button=a,tailer|4");
}

// ---- popups and the menus -----------------------------------------------------------------------

TEST_F(ToolbarTest, APopupButtonBuildsItsMenuFromTheEntriesInsideIt) {
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><button name="plain" text="Plain"/><popup name="p" text="P">'
            + '<button name="x" text="X"/><button name="y" text="Y"/><popup name="sub" text="Sub"><button name="deep" text="D"/></popup>'
            + '</popup></buttons></Toolbar>');
          for (var n in {onpopupcreate: 1, onpopuppreshow: 1, onbuttonclick: 1}) $('tb').attachEvent(n, note(n.substr(2)));)js");
  vlt::html::Element* cell = CellOf(u"T.Item('p')");
  MouseAt(cell);
  EXPECT_EQ(eval(u"log.join(',')"), "popupcreate:p,popuppreshow:p");
  run(u"m = T.Item('p').PopupToolbar;");
  EXPECT_EQ(eval(u"m.Length + ':' + kinds(m) + ':' + m.Item(0).Name + ':' + m.Item(0).Control.Element.className.split(' ')[0]"),
            "3:button,button,popup:x:toolbarButtonNormal_popup");
  EXPECT_EQ(eval(u"T.Item('p').PopupControl.Element.style.visibility + ',' + T.Item('p').PopupControl.positioningMode"),
            "visible,BottomLeft");
  // Without a kept profile the popup's own element carries the menu setting.
  EXPECT_EQ(eval(u"T.getProfileNode().selectSingleNode('buttons/popup').getAttribute('forPopupMenu')"), "true");
  // A second showing raises neither event; a popup button does not act on click itself.
  run(u"log = [];");
  MouseAt(cell);
  MouseAt(cell);
  EXPECT_EQ(eval(u"log.join(',')"), "");
  // An entry's click is the toolbar's "onbuttonclick" with the entry, and closes the menu.
  MouseAt(CellOf(u"T.Item('p').PopupToolbar.Item('y')"));
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null)"), "buttonclick:y|true");
  // A submenu opens beside its menu.
  run(u"log = []; T.Item('p').PopupControl.show(); var s = T.Item('p').PopupToolbar.Item('sub'); s.PopupToolbar; r = s.PopupControl.positioningMode + ',' + s.PopupControl.positioningAlign;");
  EXPECT_EQ(eval(u"r + '|' + log.join(',')"), "TopRight,Left|popupcreate:sub,popuppreshow:sub");
  // An entry with a submenu, pointed at and then clicked, opens it and leaves both menus open.
  run(u"shown = function (b) { return !b.Control.GetBehavior('PopupSite').isPopupHidden; };"
      u"s = T.Item('p').PopupToolbar.Item('sub'); T.Item('p').PopupControl.show(); s.PopupControl.hide(); log = [];");
  vlt::html::Element* sub = CellOf(u"T.Item('p').PopupToolbar.Item('sub')");
  doc().mouse(sub, u"mouseover", 5, 5);
  MouseAt(sub);
  EXPECT_EQ(eval(u"shown(T.Item('p')) + ',' + shown(s) + '|' + log.join(',')"), "true,true|");
  // An entry of the submenu, clicked, closes the submenu and its menu.
  MouseAt(CellOf(u"s.PopupToolbar.Item('deep')"));
  EXPECT_EQ(eval(u"shown(T.Item('p')) + ',' + shown(s) + ',' + (root.popupCurrent == null) + '|' + log.join(',')"),
            "false,false,true|buttonclick:deep");
}

// A menu entry's check is drawn as the theme's mark (the radio one in a group) and said to
// assistive tools; an entry of no group that was never checked claims no state.
TEST_F(ToolbarTest, AMenuEntrysCheckIsDrawnAndSaid) {
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><popup name="p" text="P"><button name="en" text="E" groupName="lang"/>'
            + '<button name="de" text="D" groupName="lang"/><button name="wrap" text="W"/><button name="plain" text="P"/>'
            + '</popup></buttons></Toolbar>');)js");
  MouseAt(CellOf(u"T.Item('p')"));
  run(uR"js(m = T.Item('p').PopupToolbar;
          state = function () { var out = []; for (var i = 0; i < m.Length; ++i) { var b = m.Item(i), e = b.Control.Element;
            var image = /(checked|yes)\.gif/.exec(e.firstChild.style.backgroundImage);
            out.push(b.Name + ':' + (e.getAttribute('role') || '') + ':' + (e.getAttribute('aria-checked') || '') + ':' + (image ? image[1] : '')); }
            return out.join(' '); };)js");
  EXPECT_EQ(eval(u"state()"), "en:menuitemradio:false: de:menuitemradio:false: wrap::: plain:::");
  run(u"m.Item('de').Checked = true; m.Item('wrap').Checked = true;");
  EXPECT_EQ(eval(u"state()"), "en:menuitemradio:false: de:menuitemradio:true:checked wrap:menuitemcheckbox:true:yes plain:::");
  run(u"m.Item('en').Checked = true; m.Item('wrap').Checked = false;");
  EXPECT_EQ(eval(u"state()"), "en:menuitemradio:true:checked de:menuitemradio:false: wrap:menuitemcheckbox:false: plain:::");
}

TEST_F(ToolbarTest, ASubmenuAskedForAgainWhileItIsFilledIsFilledOnce) {
  // The page fills the submenu in its preshow; a pointing handled meanwhile asks for it again.
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><popup name="p" text="P"><popup name="sub" text="Sub"/></popup></buttons></Toolbar>');
          again = false;
          $('tb').attachEvent('onpopuppreshow', function () {
            if (event.toolbarButton.Name != 'sub') return;
            event.popupToolbar.NewButton().text = 'Late';
            if (!again) { again = true; T.Item('p').PopupToolbar.Item('sub').PopupControl.show(); }
          });
          shown = function (b) { return !b.Control.GetBehavior('PopupSite').isPopupHidden; };)js");
  MouseAt(CellOf(u"T.Item('p')"));
  MouseAt(CellOf(u"T.Item('p').PopupToolbar.Item('sub')"));
  run(u"s = T.Item('p').PopupToolbar.Item('sub');");
  EXPECT_EQ(eval(u"shown(T.Item('p')) + ',' + shown(s) + ',' + s.PopupToolbar.Length"), "true,true,1");
}

TEST_F(ToolbarTest, ASubmenuWhoseMenuClosedWhileItWasFilledStaysClosed) {
  // The page fills the submenu in its preshow, and a press handled meanwhile closes the menus.
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><popup name="p" text="P"><popup name="sub" text="Sub"/></popup></buttons></Toolbar>');
          $('tb').attachEvent('onpopuppreshow', function () {
            if (event.toolbarButton.Name != 'sub') return;
            event.popupToolbar.NewButton().text = 'Late';
            root.hidePopupAll();
          });
          shown = function (b) { return !b.Control.GetBehavior('PopupSite').isPopupHidden; };)js");
  MouseAt(CellOf(u"T.Item('p')"));
  ASSERT_EQ(eval(u"shown(T.Item('p'))"), "true");
  MouseAt(CellOf(u"T.Item('p').PopupToolbar.Item('sub')"));
  run(u"s = T.Item('p').PopupToolbar.Item('sub');");
  EXPECT_EQ(eval(u"shown(T.Item('p')) + ',' + shown(s) + ',' + (root.popupCurrent == null)"), "false,false,true");
}

TEST_F(ToolbarTest, AMenuItsPreshowLeavesEmptyStaysShut) {
  // The page fills the menus as they open: "none" and "bare" get no entry, "off" a disabled one.
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><popup name="p" text="P"><popup name="none" text="None"/>'
              + '<popup name="off" text="Off"/></popup><popup name="bare" text="Bare"/></buttons></Toolbar>');
          $('tb').attachEvent('onpopuppreshow', function () {
            if (event.toolbarButton.Name != 'off') return;
            var b = event.popupToolbar.NewButton();
            b.text = 'Later';
            b.Enabled = false;
          });
          shown = function (b) { return !b.Control.GetBehavior('PopupSite').isPopupHidden; };
          menu = function () { return T.Item('p').PopupToolbar; };)js");
  MouseAt(CellOf(u"T.Item('p')"));
  ASSERT_EQ(eval(u"shown(T.Item('p'))"), "true");
  MouseAt(CellOf(u"menu().Item('none')"));
  EXPECT_EQ(eval(u"shown(T.Item('p')) + ',' + shown(menu().Item('none')) + ',' + (root.popupCurrent.Id == T.Item('p').PopupControl.Id)"),
            "true,false,true");
  MouseAt(CellOf(u"menu().Item('off')"));
  EXPECT_EQ(eval(u"shown(menu().Item('off'))"), "true");
  // A bar's own menu left empty does not open either.
  run(u"root.hidePopupAll();");
  MouseAt(CellOf(u"T.Item('bare')"));
  EXPECT_EQ(eval(u"shown(T.Item('bare')) + ',' + (root.popupCurrent == null)"), "false,true");
}

TEST_F(ToolbarTest, AMenuBarOpensMenusOnClickAndThenOnHover) {
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><popup name="file" text="File"><button name="open" text="Open"/></popup>'
            + '<popup name="edit" text="Edit"><button name="cut" text="Cut"/></popup>'
            + '<popup name="split" text="Split" arrowSplit="true"><button name="s1" text="S1"/></popup></buttons></Toolbar>');
          $('tb').attachEvent('onbuttonclick', note('buttonclick'));
          shown = function (name) { return !T.Item(name).Control.GetBehavior('PopupSite').isPopupHidden; };)js");
  vlt::html::Element* file = CellOf(u"T.Item('file')");
  vlt::html::Element* edit = CellOf(u"T.Item('edit')");
  // With no menu open, hovering opens nothing; a click opens the menu below its button.
  doc().mouse(edit, u"mouseover", 5, 5);
  EXPECT_EQ(eval(u"root.popupCurrent == null"), "true");
  doc().mouse(edit, u"mouseout", 500, 500);
  MouseAt(file);
  EXPECT_EQ(eval(u"shown('file') + ',' + T.Item('file').PopupControl.positioningMode"), "true,BottomLeft");
  // While one is open, hovering another button of the bar opens that one instead.
  doc().mouse(file, u"mouseout", 500, 500);
  doc().mouse(edit, u"mouseover", 5, 5);
  EXPECT_EQ(eval(u"shown('edit') + ',' + shown('file')"), "true,false");
  doc().mouse(edit, u"mouseout", 500, 500);
  // A second click on the open one closes it; a popup button fires no "onbuttonclick" itself.
  MouseAt(edit);
  EXPECT_EQ(eval(u"shown('edit') + '|' + log.join(',')"), "false|");
  // While one is open, hovering another button of the bar opens that one instead.
  // A split button acts on its main part and opens from its arrow.
  vlt::html::Element* split = CellOf(u"T.Item('split')");
  auto r = doc().layout().bounding_rect(*split);
  doc().mouse(split, u"mousemove", r.left + 2, r.top + 4);
  doc().mouse(split, u"click", r.left + 2, r.top + 4);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null)"), "buttonclick:split|true");
}

TEST_F(ToolbarTest, TheTailerMenuAddsRemovesAndResetsAProfileBackedBar) {
  Load(u"<div id=tb></div>");
  ProfileExtras(u"extras", u"<Toolbar name=\"main\"><buttons><button name=\"a\" text=\"A\"/><separator/>"
                           u"<button name=\"b\" text=\"B\"/><button name=\"c\" title=\"C\" visible=\"false\"/></buttons></Toolbar>");
  run(uR"js(var c = page.CreateControl('tb');
          c.AddBehavior('##Toolbar', '<Toolbar name="main"><buttons><button name="a" text="A"/></buttons></Toolbar>', extras);
          T = c.GetBehavior('Toolbar');
          $('tb').attachEvent('onprofilechange', note('profilechange'));
          $('tb').attachEvent('onbuttonclick', note('buttonclick'));
          tailer = T.GetButton(-1); menu = tailer.PopupToolbar;
          entries = function (m) { var out = []; for (var i = 0; i < m.Length; ++i) out.push(m.Item(i).type == 'separator' ? '-' : m.Item(i).text + '=' + m.Item(i).Value); return out.join(','); };)js");
  EXPECT_EQ(eval(u"T.canProfiling()"), "true");
  EXPECT_EQ(eval(u"entries(menu)"),
            "T(toolbar/tailerMenu/addButton)=undefined,T(toolbar/tailerMenu/removeButton)=undefined,"
            "T(toolbar/tailerMenu/addSeparator)=undefined,T(toolbar/tailerMenu/resetToolbar)=undefined");
  // Add: the stock's buttons, separators as separators, an invisible one too.
  run(u"tailer.PopupControl.show(); add = menu.Item(0); add.PopupControl.show();");
  EXPECT_EQ(eval(u"entries(add.PopupToolbar)"), "A=:a,-,B=:b,C=:c");
  MouseAt(CellOf(u"add.PopupToolbar.Item(3)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=a,button=c,tailer|profilechange:c:newButton");
  EXPECT_EQ(eval(u"T.Item('c').getProfileNode().getAttribute('visible') + ',' + T.Item('c').getProfileNode().getAttribute('title')"),
            "true,C");
  // Remove: the buttons now shown, rebuilt at every showing.
  run(u"log = []; tailer.PopupControl.show(); menu.Item(1).PopupControl.show(); rm = menu.Item(1).PopupToolbar;");
  EXPECT_EQ(eval(u"rm.Length + ':' + rm.Item(0).text + ':' + (rm.Item(0).Value == T.Item('a').Control.Id)"), "2:A:true");
  MouseAt(CellOf(u"rm.Item(0)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=c,tailer|profilechange:deleteButton:a");
  // Add separator, then reset: the reset waits for the timer and brings the stock back.
  run(u"log = []; tailer.PopupControl.show();");
  MouseAt(CellOf(u"menu.Item(2)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=c,separator,tailer|profilechange::newButton");
  run(u"log = []; tailer.PopupControl.show();");
  MouseAt(CellOf(u"menu.Item(3)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=c,separator,tailer|");
  run_for(100);  // the next turn of the page's timer
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=a,separator,button=b,tailer|profilechange:resetToolbar");
  EXPECT_EQ(eval(u"idsXml(T) == cellsOf($('tb'))"), "true");
}

TEST_F(ToolbarTest, TheCustomizeMenuTogglesStockButtonsFromARightClick) {
  Load(u"<div id=outer><div id=tb></div></div>");
  ProfileExtras(u"extras", u"<Toolbar><buttons><leader/><button name=\"a\" text=\"A\"/><separator/>"
                           u"<button name=\"b\" text=\"B\"/><button name=\"k\" text=\"K\" locked=\"true\"/></buttons></Toolbar>");
  run(uR"js(var c = page.CreateControl('tb');
          c.AddBehavior('##Toolbar', '<Toolbar enableCustomOnContextMenu="true"><buttons><button name="a" text="A"/></buttons></Toolbar>', extras);
          T = c.GetBehavior('Toolbar');
          $('tb').attachEvent('onprofilechange', note('profilechange'));
          $('tb').attachEvent('onbarcontextmenu', function () { log.push('bar'); if (refuse) event.returnValue = false; });
          $('outer').attachEvent('oncontextmenu', function () { log.push('outer'); });
          refuse = false;)js");
  vlt::html::Element* bar = el(u"tb");
  doc().mouse(bar, u"contextmenu", 900, 5);
  EXPECT_EQ(eval(u"log.join(',')"), "bar");
  EXPECT_EQ(host.browserMenus, 0);
  run(uR"js(M = root.popupCurrent.GetBehavior('Toolbar');
          desc = function () { var out = []; for (var i = 0; i < M.Length; ++i) { var b = M.Item(i);
            out.push(b.type == 'separator' ? '-' : b.Name + ':' + b.text + ':' + b.Checked + ':' + b.Enabled); } return out.join(','); };)js");
  // The only shown button cannot be removed; locked buttons and the leader are not offered.
  EXPECT_EQ(eval(u"desc()"), "addButton:A:true:false,-,addButton:B:false:true,-,resetToolbar:T(toolbar/tailerMenu/resetToolbar):false:true");
  MouseAt(CellOf(u"M.Item(2)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=a,button=b,tailer|bar,profilechange:b:newButton");
  run(u"log = [];");
  doc().mouse(bar, u"contextmenu", 900, 5);
  EXPECT_EQ(eval(u"desc()"), "addButton:A:true:true,-,addButton:B:true:true,-,resetToolbar:T(toolbar/tailerMenu/resetToolbar):false:true");
  MouseAt(CellOf(u"M.Item(0)"));
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=b,tailer|bar,profilechange:deleteButton:a");
  // A handler's false suppresses both menus; a bar without the setting leaves the browser's.
  run(u"log = []; refuse = true; root.hidePopupAll();");
  doc().mouse(bar, u"contextmenu", 900, 5);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null)"), "bar,outer|true");
  EXPECT_EQ(host.browserMenus, 0);
}

// ---- the pickers --------------------------------------------------------------------------------

TEST_F(ToolbarTest, TheColourGridHoldsTheWebPaletteAndACellClickIsTheValue) {
  texts[u"toolbar/automatic"] = u"Automatic";
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><color name="fg" text="Colour"/></buttons></Toolbar>');
          $('tb').attachEvent('onbuttonclick', function () { var b = event.toolbarButton; log.push(b.Name + '=' + b.Value); });
          $('tb').attachEvent('onpopupcreate', note('popupcreate'));
          C = T.Item('fg'); C.PopupControl.show();
          grid = C.PopupControl.Element.getElementsByTagName('table')[0];
          palette = {}; count = 0;
          for (var r = 1; r <= 12; ++r) for (var i = 0; i < grid.rows[r].cells.length; ++i) {
            var v = grid.rows[r].cells[i].getAttribute('value'); if (!palette[v]) { palette[v] = 1; ++count; } })js");
  EXPECT_EQ(eval(u"grid.rows.length + ',' + grid.rows[1].cells.length + ',' + count + ',' + C.Value"), "14,18,216,");
  EXPECT_EQ(eval(u"grid.rows[1].cells[0].getAttribute('value') + grid.rows[1].cells[1].getAttribute('value') + "
                 u"grid.rows[1].cells[2].getAttribute('value') + ',' + grid.rows[12].cells[17].getAttribute('value') + ',' + "
                 u"grid.rows[13].cells[5].getAttribute('value') + ',' + grid.rows[13].cells.length + ',' + grid.rows[0].cells[0].innerText"),
            "#000000#003300#006600,#ffffff,#ffffff,18,Automatic");
  // Each showing asks the page again; the grid is written once, and no menu toolbar is made.
  run(u"C.PopupControl.hide(); C.PopupControl.show(); C.PopupControl.hide(); C.PopupControl.show();");
  EXPECT_EQ(eval(u"log.join(',') + '|' + C.PopupControl.Element.getElementsByTagName('table').length"),
            "popupcreate:fg,popupcreate:fg,popupcreate:fg|1");
  // A cell's click is the picker's value; the popup stays open. Hovering marks the cell.
  run(u"log = [];");
  auto cell = [&](int row, int col) {
    return el(vlt::from_utf8(eval(u"(function () { var c = grid.rows[" + vlt::from_utf8(std::to_string(row)) + u"].cells[" +
                                  vlt::from_utf8(std::to_string(col)) + u"]; c.id = c.id || 'cell' + Math.random(); return c.id; })()")));
  };
  vlt::html::Element* red = cell(10, 0);
  doc().click(red);
  EXPECT_EQ(eval(u"log.join(',') + '|' + C.Value + '|' + C.PopupControl.Element.style.visibility"), "fg=#990099|#990099|visible");
  doc().mouse(red, u"mouseover");
  EXPECT_EQ(eval(u"grid.rows[10].cells[0].className"), "general_normal general_hand general_hover");
  doc().mouse(red, u"mouseout");
  EXPECT_EQ(eval(u"grid.rows[10].cells[0].className"), "general_normal general_hand");
  run(u"log = [];");
  doc().click(cell(0, 0));
  EXPECT_EQ(eval(u"log.join(',') + '|' + (C.Value === '')"), "fg=|true");
}

TEST_F(ToolbarTest, ThePickersFillTheirListsAndAdoptTheChosenEntry) {
  texts[u"toolbar/automatic"] = u"Auto";
  texts[u"toolbar/fontNames"] = u"Arial,,Verdana";
  texts[u"toolbar/symbols"] = u"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,<";
  std::u16string faces;
  for (int i = 0; i < 23; ++i) faces += (i ? u"," : u"") + std::u16string(u"f") + vlt::from_utf8(std::to_string(i)) + u"\t";
  texts[u"toolbar/faces"] = faces;
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><fontsize name="fs" text="Size"/><fontname name="fn"/><blockformat name="bf"/>'
            + '<symbol name="sy"/><face name="fa" faceImagesPath="vlt://{x}/faces/"/></buttons></Toolbar>');
          $('tb').attachEvent('onbuttonclick', function () { var b = event.toolbarButton; log.push(b.Name + '=' + b.Value); });
          list = function (m) { var out = []; for (var i = 0; i < m.Length; ++i) out.push((m.Item(i).text || m.Item(i).html) + '=' + m.Item(i).Value); return out.join(';'); };)js");
  EXPECT_EQ(eval(u"T.Item('fs').Value + ',' + T.Item('fn').Value + ',' + T.Item('bf').Value"), "auto,,Normal");
  run(u"FS = T.Item('fs'); FS.PopupControl.show(); M = FS.PopupToolbar;");
  EXPECT_EQ(eval(u"M.Length + '|' + M.Item(0).text + '=' + M.Item(0).Value + '|' + M.Item(5).html + '=' + M.Item(5).Value"),
            "8|Auto=auto|<SPAN UNSELECTABLE=\"on\" style=\"HEIGHT: 18px; FONT-SIZE: large\">large</SPAN>=5");
  // Choosing "large": the picker takes its value, keeps its text, and the entry is reported.
  MouseAt(CellOf(u"M.Item(5)"));
  EXPECT_EQ(eval(u"log.join(',') + '|' + FS.Value + '|' + FS.text"), "fs=5|5|Size");
  // Font names skip empty pieces; the popup scrolls at a fixed size.
  run(u"FN = T.Item('fn'); FN.PopupControl.show();");
  EXPECT_EQ(eval(u"list(FN.PopupToolbar)"), "Auto=;Arial=Arial;Verdana=Verdana");
  EXPECT_EQ(eval(u"FN.PopupControl.Element.style.width + ',' + FN.PopupControl.Element.style.height"), "171px,250px");
  EXPECT_EQ(eval(u"FN.PopupControl.Element.style.overflowY + ',' + FN.PopupControl.Element.style.overflowX"), "auto,hidden");
  // Block formats come from the editing engine, every one of them.
  run(u"BF = T.Item('bf'); BF.PopupControl.show(); B = BF.PopupToolbar;");
  EXPECT_EQ(eval(u"B.Length + ',' + B.Item(0).text + ',' + B.Item(15).text + ',' + B.Item(15).Value"), "16,Normal,Paragraph,Paragraph");
  // Symbols: one row of 20, no filler; the text stays text.
  run(u"SY = T.Item('sy'); SY.PopupControl.show(); g = SY.PopupControl.Element.getElementsByTagName('table')[0];");
  EXPECT_EQ(eval(u"g.rows.length + ',' + g.rows[0].cells.length + ',' + g.rows[0].cells[19].innerText + ',' + g.getElementsByTagName('script').length"),
            "1,20,<,0");
  // Faces: 23 titles make three rows of ten, the last with seven fillers, images numbered from 0.
  run(u"FA = T.Item('fa'); FA.PopupControl.show(); g = FA.PopupControl.Element.getElementsByTagName('table')[0];");
  EXPECT_EQ(eval(u"g.rows.length + ',' + g.rows[2].cells[2].title + ',' + g.rows[2].cells[2].getAttribute('value') + ',' + "
                 u"g.rows[2].cells[3].className + ',' + g.rows[0].cells[0].title"),
            "3,f22,vlt://{x}/faces/22.gif,general_normal,f0");
}

// ---- drag-moving --------------------------------------------------------------------------------

TEST_F(ToolbarTest, DraggingAButtonMovesItAndTakesTheIndicatorAway) {
  Load(u"<div id=tb></div>");
  run(uR"js(T = make('tb', '<Toolbar><buttons><button name="a" text="Aaaa"/><button name="b" text="Bbbb"/>'
            + '<button name="c" text="Cccc"/></buttons></Toolbar>');
          $('tb').attachEvent('onprofilechange', note('profilechange'));
          root.Element.attachEvent('ondragdropstop', function () { log.push('stop'); });
          before = document.body.children.length;)js");
  auto box = [&](const char16_t* name) {
    return doc().layout().bounding_rect(*CellOf(u"T.Item('" + std::u16string(name) + u"')"));
  };
  auto a = box(u"a"), c = box(u"c");
  vlt::html::Element* cellA = CellOf(u"T.Item('a')");
  vlt::html::Element* cellC = CellOf(u"T.Item('c')");
  doc().mouse(cellA, u"mousemove", a.left + 4, a.top + 4);
  doc().mouse(cellA, u"mousedown", a.left + 4, a.top + 4);
  doc().mouse(cellA, u"mousemove", a.left + 20, a.top + 6);
  doc().mouse(cellC, u"mousemove", c.left + c.width - 2, c.top + 6);
  // Over the far half of the last button: an indicator shows where the button would go.
  EXPECT_EQ(eval(u"document.body.children.length > before + 1"), "true");
  doc().mouse(cellC, u"mouseup", c.left + c.width - 2, c.top + 6);
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=b,button=c,button=a,tailer|profilechange:a:moveButton,stop");
  EXPECT_EQ(eval(u"idsXml(T) == cellsOf($('tb'))"), "true");
  // The indicator went with the drop, and with it its flashing.
  EXPECT_EQ(eval(u"document.body.children.length == before"), "true");
  // A drop that would change nothing is not accepted; the tailer and the leader do not move.
  run(u"log = [];");
  auto b = box(u"b");
  vlt::html::Element* cellB = CellOf(u"T.Item('b')");
  doc().mouse(cellB, u"mousemove", b.left + 4, b.top + 4);
  doc().mouse(cellB, u"mousedown", b.left + 4, b.top + 4);
  doc().mouse(cellB, u"mousemove", b.left + 10, b.top + 6);
  doc().mouse(cellB, u"mouseup", b.left + 10, b.top + 6);
  EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=b,button=c,button=a,tailer|stop");
  for (const char16_t* end : {u"T.GetButton(-1)", u"T.getProfileNode()"}) {
    run(u"log = [];");
    vlt::html::Element* e = std::u16string(end) == u"T.GetButton(-1)" ? CellOf(end) : el(u"tb")->children().empty() ? nullptr
                            : doc().get_element_by_id(vlt::from_utf8(eval(u"$('tb').getElementsByTagName('td')[0].id")));
    ASSERT_TRUE(e);
    auto r = doc().layout().bounding_rect(*e);
    doc().mouse(e, u"mousemove", r.left + 2, r.top + 2);
    doc().mouse(e, u"mousedown", r.left + 2, r.top + 2);
    doc().mouse(cellB, u"mousemove", b.left + 4, b.top + 4);
    doc().mouse(cellB, u"mouseup", b.left + 4, b.top + 4);
    EXPECT_EQ(eval(u"xmlOf(T) + '|' + log.join(',')"), "leader,button=b,button=c,button=a,tailer|") << vlt::to_utf8(end);
  }
}

TEST_F(ToolbarTest, AResizedButtonKeepsItsWidthInTheProfile) {
  Load(u"<div id=tb></div><div id=v></div>");
  run(uR"js(T = make('tb', '<Toolbar enableButtonResize="true"><buttons><button name="a" text="A"/></buttons></Toolbar>');
          V = make('v', '<Toolbar orientation="vertical" enableButtonResize="true"><buttons><button name="x" text="X"/></buttons></Toolbar>');
          $('tb').attachEvent('onprofilechange', note('profilechange'));
          $('v').attachEvent('onprofilechange', note('profilechange'));
          resize = function (b, w, h) { var e = document.createEventObject(); e.proxyWidth = w; e.proxyHeight = h;
            b.Control.Element.fireEvent('onclientresize', e); };)js");
  EXPECT_EQ(eval(u"(T.Item('a').Control.GetBehavior('Resizable') != null) + ',' + (V.Item('x').Control.GetBehavior('Resizable') != null)"),
            "true,true");
  run(u"resize(T.Item('a'), 90, 30); resize(V.Item('x'), 90, 30);");
  EXPECT_EQ(eval(u"T.Item('a').width + ',' + T.Item('a').RealWidth + ',' + V.Item('x').width + ',' + V.Item('x').RealWidth + '|' + log.join(',')"),
            "90,90px,30,30px|profilechange:a:resizeButton,profilechange:x:resizeButton");
}

// ---- leader, separator and the menus ------------------------------------------------------------

TEST_F(ToolbarTest, EndsAndSeparatorsForceTheirWidths) {
  Load(u"<div id=tb></div><div id=m></div>");
  run(uR"(T = make('tb', '<Toolbar><buttons><leader width="99"/><separator width="50"/><button/></buttons></Toolbar>');
          M = make('m', '<Toolbar forPopupMenu="true"><buttons><button/><separator/></buttons></Toolbar>');)");
  EXPECT_EQ(eval(u"T.getProfileNode().selectSingleNode('buttons/leader').getAttribute('width') + ',' + "
                 u"T.Item(0).width + ',' + T.Item(0).Control.Element.className + ',' + (T.Item(0).Control.Element.firstChild.innerHTML == '&nbsp;')"),
            "10,5,toolbarSeparator,true");
  EXPECT_EQ(eval(u"T.GetButton(-1).type + ',' + $('tb').getElementsByTagName('td')[0].className"), "tailer,toolbarLeader");
  EXPECT_EQ(eval(u"M.Item(1).Control.Element.getElementsByTagName('hr')[0].className"), "toolbarSeparator_popup");
}

}  // namespace

namespace {
// ---- the keyboard -------------------------------------------------------------------------------

class ToolbarKeysTest : public ToolbarTest {
 protected:
  // A key pressed where the focus is, as the browser sends it.
  void Press(int key) { doc().key(doc().active_element(), u"keydown", key); }
  struct Step {
    int key;
    const char* focus;  // the button's name with the focus after the key
  };
  void PressAll(std::initializer_list<Step> steps, std::u16string_view bar) {
    for (const Step& s : steps) {
      Press(s.key);
      EXPECT_EQ(eval(u"focusName(" + std::u16string(bar) + u")"), s.focus) << "key " << s.key;
    }
  }
};

// What the page's focus is on: a button's name, an element's id, or "body".
constexpr char16_t kFocusHelpers[] = uR"js(focusName = function (tb) {
  var a = document.activeElement; if (!a) return 'none';
  for (var i = 0; i < tb.Length; ++i) if (tb.Item(i).Control.Element == a) return tb.Item(i).Name;
  return a.id || a.tagName; };)js";

TEST_F(ToolbarKeysTest, AMenuTakesTheFocusAndTheArrowsEnterAndEscapeWorkIt) {
  Load(u"<input id=f><div id=m></div>");
  run(std::u16string(kFocusHelpers) + uR"js(
      P = root.CreatePopup('m', 'f');
      P.AddBehavior('##Toolbar', '<Toolbar forPopupMenu="true"><buttons><button name="a" text="A"/>'
          + '<button name="off" text="Off" enabled="false"/><separator/><button name="b" text="B"/>'
          + '<button name="gone" text="Gone"/><button name="c" text="C"/></buttons></Toolbar>');
      M = P.GetBehavior('Toolbar'); M.Item('gone').Visible = false;
      $('m').attachEvent('onbuttonclick', note('buttonclick'));)js");
  doc().focus(el(u"f"));
  run(u"P.show();");
  // Opened, the menu's first entry has the focus; disabled, hidden entries and separators are passed.
  EXPECT_EQ(eval(u"focusName(M)"), "a");
  PressAll({{40, "b"}, {40, "c"}, {40, "a"} /* the ends meet */, {38, "c"}, {36, "a"}, {35, "c"}, {65, "c"} /* other keys: nothing */},
           u"M");
  // Enter is the entry's click: the menu closes, the focus goes back to where it was.
  Press(13);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null) + '|' + focusName(M)"), "buttonclick:c|true|f");
  // Escape closes it with no command; so does Space act as Enter.
  run(u"log = []; P.show();");
  Press(27);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null) + '|' + focusName(M)"), "|true|f");
  run(u"P.show();");
  Press(40);
  Press(32);
  EXPECT_EQ(eval(u"log.join(',') + '|' + focusName(M)"), "buttonclick:b|f");
  // A command that moves the focus on keeps it there.
  run(uR"(log = []; $('m').attachEvent('onbuttonclick', function () { $('m').parentNode.appendChild(document.createElement('input')).id = 'g'; $('g').focus(); }); P.show();)");
  Press(13);
  EXPECT_EQ(eval(u"focusName(M)"), "g");
}

// A bar's menu button opens its menu by Enter; in the menu, Right (or Enter) opens an entry's own
// menu on its first entry, Left or Escape goes back to the entry, Escape there closes the menu.
TEST_F(ToolbarKeysTest, MenusOpenedFromAMenuGoByTheArrows) {
  Load(u"<div id=tb></div>");
  run(std::u16string(kFocusHelpers) + uR"js(
      T = make('tb', '<Toolbar><buttons><popup name="file" text="File"><button name="open" text="Open"/>'
          + '<popup name="go" text="Go to"><button name="feeds" text="Feeds"/><button name="cats" text="Catalogs"/></popup>'
          + '</popup></buttons></Toolbar>');
      $('tb').attachEvent('onbuttonclick', note('buttonclick'));
      menu = function () { return T.Item('file').PopupToolbar; };
      sub = function () { return menu().Item('go').PopupToolbar; };)js");
  doc().focus(ElementOf(u"T.Item('file').Control"));
  Press(13);
  EXPECT_EQ(eval(u"focusName(menu())"), "open");
  Press(40);
  Press(39);
  EXPECT_EQ(eval(u"focusName(sub())"), "feeds");
  Press(37);
  EXPECT_EQ(eval(u"focusName(menu()) + ',' + (root.popupCurrent.Id == T.Item('file').PopupControl.Id)"), "go,true");
  Press(13);
  Press(40);
  EXPECT_EQ(eval(u"focusName(sub())"), "cats");
  Press(13);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null) + '|' + focusName(T)"), "buttonclick:cats|true|file");
  // Escape closes one menu at a time, the focus back on the entry it opened from.
  run(u"log = [];");
  Press(13);
  Press(40);
  Press(39);
  ASSERT_EQ(eval(u"focusName(sub())"), "feeds");
  Press(27);
  EXPECT_EQ(eval(u"focusName(menu()) + ',' + (root.popupCurrent.Id == T.Item('file').PopupControl.Id)"), "go,true");
  Press(27);
  EXPECT_EQ(eval(u"(root.popupCurrent == null) + '|' + focusName(T) + '|' + log.join(',')"), "true|file|");
  // Left in a menu opened from a bar does nothing; Escape closes it.
  run(u"log = [];");
  Press(13);
  Press(37);
  EXPECT_EQ(eval(u"focusName(menu()) + ',' + (root.popupCurrent != null)"), "open,true");
  Press(27);
  EXPECT_EQ(eval(u"(root.popupCurrent == null) + '|' + focusName(T) + '|' + log.join(',')"), "true|file|");
}

// In a menu the focus follows the pointer: a submenu the pointer opens leaves it on its entry,
// Right moves into it, and Enter runs the entry pointed at.
TEST_F(ToolbarKeysTest, InAMenuTheKeysGoOnFromTheEntryThePointerRestsOn) {
  Load(u"<div id=tb></div>");
  run(std::u16string(kFocusHelpers) + uR"js(
      T = make('tb', '<Toolbar><buttons><popup name="file" text="File"><button name="open" text="Open"/>'
          + '<popup name="go" text="Go to"><button name="feeds" text="Feeds"/></popup><button name="quit" text="Quit"/>'
          + '</popup></buttons></Toolbar>');
      $('tb').attachEvent('onbuttonclick', note('buttonclick'));
      menu = function () { return T.Item('file').PopupToolbar; };
      sub = function () { return menu().Item('go').PopupToolbar; };
      shown = function (b) { return !b.Control.GetBehavior('PopupSite').isPopupHidden; };)js");
  MouseAt(CellOf(u"T.Item('file')"));
  ASSERT_EQ(eval(u"focusName(menu())"), "open");
  auto hover = [&](const char16_t* button) {
    vlt::html::Element* e = CellOf(button);
    ASSERT_NE(e, nullptr);
    auto r = doc().layout().bounding_rect(*e);
    doc().mouse(e, u"mousemove", r.left + 4, r.top + 4);
    doc().mouse(e, u"mouseover", r.left + 4, r.top + 4);
  };
  hover(u"menu().Item('go')");
  EXPECT_EQ(eval(u"shown(menu().Item('go')) + ',' + focusName(menu())"), "true,go");
  Press(39);
  EXPECT_EQ(eval(u"focusName(sub())"), "feeds");
  hover(u"menu().Item('quit')");
  EXPECT_EQ(eval(u"focusName(menu())"), "quit");
  Press(13);
  EXPECT_EQ(eval(u"log.join(',') + '|' + (root.popupCurrent == null)"), "buttonclick:quit|true");
}

TEST_F(ToolbarKeysTest, ABarsButtonsAreTabStopsThatTheArrowsAndEnterReach) {
  Load(u"<div id=tb></div>");
  run(std::u16string(kFocusHelpers) + uR"js(
      T = make('tb', '<Toolbar><buttons><button name="a" text="A"/><separator/><button name="b" text="B"/>'
          + '<button name="off" text="Off" enabled="false"/></buttons></Toolbar>');
      $('tb').attachEvent('onbuttonclick', note('buttonclick'));)js");
  EXPECT_EQ(eval(u"T.Item('a').Control.Element.getAttribute('tabIndex') + ',' + T.Item('b').Control.Element.getAttribute('tabIndex') + ',' + "
                 u"T.Item(1).Control.Element.getAttribute('tabIndex')"),
            "0,0,null");
  doc().focus(ElementOf(u"T.Item('a').Control"));
  // Along a bar the arrows are Left and Right; Up and Down are the page's.
  PressAll({{39, "b"}, {39, "a"}, {37, "b"}, {40, "b"}, {36, "a"}}, u"T");
  Press(13);
  EXPECT_EQ(eval(u"log.join(',')"), "buttonclick:a");
  // A disabled button is no tab stop and takes no key; enabled again, it is a tab stop again.
  EXPECT_EQ(eval(u"T.Item('off').Control.Element.getAttribute('tabIndex')"), "-1");
  run(u"T.Item('off').Enabled = true;");
  EXPECT_EQ(eval(u"T.Item('off').Control.Element.getAttribute('tabIndex')"), "0");
  run(u"T.Item('off').Enabled = false; log = [];");
  doc().focus(ElementOf(u"T.Item('off').Control"));
  Press(13);
  EXPECT_EQ(eval(u"log.join(',')"), "");
}

}  // namespace
