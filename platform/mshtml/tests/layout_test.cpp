// Geometry from the headless layout: boxes from styles and style sheets, and boxes tests set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "win32/message.h"

namespace vlt::html::test {
namespace {

class LayoutTest : public PageTest {
 protected:
  void SetUp() override {
    load(uR"(<html><head><style>
.frame { border: 2px solid black; padding: 3px 4px }
div.frame.wide { width: 80px }
#abs { position:absolute; left:10px; top:20px; width:100px; height:50px }
</style></head><body>
<div id=a style="width:200;height:100"><span id=s>abcd</span></div>
<div id=b class=frame style="width:50px;height:30px"><div id=b1 style="height:10px"></div></div>
<div id=rel style="position:relative;left:5px;top:5px;width:300px;height:200px"><div id=abs></div><div id=hidden style="display:none;width:10px"></div></div>
<table id=t style="width:120px"><tr id=tr><td id=td1 style="width:40px;height:20px">x</td><td id=td2 style="width:30px">y</td></tr></table>
<div id=sc style="height:50px;width:100px"><div id=tall style="height:200px"></div></div>
<div id=w class="frame wide"></div>
<div id=m style="margin:5px 10px;width:20px;height:10px"></div><div id=after style="height:1px"></div>
<table id=t2><tbody><tr><td style="width:40px">x</td><td style="width:25px">y</td></tr></tbody></table>
<span id=tallspan style="height:100px">ab</span>
<div id=menu style="position:absolute;left:0;top:600px"><div id=entry>Open it</div></div>
</body></html>)");
  }
  LayoutProvider& lay() { return doc().layout(); }
};

TEST_F(LayoutTest, BoxesFromStyles) {
  struct Case {
    const char16_t* id;
    const char16_t* parent;  // offsetParent's id ("BODY" for the body, "" for none)
    Rect offset;
    Rect client;
  } cases[] = {
      {u"a", u"BODY", {0, 0, 200, 100}, {0, 0, 200, 100}},
      {u"s", u"BODY", {0, 0, 32, 16}, {0, 0, 32, 16}},
      {u"b", u"BODY", {0, 100, 62, 40}, {2, 2, 58, 36}},  // content 50x30 + padding 4/3 + border 2
      {u"b1", u"BODY", {6, 105, 50, 10}, {0, 0, 50, 10}},
      {u"rel", u"BODY", {5, 145, 300, 200}, {0, 0, 300, 200}},
      {u"abs", u"rel", {10, 20, 100, 50}, {0, 0, 100, 50}},
      {u"hidden", u"", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {u"td1", u"t", {0, 0, 40, 20}, {0, 0, 40, 20}},
      {u"td2", u"t", {40, 0, 30, 20}, {0, 0, 30, 20}},
      {u"sc", u"BODY", {0, 360, 100, 50}, {0, 0, 100, 50}},
      {u"w", u"BODY", {0, 410, 92, 10}, {2, 2, 88, 6}},  // the rule with more classes sets the width
      {u"m", u"BODY", {10, 425, 20, 10}, {0, 0, 20, 10}},
      {u"after", u"BODY", {0, 440, 1024, 1}, {0, 0, 1024, 1}},  // below the margin
      {u"t2", u"BODY", {0, 441, 65, 16}, {0, 0, 65, 16}},  // a table without a width: as wide as its cells
      {u"tallspan", u"BODY", {0, 457, 16, 16}, {0, 0, 16, 16}},  // a height does not apply to an inline box
      // An absolutely placed box without a width (a menu) is as wide as its content, a block inside it too.
      {u"menu", u"BODY", {0, 600, 56, 16}, {0, 0, 56, 16}},
      {u"entry", u"menu", {0, 0, 56, 16}, {0, 0, 56, 16}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.id));
    Element* e = byid(c.id);
    ASSERT_NE(e, nullptr);
    Element* op = lay().offset_parent(*e);
    String opname = op ? (op->id().empty() ? op->tag_name() : op->id()) : String();
    EXPECT_EQ(u8(opname), u8(c.parent));
    EXPECT_EQ(lay().offset_rect(*e), c.offset);
    EXPECT_EQ(lay().client_rect(*e), c.client);
  }
}

TEST_F(LayoutTest, CurrentStyleCascadesClassRulesInlineAndRuntimeStyles) {
  struct Case {
    const char16_t* id;
    const char16_t* prop;
    const char* value;
  } cases[] = {
      {u"b", u"borderLeftWidth", "2px"},
      {u"b", u"border-top-style", "solid"},
      {u"b", u"borderStyle", "solid"},
      {u"b", u"borderColor", "black"},
      {u"b", u"paddingLeft", "4px"},
      {u"b", u"paddingTop", "3px"},
      {u"b", u"padding", "3px 4px 3px 4px"},
      {u"b", u"width", "50px"},  // inline beats the rule
      {u"w", u"width", "80px"},
      {u"a", u"borderLeftWidth", "0px"},  // no border style: no width
      {u"a", u"display", "block"},
      {u"s", u"display", "inline"},
      {u"hidden", u"display", "none"},
      {u"abs", u"position", "absolute"},
      {u"a", u"height", "100px"},  // unitless length read as pixels
      {u"a", u"zIndex", "auto"},
      {u"a", u"visibility", "visible"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.id) + " " + u8(c.prop));
    EXPECT_EQ(u8(lay().current_style(*byid(c.id), Style::css_name(c.prop))), c.value);
  }
  byid(u"b")->runtime_style().set(u"borderLeftWidth", u"7");
  EXPECT_EQ(u8(lay().current_style(*byid(u"b"), u"border-left-width")), "7px");
  EXPECT_EQ(lay().client_rect(*byid(u"b")).left, 7);
  byid(u"a")->style().set(u"visibility", u"hidden");
  EXPECT_EQ(u8(lay().current_style(*byid(u"s"), u"visibility")), "hidden");  // inherited
}

// Values read once are kept only until the next change: across a thousand elements and more (past
// the first room for them) each read after a change of a rule, a class, an inline or runtime style
// or a parent answers the new value.
TEST_F(LayoutTest, CascadedValuesFollowEveryKindOfChangeAcrossManyElements) {
  load(uR"(<html><head><style id=sheet>.x { display: none }</style></head><body><div id=host></div></body></html>)");
  Element* host = byid(u"host");
  String rows;
  for (int i = 0; i < 1200; ++i) rows += u"<span class=" + String(i % 2 ? u"x" : u"y") + u">a</span>";
  ASSERT_EQ(host->insert_adjacent_html(u"beforeEnd", rows), S_OK);
  auto count = [&](const char16_t* prop, const char16_t* value) {
    int n = 0;
    for (auto& c : host->children())
      if (Element* e = c->as_element(); e && lay().current_style(*e, prop) == value) ++n;
    return n;
  };
  auto span = [&](std::size_t i) { return host->children()[i]->as_element(); };
  EXPECT_EQ(count(u"display", u"none"), 600);
  EXPECT_EQ(count(u"color", u"#000000"), 1200);
  EXPECT_EQ(lay().offset_rect(*span(0)).width, 8);
  EXPECT_EQ(lay().offset_rect(*span(1)).width, 0);
  // The rule changed: every span of the class answers anew.
  byid(u"sheet")->set_inner_text(u".x { display: block } .y { color: red }");
  EXPECT_EQ(count(u"display", u"none"), 0);
  EXPECT_EQ(count(u"display", u"block"), 600);
  EXPECT_EQ(count(u"color", u"red"), 600);
  // A class, an inline style, a runtime style, each on one span.
  span(0)->set_class_name(u"x");
  span(2)->style().set(u"display", u"none");
  span(4)->runtime_style().set(u"display", u"block");
  EXPECT_EQ(count(u"display", u"block"), 602);
  EXPECT_EQ(u8(lay().current_style(*span(2), u"display")), "none");
  EXPECT_EQ(u8(lay().current_style(*span(0), u"color")), "#000000");
  // An inherited value follows its parent, and the one it is moved under.
  host->style().set(u"color", u"blue");
  EXPECT_EQ(count(u"color", u"blue"), 601);
  ElementPtr moved = std::static_pointer_cast<Element>(host->children()[1]);
  host->remove_child(moved.get());
  doc().body()->append_child(moved);
  EXPECT_EQ(u8(lay().current_style(*moved, u"color")), "#000000");
  EXPECT_EQ(u8(lay().current_style(*moved, u"display")), "block");
}

// Rows of one shape but for what one row changes (a class or an id a rule names, an inline or a
// runtime style, an input's type, each at some depth): the values read in document order, where
// a row's element may take what its twin in the row before worked out, are those read backwards,
// where none can; and so again after changes made between reads.
TEST_F(LayoutTest, RowsOfOneShapeGetTheValuesEachWouldGetAlone) {
  String rows;
  for (int i = 0; i < 8; ++i) {
    String n(1, static_cast<char16_t>(u'0' + i));
    rows += u"<tr id=r" + n + (i == 2 ? u" class=hot" : u"") + u"><td class=c><div" +
            (i == 4 ? u" style=\"color:teal\"" : u"") + u"><img><img" + (i == 3 ? u" class=big" : u"") +
            u"></div></td><td style=\"color:green\"><input" + (i == 5 ? u" type=hidden" : u"") + u"></td></tr>";
  }
  const String page = u"<html><head><style>.hot td { color: red } #r6 img { width: 9px } .big { height: 4px }"
                      u" td div { border-left: 1px solid } .c { padding-left: 2px }</style></head><body>"
                      u"<table id=grid>" + rows + u"</table></body></html>";
  const char16_t* props[] = {u"color", u"display", u"width", u"height", u"border-left-width", u"padding-left"};
  auto read = [&](bool backwards, const std::function<void()>& between) {
    load(page);
    byid(u"r1")->runtime_style().set(u"color", u"navy");
    std::vector<Element*> all;
    std::function<void(Node&)> walk = [&](Node& n) {
      for (auto& c : n.children())
        if (Element* e = c->as_element()) {
          all.push_back(e);
          walk(*e);
        }
    };
    walk(*byid(u"grid"));
    auto values = [&] {
      std::vector<std::string> got(all.size());
      for (std::size_t k = 0; k < all.size(); ++k) {
        std::size_t i = backwards ? all.size() - 1 - k : k;
        for (auto* p : props) got[i] += u8(lay().current_style(*all[i], p)) + " ";
      }
      return got;
    };
    auto first = values();
    between();
    auto second = values();
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  auto changes = [&] {
    byid(u"r0")->set_class_name(u"hot");
    byid(u"r3")->runtime_style().set(u"color", u"olive");
    byid(u"grid")->style().set(u"color", u"gray");
  };
  auto backwards = read(true, changes), forwards = read(false, changes);
  ASSERT_EQ(forwards.size(), backwards.size());
  for (std::size_t i = 0; i < forwards.size(); ++i) EXPECT_EQ(forwards[i], backwards[i]) << "element " << i;
  // What each row's difference gives, in the document read forwards.
  auto cell = [&](const char16_t* row, std::size_t i) { return byid(row)->children()[i]->as_element(); };
  auto below = [&](Element* e, std::size_t i) { return e->children()[i]->as_element(); };
  EXPECT_EQ(u8(lay().current_style(*cell(u"r0", 0), u"color")), "red");
  EXPECT_EQ(u8(lay().current_style(*cell(u"r1", 0), u"color")), "navy");
  EXPECT_EQ(u8(lay().current_style(*cell(u"r2", 0), u"color")), "red");
  EXPECT_EQ(u8(lay().current_style(*cell(u"r3", 0), u"color")), "olive");
  EXPECT_EQ(u8(lay().current_style(*below(below(cell(u"r3", 0), 0), 1), u"height")), "4px");
  EXPECT_EQ(u8(lay().current_style(*below(below(cell(u"r4", 0), 0), 0), u"color")), "teal");
  EXPECT_EQ(u8(lay().current_style(*below(cell(u"r5", 1), 0), u"display")), "none");
  EXPECT_EQ(u8(lay().current_style(*below(below(cell(u"r6", 0), 0), 0), u"width")), "9px");
  EXPECT_EQ(u8(lay().current_style(*below(below(cell(u"r7", 0), 0), 0), u"width")), "auto");
  EXPECT_EQ(u8(lay().current_style(*cell(u"r7", 1), u"color")), "green");
  EXPECT_EQ(u8(lay().current_style(*cell(u"r7", 0), u"color")), "gray");
}

// Alike rows hold what the first of them worked out, shared: a change to one holder (the first,
// a middle or the last; on the element itself or on its row, which it inherits from) gives that
// one its new values and leaves the others' as they were, whichever is read first after it.
TEST_F(LayoutTest, AChangeToOneOfAlikeRowsLeavesTheOthersValues) {
  struct Case {
    const char* what;
    std::function<void(Element& row, Element& span)> change;
    const char* changed;  // the changed row's span: its width, colour and visibility
  } cases[] = {
      {"an inline colour on the span", [](Element&, Element& s) { s.style().set(u"color", u"red"); }, "7px red visible"},
      {"the span's class taken off", [](Element&, Element& s) { s.set_class_name(u""); }, "auto #000000 visible"},
      {"a runtime width on the span", [](Element&, Element& s) { s.runtime_style().set(u"width", u"3px"); }, "3px green visible"},
      {"an inline visibility on the row", [](Element& r, Element&) { r.style().set(u"visibility", u"hidden"); },
       "7px green hidden"},
  };
  auto values = [&](int i) {
    Element* span = byid(u"c" + String(1, static_cast<char16_t>(u'0' + i)));
    return u8(lay().current_style(*span, u"width") + u" " + lay().current_style(*span, u"color") + u" " +
              lay().current_style(*span, u"visibility"));
  };
  for (auto& c : cases)
    for (int changed = 0; changed < 3; ++changed) {
      load(uR"(<html><head><style>.r { width: 50px } .c { width: 7px; color: green }</style></head><body>)"
           uR"(<div class=r id=r0><span class=c id=c0>x</span></div><div class=r id=r1><span class=c id=c1>x</span></div>)"
           uR"(<div class=r id=r2><span class=c id=c2>x</span></div></body></html>)");
      for (int i = 0; i < 3; ++i) EXPECT_EQ(values(i), "7px green visible") << c.what << ", row " << i << " as loaded";
      const String n(1, static_cast<char16_t>(u'0' + changed));
      c.change(*byid(u"r" + n), *byid(u"c" + n));
      EXPECT_EQ(values(changed), c.changed) << c.what << " on row " << changed;
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values(i), i == changed ? c.changed : "7px green visible") << c.what << " on row " << changed << ", row " << i;
    }
}

// An ancestor's style change reaches the values below it that inherit, however it is made, and
// leaves the rest below it as they were; the values are all read before each change.
TEST_F(LayoutTest, AnAncestorsStyleChangeReachesWhatInheritsBelowIt) {
  load(uR"(<html><head><style>.in { width: 7px }</style></head><body><div id=outer style="color:green"><div id=mid><span id=in class=in>x</span></div></div></body></html>)");
  Element* outer = byid(u"outer");
  Element* mid = byid(u"mid");
  auto values = [&] {
    Element* in = byid(u"in");
    return u8(lay().current_style(*in, u"color") + u" " + lay().current_style(*in, u"visibility") + u" " +
              lay().current_style(*in, u"width") + u" " + lay().current_style(*outer, u"height") + u" " +
              lay().current_style(*mid, u"width"));
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* values;
  } steps[] = {
      {"as loaded", [] {}, "green visible 7px auto auto"},
      {"a height above", [&] { outer->style().set(u"height", u"30px"); }, "green visible 7px 30px auto"},
      {"a width between", [&] { mid->style().set(u"width", u"5px"); }, "green visible 7px 30px 5px"},
      {"the colour above", [&] { outer->style().set(u"color", u"red"); }, "red visible 7px 30px 5px"},
      {"the colour above removed", [&] { outer->style().remove(u"color"); }, "#000000 visible 7px 30px 5px"},
      {"a runtime colour above", [&] { outer->runtime_style().set(u"color", u"blue"); }, "blue visible 7px 30px 5px"},
      {"the text of a style between", [&] { mid->style().set_css_text(u"color: olive; visibility: hidden"); },
       "olive hidden 7px 30px auto"},
      {"the height above gone", [&] { outer->style().set(u"height", u""); }, "olive hidden 7px auto auto"},
      {"visibility between", [&] { mid->style().set(u"visibility", u"visible"); }, "olive visible 7px auto auto"},
  };
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(values(), s.values) << s.what;
  }
}

// Selectors read the class and id as they stand (texts, numbers set by script, several classes),
// and what an element matched is asked again after it or an ancestor changed.
TEST_F(LayoutTest, SelectorsFollowClassesAndIdsOfEveryForm) {
  load(uR"(<html><head><style>.a { width: 11px } .a.b { width: 22px } #n7 { width: 33px } .outer .in { width: 44px }</style></head><body><div id=host><span id=t>x</span></div></body></html>)");
  Element* t = byid(u"t");
  Element* host = byid(u"host");
  auto width = [&] { return u8(lay().current_style(*t, u"width")); };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* width;
  } steps[] = {
      {"no class", [] {}, "auto"},
      {"one class", [&] { t->set_class_name(u"a"); }, "11px"},
      {"both classes among blanks", [&] { t->set_attribute(u"class", Value(String(u"  b\ta  "))); }, "22px"},
      {"a longer name is not the class", [&] { t->set_class_name(u"ab"); }, "auto"},
      {"a class in parentheses is one word", [&] { t->set_class_name(u"x(a b)"); }, "auto"},
      {"a number as the class", [&] { t->set_attribute(u"class", Value(5.0)); }, "auto"},
      {"an ancestor's class", [&] { host->set_class_name(u"outer"), t->set_class_name(u"in"); }, "44px"},
      {"the ancestor's class gone", [&] { host->set_class_name(u""); }, "auto"},
      {"an id", [&] { t->set_attribute(u"id", Value(u"n7")); }, "33px"},
  };
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(width(), s.width) << s.what;
  }
}

// Layout after a change lays out again only what the change reached. Each change is made to a
// page whose boxes were all read before, and to the same page loaded afresh and never laid out:
// every element's boxes and offset parent must agree, read first far from the change.
TEST(IncrementalLayout, AChangeGivesTheBoxesOfALayoutFromScratch) {
  const char16_t* page = uR"(<html><head><style id=sheet>.big { height: 40px } .box div.inner { padding: 2px }</style></head><body>
<div id=top style="height:20px">top</div>
<div id=list class=box><div id=r1 class=inner>one</div><div id=r2 class=inner>two <span id=sp>words here</span></div></div>
<div id=rel style="position:relative;left:4px;top:6px;width:300px"><div id=flow style="height:10px"></div><div id=abs style="position:absolute;left:3px;top:5px"><div id=absin>abs</div></div></div>
<div id=fix style="position:fixed;left:7px;top:9px;width:20px;height:5px"></div>
<table id=t><tr id=tr><td id=c1>a</td><td id=c2><div id=tall style="height:30px"></div></td></tr></table>
<div id=menu style="position:absolute;left:0;top:500px"><div id=entry>Open</div></div>
<div id=far style="width:50%"><span id=farspan>far away text</span><div id=farblock style="height:3px"></div></div>
<div id=holder style="position:relative"><div id=pinned style="position:absolute;left:2px;top:3px">p</div></div>
<div id=plain><div id=pinned2 style="position:absolute;left:2px;top:3px">q</div></div>
<div id=pane style="position:relative;width:200px;height:60px;padding:1px"><div id=panetop style="height:10px">t</div><div id=grid style="width:100%;height:40px;overflow:auto"><table id=gt><tr><td id=gc style="width:30px;height:12px"><span id=gs>cell text</span></td></tr></table><div id=gabs style="position:absolute;left:1px;top:2px">x</div></div></div>
<div id=belowpane style="height:4px"></div>
</body></html>)";
  using Change = std::function<void(Document&, HeadlessLayout&)>;
  auto el = [](Document& d, const char16_t* id) { return d.get_element_by_id(id); };
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"text grows and wraps", [&](Document& d, HeadlessLayout&) { el(d, u"r1")->set_inner_text(String(300, u'w')); }},
      {"a class brings a rule", [&](Document& d, HeadlessLayout&) { el(d, u"r1")->set_class_name(u"inner big"); }},
      {"a block above grows", [&](Document& d, HeadlessLayout&) { el(d, u"top")->style().set(u"height", u"55px"); }},
      {"a runtime style", [&](Document& d, HeadlessLayout&) { el(d, u"r2")->runtime_style().set(u"padding-left", u"9px"); }},
      {"a block inserted", [&](Document& d, HeadlessLayout&) {
         el(d, u"list")->insert_adjacent_html(u"afterBegin", u"<div class=inner>three<br>lines</div>");
       }},
      {"a block removed", [&](Document& d, HeadlessLayout&) { el(d, u"r1")->remove_node(true); }},
      {"an ancestor hidden", [&](Document& d, HeadlessLayout&) { el(d, u"list")->style().set(u"display", u"none"); }},
      {"hidden and shown again", [&](Document& d, HeadlessLayout& l) {
         el(d, u"list")->style().set(u"display", u"none");
         l.offset_rect(*el(d, u"farblock"));
         el(d, u"list")->style().set(u"display", u"");
       }},
      {"a rule of the sheet", [&](Document& d, HeadlessLayout&) {
         el(d, u"sheet")->set_inner_text(u".big { height: 40px } .box div.inner { padding: 7px; width: 100px }");
       }},
      {"an ancestor's class reaches its descendants", [&](Document& d, HeadlessLayout&) { el(d, u"list")->set_class_name(u""); }},
      {"a positioned parent moves", [&](Document& d, HeadlessLayout&) { el(d, u"rel")->style().set(u"left", u"40px"); }},
      {"the flow above an absolute box", [&](Document& d, HeadlessLayout&) { el(d, u"flow")->style().set(u"height", u"44px"); }},
      {"a cell grows its row", [&](Document& d, HeadlessLayout&) { el(d, u"tall")->style().set(u"height", u"60px"); }},
      {"a cell shrinks its row", [&](Document& d, HeadlessLayout&) { el(d, u"tall")->style().set(u"height", u"5px"); }},
      {"a subtree moved elsewhere", [&](Document& d, HeadlessLayout&) {
         el(d, u"far")->insert_before(el(d, u"r2")->shared_from_this(), el(d, u"farblock"));
       }},
      {"a subtree moved into a hidden one", [&](Document& d, HeadlessLayout& l) {
         el(d, u"far")->style().set(u"display", u"none");
         l.offset_rect(*el(d, u"top"));
         el(d, u"far")->append_child(el(d, u"rel")->shared_from_this());
       }},
      {"a container narrows", [&](Document& d, HeadlessLayout&) { el(d, u"far")->style().set(u"width", u"64px"); }},
      // One property of an ancestor whose content keeps what it was laid out from.
      {"a row grows its cells", [&](Document& d, HeadlessLayout&) { el(d, u"tr")->style().set(u"height", u"50px"); }},
      {"a table widens", [&](Document& d, HeadlessLayout&) { el(d, u"t")->style().set(u"width", u"300px"); }},
      {"a container's padding", [&](Document& d, HeadlessLayout&) { el(d, u"list")->style().set(u"padding", u"5px"); }},
      {"a container's margin", [&](Document& d, HeadlessLayout&) { el(d, u"far")->style().set(u"margin-left", u"12px"); }},
      {"an offset parent's border", [&](Document& d, HeadlessLayout&) {
         el(d, u"rel")->style().set(u"border", u"3px solid red");
       }},
      {"a shrinking box gets a width", [&](Document& d, HeadlessLayout&) { el(d, u"abs")->style().set(u"width", u"80px"); }},
      {"a container becomes an offset parent", [&](Document& d, HeadlessLayout&) {
         el(d, u"plain")->style().set(u"position", u"relative");
       }},
      {"an offset parent becomes static", [&](Document& d, HeadlessLayout&) {
         el(d, u"holder")->style().set(u"position", u"static");
       }},
      {"an offset parent that moves becomes static", [&](Document& d, HeadlessLayout&) {
         el(d, u"rel")->style().set(u"position", u"static");
       }},
      {"a shrinking box's content widens", [&](Document& d, HeadlessLayout&) { el(d, u"entry")->set_inner_text(u"Open it all"); }},
      // Sized by their styles, the pane and its grid lay out their content only once it is read.
      {"rows added to a sized grid", [&](Document& d, HeadlessLayout&) {
         el(d, u"gt")->insert_adjacent_html(u"beforeEnd", u"<tr><td>more</td></tr><tr><td><div style=\"height:90px\"></div></td></tr>");
       }},
      {"a sized box moves", [&](Document& d, HeadlessLayout&) { el(d, u"pane")->style().set(u"left", u"30px"); }},
      {"a sized box's padding", [&](Document& d, HeadlessLayout&) { el(d, u"pane")->style().set(u"padding", u"6px"); }},
      {"a sized box's height goes", [&](Document& d, HeadlessLayout&) { el(d, u"grid")->style().set(u"height", u""); }},
      {"a sized box narrows", [&](Document& d, HeadlessLayout&) { el(d, u"pane")->style().set(u"width", u"90px"); }},
      {"a sized box hidden", [&](Document& d, HeadlessLayout&) { el(d, u"grid")->style().set(u"display", u"none"); }},
      {"a sized box's content hidden and shown", [&](Document& d, HeadlessLayout& l) {
         el(d, u"gt")->style().set(u"display", u"none");
         l.offset_rect(*el(d, u"gs"));
         el(d, u"gt")->style().set(u"display", u"");
       }},
      {"a box the test fixed", [&](Document& d, HeadlessLayout& l) { l.set_box(*el(d, u"abs"), {1, 2, 30, 40}); }},
      {"the viewport", [&](Document&, HeadlessLayout& l) { l.set_viewport(500, 300); }},
      {"nothing at all", [&](Document&, HeadlessLayout&) {}},
  };
  // The warm layout read every box before the change, or one box outside the sized ones (their
  // content still waiting).
  for (bool every : {true, false})
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (every ? ", every box read before" : ", one box read before"));
    auto warm = Document::create(), fresh = Document::create();
    warm->load_html(page);
    fresh->load_html(page);
    HeadlessLayout warm_layout(*warm), fresh_layout(*fresh);
    if (every)
      for (Element* e : warm->all()) warm_layout.offset_rect(*e);
    else
      warm_layout.offset_rect(*el(*warm, u"belowpane"));
    c.change(*warm, warm_layout);
    c.change(*fresh, fresh_layout);
    std::vector<Element*> a = warm->all(), b = fresh->all();
    ASSERT_EQ(a.size(), b.size());
    warm_layout.offset_rect(*el(*warm, u"farspan"));
    // Read outermost first, or innermost first (the boxes above a waiting one laid out on the way).
    if (!every) std::reverse(a.begin(), a.end()), std::reverse(b.begin(), b.end());
    for (std::size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(u8(a[i]->tag_name()) + " #" + u8(a[i]->id()));
      EXPECT_EQ(warm_layout.offset_rect(*a[i]), fresh_layout.offset_rect(*b[i]));
      EXPECT_EQ(warm_layout.client_rect(*a[i]), fresh_layout.client_rect(*b[i]));
      EXPECT_EQ(warm_layout.scroll_rect(*a[i]), fresh_layout.scroll_rect(*b[i]));
      Element* pa = warm_layout.offset_parent(*a[i]);
      Element* pb = fresh_layout.offset_parent(*b[i]);
      EXPECT_EQ(pa ? u8(pa->tag_name() + pa->id()) : "", pb ? u8(pb->tag_name() + pb->id()) : "");
    }
  }
}

TEST_F(LayoutTest, SetBoxesOverrideTheStylesAndContentFollows) {
  auto& headless = static_cast<HeadlessLayout&>(lay());
  headless.set_box(*byid(u"rel"), {7, 8, 90, 60});
  EXPECT_EQ(lay().offset_rect(*byid(u"rel")), (Rect{7, 8, 90, 60}));
  EXPECT_EQ(lay().client_rect(*byid(u"rel")), (Rect{0, 0, 90, 60}));
  EXPECT_EQ(lay().bounding_rect(*byid(u"abs")), (Rect{17, 28, 100, 50}));
  headless.set_box(*byid(u"abs"), {1, 2, 3, 4});
  EXPECT_EQ(lay().offset_rect(*byid(u"abs")), (Rect{1, 2, 3, 4}));
  // Style changes feed back into the geometry.
  byid(u"a")->style().set(u"width", u"150px");
  EXPECT_EQ(lay().offset_rect(*byid(u"a")).width, 150);
  byid(u"a")->style().set(u"display", u"none");
  EXPECT_EQ(lay().offset_rect(*byid(u"a")), Rect{});
  EXPECT_EQ(lay().offset_rect(*byid(u"b")).top, 0);  // the next block moved up
  headless.clear_box(*byid(u"rel"));
  EXPECT_EQ(lay().offset_rect(*byid(u"rel")).width, 300);
}

TEST_F(LayoutTest, ScrollSizesAndClampedScrollOffsets) {
  Element* sc = byid(u"sc");
  EXPECT_EQ(lay().scroll_rect(*sc), (Rect{0, 0, 100, 200}));
  lay().set_scroll(*sc, 0, 500);
  EXPECT_EQ(lay().scroll_rect(*sc).top, 150);
  EXPECT_EQ(lay().bounding_rect(*byid(u"tall")).top, 360 - 150);
  lay().set_scroll(*sc, -5, 20);
  EXPECT_EQ(lay().scroll_rect(*sc).left, 0);
  EXPECT_EQ(lay().scroll_rect(*sc).top, 20);
  // The body answers the viewport.
  lay().set_viewport(640, 480);
  EXPECT_EQ(lay().client_rect(*doc().body()), (Rect{0, 0, 640, 480}));
  // Its box reaches the bottom of a viewport taller than the content, and grows with the content.
  lay().set_viewport(640, 2000);
  EXPECT_EQ(lay().offset_rect(*doc().body()).height, 2000);
  lay().set_viewport(640, 300);
  EXPECT_EQ(lay().offset_rect(*doc().body()).height, 473);
}

TEST_F(LayoutTest, ElementFromPointFindsTheTopmostBox) {
  EXPECT_EQ(doc().element_from_point(15, 165), byid(u"abs"));
  EXPECT_EQ(doc().element_from_point(1, 1), byid(u"s"));
  EXPECT_EQ(doc().element_from_point(150, 50), byid(u"a"));
  EXPECT_EQ(doc().element_from_point(8, 106), byid(u"b1"));
  byid(u"abs")->style().set(u"visibility", u"hidden");
  EXPECT_EQ(doc().element_from_point(15, 165), byid(u"rel"));
}

TEST(CssLengths, PixelsAndUnitless) {
  struct Case {
    const char16_t* text;
    std::optional<int> px;
  } cases[] = {{u"12px", 12}, {u"12", 12}, {u" 7 ", 7}, {u"-3px", -3}, {u"1.6", 2}, {u"0", 0}, {u"12pt", 16},
               {u"auto", std::nullopt}, {u"50%", std::nullopt}, {u"px", std::nullopt}, {u"", std::nullopt},
               {u"1e99", std::nullopt}, {u"--1", std::nullopt}, {u"-", std::nullopt}, {u"9999999px", 9999999},
               {u"12345678", std::nullopt}, {u"007", 7}};
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.text));
    EXPECT_EQ(css_pixels(c.text), c.px);
  }
}

TEST(Styles, DeclarationsShorthandsAndCssText) {
  Style s;
  s.set_css_text(u"height:22; WIDTH: 114;border-left: 1px dotted red; background: url(a.png) no-repeat #fff; junk; :x; z-index: 3");
  EXPECT_EQ(u8(s.get(u"height")), "22px");
  EXPECT_EQ(u8(s.get(u"width")), "114px");
  EXPECT_EQ(u8(s.get(u"borderLeftWidth")), "1px");
  EXPECT_EQ(u8(s.get(u"borderLeftStyle")), "dotted");
  EXPECT_EQ(u8(s.get(u"borderLeftColor")), "red");
  EXPECT_EQ(u8(s.get(u"backgroundImage")), "url(a.png)");
  EXPECT_EQ(u8(s.get(u"backgroundColor")), "#fff");
  EXPECT_EQ(u8(s.get(u"zIndex")), "3");
  EXPECT_EQ(u8(s.get(u"borderTopWidth")), "");
  s.set(u"borderLeftWidth", u"4");
  EXPECT_EQ(u8(s.get(u"border-left-width")), "4px");  // the later longhand wins
  EXPECT_TRUE(s.remove(u"width"));
  EXPECT_FALSE(s.remove(u"width"));
  s.set(u"height", u"");
  EXPECT_EQ(u8(s.css_text()), "BORDER-LEFT: 1px dotted red; BACKGROUND: url(a.png) no-repeat #fff; Z-INDEX: 3; BORDER-LEFT-WIDTH: 4px");
}

// onresize on elements: once per change of the laid-out size, after the change (on the loop),
// never for the handler's own re-layout.
TEST(ElementResize, FiresOncePerChangeAfterLayout) {
  auto pump = [] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  struct Case {
    const char* name;
    std::function<void(Document&, Window&)> change;
    std::vector<std::string> expected;  // "<id> <width>x<height>" as each handler saw its box
  };
  auto el = [](Document& d, const char16_t* id) { return d.get_element_by_id(id); };
  const Case cases[] = {
      {"a width", [&](Document& d, Window&) { el(d, u"box")->style().set(u"width", u"150px"); }, {"box 150x20"}},
      {"two changes in one turn are one event",
       [&](Document& d, Window&) {
         el(d, u"box")->style().set(u"width", u"150px");
         el(d, u"box")->style().set(u"height", u"30px");
       },
       {"box 150x30"}},
      {"a change and back again is none",
       [&](Document& d, Window&) {
         el(d, u"box")->style().set(u"width", u"150px");
         el(d, u"box")->style().set(u"width", u"100px");
       },
       {}},
      {"a move is no resize", [&](Document& d, Window&) { el(d, u"top")->style().set(u"height", u"40px"); }, {}},
      {"the viewport resizes an auto width", [&](Document& d, Window&) { d.layout().set_viewport(800, 600); },
       {"auto 800x16"}},
      {"content grows an auto height",
       [&](Document& d, Window&) { el(d, u"auto")->set_inner_html(u"<div style='height:50px'></div>"); },
       {"auto 1024x50"}},
      {"the handler resizing its own element fires once",
       [&](Document& d, Window&) { el(d, u"self")->style().set(u"width", u"60px"); }, {"self 60x10"}},
      {"a parent's handler resizing a child: the child hears it next",
       [&](Document& d, Window&) { el(d, u"box")->style().set(u"width", u"120px"); }, {"box 120x20", "kid 120x20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Window::create();
    w->load(uR"(<body><div id=top style="height:10px"></div>
<div id=box style="width:100px;height:20px"><div id=kid style="height:20px"></div></div>
<div id=auto>x</div><div id=self style="width:50px;height:10px"></div></body>)");
    Document& d = w->document();
    std::vector<std::string> got;
    auto watch = [&](const char16_t* id, std::function<void(Element&)> then = {}) {
      el(d, id)->attach_event(u"onresize", make_handler([&, then](Node* self, EventObject& e) {
        Element& me = *self->as_element();
        Rect r = d.layout().offset_rect(me);
        got.push_back(to_utf8(me.id()) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
        EXPECT_EQ(u8(e.type), "resize");
        if (then) then(me);
        return Value();
      }));
    };
    watch(u"box", [&](Element&) {
      // The kid follows the box's width only when told, as a script sizing a child does.
      el(d, u"kid")->style().set(u"width", from_utf8(std::to_string(d.layout().offset_rect(*el(d, u"box")).width)) + u"px");
    });
    watch(u"kid");
    watch(u"auto");
    watch(u"self", [&](Element& me) {
      me.style().set(u"width", from_utf8(std::to_string(d.layout().offset_rect(me).width + 5)) + u"px");
    });
    pump();
    // Setting up the kid's width by the box's first handler run is not what the case looks at.
    el(d, u"kid")->style().set(u"width", u"100px");
    pump();
    got.clear();
    c.change(d, *w);
    EXPECT_TRUE(got.empty()) << "fired inside the change";
    pump();
    pump();
    if (std::string(c.name).find("parent") != std::string::npos) {
      EXPECT_EQ(got, c.expected);
    } else {
      // The kid follows the box in every case that resizes the box.
      std::vector<std::string> own;
      for (auto& g : got)
        if (g.rfind("kid ", 0) != 0) own.push_back(g);
      EXPECT_EQ(own, c.expected);
    }
  }
}

TEST(ElementResize, InlineHandlerAndDetachedHandler) {
  auto pump = [] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  std::vector<std::string> log;
  FakeScript script{&log};
  auto w = Window::create();
  w->document().set_script(&script);
  w->load(uR"(<body><div id=a onresize="log" style="width:10px;height:10px"></div><div id=b style="width:10px;height:10px"></div></body>)");
  Document& d = w->document();
  Handler h = make_handler([&](Node*, EventObject&) { log.push_back("b"); return Value(); });
  d.get_element_by_id(u"b")->attach_event(u"onresize", h);
  pump();
  d.get_element_by_id(u"a")->set_attribute(u"onresize", String(u"log"));
  d.get_element_by_id(u"a")->style().set(u"width", u"20px");
  d.get_element_by_id(u"b")->detach_event(u"onresize", h->identity());
  d.get_element_by_id(u"b")->style().set(u"width", u"20px");
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"inline a.resize"}));
}

}  // namespace
}  // namespace vlt::html::test
