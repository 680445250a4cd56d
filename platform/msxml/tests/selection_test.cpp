// Selection patterns as the system's code writes them, over a few fixture documents.
#include <cctype>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/dom.h"

namespace {

const char16_t* kConfig = uR"(<?xml version="1.0"?>
<config>
  <root><controls>
    <control id="x"><behaviors><Toolbar name="tb"/><behavior class="c1"/></behaviors></control>
    <control id="y"><behaviors><Toolbar name="other"/></behaviors></control>
  </controls></root>
  <providers><provider name="x" v="1"/><provider name="y" v="2"/></providers>
  <plugins>
    <plugin guid="{G1}"><info name="first"/>
      <entities><entity index="1"><capability useCode="true"/><search/></entity></entities>
      <menuext><item guid="{M1}"/><item guid="{M2}"/></menuext></plugin>
    <plugin guid="{G2}"><info name="x"/>
      <entities><entity index="1"/><entity index="2" text="two"/></entities></plugin>
  </plugins>
  <toolbar name="main"><buttons><leader/><button name="b1" groupName="g"/>
    <separator name="separator_system_2"/><button/><button name=""/><button name="b2" groupName="g"/></buttons></toolbar>
  <pages><page name="p1"/><page name="p2"/></pages>
  <action><buttons/></action>
  <webparts><zone1><webpart id="w1"/><webpart id="w2"/></zone1><zone2><webpart id="w3"/></zone2></webparts>
  <Program_Info><Program_Version>1.2</Program_Version></Program_Info>
  <object><list name="friends"><string name="stream">s</string></list></object>
  <Table><FormId>7</FormId></Table>
  <formForComments><readerOnline/><trackComments/></formForComments>
</config>)";

const char16_t* kAtom = uR"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:thr="http://purl.org/syndication/thread/1.0">
  <title>T</title>
  <entry><title>E1</title><link rel="replies" href="r1" thr:count="3"/><link rel="alternate" href="a1"/>
    <updated>2020-01-01</updated></entry>
  <entry><title>E2</title><link rel="alternate" href="a2"/></entry>
</feed>)";

const char16_t* kRss = uR"(<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:slash="http://purl.org/rss/1.0/modules/slash/"
    xmlns:sy="http://purl.org/rss/1.0/modules/syndication/" xmlns:dcterms="http://purl.org/dc/terms/">
  <channel><sy:updateBase>2000-01-01T12:00+00:00</sy:updateBase>
    <item><title>I1</title><dc:date>2021</dc:date><content:encoded><![CDATA[<p>x</p>]]></content:encoded>
      <slash:comments>5</slash:comments><dcterms:modified>2022</dcterms:modified></item>
    <item xmlns:dc="urn:elsewhere"><title>I2</title><dc:date>2023</dc:date></item>
  </channel></rss>)";

const char16_t* kOpml = uR"(<opml version="1.0" xmlns:fd="urn:feeds"><head/><body>
  <outline text="folder"><outline text="a" fd:feedId="x"/><outline text="b" fd:feedId="y"/></outline>
  <outline text="c" fd:feedId="x"/></body></opml>)";

// One line per node: name, and the value of its first attribute or its text.
std::string Describe(const msxml::Node& n) {
  std::string s = vlt::to_utf8(n.name());
  if (n.type() == msxml::NodeType::Attribute) return "@" + s + "=" + vlt::to_utf8(*n.value());
  if (n.type() != msxml::NodeType::Element) return s + ":" + vlt::to_utf8(n.text());
  auto attrs = n.attributes();
  if (!attrs.empty()) return s + "(" + vlt::to_utf8(*attrs.front().value()) + ")";
  std::string t = vlt::to_utf8(n.text());
  return t.empty() || !n.first_child() || n.first_child().type() == msxml::NodeType::Element ? s : s + "=" + t;
}

std::string Join(const std::vector<msxml::Node>& v) {
  std::string s;
  for (auto& n : v) s += (s.empty() ? "" : ",") + Describe(n);
  return s;
}

struct Case {
  const char16_t* doc;
  const char16_t* context;  // selected from the document first; null: the document element
  const char16_t* pattern;
  const char* expected;     // all matches in document order
};

const Case kCases[] = {
    // Paths and attribute predicates.
    {kConfig, nullptr, u"root/controls", "controls"},
    {kConfig, nullptr, u"//control[@id=\"x\"]/behaviors/Toolbar", "Toolbar(tb)"},
    {kConfig, nullptr, u"//control[@id=\"x\"]/behaviors/behavior[@class=\"c1\"]", "behavior(c1)"},
    {kConfig, nullptr, u"//control[@id=\"none\"]/behaviors/Toolbar", ""},
    {kConfig, nullptr, u"providers/provider[@name=\"y\"]", "provider(y)"},
    {kConfig, nullptr, u"/config/plugins", "plugins"},
    {kConfig, nullptr, u"plugins/plugin[@guid=\"{G2}\"]/entities/entity[@index=\"2\"]", "entity(2)"},
    {kConfig, nullptr, u"plugins/plugin[@guid=\"{G1}\"]/entities/entity[@index=\"1\"]/capability", "capability(true)"},
    {kConfig, nullptr, u"plugins/plugin[@guid=\"{G1}\"]/entities/entity[@index=\"1\"]/search", "search"},
    {kConfig, nullptr, u"plugins/plugin/menuext/item[@guid=\"{M2}\"]", "item({M2})"},
    {kConfig, u"plugins/plugin[@guid=\"{G2}\"]", u"entities/entity[@index=\"2\"]/@text", "@text=two"},
    {kConfig, u"plugins/plugin[@guid=\"{G1}\"]", u"info/@name", "@name=first"},
    // Parent steps, also from an attribute.
    {kConfig, nullptr, u"plugins/plugin/@guid[../info/@name=\"x\"]", "@guid={G2}"},
    {kConfig, u"plugins/plugin/info", u"..", "plugin({G1})"},
    {kConfig, u"plugins/plugin/@guid", u"../info", "info(first)"},
    // Wildcards and boolean predicates.
    {kConfig, u"toolbar/buttons", u"*[not(@name) or @name=\"\"]", "leader,button,button()"},
    {kConfig, u"toolbar/buttons", u"*[@groupName=\"g\"]", "button(b1),button(b2)"},
    {kConfig, u"toolbar/buttons", u"*[@name=\"b2\"]", "button(b2)"},
    {kConfig, nullptr, u"toolbar/buttons/*[@name=\"b1\"]", "button(b1)"},
    {kConfig, nullptr, u"toolbar[@name=\"main\"]", "toolbar(main)"},
    {kConfig, nullptr, u"toolbar/buttons/separator[@name=\"separator_system_2\"]", "separator(separator_system_2)"},
    {kConfig, u"toolbar/buttons", u"leader", "leader"},
    {kConfig, u"toolbar/buttons", u"tailer", ""},
    {kConfig, nullptr, u"webparts/*/webpart", "webpart(w1),webpart(w2),webpart(w3)"},
    {kConfig, nullptr, u"pages/page[@name=\"p2\"]", "page(p2)"},
    {kConfig, nullptr, u"action/buttons", "buttons"},
    {kConfig, nullptr, u"Program_Info/Program_Version", "Program_Version=1.2"},
    {kConfig, nullptr, u"object/list[@name=\"friends\"]/string[@name=\"stream\"]", "string(stream)"},
    {kConfig, nullptr, u"Table/FormId", "FormId=7"},
    {kConfig, nullptr, u"formForComments/readerOnline|formForComments/trackComments", "readerOnline,trackComments"},
    // The first in document order, whatever the expression's order.
    {kConfig, nullptr, u"webparts/zone2/webpart | webparts/zone1/webpart", "webpart(w1),webpart(w2),webpart(w3)"},
    {kConfig, nullptr, u"//webpart[@id=\"w3\"]/preceding::webpart", "webpart(w1),webpart(w2)"},
    {kConfig, nullptr, u"//webpart[@id=\"w3\"]/ancestor::*", "config,webparts,zone2"},
    {kConfig, nullptr, u"webparts/*/webpart[last()]", "webpart(w2),webpart(w3)"},
    {kConfig, nullptr, u"count(//webpart) = 3", nullptr},  // not a node set: an error
    // A default namespace does not hide unprefixed names; prefixes match as written.
    {kAtom, nullptr, u"entry", "entry,entry"},
    {kAtom, nullptr, u"entry/link[@rel=\"alternate\"]/@href", "@href=a1,@href=a2"},
    {kAtom, nullptr, u"entry/updated", "updated=2020-01-01"},
    {kAtom, nullptr, u"entry/link/@thr:count", "@thr:count=3"},
    {kAtom, nullptr, u"entry/link[@thr:count]", "link(replies)"},
    {kAtom, nullptr, u"//title", "title=T,title=E1,title=E2"},
    {kRss, nullptr, u"channel/item/dc:date", "dc:date=2021,dc:date=2023"},
    {kRss, nullptr, u"channel/item/content:encoded", "content:encoded=<p>x</p>"},
    {kRss, nullptr, u"channel/item/slash:comments", "slash:comments=5"},
    {kRss, nullptr, u"channel/sy:updateBase", "sy:updateBase=2000-01-01T12:00+00:00"},
    {kRss, nullptr, u"channel/item/dcterms:modified", "dcterms:modified=2022"},
    {kRss, nullptr, u"channel/item[dc:date=\"2023\"]/title", "title=I2"},
    {kRss, nullptr, u"channel/item/dc:*", "dc:date=2021,dc:date=2023"},
    {kRss, nullptr, u"channel/item/date", ""},
    {kRss, nullptr, u"child::channel/child::sy:updateBase", "sy:updateBase=2000-01-01T12:00+00:00"},
    {kRss, nullptr, u"channel/item/dc:date/ancestor::rss[@version=\"2.0\"]", "rss(http://purl.org/dc/elements/1.1/)"},
    {kRss, nullptr, u"channel/item[title='I1' or title='x:y']/slash:comments", "slash:comments=5"},
    {kRss, nullptr, u"channel/item/*[not(self::dc:date)]",
     "title=I1,content:encoded=<p>x</p>,slash:comments=5,dcterms:modified=2022,title=I2"},
    // More prefixed names than the evaluation keeps tests for: the rest compare name().
    {kRss, nullptr, u"channel/item[sy:a or sy:b or sy:c or sy:d or sy:e or sy:f or sy:g or sy:h or slash:comments]/title",
     "title=I1"},
    {kRss, nullptr, u"channel/item[sy:a or sy:b or sy:c or sy:d or sy:e or sy:f or sy:g or sy:h or sy:i or dc:*]/dc:date",
     "dc:date=2021,dc:date=2023"},
    {kAtom, nullptr, u"entry/link/@thr:*", "@thr:count=3"},
    {kRss, nullptr, u"//@xmlns:dc", "@xmlns:dc=http://purl.org/dc/elements/1.1/,@xmlns:dc=urn:elsewhere"},
    {kOpml, nullptr, u"//outline", "outline(folder),outline(a),outline(b),outline(c)"},
    {kOpml, u"/", u"opml/body//outline[@fd:feedId=\"x\"]", "outline(a),outline(c)"},
    {kOpml, u"/", u"opml/body//outline[@fd:feedId=\"zz\"]", ""},
    {kOpml, nullptr, u"body/outline/outline[@text='b']/@fd:feedId", "@fd:feedId=y"},
};

class Selection : public testing::TestWithParam<Case> {};

TEST_P(Selection, MatchesInDocumentOrder) {
  const Case& c = GetParam();
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(c.doc)) << vlt::to_utf8(doc.parse_error().reason);
  msxml::Node context = doc.document_element();
  if (c.context) context = std::u16string_view(c.context) == u"/" ? msxml::Node(doc) : doc.document_element().select_single(c.context);
  ASSERT_TRUE(context);
  if (!c.expected) {
    EXPECT_ANY_THROW(context.select(c.pattern));
    EXPECT_ANY_THROW(context.select_single(c.pattern));
    return;
  }
  auto all = context.select(c.pattern);
  EXPECT_EQ(Join(all), c.expected) << vlt::to_utf8(c.pattern);
  msxml::Node first = context.select_single(c.pattern);
  if (all.empty()) {
    EXPECT_FALSE(first);
  } else {
    EXPECT_TRUE(first == all.front()) << "selectSingleNode gives the first node of selectNodes";
  }
}

// How a case shows in test listings: its pattern.
void PrintTo(const Case& c, std::ostream* os) { *os << vlt::to_utf8(c.pattern); }

// Each case is named by its pattern (letters and digits kept, the rest as '_'), after its place
// in the table, which keeps the names unique.
std::string PatternName(const testing::TestParamInfo<Case>& info) {
  std::string name = "p" + std::to_string(info.index) + "_";
  for (const char16_t* c = info.param.pattern; *c && name.size() < 48; ++c)
    name += (*c < 128 && std::isalnum(static_cast<unsigned char>(*c))) ? static_cast<char>(*c) : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, Selection, testing::ValuesIn(kCases), PatternName);

// Evaluations share what they can between documents and calls: each answers as it does alone,
// whatever ran before it (another document, one gone, a failed expression, other prefixes).
TEST(SelectionSequence, EachEvaluationAnswersAsAlone) {
  struct Step {
    const char16_t* doc;
    const char16_t* pattern;
    const char* expected;  // null: the expression fails
  };
  const Step steps[] = {
      {kRss, u"channel/item/dc:date", "dc:date=2021,dc:date=2023"},
      {kConfig, u"plugins/plugin[", nullptr},
      {kAtom, u"entry/link/@thr:count", "@thr:count=3"},
      {kRss, u"channel/item[title='I1']/slash:comments", "slash:comments=5"},
      {kConfig, u"count(//webpart) = 3", nullptr},
      {kOpml, u"body//outline[@fd:feedId=\"x\"]", "outline(a),outline(c)"},
      {kConfig, u"webparts/*/webpart[last()]", "webpart(w2),webpart(w3)"},
      {kRss, u"channel/item/dc:date/ancestor::rss[@version=\"2.0\"]", "rss(http://purl.org/dc/elements/1.1/)"},
  };
  msxml::Document kept;
  ASSERT_TRUE(kept.load_xml(kRss));
  for (int round = 0; round < 2; ++round)
    for (const Step& s : steps) {
      // A document made for one step and gone after it, beside one that stays.
      msxml::Document doc;
      ASSERT_TRUE(doc.load_xml(s.doc));
      if (!s.expected) {
        EXPECT_ANY_THROW(doc.document_element().select(s.pattern)) << vlt::to_utf8(s.pattern);
      } else {
        EXPECT_EQ(Join(doc.document_element().select(s.pattern)), s.expected) << vlt::to_utf8(s.pattern);
      }
      EXPECT_EQ(Join(kept.document_element().select(u"channel/item/title")), "title=I1,title=I2");
    }
}

TEST(SelectionErrors, BadExpressionsFailWithTheirText) {
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(kConfig));
  for (const char16_t* bad : {u"plugins/plugin[", u"//", u"@@x", u"plugins/plugin[@guid=\"x]", u"undefined:fn()", u"$p:x"}) {
    try {
      doc.document_element().select(bad);
      ADD_FAILURE() << vlt::to_utf8(bad) << " was accepted";
    } catch (const atl::com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
      EXPECT_NE(e.Description().find(bad), std::u16string::npos) << vlt::to_utf8(e.Description());
    }
  }
}

}  // namespace
