// The in-place views answer what the nodes of the same tree answer, in UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "com/strings.h"
#include "msxml/dom.h"
#include "msxml/view.h"

namespace {

using msxml::AttributeView;
using msxml::Document;
using msxml::ElementView;
using msxml::Node;
using msxml::NodeType;

std::string U8(const std::u16string& s) { return vlt::to_utf8(s); }

// Compares the view of an element with its node, then the element's children, all the way down.
void ExpectSame(const Node& n, ElementView v) {
  SCOPED_TRACE(U8(n.name()));
  ASSERT_TRUE(v);
  EXPECT_EQ(v.name(), U8(n.name()));
  EXPECT_EQ(v.local_name(), U8(n.base_name()));
  EXPECT_EQ(v.prefix(), U8(n.prefix()));
  std::string scratch;
  EXPECT_EQ(v.text(scratch), U8(n.text()));
  EXPECT_TRUE(v.node() == n);

  AttributeView a = v.first_attribute();
  for (const Node& attr : n.attributes()) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a.name(), U8(attr.name()));
    EXPECT_EQ(a.local_name(), U8(attr.base_name()));
    EXPECT_EQ(a.prefix(), U8(attr.prefix()));
    EXPECT_EQ(a.value(scratch), U8(*attr.value()));
    EXPECT_EQ(v.attribute(a.name(), scratch), U8(*n.attribute(attr.name())));
    a = a.next();
  }
  EXPECT_FALSE(a);
  EXPECT_EQ(v.attribute("none", scratch), std::nullopt);

  std::string inner;
  v.append_inner_xml(inner);
  std::u16string expected;
  ElementView child = v.first_child();
  for (const Node& c : n.children()) {
    expected += c.xml();
    if (c.type() != NodeType::Element) continue;
    EXPECT_EQ(child.parent(), v);
    ExpectSame(c, child);
    child = child.next_sibling();
  }
  EXPECT_FALSE(child);  // no element child left over
  EXPECT_EQ(inner, U8(expected));
}

TEST(ElementView, AgreesWithTheNodesOfTheSameTree) {
  const char16_t* kXml =
      u"<f:feed xmlns:f=\"urn:f\" xmlns=\"urn:d\" xml:base=\"http://b.example/\" f:a=\"x &amp; &lt;y&gt;\">"
      u"<title> A &amp; B\u00e9 </title><pre xml:space=\"preserve\">  kept  </pre>"
      u"<mixed> one <![CDATA[ <two> ]]><b>three</b><!--c--><?pi x?> </mixed><empty/>"
      u"<e a=\"1\" b=\"&lt;&quot;\t\"/>\n<deep><x xml:space=\"preserve\"><y> t </y></x></deep>"
      u"<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>One &amp; <b>two</b></p>]]&gt;</div></content>"
      u"</f:feed>";
  for (bool preserve : {false, true}) {
    SCOPED_TRACE(preserve ? "white space kept" : "white space dropped");
    Document d;
    d.set_preserve_white_space(preserve);
    ASSERT_TRUE(d.load_xml(kXml)) << U8(d.parse_error().reason);
    Node root = d.document_element();
    ElementView v(root);
    ExpectSame(root, v);
    EXPECT_FALSE(v.parent());
  }
}

TEST(ElementView, OnlyElementsHaveViews) {
  Document d;
  ASSERT_TRUE(d.load_xml(u"<a>t<!--c--></a>"));
  EXPECT_FALSE(ElementView(Node()));
  EXPECT_FALSE(ElementView(d));
  EXPECT_FALSE(ElementView(d.document_element().first_child()));
  EXPECT_FALSE(ElementView(d.document_element()).first_child());
  EXPECT_TRUE(ElementView(d.document_element()));
}

}  // namespace
