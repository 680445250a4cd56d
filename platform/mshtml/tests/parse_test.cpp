// Parsing, fragments, IE markup for createElement, serialisation and the mutation log.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fixture.h"

namespace vlt::html::test {
namespace {

TEST_F(PageTest, PageWithScopedTagsIslandAndInlineHandlersLoads) {
  load(uR"(<html><head><title>T</title></head>
<body onload="log">
<Veltrane:Toolbar id=tb Name="main"><Veltrane:Button id=b1 /><Veltrane:Button id=b2></Veltrane:Button></Veltrane:Toolbar>
<xml id=data><root><Item Name="A">x &amp; <b>y</b></Item></root></xml>
<div id=d onclick="log">text</div>
</body></html>)");
  Element* tb = byid(u"tb");
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(u8(tb->scope_name()), "Veltrane");
  EXPECT_EQ(u8(tb->tag_name()), "Toolbar");
  EXPECT_FALSE(tb->is_html());
  EXPECT_EQ(u8(tb->attr(u"name")), "main");
  // The self-closed button is empty and its sibling stays a sibling.
  Element* b1 = byid(u"b1");
  Element* b2 = byid(u"b2");
  ASSERT_NE(b1, nullptr);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b1->parent_element(), tb);
  EXPECT_EQ(b2->parent_element(), tb);
  EXPECT_TRUE(b1->children().empty());
  EXPECT_EQ(doc().get_elements_by_tag_name(u"Button").size(), 2u);
  // The toolbar ends where its end tag is: what follows is the body's.
  EXPECT_EQ(tb->parent_element(), doc().body());
  EXPECT_EQ(byid(u"d")->parent_element(), doc().body());
  EXPECT_EQ(byid(u"data")->parent_element(), doc().body());
  EXPECT_EQ(doc().get_elements_by_tag_name(u"Veltrane:Button").size(), 2u);
  // The island keeps its XML as written (case and markup), and nothing leaks into the page.
  Element* data = byid(u"data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(u8(data->xml_source()), R"(<root><Item Name="A">x &amp; <b>y</b></Item></root>)");
  EXPECT_TRUE(doc().get_elements_by_tag_name(u"b").empty());
  EXPECT_EQ(u8(doc().title()), "T");
  EXPECT_EQ(u8(doc().ready_state()), "complete");
  EXPECT_EQ(log, std::vector<std::string>{"inline BODY.load"});
  doc().click(byid(u"d"));
  EXPECT_EQ(log.back(), "inline d.click");
}

TEST_F(PageTest, IslandFromSrcIsFetchedThroughTheHost) {
  host.files[u"data.xml"] = u"<list><a/></list>";
  load(u"<body><xml id=x src=\"data.xml\"></xml><xml id=y src=\"missing.xml\"/><p id=after>p</p></body>");
  EXPECT_EQ(u8(byid(u"x")->xml_source()), "<list><a/></list>");
  EXPECT_EQ(byid(u"after")->parent_element(), doc().body());
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back(), "error the XML island could not be loaded: missing.xml");
}

struct MarkupCase {
  const char16_t* markup;
  const char* scope;
  const char* tag;
  const char16_t* attr;
  const char* value;
};

TEST_F(PageTest, CreateElementOfIeMarkup) {
  load(u"<body></body>");
  const MarkupCase cases[] = {
      {u"<div UNSELECTABLE=on style=\"width:10px\" />", "HTML", "DIV", u"unselectable", "on"},
      {u"<TABLE UNSELECTABLE=on />", "HTML", "TABLE", u"UNSELECTABLE", "on"},
      {u"<TBODY class=b/>", "HTML", "TBODY", u"class", "b"},
      {u"<tr class=row></tr>", "HTML", "TR", u"className", "row"},
      {u"<td colspan=2></td>", "HTML", "TD", u"colspan", "2"},
      {u"<SPAN class=x style=\"color:red\">&nbsp;</SPAN>", "HTML", "SPAN", u"class", "x"},
      {u"<input type=\"text\" id=f1/>", "HTML", "INPUT", u"id", "f1"},
      {u"<hr size=1/>", "HTML", "HR", u"size", "1"},
      {u"<iframe frameborder=\"0\">", "HTML", "IFRAME", u"frameborder", "0"},
      {u"<option value=3>", "HTML", "OPTION", u"value", "3"},
      {u"<object classid=\"clsid:1234\"></object>", "HTML", "OBJECT", u"classid", "clsid:1234"},
      {u"<Veltrane:Widget a=1 />", "Veltrane", "Widget", u"a", "1"},
      {u"  <a href='x.htm' >", "HTML", "A", u"href", "x.htm"},
      {u"div", "HTML", "DIV", nullptr, nullptr},
      {u"ns:Tag", "ns", "Tag", nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.markup));
    ElementPtr e = doc().create_element(c.markup);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(u8(e->scope_name()), c.scope);
    EXPECT_EQ(u8(e->tag_name()), c.tag);
    EXPECT_TRUE(e->children().empty());
    EXPECT_EQ(e->parent(), nullptr);
    if (c.attr) {
      EXPECT_EQ(u8(e->attr(c.attr)), c.value);
    }
  }
  EXPECT_EQ(u8(doc().create_element(u"<div style=\"height:22\"/>")->style().get(u"height")), "22px");
  for (const char16_t* bad : {u"", u"   ", u"<", u"a b", u"text only"}) {
    SCOPED_TRACE(u8(bad));
    EXPECT_EQ(doc().create_element(bad), nullptr);
  }
}

// The same markup text made again (as widgets make their rows) gives a fresh element each time,
// untouched by what was done to the ones made before, also once many other texts came between.
TEST_F(PageTest, CreateElementOfTheSameMarkupAgainIsAFreshElement) {
  load(u"<body><div id=host></div></body>");
  const char16_t* markup = u"<div class=row style=\"height:20px;color:red\" _type=\"text\" />";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ElementPtr first = doc().create_element(markup);
    ASSERT_NE(first, nullptr);
    first->set_attribute(u"class", Value(String(u"changed")));
    first->set_attribute(u"extra", Value(String(u"1")));
    first->style().set(u"height", u"5px");
    first->style().remove(u"color");
    first->append_child(doc().create_text(u"x"));
    byid(u"host")->append_child(first);
    ElementPtr again = doc().create_element(markup);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->uid(), first->uid());
    EXPECT_EQ(again->parent(), nullptr);
    EXPECT_TRUE(again->children().empty());
    EXPECT_EQ(u8(again->attr(u"class")), "row");
    EXPECT_EQ(u8(again->attr(u"_type")), "text");
    EXPECT_FALSE(again->has_attribute(u"extra"));
    EXPECT_EQ(u8(again->style().css_text()), "HEIGHT: 20px; COLOR: red");
    EXPECT_EQ(u8(first->style().css_text()), "HEIGHT: 5px");
    // Hundreds of other texts (an id in each) between the two rounds.
    for (int i = 0; i < 600; ++i)
      ASSERT_EQ(u8(doc().create_element(u"<span id=\"s" + vlt::from_utf8(std::to_string(i)) + u"\" />")->id()),
                "s" + std::to_string(i));
  }
}

// A shallow clone copies the inline style as it stands, values with quotes and semicolons too.
TEST_F(PageTest, CloneKeepsTheInlineStyleAsItStands) {
  load(uR"(<body><div id=d style="font-family:'a;b', serif; width:10"></div></body>)");
  Element* d = byid(u"d");
  d->style().set(u"backgroundImage", u"url(x.gif)");
  auto c = std::static_pointer_cast<Element>(d->clone(false));
  EXPECT_TRUE(c->style().declarations() == d->style().declarations());
  EXPECT_EQ(u8(c->style().get(u"fontFamily")), "'a;b', serif");
  EXPECT_EQ(u8(c->style().get(u"width")), "10px");
  c->style().set(u"width", u"3px");
  EXPECT_EQ(u8(d->style().get(u"width")), "10px");
}

TEST_F(PageTest, InsertAdjacentHtmlAtEachPosition) {
  struct Case {
    const char16_t* where;
    const char* outer;
  } cases[] = {
      {u"beforeBegin", "<B>n</B><SPAN id=\"t\">x</SPAN>"},
      {u"afterBegin", "<SPAN id=\"t\"><B>n</B>x</SPAN>"},
      {u"beforeEnd", "<SPAN id=\"t\">x<B>n</B></SPAN>"},
      {u"afterEnd", "<SPAN id=\"t\">x</SPAN><B>n</B>"},
      {u"AFTERBEGIN", "<SPAN id=\"t\"><B>n</B>x</SPAN>"},
      {u"beforeend", "<SPAN id=\"t\">x<B>n</B></SPAN>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.where));
    load(u"<body><div id=p><span id=t>x</span></div></body>");
    ASSERT_EQ(byid(u"t")->insert_adjacent_html(c.where, u"<b>n</b>"), S_OK);
    EXPECT_EQ(u8(byid(u"p")->inner_html()), c.outer);
  }
  EXPECT_EQ(byid(u"t")->insert_adjacent_html(u"middle", u"<b>n</b>"), E_INVALIDARG);
  // A detached element has no outside.
  ElementPtr lone = doc().create_element(u"div");
  EXPECT_EQ(lone->insert_adjacent_html(u"beforeBegin", u"x"), E_INVALIDARG);
  // Several nodes keep their order at afterBegin.
  load(u"<body><div id=p>z</div></body>");
  byid(u"p")->insert_adjacent_html(u"afterBegin", u"<i>1</i><i>2</i>");
  EXPECT_EQ(u8(byid(u"p")->inner_html()), "<I>1</I><I>2</I>z");
}

// Markup of a shape seen before (the same tags and names, other texts and values) is built from
// the tree its shape parsed to: each build must be the tree a first parse of that markup gives,
// where the parser moves, adds, copies or drops what the markup wrote, and a fresh one each time.
TEST(FragmentShapes, MarkupOfAShapeSeenBeforeBuildsTheTreeAFirstParseBuilds) {
  struct Case {
    const char* name;
    const char16_t* context;
    const char16_t* first;
    const char16_t* again;
  } cases[] = {
      {"a grid", u"div",
       uR"(<div id="c1" style="height:10px"><table id="t1" class="g" cellSpacing="0"><tr id="r1" class="row"><td class="cell" style="width:40px" nowrap><div class="ellipsis">Title one</div></td><td><img border="0" src="a.gif" title="x"/></td></tr></table></div>)",
       uR"(<div id="c2" style="overflow:hidden;height:22px"><table id="t2" class="h" cellSpacing="1"><tr id="r9" class="row sel"><td class="cell" style="display:none" nowrap><div class="ellipsis">Another, longer title</div></td><td><img border="1" src="b.gif" title="y z"/></td></tr></table></div>)"},
      {"text the table moves out", u"div", u"<table><tr><td>a</td></tr>stray words<tr><td>b</td></tr></table>",
       u"<table><tr><td>other</td></tr>more stray text<tr><td>c d</td></tr></table>"},
      {"spaces and an implied body of rows", u"div", u"<table>\n <tr><td> one </td></tr>\n</table>",
       u"<table>\n <tr><td> two words </td></tr>\n</table>"},
      {"misnested formatting copied by the parser", u"div", uR"(<b class="x">one<p>two</b>three</p>)",
       uR"(<b class="y">1<p>2</b>3</p>)"},
      {"a hidden input in a table", u"div", uR"(<table><input type="hidden" name="a" value="1"><tr><td>x</td></tr></table>)",
       uR"(<table><input type="hidden" name="bb" value="22"><tr><td>yy</td></tr></table>)"},
      {"a first line break in pre", u"div", u"<pre>\nline one</pre>", u"<pre>\nline two, longer</pre>"},
      {"plain and valueless attributes", u"div", u"<input name=a value=b disabled><span title=t>x</span>",
       u"<input name=cc value=dd disabled><span title=u>yy</span>"},
      {"paragraphs closed by the parser", u"div", u"<p>one<p>two<div>three</div>", u"<p>1<p>2<div>3</div>"},
      {"options", u"div", uR"(<select name="s"><option value="1">One</option><option value="2" selected>Two</option></select>)",
       uR"(<select name="t"><option value="3">Three</option><option value="4" selected>Four</option></select>)"},
      {"cells in a row", u"tr", uR"(<td class="a">a</td><td>b</td>)", uR"(<td class="b">cc</td><td>dd</td>)"},
      {"text kept as written", u"div", uR"(<a title="t"><xmp>Item <b>1</b> & more</xmp></a><xmp></xmp>)",
       uR"(<a title="u"><xmp>x < y && z</XMP ></a><xmp></xmp>)"},
      {"entities", u"div", u"<span>a &amp; b</span>", u"<span>c &lt; d</span>"},
      {"entities in values", u"div", uR"(<a title="a &amp; b" href=x&amp;y>t</a>)", uR"(<a title="c &lt; d" href=z&amp;w>u</a>)"},
      {"line ends the tokenizer folds", u"div", u"<span title=\"a\r\nb\">one\r\ntwo</span><xmp>x\r\ny</xmp>",
       u"<span title=\"c\r\nd\">three\r\nfour</span><xmp>z\r\nw</xmp>"},
      {"marker characters of the markup's own", u"div", u"<span title=\"\uE000 0\uE001\">\uE0000\uE001</span>",
       u"<span title=\uE0021>\uE000 1\uE001</span>"},
      {"a name twice", u"div", uR"(<span title="a" TITLE="b">x</span>)", uR"(<span title="c" TITLE="d">y</span>)"},
      {"scoped tags and comments", u"div", u"<ns:Tag a=\"1\"/><!-- c --><i>x</i>", u"<ns:Tag a=\"2\"/><!-- d --><i>y</i>"},
  };
  auto text_of = [](const std::vector<NodePtr>& nodes) {
    String out;
    for (auto& n : nodes) out += serialize(*n, true) + u"|";
    return u8(out);
  };
  auto first_parse = [&](const char16_t* markup, const char16_t* context) {
    auto d = Document::create();
    Element ctx(d, u"HTML", context);
    return text_of(d->parse_fragment(markup, &ctx));
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Document::create();
    Element ctx(d, u"HTML", c.context);
    std::string expected = first_parse(c.first, c.context), again = first_parse(c.again, c.context);
    EXPECT_EQ(text_of(d->parse_fragment(c.first, &ctx)), expected);
    auto built = d->parse_fragment(c.first, &ctx);
    EXPECT_EQ(text_of(built), expected);
    // What a caller does to one build is no part of the next.
    for (auto& n : built)
      if (Element* e = n->as_element()) e->set_attribute(u"class", Value(String(u"changed")));
    EXPECT_EQ(text_of(d->parse_fragment(c.again, &ctx)), again);
    EXPECT_EQ(text_of(d->parse_fragment(c.first, &ctx)), expected);
  }
}

TEST_F(PageTest, InnerHtmlRoundTrips) {
  struct Case {
    const char16_t* context;  // markup of the element whose innerHTML is set
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"<div id=c></div>", u"<b>bold</b> text", "<B>bold</B> text"},
      {u"<div id=c></div>", u"<table><tr><td>1</td></tr></table>", "<TABLE><TBODY><TR><TD>1</TD></TR></TBODY></TABLE>"},
      {u"<div id=c></div>", u"a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d"},
      {u"<div id=c></div>", u"<input value='a\"b'>", "<INPUT value=\"a&quot;b\">"},
      {u"<div id=c></div>", u"<ns:Tag x=\"1\" />after", "<ns:Tag x=\"1\" />after"},
      {u"<div id=c></div>", u"<!--note--><br>", "<!--note--><BR>"},
      {u"<div id=c></div>", u"<p>unclosed", "<P>unclosed</P>"},
      {u"<div id=c></div>", u"<div style=\"height:22;width:5px\"></div>", "<DIV style=\"HEIGHT: 22px; WIDTH: 5px\"></DIV>"},
      {u"<div id=c></div>", u"&nbsp;", "&nbsp;"},
      {u"<div id=c></div>", u"<ul><li><a onclick=\"return Sys.Invoke(1,this);\">t</a></ul>",
       "<UL><LI><A onclick=\"return Sys.Invoke(1,this);\">t</A></LI></UL>"},
      {u"<table><tr id=c><td>old</td></tr></table>", u"<td>a</td><td>b</td>", "<TD>a</TD><TD>b</TD>"},
      {u"<table><tr><td id=c></td></tr></table>", u"<b>in a cell</b>", "<B>in a cell</B>"},
      {u"<div id=c></div>", u"<script>if (a < b) x();</script>", "<SCRIPT>if (a < b) x();</SCRIPT>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.in));
    load(u"<body>" + String(c.context) + u"</body>");
    Element* e = byid(u"c");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->set_inner_html(c.in), S_OK);
    String once = e->inner_html();
    EXPECT_EQ(u8(once), c.out);
    ASSERT_EQ(e->set_inner_html(once), S_OK);
    EXPECT_EQ(u8(e->inner_html()), c.out);
  }
}

TEST_F(PageTest, OuterHtmlAndInnerText) {
  load(u"<body><div id=d class=k>one<br>two<p>three</p></div></body>");
  EXPECT_EQ(u8(byid(u"d")->outer_html()), "<DIV id=\"d\" class=\"k\">one<BR>two<P>three</P></DIV>");
  EXPECT_EQ(u8(byid(u"d")->inner_text()), "one\r\ntwo\r\nthree");
  byid(u"d")->set_inner_text(u"a < b\nc");
  EXPECT_EQ(u8(byid(u"d")->inner_html()), "a &lt; b<BR>c");
  ASSERT_EQ(byid(u"d")->set_outer_html(u"<span id=s>new</span>"), S_OK);
  EXPECT_EQ(byid(u"d"), nullptr);
  EXPECT_EQ(u8(byid(u"s")->inner_text()), "new");
}

TEST_F(PageTest, MalformedMarkupAlwaysBuildsATree) {
  String deep;
  for (int i = 0; i < 3000; ++i) deep += u"<div>";
  const String cases[] = {
      u"", u"<", u"</div>", u"<table><td><tr>x", u"<<<>>>", u"<a href='", String(1, u'\0'), u"<xml>unclosed <b>",
      u"<script>", u"<!--", u"<ns:a><ns:b></ns:a></ns:b>", u"<:x>", u"<a:>", u"<select><div>x</select>",
      u"<table><xml>in a table</xml></table>", u"<p><table><p>", u"\xD800 lone surrogate", deep,
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.substr(0, 40)));
    load(c);
    ASSERT_NE(doc().document_element(), nullptr);
    ASSERT_NE(doc().body(), nullptr);
    String out = doc().document_element()->outer_html();
    EXPECT_FALSE(out.empty());
  }
  // Deep nesting is flattened, so every walk of the tree stays shallow.
  load(deep);
  std::size_t depth = 0;
  for (Node* n = doc().body(); n && n->first_child(); n = n->first_child()) ++depth;
  EXPECT_LT(depth, 500u);
  EXPECT_EQ(doc().get_elements_by_tag_name(u"div").size(), 3000u);
}

TEST_F(PageTest, NodesHaveStableIdsAndMutationsAreLogged) {
  load(u"<body><div id=a></div></body>");
  Element* a = byid(u"a");
  std::uint64_t id = a->uid();
  EXPECT_TRUE(doc().mutations().empty());  // nobody asked for the log
  doc().log_mutations(true);
  ElementPtr s = doc().create_element(u"span");
  ASSERT_EQ(a->append_child(s), S_OK);
  s->set_attribute(u"title", Value(u"t"));
  s->style().set(u"width", u"5");
  a->remove_child(s.get());
  auto log = doc().take_mutations();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, Mutation::insert);
  EXPECT_EQ(log[0].node, s->uid());
  EXPECT_EQ(log[0].parent, id);
  EXPECT_EQ(log[1].kind, Mutation::attribute);
  EXPECT_EQ(u8(log[1].name), "title");
  EXPECT_EQ(log[2].kind, Mutation::style);
  EXPECT_EQ(log[3].kind, Mutation::remove);
  EXPECT_EQ(a->uid(), id);
  EXPECT_NE(s->uid(), id);
}

TEST_F(PageTest, StructureRefusesCyclesAndRemoveNodeKeepsChildren) {
  load(u"<body><div id=a><div id=b><i id=c></i></div></div></body>");
  Element* a = byid(u"a");
  Element* b = byid(u"b");
  EXPECT_EQ(b->append_child(a->shared_from_this()), E_INVALIDARG);
  EXPECT_EQ(a->insert_before(doc().create_text(u"x"), byid(u"c")), E_INVALIDARG);  // not a child of a
  EXPECT_TRUE(a->contains(byid(u"c")));
  EXPECT_TRUE(a->contains(a));
  b->remove_node(false);
  EXPECT_EQ(byid(u"b"), nullptr);
  EXPECT_EQ(byid(u"c")->parent_element(), a);
  auto clone = std::static_pointer_cast<Element>(a->clone(true));
  EXPECT_EQ(u8(clone->inner_html()), u8(a->inner_html()));
  EXPECT_EQ(clone->parent(), nullptr);
}

// getElementById answers from an index the document keeps as the tree and its ids change: each
// change below, made to the same page, must leave every id found where a walk of the tree finds
// it (the exact id first in document order, else the first that differs in case only). Elements
// are told apart by their n attribute; "-" is none.
TEST(IdIndex, EveryChangeOfTheTreeOrAnIdKeepsGetElementByIdRight) {
  const char16_t* page = uR"(<body><div id=a n=a1><span id=b n=b1></span></div><div id=dup n=d1></div>)"
                         uR"(<div id=DUP n=d2></div><div id=dup n=d3></div>)"
                         uR"(<div id=host n=h><p id=inner n=i1><b id=deep n=deep1></b></p></div></body>)";
  using Change = std::function<void(Document&, Document& other)>;
  auto el = [](Document& d, const char16_t* id) { return d.get_element_by_id(id); };
  auto made = [](Document& d, const char16_t* markup) { return d.create_element(markup); };
  std::vector<NodePtr> kept;  // elements a change holds outside the tree until its ids are asked
  struct Case {
    const char* name;
    Change change;
    std::vector<std::pair<const char16_t*, const char*>> expect;  // id asked, n of the answer
  } cases[] = {
      {"as loaded", [](Document&, Document&) {},
       {{u"a", "a1"}, {u"b", "b1"}, {u"dup", "d1"}, {u"DUP", "d2"}, {u"Dup", "d1"}, {u"deep", "deep1"}, {u"none", "-"}}},
      {"an element inserted", [&](Document& d, Document&) { d.body()->append_child(made(d, u"<i id=new n=n1>")); },
       {{u"new", "n1"}, {u"NEW", "n1"}}},
      {"an element with an id kept outside the tree", [&](Document& d, Document&) {
         auto e = made(d, u"<i id=out n=o1>");
         e->set_attribute(u"id", Value(u"out2"));
         kept.push_back(e);
       }, {{u"out", "-"}, {u"out2", "-"}}},
      {"a subtree removed", [&](Document& d, Document&) { el(d, u"host")->remove_node(true); },
       {{u"host", "-"}, {u"inner", "-"}, {u"deep", "-"}, {u"a", "a1"}}},
      {"a subtree removed, changed and put back", [&](Document& d, Document&) {
         NodePtr host = el(d, u"host")->remove_node(true);
         el(d, u"a")->set_attribute(u"id", Value(u"x"));
         static_cast<Element*>(host->first_child())->set_attribute(u"id", Value(u"moved"));
         d.body()->insert_before(host, d.body()->first_child());
       }, {{u"inner", "-"}, {u"moved", "i1"}, {u"deep", "deep1"}, {u"a", "-"}, {u"x", "a1"}}},
      {"a subtree moved before a duplicate", [&](Document& d, Document&) {
         Element* d3 = d.body()->last_child()->previous_sibling()->as_element();
         d.body()->insert_before(d3->shared_from_this(), d.body()->first_child());
       }, {{u"dup", "d3"}, {u"DUP", "d2"}, {u"dUP", "d3"}}},
      {"a subtree moved inside the tree", [&](Document& d, Document&) {
         el(d, u"b")->append_child(el(d, u"host")->shared_from_this());
       }, {{u"inner", "i1"}, {u"host", "h"}, {u"deep", "deep1"}}},
      {"an id set, in another case, and removed", [&](Document& d, Document&) {
         el(d, u"b")->set_attribute(u"id", Value(u"c"));
         el(d, u"a")->set_attribute(u"ID", Value(u"A2"));
         el(d, u"deep")->remove_attribute(u"id");
       }, {{u"b", "-"}, {u"c", "b1"}, {u"a", "-"}, {u"a2", "a1"}, {u"deep", "-"}}},
      {"a duplicate's id changed and removed", [&](Document& d, Document&) {
         el(d, u"dup")->set_attribute(u"id", Value(u"Dup"));
         el(d, u"DUP")->remove_attribute(u"id");
       }, {{u"dup", "d3"}, {u"Dup", "d1"}, {u"DUP", "d1"}}},
      {"the first duplicate removed", [&](Document& d, Document&) { el(d, u"dup")->remove_node(true); },
       {{u"dup", "d3"}, {u"DUP", "d2"}}},
      {"an id that is no text", [&](Document& d, Document&) { el(d, u"b")->set_attribute(u"id", Value(7)); },
       {{u"7", "b1"}, {u"b", "-"}}},
      {"innerHTML", [&](Document& d, Document&) {
         el(d, u"host")->set_inner_html(u"<em id=inner n=i2></em><em id=b n=b2></em>");
       }, {{u"inner", "i2"}, {u"deep", "-"}, {u"b", "b1"}}},
      {"innerHTML outside the tree, then inserted", [&](Document& d, Document&) {
         auto e = made(d, u"div");
         e->set_inner_html(u"<span id=z n=z1></span>");
         if (d.get_element_by_id(u"z")) throw std::runtime_error("found outside the tree");
         el(d, u"a")->insert_adjacent_element(u"afterEnd", e);
       }, {{u"z", "z1"}}},
      {"outerHTML", [&](Document& d, Document&) { el(d, u"a")->set_outer_html(u"<p id=a n=a2><i id=b n=b2></i></p>"); },
       {{u"a", "a2"}, {u"b", "b2"}}},
      {"moved to another document", [&](Document& d, Document& other) {
         other.body()->append_child(el(d, u"host")->shared_from_this());
         if (other.get_element_by_id(u"deep") == nullptr) throw std::runtime_error("not found where it went");
       }, {{u"host", "-"}, {u"deep", "-"}, {u"a", "a1"}}},
      {"the page loaded again", [&](Document& d, Document&) { d.load_html(u"<body><div id=b n=b3></div></body>"); },
       {{u"a", "-"}, {u"b", "b3"}, {u"dup", "-"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Document::create(), other = Document::create();
    d->load_html(page);
    other->load_html(u"<body></body>");
    ASSERT_NO_THROW(c.change(*d, *other));
    for (auto& [id, n] : c.expect) {
      Element* e = d->get_element_by_id(id);
      EXPECT_EQ(e ? u8(e->attr(u"n")) : std::string("-"), n) << u8(id);
    }
    kept.clear();
  }
}

TEST_F(PageTest, TablesRowsCellsAndIndexes) {
  load(u"<body><table id=t><thead><tr id=h><th>H</th></tr></thead><tr id=r1><td id=c1>a</td><td id=c2>b</td></tr></table></body>");
  Element* t = byid(u"t");
  auto rows = t->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], byid(u"h"));
  EXPECT_EQ(byid(u"r1")->parent_element()->tag_name(), u"TBODY");  // the implicit body
  EXPECT_EQ(byid(u"r1")->row_index(), 1);
  EXPECT_EQ(byid(u"r1")->section_row_index(), 0);
  EXPECT_EQ(byid(u"c2")->cell_index(), 1);
  Element* r = t->insert_row(-1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->row_index(), 2);
  Element* first = t->insert_row(1);
  EXPECT_EQ(first->row_index(), 1);
  EXPECT_EQ(byid(u"r1")->row_index(), 2);
  Element* c = byid(u"r1")->insert_cell(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(byid(u"c1")->cell_index(), 1);
  EXPECT_EQ(byid(u"r1")->insert_cell(9), nullptr);
  EXPECT_EQ(t->insert_row(9), nullptr);
  // A table made by script gets a body for its first row.
  ElementPtr nt = doc().create_element(u"<TABLE UNSELECTABLE=on />");
  Element* nr = nt->insert_row(-1);
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(u8(nr->parent_element()->tag_name()), "TBODY");
}

}  // namespace
}  // namespace vlt::html::test
