// Navigation, identity, editing and serialisation of the native DOM.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/dom.h"

namespace {

using msxml::Document;
using msxml::Node;
using msxml::NodeType;

Document Load(const char16_t* text) {
  Document d;
  EXPECT_TRUE(d.load_xml(text)) << vlt::to_utf8(d.parse_error().reason);
  return d;
}

std::string X(const Node& n) { return vlt::to_utf8(n.xml()); }

TEST(Names, QualifiedNamesAndDeclarationsAreKeptAsWritten) {
  Document d = Load(u"<f:feed xmlns:f=\"urn:f\" xmlns=\"urn:d\" f:a=\"1\"><entry/></f:feed>");
  Node root = d.document_element();
  EXPECT_EQ(root.name(), u"f:feed");
  EXPECT_EQ(root.base_name(), u"feed");
  EXPECT_EQ(root.prefix(), u"f");
  EXPECT_EQ(root.first_child().name(), u"entry");
  EXPECT_EQ(root.attribute(u"xmlns"), u"urn:d");
  EXPECT_EQ(root.attribute(u"xmlns:f"), u"urn:f");
  Node a = root.attribute_node(u"f:a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.type(), NodeType::Attribute);
  EXPECT_EQ(a.base_name(), u"a");
  EXPECT_EQ(X(root), "<f:feed xmlns:f=\"urn:f\" xmlns=\"urn:d\" f:a=\"1\"><entry/></f:feed>");
  struct T { Node n; NodeType type; const char16_t* name; };
  Document m = Load(u"<a><![CDATA[c]]>t<!--k--><?pi data?></a>");
  auto kids = m.document_element().children();
  ASSERT_EQ(kids.size(), 4u);
  for (T t : {T{kids[0], NodeType::CData, u"#cdata-section"}, T{kids[1], NodeType::Text, u"#text"},
              T{kids[2], NodeType::Comment, u"#comment"}, T{kids[3], NodeType::ProcessingInstruction, u"pi"},
              T{m, NodeType::Document, u"#document"}}) {
    EXPECT_EQ(t.n.type(), t.type);
    EXPECT_EQ(t.n.name(), t.name);
  }
  EXPECT_EQ(kids[3].value(), u"data");
  EXPECT_EQ(m.document_element().value(), std::nullopt);
}

TEST(Identity, OneNodeOneIdentityWhateverTheWay) {
  Document d = Load(u"<a><b id=\"1\"/><c/></a>");
  Node viaSelect = d.document_element().select_single(u"b");
  Node viaWalk = d.document_element().first_child();
  Node viaBack = d.document_element().last_child().previous_sibling();
  EXPECT_TRUE(viaSelect == viaWalk);
  EXPECT_TRUE(viaWalk == viaBack);
  EXPECT_TRUE(viaSelect.impl() == viaWalk.impl());
  EXPECT_TRUE(viaSelect.attribute_node(u"id") == d.select_single(u"//@id"));
  EXPECT_TRUE(viaSelect.owner_document() == d);
  EXPECT_TRUE(viaSelect.parent().parent() == d);
  EXPECT_FALSE(viaSelect == viaSelect.next_sibling());
}

TEST(Identity, DetachedNodesOutliveTheirDocumentHandle) {
  Node kept;
  Node grandChild;
  {
    Document d = Load(u"<a><b><c>t</c></b></a>");
    kept = d.document_element().remove_child(d.document_element().first_child());
    grandChild = kept.first_child();
  }
  EXPECT_FALSE(kept.parent());
  EXPECT_EQ(X(kept), "<b><c>t</c></b>");
  EXPECT_TRUE(grandChild.parent() == kept);
  Document owner = kept.owner_document();
  ASSERT_TRUE(owner);
  owner.document_element().append_child(kept);
  EXPECT_EQ(X(owner), "<a><b><c>t</c></b></a>\r\n");
}

TEST(Identity, LargeDetachedTreesStayCheapAndAreFreedWithTheirDocument) {
  Document d = Load(u"<a/>");
  Node root = d.document_element();
  for (int i = 0; i < 20000; ++i) root.append_child(d.create_element(u"c")).set_attribute(u"i", u"x");
  Node detached = d.remove_child(root);
  std::size_t count = 0;
  for (Node c = detached.first_child(); c; c = c.next_sibling()) ++count;  // each handle comes and goes
  EXPECT_EQ(count, 20000u);
  for (int i = 0; i < 100; ++i) d.create_element(u"dropped").append_child(d.create_text_node(u"t"));
}

TEST(Editing, MovingANodeBetweenDocumentsKeepsItAndItsDescendants) {
  Document target = Load(u"<t/>");
  Node moved, inner;
  {
    Document source = Load(u"<s><m><i x=\"1\"/></m><rest/></s>");
    moved = source.document_element().first_child();
    inner = moved.first_child();
    Node placed = target.document_element().append_child(moved);
    EXPECT_TRUE(placed == moved);
    EXPECT_EQ(X(source.document_element()), "<s><rest/></s>");
  }
  EXPECT_TRUE(moved.owner_document() == target);
  EXPECT_TRUE(inner.owner_document() == target);
  EXPECT_EQ(X(target), "<t><m><i x=\"1\"/></m></t>\r\n");
  EXPECT_TRUE(target.select_single(u"t/m/i") == inner);
  EXPECT_EQ(inner.attribute(u"x"), u"1");
  Node copy = target.create_element(u"n");
  inner.append_child(copy);
  EXPECT_EQ(X(moved), "<m><i x=\"1\"><n/></i></m>");
}

// A loaded document shares its names and short texts among its nodes; a node that moves keeps
// its own copies, whichever document goes first and whatever is edited afterwards.
TEST(Editing, MovedNodesOutliveTheDocumentTheyWereLoadedIn) {
  const char16_t* source = u"<s><m a=\"1\" xml:space=\"preserve\"><i>ab</i>  <?pi x?><!--c--><![CDATA[z]]></m><rest>ab</rest></s>";
  for (bool loadedTarget : {false, true})
    for (bool sourceFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(loadedTarget) + std::to_string(sourceFirst));
      std::optional<Document> target(std::in_place);
      if (loadedTarget) ASSERT_TRUE(target->load_xml(u"<t/>"));
      else target->append_child(target->create_element(u"t"));
      std::optional<Document> from(std::in_place);
      ASSERT_TRUE(from->load_xml(source));
      Node moved = target->document_element().append_child(from->document_element().first_child());
      Node kept = from->document_element().first_child();  // "rest", held across a reload
      ASSERT_TRUE(from->load_xml(u"<other>ab</other>"));
      EXPECT_EQ(kept.text(), u"ab");
      (sourceFirst ? from : target).reset();
      EXPECT_TRUE(moved.owner_document());
      EXPECT_EQ(X(moved), "<m a=\"1\" xml:space=\"preserve\"><i>ab</i>  <?pi x?><!--c--><![CDATA[z]]></m>");
      moved.first_child().set_text(u"new");
      moved.set_attribute(u"a", u"2");
      EXPECT_EQ(X(moved.first_child()), "<i>new</i>");
      moved.parent().remove_child(moved);
      moved = Node();
      kept = Node();
      from.reset();
      target.reset();
    }
}

TEST(Editing, InsertReplaceRemove) {
  Document d = Load(u"<a><b/><c/></a>");
  Node a = d.document_element(), b = a.first_child(), c = a.last_child();
  Node n = d.create_element(u"n");
  a.insert_before(n, c);
  EXPECT_EQ(X(a), "<a><b/><n/><c/></a>");
  a.insert_before(c, b);
  EXPECT_EQ(X(a), "<a><c/><b/><n/></a>");
  a.insert_before(b, Node());
  EXPECT_EQ(X(a), "<a><c/><n/><b/></a>");
  Node old = a.replace_child(d.create_text_node(u"t"), n);
  EXPECT_TRUE(old == n);
  EXPECT_FALSE(n.parent());
  EXPECT_EQ(X(a), "<a><c/>t<b/></a>");
  a.replace_child(b, c);  // a child replacing its sibling
  EXPECT_EQ(X(a), "<a><b/>t</a>");
  a.insert_before(b, b);
  EXPECT_EQ(X(a), "<a><b/>t</a>");
  EXPECT_TRUE(a.remove_child(b) == b);
  EXPECT_EQ(X(a), "<a>t</a>");
  Node root2 = d.create_element(u"r");
  d.replace_child(root2, a);
  EXPECT_EQ(X(d), "<r/>\r\n");
  EXPECT_TRUE(d.document_element() == root2);
}

TEST(Editing, AdjacentTextNodesStaySeparate) {
  Document d = Load(u"<a>x</a>");
  Node a = d.document_element();
  Node t1 = a.append_child(d.create_text_node(u"y"));
  Node t2 = a.insert_before(d.create_text_node(u"w"), a.first_child());
  EXPECT_EQ(a.children().size(), 3u);
  EXPECT_EQ(t1.value(), u"y");
  EXPECT_EQ(t2.value(), u"w");
  EXPECT_EQ(a.text(), u"wxy");
}

TEST(Editing, BadEditsFailAndChangeNothing) {
  Document d = Load(u"<a><b><c/></b></a>");
  Document other = Load(u"<o/>");
  Node a = d.document_element(), b = a.first_child(), c = b.first_child();
  struct Bad {
    const char* what;
    std::function<void()> edit;
    HRESULT hr;
  };
  const Bad cases[] = {
      {"ancestor into descendant", [&] { c.append_child(a); }, E_FAIL},
      {"node into itself", [&] { b.append_child(b); }, E_FAIL},
      {"attribute as a child", [&] { b.append_child(a.select_single(u"//c").attribute_node(u"x")); }, E_POINTER},
      {"second document element", [&] { d.append_child(d.create_element(u"z")); }, E_FAIL},
      {"text at top level", [&] { d.append_child(d.create_text_node(u"z")); }, E_FAIL},
      {"document as a child", [&] { a.append_child(other); }, E_FAIL},
      {"child of a text node", [&] { d.create_text_node(u"t").append_child(d.create_element(u"z")); }, E_FAIL},
      {"reference not a child", [&] { a.insert_before(d.create_element(u"z"), c); }, E_INVALIDARG},
      {"remove a non-child", [&] { a.remove_child(c); }, E_INVALIDARG},
      {"replace a non-child", [&] { a.replace_child(d.create_element(u"z"), c); }, E_INVALIDARG},
      {"bad element name", [&] { d.create_element(u"1x"); }, E_FAIL},
      {"empty element name", [&] { d.create_element(u""); }, E_FAIL},
      {"bad attribute name", [&] { a.set_attribute(u"a b", u"v"); }, E_FAIL},
      {"comment with --", [&] { d.create_comment(u"a--b"); }, E_INVALIDARG},
      {"comment ending in -", [&] { d.create_comment(u"a-"); }, E_INVALIDARG},
      {"instruction with ?>", [&] { d.create_processing_instruction(u"pi", u"a?>b"); }, E_INVALIDARG},
      {"comment value with --", [&] { d.create_comment(u"ok").set_value(u"--"); }, E_INVALIDARG},
  };
  for (const Bad& bad : cases) {
    try {
      bad.edit();
      ADD_FAILURE() << bad.what << " was accepted";
    } catch (const atl::com_error& e) {
      EXPECT_EQ(e.Error(), bad.hr) << bad.what;
      EXPECT_FALSE(e.Description().empty()) << bad.what;
    }
    EXPECT_EQ(X(d), "<a><b><c/></b></a>\r\n") << bad.what;
  }
}

TEST(Editing, CloneIsUnlinkedAndIndependent) {
  Document d = Load(u"<a k=\"v\"><b>t</b></a>");
  Node a = d.document_element();
  Node deep = a.clone(true), shallow = a.clone(false);
  EXPECT_EQ(X(deep), "<a k=\"v\"><b>t</b></a>");
  EXPECT_EQ(X(shallow), "<a k=\"v\"/>");
  EXPECT_FALSE(deep.parent());
  EXPECT_TRUE(deep.owner_document() == d);
  deep.first_child().set_text(u"changed");
  deep.set_attribute(u"k", u"w");
  EXPECT_EQ(X(a), "<a k=\"v\"><b>t</b></a>");
  Document copy = Document::from(d.clone(true));
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy == d);
  EXPECT_EQ(copy.xml(), d.xml());
  copy.document_element().set_attribute(u"k", u"x");
  EXPECT_EQ(a.attribute(u"k"), u"v");
}

TEST(Text, GetAndPut) {
  Document d = Load(u"<a> lead <b>bold</b> tail <!--no--><![CDATA[ cd ]]></a>");
  Node a = d.document_element();
  EXPECT_EQ(a.text(), u"lead bold tail  cd");
  Node b = a.select_single(u"b");
  a.set_text(u"x < y & z");
  EXPECT_EQ(X(a), "<a>x &lt; y &amp; z</a>");
  EXPECT_FALSE(b.parent()) << "replaced children stay usable, detached";
  EXPECT_EQ(b.text(), u"bold");
  a.set_text(u"");
  EXPECT_EQ(X(a), "<a/>");
  Node attr = (a.set_attribute(u"k", u"1"), a.attribute_node(u"k"));
  attr.set_text(u"2");
  EXPECT_EQ(a.attribute(u"k"), u"2");
  EXPECT_THROW(d.set_text(u"no"), atl::com_error);
}

TEST(Attributes, SetReplacesInPlaceAndKeepsOrder) {
  Document d = Load(u"<a x=\"1\" y=\"2\"/>");
  Node a = d.document_element();
  Node x = a.attribute_node(u"x");
  a.set_attribute(u"x", u"3");
  EXPECT_TRUE(a.attribute_node(u"x") == x);
  EXPECT_EQ(x.value(), u"3");
  a.set_attribute(u"z", u"&amp;");
  EXPECT_EQ(a.attribute(u"z"), u"&amp;") << "values are text, not markup";
  EXPECT_EQ(X(a), "<a x=\"3\" y=\"2\" z=\"&amp;amp;\"/>");
  EXPECT_TRUE(a.remove_attribute(u"y"));
  EXPECT_FALSE(a.remove_attribute(u"y"));
  EXPECT_EQ(a.attribute(u"y"), std::nullopt);
  EXPECT_EQ(a.attributes().size(), 2u);
  EXPECT_TRUE(a.remove_attribute(u"x"));
  EXPECT_EQ(x.value(), u"3") << "a removed attribute stays readable";
  EXPECT_FALSE(x.parent());
}

struct Escape {
  const char16_t* value;
  const char* asText;
  const char* asAttribute;
};

TEST(Serialisation, EscapingRule) {
  const Escape cases[] = {
      {u"a & b", "a &amp; b", "a &amp; b"},
      {u"<tag>", "&lt;tag>", "&lt;tag>"},
      {u"\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; 'a'"},
      {u"x]]>y", "x]]&gt;y", "x]]>y"},
      {u"l1\nl2\tt\r", "l1\nl2\tt&#13;", "l1&#10;l2&#9;t&#13;"},
      {u"bad\u0001\uFFFE", "bad\uFFFD\uFFFD", "bad\uFFFD\uFFFD"},
      {u"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
  };
  // Plain text around each value puts what is escaped anywhere in the blocks copied at once.
  for (std::size_t pad : {0, 5, 15, 16, 17, 40})
    for (const Escape& c : cases) {
      const std::u16string value = std::u16string(pad, u'p') + c.value + std::u16string(pad, u'q');
      const std::string before(pad, 'p'), after(pad, 'q');
      Document d = Load(u"<a/>");
      Node a = d.document_element();
      a.set_text(value);
      a.set_attribute(u"v", value);
      std::string expected = "<a v=\"" + before + c.asAttribute + after + "\">" + before + c.asText + after + "</a>";
      EXPECT_EQ(X(a), expected);
      Document back;
      ASSERT_TRUE(back.load_xml(a.xml())) << expected;
      if (std::u16string_view(c.value).find(u'\u0001') == std::u16string_view::npos) {
        EXPECT_EQ(back.document_element().text(), a.text()) << expected;
        EXPECT_EQ(back.document_element().attribute(u"v"), value) << expected;
      }
    }
}

TEST(Serialisation, NodeKinds) {
  Document d = Load(u"<a/>");
  Node a = d.document_element();
  a.append_child(d.create_cdata_section(u"x]]>y"));
  a.append_child(d.create_comment(u" c "));
  a.append_child(d.create_processing_instruction(u"pi", u"d=\"1\""));
  a.append_child(d.create_processing_instruction(u"empty", u""));
  EXPECT_EQ(X(a), "<a><![CDATA[x]]]]><![CDATA[>y]]><!-- c --><?pi d=\"1\"?><?empty?></a>");
  Document back = Load(a.xml().c_str());
  EXPECT_EQ(back.document_element().text(), u"x]]>y");
  d.insert_before(d.create_processing_instruction(u"xml", u"version=\"1.0\""), a);
  EXPECT_EQ(d.xml(), u"<?xml version=\"1.0\"?>\r\n" + a.xml() + u"\r\n");
  EXPECT_EQ(X(a.attributes().empty() ? (a.set_attribute(u"k", u"<\""), a.attribute_node(u"k")) : Node()), "k=\"&lt;&quot;\"");
}

TEST(Loading, NewContentReplacesOldWhoseNodesStayUsable) {
  Document d = Load(u"<old><child/></old>");
  Node old = d.document_element();
  Node child = old.first_child();
  ASSERT_TRUE(d.load_xml(u"<new/>"));
  EXPECT_EQ(d.document_element().name(), u"new");
  EXPECT_FALSE(old.parent());
  EXPECT_TRUE(child.parent() == old);
  EXPECT_TRUE(old.owner_document() == d);
  d.document_element().append_child(old);
  EXPECT_EQ(X(d), "<new><old><child/></old></new>\r\n");
}

TEST(Loading, DeepDocumentsAreRefusedAndDeepTreesSerialise) {
  std::u16string deep;
  for (int i = 0; i < 5000; ++i) deep += u"<d>";
  for (int i = 0; i < 5000; ++i) deep += u"</d>";
  Document d;
  EXPECT_FALSE(d.load_xml(deep)) << "the parser's depth limit stays on";
  Document built = Load(u"<d/>");
  Node n = built.document_element();
  for (int i = 0; i < 5000; ++i) n = n.append_child(built.create_element(u"d"));
  EXPECT_EQ(built.document_element().xml().size(), 5000u * 7 + 4);
}

}  // namespace
