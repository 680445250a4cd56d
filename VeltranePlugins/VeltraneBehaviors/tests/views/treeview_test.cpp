// The tree view on application pages loaded through the built core and behaviour libraries: the
// node markup built from tree XML (lines, junctions, indentation, icons), lazy loading, the
// keyboard under both cursor rules, selection and links, node drag and drop through the page's
// drag-and-drop manager, the script interface and the end of every node. Input is injected into
// the engine's document; geometry comes from the headless layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.h"

namespace {

using namespace behaviors_test;

// Script helpers of every tree page: `shape()` describes each node in display order as
// "text:indentation images|junction|icon", `log` collects the tree's events.
constexpr char16_t kHelpers[] = uR"js(<script>var log = [];
function tv() { return page.FindControl('tree').GetBehavior('TreeView'); }
function base(u) { u = String(u || ''); return u.substring(u.lastIndexOf('/') + 1); }
function node(text) { var t = tv(); for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) if (n.text == text) return n; return null; }
function row(n) { return document.getElementById(n.id).firstChild; }
function describe(n) {
  var ind = row(n).firstChild, imgs = [];
  for (var c = ind.firstChild; c; c = c.nextSibling) imgs.push(base(c.src));
  var j = ind.nextSibling, icon = '-';
  for (var c = j.nextSibling; c; c = c.nextSibling)
    if (c.getAttribute('_type') == 'image' && c.style.display != 'none') icon = c.getAttribute('src');
  return n.text + ':' + imgs.join(',') + '|' + (j.tagName == 'IMG' ? base(j.src) : 'a') + '|' + icon;
}
function shape() { var t = tv(), out = []; for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) out.push(describe(n)); return out.join(' '); }
function names(e) { var n = e.treeNode || e.treeNodeNew || e.treeNodeSource; return n ? n.text || '' : ''; }
function ev(e) { log.push(e.type + ':' + names(e)); }
</script>)js";

// Records links opened through window.open too (what Tools.OpenUrl does for a page's own window).
class OpenHost : public Host {
 public:
  std::shared_ptr<vlt::html::Window> open(vlt::html::Window&, const vlt::html::String& url, const vlt::html::String& name,
                                          const vlt::html::String&, bool) override {
    left.push_back("open " + vlt::to_utf8(url) + " " + vlt::to_utf8(name));
    return nullptr;
  }
};

class TreeTest : public PageTest {
 protected:
  OpenHost opens;
  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    NewWindow();
  }
  void NewWindow() {
    if (win) win->unload();
    win = vlt::html::Window::create(&opens);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  // Links opened: through the page's window, or handed to the main program.
  std::vector<std::string> Opened() {
    std::vector<std::string> out = opens.left;
    for (auto& a : MainStarts()) out.push_back("main " + a);
    return out;
  }
  void ClearOpened() {
    opens.left.clear();
    ClearMainStarts();
  }
  // The value of a function body run in the page.
  std::string body(std::u16string_view code) { return eval(u"(function () { " + std::u16string(code) + u" })()"); }
  // A page with one tree of the given markup attributes and nodes, and more body markup.
  void LoadTree(std::u16string_view treeAttributes, std::u16string_view nodes, std::u16string_view body = u"",
                std::u16string_view handlers = u"") {
    std::u16string page = std::u16string(kHelpers) +
                          u"<div id=\"tree\" style=\"width:300px;height:200px\" " + std::u16string(handlers) + u"></div>" +
                          std::u16string(body);
    // The page keeps the browser's own context menu (not the page's), so that the tests see what
    // the tree passes on.
    std::u16string root = u"<root enableContextMenu=\"false\"><controls><control id=\"tree\"><behaviors><TreeView " + std::u16string(treeAttributes) +
                          u"><treenodes>" + std::u16string(nodes) +
                          u"</treenodes></TreeView></behaviors></control></controls></root>";
    Load(page, 800, 600, root);
  }
  vlt::html::Element* Part(const std::u16string& text, int index) {
    std::string id = eval(u"node('" + text + u"').id");
    vlt::html::Element* outer = el(vlt::from_utf8(id));
    if (!outer) return nullptr;
    auto* r = dynamic_cast<vlt::html::Element*>(outer->first_child());
    if (!r) return nullptr;
    vlt::html::Node* c = r->first_child();
    for (int i = 0; c && i < index; ++i) c = c->next_sibling();
    return dynamic_cast<vlt::html::Element*>(c);
  }
  vlt::html::Element* Junction(const std::u16string& text) { return Part(text, 1); }
  vlt::html::Element* TextElement(const std::u16string& text) {
    std::string id = eval(u"node('" + text + u"').id");
    vlt::html::Element* outer = el(vlt::from_utf8(id));
    auto* r = dynamic_cast<vlt::html::Element*>(outer->first_child());
    return dynamic_cast<vlt::html::Element*>(r->last_child());
  }
  void Key(int code, int mods = 0) { doc().key(el(u"tree"), u"keydown", code, mods); }
};

// ---- markup -----------------------------------------------------------------------------------

TEST_F(TreeTest, SmallTreesGetTheirLinesJunctionsIndentationAndIcons) {
  struct Case {
    const char16_t* attrs;
    const char16_t* nodes;
    const char* shape;
  } cases[] = {
      {u"", u"<treenode text='a'/>", "a:|R.gif|-"},
      {u"", u"<treenode text='a'/><treenode text='b' expanded='true'><treenode text='b1'/><treenode text='b2'/></treenode>",
       "a:|F.gif|- b:|Lminus.gif|- b1:white.gif|T.gif|- b2:white.gif|L.gif|-"},
      {u"", u"<treenode text='a'><treenode text='a1'><treenode text='a11'/></treenode></treenode><treenode text='b'/>",
       "a:|Fplus.gif|- a1:i.gif|Lplus.gif|- a11:i.gif,white.gif|L.gif|- b:|L.gif|-"},
      // Lines and plus off: placeholders for junctions, white indentation by level.
      {u"showLines='false' showPlus='false'", u"<treenode text='a' expanded='true'><treenode text='a1'/></treenode>",
       "a:|a|- a1:white.gif|a|-"},
      // Lines off on the tree, on again for one node only.
      {u"showLines='false'", u"<treenode text='a' expanded='true'><treenode text='a1' showLines='true'/><treenode text='a2'/></treenode>",
       "a:|minus.gif|- a1:white.gif|T.gif|- a2:white.gif|white.gif|-"},
      // "checkOnce" in any case shows a plus until the first expansion; "yes" is not true.
      {u"", u"<treenode text='x'/><treenode text='a' expandable='CHECKONCE'/>", "x:|F.gif|- a:|Lplus.gif|-"},
      {u"", u"<treenode text='a' expanded='yes'><treenode text='a1'/></treenode>", "a:|Rplus.gif|- a1:white.gif|L.gif|-"},
      // Icons: folder and page resources whatever imageUrl says, and the image-URL rule.
      {u"", u"<treenode text='f' type='folder' imageUrl='x.gif'/><treenode text='o' type='folder' expanded='true'><treenode text='p' type='page'/></treenode>",
       "f:|F.gif|vlt://treeview/resource/folder.gif o:|Lminus.gif|vlt://treeview/resource/folderopen.gif "
       "p:white.gif|L.gif|vlt://treeview/resource/page.gif"},
      {u"", u"<treenode text='r' imageUrl='x.gif'/><treenode text='s' imageUrl='/{plug}/y.gif'/><treenode text='u' imageUrl='http://h/z.gif'/>",
       "r:|F.gif|vlt://images/x.gif s:|T.gif|vlt://{plug}/y.gif u:|L.gif|http://h/z.gif"},
      // Inherited from the tree markup: the image folder and the type.
      {u"systemImagesPath='vlt://{p}/img/' type='page'", u"<treenode text='a'/><treenode text='b' type='' imageUrl='b.gif'/>",
       "a:|F.gif|vlt://treeview/resource/page.gif b:|L.gif|vlt://{p}/img/b.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.nodes));
    LoadTree(c.attrs, c.nodes);
    EXPECT_EQ(eval(u"shape()"), c.shape);
    NewWindow();
  }
}

TEST_F(TreeTest, NodeMarkupIsExactAndTextIsNeverMarkup) {
  LoadTree(u"", u"<treenode text='&lt;b&gt;x&amp;amp;nbsp;y&lt;/b&gt;' title='t' navigateUrl='vlt://{p}/a.htm' checkBox='true' showImageAndCheckbox='true' imageUrl='i.gif'/>");
  std::u16string n = u"tv().GetFirstNode()";
  EXPECT_EQ(body(u"var e = document.getElementById(" + n + u".id); return e.tagName + ',' + (e.getAttribute('noWrap') !== null) + ',' + e.childNodes.length"),
            "DIV,true,1");
  EXPECT_EQ(body(u"var r = row(" + n + u"); return r.style.height + ':' + [].map.call(r.childNodes, function (c) { return c.tagName + '/' + (c.getAttribute('_type') || ''); }).join(',')"),
            "20px:A/,IMG/junction,INPUT/checkbox,IMG/image,A/text");
  // "&amp;nbsp;" shows the entity literally: the "&nbsp;" pass runs first. Markup shows as text.
  EXPECT_EQ(eval(n + u".Control.innerText + '|' + " + n + u".Control.innerHTML"), "<b>x&nbsp;y</b>|&lt;b&gt;x&amp;nbsp;y&lt;/b&gt;");
  EXPECT_EQ(eval(n + u".Control.getAttribute('href') + '|' + " + n + u".Control.getAttribute('target') + '|' + " + n + u".Control.className"),
            "vlt://{p}/a.htm|_self|treeNodeDefault");
  // The one node there is is the tree's tab stop.
  EXPECT_EQ(eval(u"tv().GetFirstNode().Control.tabIndex"), "0");
}

// The tree is one tab stop: the first node drawn until a node is selected, then the selected one;
// the keyboard's choice takes the focus, so that the menu key and Enter act on it.
TEST_F(TreeTest, TheTreeIsOneTabStopThatFollowsTheKeyboardsChoice) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'/></treenode><treenode text='b'/>");
  run(uR"(stops = function () { var out = []; tv().Each(function (n) { if (n.Control.tabIndex >= 0) out.push(n.text); }); return out.join(); };
          focused = function () { var out = ''; tv().Each(function (n) { if (n.Control == document.activeElement) out = n.text; }); return out; };)");
  EXPECT_EQ(eval(u"stops()"), "a");
  Key(40);
  EXPECT_EQ(eval(u"stops() + '|' + focused()"), "a1|a1");
  Key(40);
  EXPECT_EQ(eval(u"stops() + '|' + focused()"), "b|b");
  run(u"node('a').Select();");
  EXPECT_EQ(eval(u"stops()"), "a");
  // The tab stop's node removed: the selected node, or the first, takes it over.
  run(u"node('a').Delete();");
  EXPECT_EQ(eval(u"stops()"), "b");
}

TEST_F(TreeTest, LinksOfOtherSchemesAreNeitherRenderedNorOpened) {
  struct Case {
    const char16_t* url;
    bool shown;
  } cases[] = {{u"javascript:alert(1)", false}, {u"vbscript:x", false}, {u"file:///etc/passwd", false},
               {u"JavaScript:alert(2)", false}, {u"http://example.org/", true}, {u"page2.htm", true}};
  std::u16string nodes;
  for (auto& c : cases) nodes += u"<treenode text='" + std::u16string(c.url) + u"' navigateUrl='" + c.url + u"'/>";
  LoadTree(u"", nodes);
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    ClearOpened();
    EXPECT_EQ(eval(u"node('" + std::u16string(c.url) + u"').Control.getAttribute('href') != null"), c.shown ? "true" : "false");
    MouseAt(TextElement(c.url), u"click");
    EXPECT_EQ(Opened().size(), c.shown ? 1u : 0u) << (Opened().empty() ? "" : Opened()[0]);
  }
}

// ---- children, expansion and loading ------------------------------------------------------------

TEST_F(TreeTest, LazyNodesLoadOnTheirFirstExpansionOnly) {
  LoadTree(u"", u"<treenode text='x'/><treenode text='lazy' expandable='checkOnce'/>",
           uR"h(<script>function load(e) {
  log.push('expand:' + names(e) + ':' + e.expandedOnce);
  if (e.treeNode.text == 'lazy' && !e.expandedOnce)
    e.treeNode.AppendNodes('<treenodes><treenode text="c1"/><treenode text="c2"><treenode text="c21"/></treenode></treenodes>');
}</script>)h",
           uR"h(onexpand="load(event)" oncollapse="ev(event)")h");
  EXPECT_EQ(eval(u"log.join()"), "expand::false");  // the root, while the tree is built
  run(u"log = [];");
  EXPECT_EQ(eval(u"describe(node('lazy'))"), "lazy:|Lplus.gif|-");
  MouseAt(Junction(u"lazy"));
  EXPECT_EQ(eval(u"log.join()"), "expand:lazy:false");
  EXPECT_EQ(eval(u"shape()"), "x:|F.gif|- lazy:|Lminus.gif|- c1:white.gif|T.gif|- c2:white.gif|Lplus.gif|- c21:white.gif,white.gif|L.gif|-");
  EXPECT_EQ(eval(u"node('lazy').ExpandedOnce + ',' + tv().GetNextVisibleNode(node('lazy')).text"), "true,c1");
  MouseAt(Junction(u"lazy"));
  MouseAt(Junction(u"lazy"));
  EXPECT_EQ(eval(u"log.join()"), "expand:lazy:false,collapse:lazy,expand:lazy:true");
  EXPECT_EQ(body(u"var n = 0; node('lazy').Each(function () { ++n; }); return n"), "4");  // no reload
  // A collapse with reset drops the children; the next expansion loads again.
  run(u"log = []; node('lazy').Collapse(true); node('lazy').Expand();");
  EXPECT_EQ(eval(u"log.join()"), "collapse:lazy,expand:lazy:false");
  EXPECT_EQ(body(u"var n = 0; node('lazy').Each(function () { ++n; }); return n"), "4");
  // Refresh rebuilds from the node's XML and expands afresh: the children load again.
  run(u"log = []; node('lazy').Refresh();");
  EXPECT_EQ(eval(u"log.join() + '|' + node('lazy').expanded"), "collapse:lazy,expand:lazy:false|true");
  EXPECT_EQ(body(u"var n = 0; node('lazy').Each(function () { ++n; }); return n"), "4");
}

TEST_F(TreeTest, BadTreeXmlChangesNothing) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'/></treenode>");
  struct Case {
    const char16_t* call;
  } cases[] = {
      {u"node('a').AppendNodes('<treenodes><treenode text=\"n\"')"},
      {u"node('a').treeNodeSrc = '<treenode text=\"b\"><treenode'"},
      // No document type reaches the parser: no entities of the page's data expand.
      {u"node('a').AppendNodes('<!DOCTYPE t [<!ENTITY e \"boom\">]><treenodes><treenode text=\"&e;\"/></treenodes>')"},
      {u"node('a').treeNodeSrc = '<!DOCTYPE t [<!ENTITY e \"boom\">]><treenode text=\"&e;\"/>'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.call));
    EXPECT_EQ(eval(u"(function () { try { " + std::u16string(c.call) + u"; return 'done'; } catch (e) { return 'refused'; } })()"),
              "refused");
    EXPECT_EQ(eval(u"shape()"), "a:|Rminus.gif|- a1:white.gif|L.gif|-");
  }
  // Good XML replaces the node's XML and children.
  run(u"node('a').treeNodeSrc = '<treenode text=\"b\" expanded=\"true\"><treenode text=\"b1\"/></treenode>';");
  EXPECT_EQ(eval(u"shape()"), "b:|Rminus.gif|- b1:white.gif|L.gif|-");
}

TEST_F(TreeTest, AddMoveAndRemoveKeepLinesAndEvents) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'/><treenode text='a2'><treenode text='a21'/></treenode></treenode><treenode text='b' expanded='true'/>",
           u"", uR"h(onnodedestroy="ev(event)" onnodecreate="ev(event)")h");
  // Moving the last child of a away: a1 becomes the last (L), the lines under it go, the moved
  // subtree is indented for its new depth.
  run(u"log = []; node('b').AppendChild(node('a2')); node('a2').Expand();");
  EXPECT_EQ(eval(u"shape()"), "a:|Fminus.gif|- a1:i.gif|L.gif|- b:|Lminus.gif|- a2:white.gif|Lminus.gif|- a21:white.gif,white.gif|L.gif|-");
  EXPECT_EQ(eval(u"(function () { try { node('a2').AppendChild(node('b')); } catch (e) { return 'E_FAIL'; } })()"), "E_FAIL");
  EXPECT_EQ(eval(u"(function () { try { node('a').InsertBefore(tv().CreateTreeNode(), node('a21')); } catch (e) { return 'E_INVALIDARG'; } })()"),
            "E_INVALIDARG");
  run(u"var n = tv().CreateTreeNode(); n.text = 'new'; node('a').InsertBefore(n, node('a1'));");
  EXPECT_EQ(eval(u"describe(node('new')) + ' ' + describe(node('a1'))"), "new:i.gif|T.gif|- a1:i.gif|L.gif|-");
  run(u"log = []; node('b').Delete();");
  EXPECT_EQ(eval(u"log.join()"), "nodedestroy:b,nodedestroy:a2,nodedestroy:a21");
  EXPECT_EQ(eval(u"shape()"), "a:|Rminus.gif|- new:white.gif|T.gif|- a1:white.gif|L.gif|-");
}

// ---- selection ------------------------------------------------------------------------------------

TEST_F(TreeTest, SelectionByCodeOpensLinksOnlyWhenAsked) {
  LoadTree(u"", u"<treenode text='a' navigateUrl='vlt://{p}/a.htm'/><treenode text='b' navigateUrl='vlt://{p}/b.htm' selected='true'/>",
           uR"h(<script>function changed(e) {
  log.push('change:' + e.treeNodeNew.text + ':' + (e.treeNodeOld ? e.treeNodeOld.text : '') + ':' + e.byCode);
  if (window.answer !== undefined) e.returnValue = window.answer;
}</script>)h", uR"h(onchange="changed(event)")h");
  // The node marked selected is selected when the tree is built, without leaving the page.
  EXPECT_EQ(eval(u"log.join() + '|' + tv().SelectedNode.text"), "change:b::true|b");
  EXPECT_TRUE(Opened().empty());
  struct Case {
    const char16_t* what;
    const char16_t* answer;  // the onchange handler's returnValue, or none
    bool opens;
  } cases[] = {
      {u"tv().SelectedNode = node('a')", nullptr, false},
      {u"node('b').Select()", nullptr, false},
      {u"node('a').Select()", u"true", true},  // asked for: opened
      {u"click a", nullptr, true},              // the user's click opens by default
      {u"click b", u"false", false},            // refused by the handler
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.what));
    ClearOpened();
    run(c.answer ? u"window.answer = " + std::u16string(c.answer) + u";" : u"delete window.answer;");
    std::u16string what(c.what);
    if (what.rfind(u"click ", 0) == 0) MouseAt(TextElement(what.substr(6)));
    else run(what + u";");
    EXPECT_EQ(Opened().size(), c.opens ? 1u : 0u) << (Opened().empty() ? "" : Opened()[0]) << " " << eval(u"log.join() + window.answer");
  }
  // Select(false) on the selected node does nothing; Select() fires again with both the same.
  run(u"delete window.answer; log = []; node('b').Select(false); node('b').Select();");
  EXPECT_EQ(eval(u"log.join()"), "change:b:b:true");
  EXPECT_EQ(eval(u"(function () { try { tv().SelectedNode = 'nothing'; } catch (e) { return 'refused'; } })() + tv().SelectedNode.text"),
            "refusedb");
}

// ---- keyboard -----------------------------------------------------------------------------------

TEST_F(TreeTest, KeysMoveTheCursorUnderBothAutoSelectRules) {
  struct Step {
    int key, mods;
    const char* selected;  // after the key
    const char* hover;
    const char* changes;   // onchange events so far
  };
  struct Case {
    const char16_t* attrs;
    std::vector<Step> steps;
    const char* expandedAtEnd;
  } cases[] = {
      {u"",
       {{40, 0, "a1", "", "a1"},            // Down from the first visible node
        {40, 0, "a2", "", "a1,a2"},
        {37, 0, "a", "", "a1,a2,a"},        // Left on a collapsed child goes to its parent
        {37, 0, "a", "", "a1,a2,a"},        // Left on an expanded node collapses it
        {40, 0, "b", "", "a1,a2,a,b"},      // a's children are no longer visible
        {40, 0, "b", "", "a1,a2,a,b"},      // the last visible node: nothing
        {37, 0, "b", "", "a1,a2,a,b"},      // a collapsed top-level node: nothing
        {187, 0, "b", "", "a1,a2,a,b"},     // "=" alone is ignored
        {38, vlt::html::kAlt, "b", "", "a1,a2,a,b"},   // Alt is ignored
        {38, 0, "a", "", "a1,a2,a,b,a"},
        {187, vlt::html::kShift, "a", "", "a1,a2,a,b,a"}},  // Shift "=" expands
       "true"},
      {u"autoSelect='false'",
       {{40, 0, "", "a1", ""},              // the hover moves, nothing is selected
        {40, 0, "", "a2", ""},
        {13, 0, "a2", "", "a2"},            // Enter selects as a click would (the selected style shows)
        {37, 0, "a2", "a", "a2"},           // Left from the hover, a2, to its parent
        {37, 0, "a2", "a", "a2"}},          // and collapses it
       "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.attrs));
    LoadTree(c.attrs, u"<treenode text='a' expanded='true'><treenode text='a1'/><treenode text='a2'/></treenode><treenode text='b'/>",
             u"", uR"h(onchange="log.push(event.treeNodeNew.text)")h");
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.key);
      Key(s.key, s.mods);
      EXPECT_EQ(eval(u"(tv().SelectedNode ? tv().SelectedNode.text : '') + '|' + log.join()"),
                std::string(s.selected) + "|" + s.changes);
      EXPECT_EQ(body(u"var h = null; tv().Each(function (n) { if (n.Control.className.indexOf('Hover') >= 0) h = n; }); return h ? h.text : ''"),
                s.hover);
    }
    EXPECT_EQ(eval(u"node('a').expanded"), c.expandedAtEnd);
    NewWindow();
  }
}

// A key goes to the node whose text has the focus, not to the one the mouse rests on (a node
// redrawn under a resting mouse gets its hover again while the keyboard is elsewhere).
TEST_F(TreeTest, KeysActOnTheFocusedNodeNotTheOneUnderTheMouse) {
  struct Case {
    const char16_t* attrs;
    int key;
    const char* selected;  // after the key, with the log of changes
  } cases[] = {
      {u"", 13, "b|b"},                      // Enter opens the focused node
      {u"", 40, "c|c"},                      // Down goes on from it
      {u"autoSelect='false'", 13, "b|b"},
      {u"autoSelect='false'", 40, "|"},      // Down moves the cursor from b to c, selecting nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.attrs) + " " + std::to_string(c.key));
    LoadTree(c.attrs, u"<treenode text='a'/><treenode text='b'/><treenode text='c'/>", u"",
             uR"h(onchange="log.push(event.treeNodeNew.text)")h");
    auto* a = TextElement(u"a");
    auto r = doc().layout().bounding_rect(*a);
    doc().move_mouse_to(a, r.left + 2, r.top + 2);
    doc().key(TextElement(u"b"), u"keydown", c.key, 0);
    EXPECT_EQ(eval(u"(tv().SelectedNode ? tv().SelectedNode.text : '') + '|' + log.join()"), c.selected);
    if (c.selected[0] == '|')
      EXPECT_EQ(body(u"var h = null; tv().Each(function (n) { if (n.Control.className.indexOf('Hover') >= 0) h = n; }); return h ? h.text : ''"),
                "c");
    NewWindow();
  }
}

// A subtree rebuilt under the keyboard (a catalog's children drawn again after a change) gives
// the node of the same place the selection, the tab stop and the focus, with no change event; the
// next key goes on from there.
TEST_F(TreeTest, ARefreshedSubtreeKeepsTheKeyboardsPlace) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'/><treenode text='a2'/></treenode><treenode text='b'/>", u"",
           uR"h(onchange="log.push(event.treeNodeNew.text)")h");
  run(uR"(stops = function () { var out = []; tv().Each(function (n) { if (n.Control.tabIndex >= 0) out.push(n.text); }); return out.join(); };
          focused = function () { var out = ''; tv().Each(function (n) { if (n.Control == document.activeElement) out = n.text; }); return out; };)");
  Key(40);
  Key(40);
  ASSERT_EQ(eval(u"focused() + '|' + log.join()"), "a2|a1,a2");
  std::string before = eval(u"node('a2').id");
  run(u"node('a').Refresh();");
  ASSERT_NE(eval(u"node('a2').id"), before);  // a new node
  EXPECT_EQ(eval(u"tv().SelectedNode.text + '|' + stops() + '|' + focused() + '|' + log.join()"), "a2|a2|a2|a1,a2");
  doc().key(TextElement(u"a2"), u"keydown", 38, 0);
  EXPECT_EQ(eval(u"tv().SelectedNode.text + '|' + focused() + '|' + log.join()"), "a1|a1|a1,a2,a1");
  // A menu opened on a node before the redraw acts on the node drawn in its place.
  MouseAt(TextElement(u"a2"), u"contextmenu");
  run(u"node('a').Refresh();");
  EXPECT_EQ(eval(u"tv().PopupNode.text + '|' + (tv().PopupNode.id == node('a2').id)"), "a2|true");
  // A node that is not there again leaves the keyboard on the folder that held it: one tab stop,
  // and the focus stays in the tree.
  run(u"node('a1').setAttribute('text', 'gone'); node('a').Refresh();");
  EXPECT_EQ(eval(u"stops() + '|' + focused()"), "a|a");
}

// A subtree rebuilt while the keyboard is in a folder under its top that the person had opened:
// the folder is drawn closed again, and the keyboard stays on it, not on a node hidden in it or
// on nothing; the next key goes on from there.
TEST_F(TreeTest, ARefreshedSubtreeLeavesTheKeyboardOnTheFolderDrawnClosed) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'><treenode text='a11'/></treenode><treenode text='a2'/></treenode>", u"",
           uR"h(onchange="log.push(event.treeNodeNew.text)")h");
  run(uR"(stops = function () { var out = []; tv().Each(function (n) { if (n.Control.tabIndex >= 0) out.push(n.text); }); return out.join(); };
          focused = function () { var out = ''; tv().Each(function (n) { if (n.Control == document.activeElement) out = n.text; }); return out; };)");
  Key(40);
  Key(39);
  Key(40);
  ASSERT_EQ(eval(u"focused() + '|' + log.join()"), "a11|a1,a11");
  run(u"node('a').Refresh();");
  EXPECT_EQ(eval(u"stops() + '|' + focused()"), "a1|a1");
  doc().key(TextElement(u"a1"), u"keydown", 40, 0);
  EXPECT_EQ(eval(u"focused() + '|' + log.join()"), "a2|a1,a11,a2");
}

TEST_F(TreeTest, SpaceAndClicksToggleTheCheckBoxOnce) {
  LoadTree(u"checkBox='true'", u"<treenode text='a' switchCheckboxOnTextClick='true'/><treenode text='b'/>", u"",
           uR"h(oncheck="log.push('check:' + event.treeNode.text + ':' + event.treeNode.Checked)" onchange="log.push('change:' + event.treeNodeNew.text)")h");
  MouseAt(Part(u"b", 2));
  run(u"node('b').Checked = true;");  // the state it has: no event
  MouseAt(TextElement(u"a"));          // the text click toggles the box before the change
  EXPECT_EQ(eval(u"log.join()"), "check:b:true,check:a:true,change:a");
  run(u"log = [];");
  Key(32);
  EXPECT_EQ(eval(u"log.join() + '|' + node('a').Control.previousSibling.checked"), "check:a:false|false");
}

TEST_F(TreeTest, HoverTitlesAndContextMenusReachScript) {
  LoadTree(u"", u"<treenode text='short' title='own'/><treenode text='a text far too long for the narrow tree it is in'/><treenode text='named'/>",
           uR"h(<script>function titled(e) { log.push('title:' + e.treeNode.text.substring(0, 6)); if (e.treeNode.text == 'named') e.returnValue = 'from script'; }
function menu(e) { log.push('menu:' + e.treeNode.text); e.returnValue = e.treeNode.text != 'named'; }
function hover(e) { log.push(e.type + ':' + e.treeNode.text.substring(0, 6)); }</script>)h",
           uR"h(ontitle="titled(event)" onhover="hover(event)" onunhover="hover(event)" oncontextmenu="menu(event)")h");
  struct Case {
    const char16_t* node;
    const char* log;
    const char* title;
  } cases[] = {
      {u"short", "title:short,hover:short", "own"},
      {u"a text far too long for the narrow tree it is in", "unhover:short,title:a text,hover:a text",
       "a text far too long for the narrow tree it is in"},  // cut off: its text is the tooltip
      {u"named", "unhover:a text,title:named,hover:named", "from script"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.node));
    run(u"log = [];");
    auto* t = TextElement(c.node);
    if (std::u16string_view(c.node).size() > 30)  // the headless layout wraps text; the browser's does not
      if (auto* headless = dynamic_cast<vlt::html::HeadlessLayout*>(&doc().layout())) {
        auto at = doc().layout().offset_rect(*t);
        headless->set_box(*t, {at.left, at.top, 400, 16});
      }
    auto r = doc().layout().bounding_rect(*t);
    doc().move_mouse_to(t, r.left + 2, r.top + 2);
    doc().move_mouse_to(t, r.left + 4, r.top + 3);  // inside the same text: nothing more
    EXPECT_EQ(eval(u"log.join()"), c.log);
    EXPECT_EQ(eval(u"node('" + std::u16string(c.node) + u"').Control.title"), c.title);
  }
  // A context menu that script answers with false keeps the browser's own menu away.
  int menus = opens.browserMenus;
  MouseAt(TextElement(u"short"), u"contextmenu");
  EXPECT_EQ(opens.browserMenus, menus + 1);
  MouseAt(TextElement(u"named"), u"contextmenu");
  EXPECT_EQ(opens.browserMenus, menus + 1);
  EXPECT_EQ(eval(u"tv().PopupNode.text + '|' + log.slice(-2).join()"), "named|menu:short,menu:named");
  // A walk whose function throws stops there and reports the error.
  EXPECT_EQ(body(u"var n = 0; try { tv().Each(function (x) { if (++n == 2) throw new Error('stop'); }); } catch (e) { return n + ':thrown'; }"),
            "2:thrown");
}

TEST_F(TreeTest, EnsureVisibleExpandsAncestorsAndScrollsAndFocusRestyles) {
  std::u16string nodes;
  for (int i = 0; i < 20; ++i) nodes += u"<treenode text='n" + vlt::from_utf8(std::to_string(i)) + u"'/>";
  nodes += u"<treenode text='a'><treenode text='b'><treenode text='c'><treenode text='deep'/></treenode></treenode></treenode>";
  LoadTree(u"", nodes);
  EXPECT_EQ(body(u"var e = document.getElementById('tree'); return e.style.overflowX + ',' + e.style.overflowY"), "auto,auto");
  run(u"tv().EnsureVisible(node('deep'));");
  EXPECT_EQ(eval(u"node('a').expanded + ',' + node('b').expanded + ',' + node('c').expanded"), "true,true,true");
  // The deep node's row lies below the 200 pixel high tree: it is scrolled into view.
  auto tree = doc().layout().bounding_rect(*el(u"tree"));
  auto deep = doc().layout().bounding_rect(*TextElement(u"deep"));
  EXPECT_GT(std::stoi(eval(u"document.getElementById('tree').scrollTop")), 0);
  EXPECT_LE(deep.top + deep.height, tree.top + tree.height);
  EXPECT_GE(deep.top, tree.top);
  // Selected and hover styles show their "_blur" forms while the tree has no focus.
  run(u"node('n1').Select();");
  EXPECT_EQ(eval(u"node('n1').Control.className"), "treeNodeSelected_blur");
  doc().mouse(el(u"tree"), u"mousedown", tree.left + 5, tree.top + 5);
  EXPECT_EQ(eval(u"node('n1').Control.className"), "treeNodeSelected");
}

// ---- drag and drop -----------------------------------------------------------------------------

TEST_F(TreeTest, AnAcceptedDropMovesTheSubtreeAndRebuildsItsIndentation) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'><treenode text='a11'/></treenode><treenode text='a2'/></treenode><treenode text='b'/><treenode text='c'/>",
           u"",
           uR"h(onnodedragstart="ev(event); event.returnValue = true" onnodecandrop="log.push('candrop:' + event.treeNodeTarget.text); event.returnValue = event.treeNodeTarget.text != 'c'"
  onnodedrop="ev(event); event.returnValue = true" onnodedragend="ev(event)")h");
  // Rows are measured: a row made taller than 20 pixels still takes drops along its whole height.
  run(u"row(node('b')).style.height = '44px';");
  auto press = [&](const std::u16string& text) {
    doc().move_mouse_to(TextElement(text), 0, 0);
    MouseAt(TextElement(text), u"mousedown");
  };
  auto moveTo = [&](const std::u16string& text, int dy) {
    auto r = doc().layout().bounding_rect(*Part(text, 0)->parent_element());
    doc().mouse(el(u"tree"), u"mousemove", r.left + 40, r.top + dy);
  };
  press(u"a1");
  EXPECT_EQ(eval(u"log.join()"), "nodedragstart:a1");
  moveTo(u"b", 40);  // near the bottom of b's tall row
  moveTo(u"b", 41);
  EXPECT_EQ(eval(u"log.slice(-1).join()"), "candrop:b");
  doc().mouse(el(u"tree"), u"mouseup", 0, 0);
  // The mouse-up lands where the last move left the cursor.
  EXPECT_EQ(eval(u"log.slice(-2).join()"), "nodedrop:a1,nodedragend:a1");
  run(u"node('b').Expand(); node('a1').Expand();");
  EXPECT_EQ(eval(u"shape()"),
            "a:|Fminus.gif|- a2:i.gif|L.gif|- b:|Tminus.gif|- a1:i.gif|Lminus.gif|- a11:i.gif,white.gif|L.gif|- c:|L.gif|-");
  // A drop onto itself or its own subtree is never offered; a refused target is not accepted.
  run(u"log = [];");
  press(u"b");
  moveTo(u"b", 5);
  moveTo(u"c", 5);
  doc().mouse(el(u"tree"), u"mouseup", 0, 0);
  EXPECT_EQ(eval(u"log.join()"), "nodedragstart:b,candrop:c,candrop:c,nodedragend:b");
}

// The drag source starts a drag at the press: the dragged node folds only once the mouse moves.
TEST_F(TreeTest, APressWithoutAMoveLeavesTheNodeOpenAndADragFoldsIt) {
  LoadTree(u"", u"<treenode text='a' expanded='true'><treenode text='a1'/></treenode><treenode text='b'/>", u"",
           uR"h(onnodedragstart="event.returnValue = true" onnodecandrop="event.returnValue = false")h");
  doc().move_mouse_to(TextElement(u"a"), 0, 0);
  MouseAt(TextElement(u"a"), u"mousedown");
  MouseAt(TextElement(u"a"), u"mouseup");
  EXPECT_EQ(eval(u"String(node('a').expanded)"), "true");
  doc().move_mouse_to(TextElement(u"a"), 0, 0);
  MouseAt(TextElement(u"a"), u"mousedown");
  auto r = doc().layout().bounding_rect(*TextElement(u"b"));
  doc().mouse(el(u"tree"), u"mousemove", r.left + 2, r.top + 5);
  EXPECT_EQ(eval(u"String(node('a').expanded)"), "false");
  doc().mouse(el(u"tree"), u"mouseup", r.left + 2, r.top + 5);
  EXPECT_EQ(eval(u"String(node('a').expanded)"), "false");
}

TEST_F(TreeTest, ADropTargetDestroyedDuringTheDragIsForgotten) {
  LoadTree(u"", u"<treenode text='a'/><treenode text='b'/><treenode text='c'/>", u"",
           uR"h(onnodedragstart="event.returnValue = true" onnodecandrop="event.returnValue = true" onnodedrop="log.push('drop:' + event.treeNodeTarget.text); event.returnValue = true")h");
  doc().move_mouse_to(TextElement(u"a"), 0, 0);
  MouseAt(TextElement(u"a"), u"mousedown");
  auto r = doc().layout().bounding_rect(*TextElement(u"b"));
  doc().mouse(el(u"tree"), u"mousemove", r.left + 2, r.top + 5);
  doc().mouse(el(u"tree"), u"mousemove", r.left + 3, r.top + 5);
  run(u"node('b').Delete();");
  doc().mouse(el(u"tree"), u"mouseup", r.left + 3, r.top + 5);
  EXPECT_EQ(eval(u"log.join()"), "");
  EXPECT_EQ(eval(u"shape()"), "a:|F.gif|- c:|L.gif|-");
}

// ---- script interface and the end ----------------------------------------------------------------

TEST_F(TreeTest, TheTreeAnswersForItsRootAndEndsEveryNode) {
  LoadTree(u"showLines='false'", u"<treenode text='a'><treenode text='a1'/></treenode>", u"",
           u"");
  run(u"document.getElementById('tree').attachEvent('onnodedestroy', function () { log.push('destroy:' + (event.treeNode.text || '')); });");
  struct Case {
    const char16_t* expr;
    const char* value;
  } cases[] = {
      {u"tv().showLines", "false"},
      {u"tv().FindAttribute('showLines') + ',' + tv().GetFirstNode().FindAttribute('showLines') + ',' + tv().GetFirstNode().getAttribute('showLines')", "false,false,undefined"},
      {u"tv().GetFirstNode().FindAttribute('showPlus', true)", "true"},
      {u"tv().GetTreeNode('tree')", "null"},
      {u"tv().IsRoot + ',' + tv().Level + ',' + tv().FirstChild.text + ',' + tv().GetFirstNode().ParentNode.IsRoot", "true,0,a,true"},
      {u"tv().GetLastNode().text + ',' + tv().GetLastVisibleNode().text", "a1,a"},
      {u"(tv().AppendChild(tv().CreateTreeNode()), tv().LastChild.Level)", "1"},
      {u"(function () { try { tv().GetNextVisibleNode({}); } catch (e) { return 'E_INVALIDARG'; } })()", "E_INVALIDARG"},
  };
  for (auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << vlt::to_utf8(c.expr);
  run(u"tv().CreateTreeNode().text = 'never inserted'; log = [];");
  EXPECT_EQ(body(u"try { page.RemoveControl('tree', false); return 'removed'; } catch (e) { return e.message; }"), "removed");
  for (auto& e : opens.errors) ADD_FAILURE() << e;
  std::string destroyed = eval(u"log.sort().join()");
  EXPECT_EQ(destroyed, "destroy:,destroy:a,destroy:a1,destroy:never inserted");
}

}  // namespace
