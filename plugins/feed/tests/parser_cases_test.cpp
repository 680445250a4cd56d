// The parser against feeds as real sites write them: one table per class of value (content types,
// bases, dates with their zones, elements, identities, encodings), each row a small feed and the
// value it must give.
#include <optional>
#include <vector>

#include "dates.h"
#include "feed_support.h"
#include "parser.h"
#include "vltbase/sql.h"

using namespace feed_test;
using vlt::feed::FeedParser;

namespace {

constexpr const char* kAtomNs = R"( xmlns="http://www.w3.org/2005/Atom")";

std::string Rss(const std::string& items, const std::string& channel = "", const std::string& ns = "") {
  return "<rss version=\"2.0\"" + ns + "><channel><title>T</title>" + channel + items + "</channel></rss>";
}
std::string Atom(const std::string& entries, const std::string& feed = "", const std::string& attrs = "") {
  return std::string("<feed") + kAtomNs + attrs + "><title>T</title>" + feed + entries + "</feed>";
}

// A field of the feed record (article < 0) or of one article record.
struct FieldCase {
  const char* name;
  std::string xml;
  int article;
  const char16_t* field;
  std::u16string want;
  const char16_t* url = u"";  // the document's own address
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::u16string FieldOf(const FieldCase& c) {
  msxml::Document doc;
  std::u16string why;
  EXPECT_TRUE(vlt::feed::LoadFeedDocument(c.xml, doc, {}, &why)) << vlt::to_utf8(why);
  msxml::Node root = doc.document_element();
  if (!root) return u"<no document>";
  FeedParser parser;
  if (c.article < 0) return Text(parser.Info(root, c.url), c.field);
  CComPtr<IEntityset> items = parser.Items(root, c.url);
  for (int i = 0; i < c.article; ++i) items->MoveNext();
  if (vltbase::sql::AtEnd(items)) return u"<no article>";
  return Text(items, c.field);
}

class FieldTable : public ::testing::TestWithParam<FieldCase> {
 protected:
  void SetUp() override { RegisterLibraries(); }
};
TEST_P(FieldTable, GivesTheValue) { EXPECT_EQ(FieldOf(GetParam()), GetParam().want); }

// ---- content: the value as the feed means it, stored as HTML
const FieldCase kContent[] = {
    {"AtomXhtmlKeepsTheDivsMarkup",
     Atom(R"(<entry><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>One <b>bold</b></p></div></content></entry>)"),
     0, u"content", u"<p>One <b>bold</b></p>"},
    {"AtomHtmlAsGiven", Atom(R"(<entry><content type="html">&lt;p&gt;A &amp;amp; B&lt;/p&gt;</content></entry>)"), 0,
     u"content", u"<p>A &amp; B</p>"},
    {"AtomTextIsEscaped", Atom(R"(<entry><content type="text">Use &lt;blink&gt; &amp; see</content></entry>)"), 0,
     u"content", u"Use &lt;blink&gt; &amp; see"},
    {"AtomWithoutTypeIsText", Atom(R"(<entry><summary>a &lt;b&gt; c</summary></entry>)"), 0, u"content",
     u"a &lt;b&gt; c"},
    {"AtomContentBeforeSummary", Atom(R"(<entry><summary>short</summary><content type="html">&lt;i&gt;long&lt;/i&gt;</content></entry>)"),
     0, u"content", u"<i>long</i>"},
    {"Atom03Base64",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><content type="text/html" mode="base64">PHA+SGk8L3A+</content></entry></feed>)",
     0, u"content", u"<p>Hi</p>"},
    {"Atom03Escaped",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><content type="text/html" mode="escaped">&lt;em&gt;x&lt;/em&gt;</content></entry></feed>)",
     0, u"content", u"<em>x</em>"},
    {"Atom03XmlMode",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><content type="application/xhtml+xml" mode="xml"><div xmlns="http://www.w3.org/1999/xhtml">in <i>xml</i></div></content></entry></feed>)",
     0, u"content", u"in <i>xml</i>"},
    {"Atom03PlainEscapedStaysText",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><content type="text/plain" mode="escaped">1 &lt; 2</content></entry></feed>)",
     0, u"content", u"1 &lt; 2"},
    {"RssDescriptionHtmlAsGiven", Rss("<item><description>&lt;p&gt;Hello &lt;a href=\"http://x/\"&gt;x&lt;/a&gt;&lt;/p&gt;</description></item>"),
     0, u"content", u"<p>Hello <a href=\"http://x/\">x</a></p>"},
    {"RssCdataHtml", Rss("<item><description><![CDATA[<b>bold</b> &amp; more]]></description></item>"), 0, u"content",
     u"<b>bold</b> &amp; more"},
    {"DcDescriptionIsText",
     Rss("<item><dc:description>a &lt;script&gt;</dc:description></item>", "", " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""),
     0, u"content", u"a &lt;script&gt;"},
    {"AtomHtmlTitleBecomesText", Atom(R"(<entry><title type="html">Tom &amp;amp; &lt;b&gt;Jerry&lt;/b&gt;</title></entry>)"), 0,
     u"title", u"Tom & Jerry"},
    {"AtomXhtmlTitleIsItsText",
     Atom(R"(<entry><title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">A <b>B</b></div></title></entry>)"), 0,
     u"title", u"A B"},
    {"FeedTitleReplacementsKept", "<rss version=\"2.0\"><channel><title>A&amp;amp;B&amp;nbsp;C</title></channel></rss>", -1,
     u"title", u"A&B C"},
    {"RssItemTitleUnchanged", Rss("<item><title>A &amp;amp; B</title></item>"), 0, u"title", u"A &amp; B"},
};
INSTANTIATE_TEST_SUITE_P(Content, FieldTable, ::testing::ValuesIn(kContent),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- bases: relative addresses against xml:base in scope, else the document's address
const FieldCase kBases[] = {
    {"LinkAgainstDocumentUrl", Rss("<item><link> posts/1 </link></item>"), 0, u"link", u"http://news.example/feed/posts/1",
     u"http://news.example/feed/rss.xml"},
    {"LinkWithoutAnyBaseStays", Rss("<item><link> posts/1 </link></item>"), 0, u"link", u"posts/1"},
    {"AbsoluteLinkTrimmed", Rss("<item><link>\n  http://a.example/x  \n</link></item>"), 0, u"link", u"http://a.example/x",
     u"http://news.example/"},
    {"XmlBaseOnTheFeed", Atom(R"(<entry><link href="e/1"/></entry>)", "", R"( xml:base="http://base.example/blog/")"), 0,
     u"link", u"http://base.example/blog/e/1", u"http://elsewhere.example/atom"},
    {"NestedXmlBase",
     Atom(R"(<entry xml:base="2024/"><link xml:base="posts/" href="one.html"/></entry>)", "", R"( xml:base="http://b.example/")"),
     0, u"link", u"http://b.example/2024/posts/one.html"},
    {"RelativeXmlBaseAgainstDocument", Atom(R"(<entry xml:base="/root/"><link href="x"/></entry>)"), 0, u"link",
     u"http://d.example/root/x", u"http://d.example/feeds/a.xml"},
    {"CommentLinks", Rss("<item><comments>/c/1</comments></item>"), 0, u"comments", u"http://n.example/c/1",
     u"http://n.example/rss"},
    {"AtomRepliesLink", Atom(R"(<entry><link rel="replies" href="../comments"/></entry>)"), 0, u"comments",
     u"http://n.example/comments", u"http://n.example/feeds/atom"},
    {"FeedLink", Rss("", "<link>/</link>"), -1, u"link", u"http://site.example/", u"http://site.example/feed"},
    {"HrefAndSrcInHtmlContent",
     Rss("<item><description>&lt;a href=\"p.html\"&gt;p&lt;/a&gt;&lt;img src='/i.png'&gt;&lt;a href=\"#top\"&gt;t&lt;/a&gt;&lt;a href=\"mailto:a@b\"&gt;m&lt;/a&gt;</description></item>"),
     0, u"content",
     u"<a href=\"http://h.example/d/p.html\">p</a><img src='http://h.example/i.png'><a href=\"#top\">t</a><a href=\"mailto:a@b\">m</a>",
     u"http://h.example/d/feed"},
    {"HrefWithReferencesStaysMarkup", Rss("<item><description>&lt;a href=\"q?a=1&amp;amp;b=2\"&gt;q&lt;/a&gt;</description></item>"),
     0, u"content", u"<a href=\"http://h.example/q?a=1&amp;b=2\">q</a>", u"http://h.example/feed"},
    {"XhtmlContentUnderXmlBase",
     Atom(R"(<entry><content type="xhtml" xml:base="http://x.example/a/"><div xmlns="http://www.w3.org/1999/xhtml"><a href="b">b</a></div></content></entry>)"),
     0, u"content", u"<a href=\"http://x.example/a/b\">b</a>"},
    {"PermalinkGuidResolved", Rss("<item><guid>/p/9</guid></item>"), 0, u"link", u"http://g.example/p/9",
     u"http://g.example/rss"},
};
INSTANTIATE_TEST_SUITE_P(Bases, FieldTable, ::testing::ValuesIn(kBases), [](const auto& i) { return std::string(i.param.name); });

// ---- elements: the other names real feeds use, matched by namespace
const FieldCase kElements[] = {
    {"Atom03Tagline", R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><tagline>Tag</tagline></feed>)", -1,
     u"description", u"Tag"},
    {"Atom03Info", R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><info>About</info></feed>)", -1, u"description",
     u"About"},
    {"AtomSubtitleBeforeTagline",
     R"(<feed xmlns="http://www.w3.org/2005/Atom"><tagline>old</tagline><subtitle>new</subtitle></feed>)", -1,
     u"description", u"new"},
    {"RssChannelDescriptionIsText", Rss("", "<description>&lt;b&gt;News&lt;/b&gt; &amp;amp; views</description>"), -1,
     u"description", u"News & views"},
    {"DcTitleWithoutTitle",
     "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><item><dc:title>DC</dc:title></item></channel></rss>",
     0, u"title", u"DC"},
    {"DcCreator", Rss("<item><dc:creator>Ann</dc:creator></item>", "", " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), 0,
     u"author", u"Ann"},
    {"DcAuthor", Rss("<item><dc:author>Al</dc:author></item>", "", " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), 0,
     u"author", u"Al"},
    {"AtomAuthorEmailWithoutName", Atom("<entry><author><email>e@x</email></author></entry>"), 0, u"author", u"e@x"},
    {"OtherPrefixSameNamespace",
     Rss("<item><DC:creator>Bea</DC:creator><C:encoded>&lt;p&gt;full&lt;/p&gt;</C:encoded></item>", "",
         " xmlns:DC=\"http://purl.org/dc/elements/1.1/\" xmlns:C=\"http://purl.org/rss/1.0/modules/content/\""),
     0, u"content", u"<p>full</p>"},
    {"UsualPrefixOtherNamespaceIsNotDc",
     Rss("<item><dc:creator>Not DC</dc:creator></item>", "", " xmlns:dc=\"http://example.com/not-dc/\""), 0, u"author", u""},
    {"UndeclaredUsualPrefix", "<rss version=\"2.0\"><channel><item><dc:creator>Cy</dc:creator></item></channel></rss>", 0,
     u"author", u"Cy"},
    {"PrefixedRssItems",
     R"(<r:rss xmlns:r="http://backend.userland.com/rss2"><r:channel><r:item><r:title>P</r:title></r:item></r:channel></r:rss>)",
     0, u"title", u"P"},
    {"PrefixedRdfItems",
     R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:rss="http://purl.org/rss/1.0/"><rss:channel><rss:title>C</rss:title></rss:channel><rss:item><rss:title>I</rss:title><rss:link>http://i/</rss:link></rss:item></rdf:RDF>)",
     0, u"link", u"http://i/"},
    {"RssItemsOutsideChannel", "<rss version=\"2.0\"><channel><title>T</title></channel><item><title>Out</title></item></rss>", 0,
     u"title", u"Out"},
    {"PermalinkGuidAsLink", Rss("<item><guid>http://g.example/1</guid></item>"), 0, u"link", u"http://g.example/1"},
    {"NonPermalinkGuidIsNoLink", Rss("<item><guid isPermaLink=\"false\">tag:x,2024:1</guid></item>"), 0, u"link", u""},
    {"LinkBeforeGuid", Rss("<item><guid>http://g/1</guid><link>http://l/1</link></item>"), 0, u"link", u"http://l/1"},
    {"FirstNonEmptyOfRepeatedLinks", Rss("<item><link></link><link>http://second/</link><link>http://third/</link></item>"),
     0, u"link", u"http://second/"},
    {"FirstOfRepeatedTitles", Rss("<item><title>one</title><title>two</title></item>"), 0, u"title", u"one"},
    {"AtomAlternateBeforeOthers",
     Atom(R"(<entry><link rel="self" href="http://s/"/><link href="http://plain/"/><link rel="alternate" href="http://alt/"/></entry>)"),
     0, u"link", u"http://alt/"},
    {"AtomLinkWithoutRelIsAlternate", Atom(R"(<entry><link rel="edit" href="http://e/"/><link href="http://plain/"/></entry>)"),
     0, u"link", u"http://plain/"},
    {"ThreadCountByNamespace",
     Atom(R"(<entry><link rel="replies" href="http://r/" t:count="7" xmlns:t="http://purl.org/syndication/thread/1.0"/></entry>)"),
     0, u"commentCount", u"7"},
};
INSTANTIATE_TEST_SUITE_P(Elements, FieldTable, ::testing::ValuesIn(kElements),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the forms public feeds take: encoded texts, the older names of the formats, markup where
// no type says so, tags inside attribute values, people and stray "<!"
const FieldCase kForms[] = {
    // Atom 1.0 texts of a media type that is neither text nor XML are base64; their bytes are no markup.
    {"AtomContentOfOtherTypeDecoded", Atom(R"(<entry><content type="application/octet-stream">PGI+eDwvYj4gJiB5</content></entry>)"),
     0, u"content", u"&lt;b&gt;x&lt;/b&gt; &amp; y"},
    {"AtomTitleOfOtherTypeDecoded", Atom(R"(<entry><title type="application/x-title">SGVsbG8gd29ybGQ=</title></entry>)"), 0,
     u"title", u"Hello world"},
    {"AtomSubtitleOfOtherTypeDecodedOverLines", Atom("", "<subtitle type=\"application/octet-stream\">VGFn\n  bGluZQ==</subtitle>"), -1,
     u"description", u"Tagline"},
    {"AtomTextMediaTypeIsNoBase64", Atom(R"(<entry><content type="text/plain">1 &lt; 2</content></entry>)"), 0, u"content",
     u"1 &lt; 2"},
    {"AtomBadBase64GivesNothing", Atom(R"(<entry><content type="application/pdf">***</content><summary>s</summary></entry>)"), 0,
     u"content", u"s"},
    // The drafts before Atom 0.3 and RSS at its first home.
    {"EchoNamespace", R"(<feed xmlns="http://purl.org/echo/"><title>Echo</title></feed>)", -1, u"title", u"Echo"},
    {"PieNamespace", R"(<feed xmlns="http://purl.org/pie/"><entry><link href="http://pie.example/1"/></entry></feed>)", 0,
     u"link", u"http://pie.example/1"},
    {"NechoNamespace", R"(<feed xmlns="http://example.com/necho"><entry><title>N</title></entry></feed>)", 0, u"title", u"N"},
    {"NewformatNamespace",
     R"(<n:feed xmlns:n="http://example.com/newformat#"><n:entry><n:content type="text/html" mode="escaped">&lt;i&gt;new&lt;/i&gt;</n:content></n:entry></n:feed>)",
     0, u"content", u"<i>new</i>"},
    {"UserlandRssNamespace", R"(<rss xmlns="http://backend.userland.com/rss"><channel><item><title>U</title></item></channel></rss>)",
     0, u"title", u"U"},
    {"UserlandRss2InCapitals", R"(<rss xmlns="http://backend.userland.com/RSS2"><channel><title>C</title></channel></rss>)", -1,
     u"title", u"C"},
    {"OtherUserlandNameIsNoRss", R"(<rss xmlns="http://backend.userland.com/other"><channel><title>C</title></channel></rss>)", -1,
     u"title", u""},
    // Markup written into a text without a type is markup.
    {"AtomSummaryNakedMarkup", Atom("<entry><summary>a <b>bold</b> move</summary></entry>"), 0, u"content",
     u"a <b>bold</b> move"},
    {"RssDescriptionNakedMarkup", Rss("<item><description>see <a href=\"x.html\">this</a></description></item>"), 0, u"content",
     u"see <a href=\"http://n.example/d/x.html\">this</a>", u"http://n.example/d/rss"},
    // A tag inside an attribute value stays inside its tag.
    {"TagInsideAnAttributeOfATitle", Atom(R"(<entry><title type="html">A&lt;img alt="cat&lt;br /&gt;dog"&gt;B</title></entry>)"), 0,
     u"title", u"AB"},
    {"QuoteOutsideAValueIsText", Atom(R"(<entry><title type="html">It's &lt;b&gt;Joe's&lt;/b&gt; "day"</title></entry>)"), 0,
     u"title", u"It's Joe's \"day\""},
    {"TagInsideAnAttributeOfTheFeedsDescription", Rss("", "<description>&lt;img alt='x&gt;y'/&gt;News</description>"), -1,
     u"description", u"News"},
    // A person as "name (email)".
    {"AtomAuthorNameAndEmail", Atom("<entry><author><name>Ann</name><email>ann@example.com</email></author></entry>"), 0,
     u"author", u"Ann (ann@example.com)"},
    {"AtomAuthorNameOnly", Atom("<entry><author><name>Ann</name></author></entry>"), 0, u"author", u"Ann"},
    {"RssAuthorAsWritten", Rss("<item><author>bob@example.com (Bob)</author></item>"), 0, u"author", u"bob@example.com (Bob)"},
    // "<!" that opens no declaration is text.
    {"StrayBangInHtmlContentEscaped", Atom(R"(<entry><content type="html">a &lt;!' b</content></entry>)"), 0, u"content",
     u"a &lt;!' b"},
    {"StrayBangInDescriptionWithoutBase", Rss("<item><description>&lt;!'x&lt;!-- kept --&gt;</description></item>"), 0, u"content",
     u"&lt;!'x<!-- kept -->"},
    {"StrayBangInATitleIsText", Atom(R"(<entry><title type="html">a &lt;!' b&gt; c</title></entry>)"), 0, u"title",
     u"a <!' b> c"},
};
INSTANTIATE_TEST_SUITE_P(Forms, FieldTable, ::testing::ValuesIn(kForms), [](const auto& i) { return std::string(i.param.name); });

// ---- dates: every zone form, made UTC
struct DateCase {
  const char* name;
  const char16_t* text;
  std::optional<DATE> utc;  // none: not a date
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
const DateCase kDates[] = {
    {"Rfc822Gmt", u"Sat, 07 Sep 2002 00:00:01 GMT", Date(2002, 9, 7, 0, 0, 1)},
    {"NumericOffsetEast", u"Tue, 10 Jun 2003 04:00:00 +0200", Date(2003, 6, 10, 2)},
    {"NumericOffsetWest", u"Tue, 10 Jun 2003 22:30:00 -0530", Date(2003, 6, 11, 4)},
    {"OffsetWithColon", u"Tue, 10 Jun 2003 04:00:00 +02:00", Date(2003, 6, 10, 2)},
    {"Ut", u"10 Jun 2003 04:00:00 UT", Date(2003, 6, 10, 4)},
    {"Z", u"10 Jun 2003 04:00:00 Z", Date(2003, 6, 10, 4)},
    {"Est", u"Mon, 09 Jun 2003 23:00:00 EST", Date(2003, 6, 10, 4)},
    {"Pdt", u"Mon, 09 Jun 2003 21:00:00 PDT", Date(2003, 6, 10, 4)},
    {"Cst", u"Mon, 09 Jun 2003 22:00:00 CST", Date(2003, 6, 10, 4)},
    {"MilitaryA", u"Tue, 10 Jun 2003 05:00:00 A", Date(2003, 6, 10, 4)},
    {"MilitaryN", u"Tue, 10 Jun 2003 03:00:00 N", Date(2003, 6, 10, 4)},
    {"MilitaryY", u"Mon, 09 Jun 2003 16:00:00 Y", Date(2003, 6, 10, 4)},
    {"TwoDigitYear", u"Tue, 10 Jun 03 04:00:00 GMT", Date(2003, 6, 10, 4)},
    {"TwoDigitYearLastCentury", u"Thu, 01 Jan 98 04:00:00 GMT", Date(1998, 1, 1, 4)},
    {"WithoutSeconds", u"Tue, 10 Jun 2003 04:05 GMT", Date(2003, 6, 10, 4, 5)},
    {"WithoutDayName", u"10 Jun 2003 04:00:00 +0000", Date(2003, 6, 10, 4)},
    {"SingleDigitDayAndFullMonth", u"Tue, 3 June 2003 04:00:00 GMT", Date(2003, 6, 3, 4)},
    {"NoZoneIsUtc", u"Tue, 10 Jun 2003 04:00:00", Date(2003, 6, 10, 4)},
    {"ZoneComment", u"Tue, 10 Jun 2003 04:00:00 -0700 (PDT)", Date(2003, 6, 10, 11)},
    {"Rfc3339Z", u"2003-12-13T18:30:02Z", Date(2003, 12, 13, 18, 30, 2)},
    {"Rfc3339Offset", u"2003-12-13T18:30:02+01:00", Date(2003, 12, 13, 17, 30, 2)},
    {"Rfc3339NegativeOffset", u"2003-12-13T18:30:02-05:00", Date(2003, 12, 13, 23, 30, 2)},
    {"Rfc3339Fraction", u"2003-12-13T18:30:02.25Z", Date(2003, 12, 13, 18, 30, 2) + 0.25 / 86400},
    {"IsoWithoutSeconds", u"2003-12-13T18:30Z", Date(2003, 12, 13, 18, 30)},
    {"IsoLowerCase", u"2003-12-13t18:30:02z", Date(2003, 12, 13, 18, 30, 2)},
    {"IsoSpaceSeparator", u"2003-12-13 18:30:02 +0100", Date(2003, 12, 13, 17, 30, 2)},
    {"IsoDateOnly", u"2003-12-13", Date(2003, 12, 13)},
    {"W3cMonthOnly", u"2003-12", Date(2003, 12, 1)},
    {"IsoBasic", u"20031213T183002Z", Date(2003, 12, 13, 18, 30, 2)},
    {"IsoBasicOffset", u"20031213T1830+0130", Date(2003, 12, 13, 17, 0)},
    {"OffsetCrossesYear", u"2004-01-01T00:30:00+01:00", Date(2003, 12, 31, 23, 30)},
    {"LeapDay", u"2004-02-29T12:00:00Z", Date(2004, 2, 29, 12)},
    {"NotALeapDay", u"2003-02-29T12:00:00Z", std::nullopt},
    {"BadMonth", u"Tue, 10 Foo 2003 04:00:00 GMT", std::nullopt},
    {"BadHour", u"2003-12-13T25:00:00Z", std::nullopt},
    {"Words", u"yesterday", std::nullopt},
};
class DateTable : public ::testing::TestWithParam<DateCase> {};
TEST_P(DateTable, IsReadAsUtc) {
  DATE d = 0;
  bool read = vlt::feed::ParseFeedDate(GetParam().text, d);
  ASSERT_EQ(read, GetParam().utc.has_value());
  if (read) {
    EXPECT_NEAR(d, *GetParam().utc, 0.001 / 86400);
  }
}
INSTANTIATE_TEST_SUITE_P(Dates, DateTable, ::testing::ValuesIn(kDates), [](const auto& i) { return std::string(i.param.name); });

// The date elements, the preferred first, and the next one when the first does not read.
struct DateElementCase {
  const char* name;
  std::string xml;
  int article;
  std::optional<DATE> want;
};
void PrintTo(const DateElementCase& c, std::ostream* os) { *os << c.name; }
const DateElementCase kDateElements[] = {
    {"RssDcDate", Rss("<item><dc:date>2005-01-02T03:04:05Z</dc:date></item>", "", " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""),
     0, Date(2005, 1, 2, 3, 4, 5)},
    {"RssPubDateBeforeDcDate",
     Rss("<item><dc:date>2005-01-02T03:04:05Z</dc:date><pubDate>Sun, 02 Jan 2005 09:00:00 GMT</pubDate></item>", "",
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""),
     0, Date(2005, 1, 2, 9)},
    {"RssDctermsModifiedFirst",
     Rss("<item><pubDate>Sun, 02 Jan 2005 09:00:00 GMT</pubDate><dcterms:modified>2005-02-01T00:00:00Z</dcterms:modified></item>",
         "", " xmlns:dcterms=\"http://purl.org/dc/terms/\""),
     0, Date(2005, 2, 1)},
    {"UnreadablePubDateFallsToDcDate",
     Rss("<item><pubDate>sometime</pubDate><dc:date>2005-01-02T03:04:05Z</dc:date></item>", "",
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""),
     0, Date(2005, 1, 2, 3, 4, 5)},
    {"RssDctermsIssued", Rss("<item><dcterms:issued>2006-06-06</dcterms:issued></item>", "", " xmlns:dcterms=\"http://purl.org/dc/terms/\""),
     0, Date(2006, 6, 6)},
    {"RssChannelDcDate", Rss("", "<dc:date>2007-07-07T07:07:07-02:00</dc:date>", " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""),
     -1, Date(2007, 7, 7, 9, 7, 7)},
    {"Atom03Modified", R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><modified>2004-05-06T07:08:09Z</modified></entry></feed>)",
     0, Date(2004, 5, 6, 7, 8, 9)},
    {"Atom03IssuedAfterModified",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><issued>2004-01-01T00:00:00Z</issued><modified>2004-05-06T07:08:09Z</modified></entry></feed>)",
     0, Date(2004, 5, 6, 7, 8, 9)},
    {"Atom03Created", R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><created>2004-01-01T00:00:00+05:00</created></entry></feed>)",
     0, Date(2003, 12, 31, 19)},
    {"AtomUpdatedBeforePublished",
     Atom("<entry><published>2010-01-01T00:00:00Z</published><updated>2010-02-02T00:00:00Z</updated></entry>"), 0, Date(2010, 2, 2)},
    {"AtomFeedModified03", R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><modified>2004-05-06T00:00:00Z</modified></feed>)",
     -1, Date(2004, 5, 6)},
    {"RdfDctermsModified",
     R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dcterms="http://purl.org/dc/terms/"><item><dcterms:modified>2008-08-08T08:00:00+08:00</dcterms:modified></item></rdf:RDF>)",
     0, Date(2008, 8, 8)},
};
// Of several dates of one name the last; the issued and created dates of a feed.
const DateElementCase kDateForms[] = {
    {"AtomSeveralUpdatedTheLast",
     Atom("<entry><updated>2010-01-01T00:00:00Z</updated><updated>2011-03-04T00:00:00Z</updated></entry>"), 0, Date(2011, 3, 4)},
    {"Atom03SeveralCreatedTheLast",
     R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry><created>2004-01-01T00:00:00Z</created><created>2004-02-02T00:00:00Z</created></entry></feed>)",
     0, Date(2004, 2, 2)},
    {"TheLastThatReads", Atom("<entry><updated>2010-01-01T00:00:00Z</updated><updated>never</updated></entry>"), 0, Date(2010, 1, 1)},
    {"RssChannelDctermsIssued", Rss("", "<dcterms:issued>2006-06-06T06:00:00Z</dcterms:issued>", " xmlns:dcterms=\"http://purl.org/dc/terms/\""),
     -1, Date(2006, 6, 6, 6)},
    {"AtomFeedDctermsIssued", Atom("", "<dcterms:issued>2007-01-02T00:00:00Z</dcterms:issued>", " xmlns:dcterms=\"http://purl.org/dc/terms/\""),
     -1, Date(2007, 1, 2)},
    {"RdfChannelDctermsCreated",
     R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dcterms="http://purl.org/dc/terms/"><channel><dcterms:created>2008-01-01T00:00:00Z</dcterms:created></channel></rdf:RDF>)",
     -1, Date(2008, 1, 1)},
    {"AtomEntryDctermsIssued",
     Atom("<entry><dcterms:issued>2009-09-09T00:00:00Z</dcterms:issued></entry>", "", " xmlns:dcterms=\"http://purl.org/dc/terms/\""), 0,
     Date(2009, 9, 9)},
};
class DateElementTable : public ::testing::TestWithParam<DateElementCase> {
 protected:
  void SetUp() override { RegisterLibraries(); }
};
TEST_P(DateElementTable, DatesTheRecord) {
  const DateElementCase& c = GetParam();
  msxml::Document doc;
  ASSERT_TRUE(vlt::feed::LoadFeedDocument(c.xml, doc));
  FeedParser parser;
  CComPtr<IEntityset> set = c.article < 0 ? parser.Info(doc.document_element()) : parser.Items(doc.document_element());
  CComVariant v = Value(set, u"lastWriteTime");
  ASSERT_EQ(v.vt, VT_DATE);
  EXPECT_NEAR(v.date, *c.want, 0.001 / 86400);
  if (c.article >= 0) {
    EXPECT_TRUE(Bool(set, u"__LastwritetimeValid"));
  }
}
INSTANTIATE_TEST_SUITE_P(DateElements, DateElementTable, ::testing::ValuesIn(kDateElements),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(DateForms, DateElementTable, ::testing::ValuesIn(kDateForms),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- identities: the link; else guid, id or RDF about; else the article's own content
struct IdentityCase {
  const char* name;
  std::string xml;
  std::u16string fromLink;  // the text whose lower-cased digest is the identity; empty: content
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
const IdentityCase kIdentities[] = {
    {"Link", Rss("<item><guid isPermaLink=\"false\">g1</guid><link>http://L/1</link></item>"), u"http://L/1"},
    {"GuidWithoutLink", Rss("<item><guid isPermaLink=\"false\">tag:x,2024:1</guid></item>"), u"tag:x,2024:1"},
    {"AtomIdWithoutLink", Atom("<entry><id>urn:uuid:1225c695</id></entry>"), u"urn:uuid:1225c695"},
    {"RdfAbout",
     R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"><item rdf:about="urn:a"><title>x</title></item></rdf:RDF>)",
     u"urn:a"},
};
class IdentityTable : public ::testing::TestWithParam<IdentityCase> {
 protected:
  void SetUp() override { RegisterLibraries(); }
};
TEST_P(IdentityTable, IsTheDigestOfTheRightValue) {
  msxml::Document doc;
  ASSERT_TRUE(vlt::feed::LoadFeedDocument(GetParam().xml, doc));
  FeedParser parser;
  EXPECT_EQ(Text(parser.Items(doc.document_element()), u"itemGuid"), parser.ItemGuidFromLink(GetParam().fromLink));
}
INSTANTIATE_TEST_SUITE_P(Identities, IdentityTable, ::testing::ValuesIn(kIdentities),
                         [](const auto& i) { return std::string(i.param.name); });

// Articles without link, guid or id: distinct ones stay distinct, the same one reads the same.
TEST(FeedParserIdentity, ArticlesWithoutLinksAreKeptApartByTheirContent) {
  RegisterLibraries();
  std::string xml = Rss(
      "<item><title>Same</title><description>one</description></item>"
      "<item><title>Same</title><description>two</description></item>"
      "<item><title>Same</title><description>one</description><pubDate>Sun, 02 Jan 2005 09:00:00 GMT</pubDate></item>"
      "<item><title>Other</title><description>one</description></item>"
      "<item><title>same</title><description>one</description></item>");
  std::vector<std::u16string> first, second;
  for (auto* out : {&first, &second}) {
    msxml::Document doc;
    ASSERT_TRUE(vlt::feed::LoadFeedDocument(xml, doc));
    CComPtr<IEntityset> items = FeedParser().Items(doc.document_element());
    for (; !vltbase::sql::AtEnd(items); items->MoveNext()) out->push_back(Text(items, u"itemGuid"));
  }
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first, second);
  for (size_t i = 0; i < first.size(); ++i)
    for (size_t j = i + 1; j < first.size(); ++j) EXPECT_NE(first[i], first[j]) << i << " and " << j;
}

// ---- encodings
std::string Utf16Le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}
struct EncodingCase {
  const char* name;
  std::string bytes;
  const char16_t* charset;  // the HTTP answer's
  std::u16string title;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }
const EncodingCase kEncodings[] = {
    {"Utf8WithoutDeclaration", "<rss><channel><title>Caf\xC3\xA9</title></channel></rss>", u"", u"Caf\u00e9"},
    {"Windows1252WithoutDeclaration", "<rss><channel><title>Caf\xE9 \x93q\x94</title></channel></rss>", u"",
     u"Caf\u00e9 \u201cq\u201d"},
    {"HttpCharsetWithoutDeclaration", "<rss><channel><title>\xC4\xE0</title></channel></rss>", u"windows-1251", u"\u0414\u0430"},
    {"HttpCharsetUnknownFallsTo1252", "<rss><channel><title>\xE9</title></channel></rss>", u"x-unheard-of", u"\u00e9"},
    {"DeclarationWithoutEncoding", "<?xml version=\"1.0\"?><rss><channel><title>\xE9</title></channel></rss>", u"", u"\u00e9"},
    {"DeclaredEncodingWins", "<?xml version=\"1.0\" encoding=\"iso-8859-5\"?><rss><channel><title>\xB4</title></channel></rss>",
     u"windows-1252", u"\u0414"},
    {"Utf8WinsOverHttpCharset", "<rss><channel><title>\xC3\xA9</title></channel></rss>", u"windows-1251", u"\u00e9"},
    {"Utf16WithBom", Utf16Le(u"\uFEFF<rss><channel><title>\u00e9</title></channel></rss>"), u"", u"\u00e9"},
};
class EncodingTable : public ::testing::TestWithParam<EncodingCase> {
 protected:
  void SetUp() override { RegisterLibraries(); }
};
TEST_P(EncodingTable, IsRead) {
  msxml::Document doc;
  std::u16string why;
  ASSERT_TRUE(vlt::feed::LoadFeedDocument(GetParam().bytes, doc, GetParam().charset, &why)) << vlt::to_utf8(why);
  EXPECT_EQ(FeedParser().Title(doc.document_element()), GetParam().title);
}
INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTable, ::testing::ValuesIn(kEncodings),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the older channel format (CDF): the root is the channel, names in any case, addresses and
// dates in attributes, nested channels' items among the channel's own
const std::string kCdfDoc =
    R"(<?xml version="1.0"?><CHANNEL HREF="http://c.example/" BASE="http://c.example/news/" LASTMOD="2001-02-03T04:05">)"
    R"(<TITLE>C &amp;amp; D</TITLE><ABSTRACT>All the news</ABSTRACT>)"
    R"(<ITEM HREF="one.htm" LASTMOD="2001-02-03T10:00"><TITLE>One</TITLE><ABSTRACT>1 &lt; 2</ABSTRACT></ITEM>)"
    R"(<CHANNEL BASE="http://other.example/"><TITLE>Inner</TITLE><ITEM HREF="two.htm"><TITLE>Two</TITLE></ITEM></CHANNEL>)"
    R"(<ITEM HREF="http://c.example/three.htm"><TITLE>Three</TITLE></ITEM></CHANNEL>)";
const FieldCase kCdf[] = {
    {"CdfTitle", kCdfDoc, -1, u"title", u"C & D"},
    {"CdfLink", kCdfDoc, -1, u"link", u"http://c.example/"},
    {"CdfDescription", kCdfDoc, -1, u"description", u"All the news"},
    {"CdfItemTitle", kCdfDoc, 0, u"title", u"One"},
    {"CdfItemLinkOnTheChannelsBase", kCdfDoc, 0, u"link", u"http://c.example/news/one.htm"},
    {"CdfItemAbstractIsText", kCdfDoc, 0, u"content", u"1 &lt; 2"},
    {"CdfNestedChannelsItemOnItsBase", kCdfDoc, 1, u"link", u"http://other.example/two.htm"},
    {"CdfItemAfterTheNestedChannel", kCdfDoc, 2, u"title", u"Three"},
    {"CdfNoMoreItems", kCdfDoc, 3, u"title", u"<no article>"},
    {"CdfLowerCaseNames",
     R"(<channel href="http://l.example/"><title>Low</title><item href="http://l.example/a"><title>A</title></item></channel>)",
     0, u"link", u"http://l.example/a"},
    {"CdfDocumentsAddress", R"(<Channel><Item Href="a.htm"/></Channel>)", 0, u"link", u"http://doc.example/f/a.htm",
     u"http://doc.example/f/feed.cdf"},
};
INSTANTIATE_TEST_SUITE_P(Cdf, FieldTable, ::testing::ValuesIn(kCdf), [](const auto& i) { return std::string(i.param.name); });

const DateElementCase kCdfDates[] = {
    {"CdfChannelLastmod", kCdfDoc, -1, Date(2001, 2, 3, 4, 5)},
    {"CdfItemLastmod", kCdfDoc, 0, Date(2001, 2, 3, 10, 0)},
};
INSTANTIATE_TEST_SUITE_P(CdfDates, DateElementTable, ::testing::ValuesIn(kCdfDates),
                         [](const auto& i) { return std::string(i.param.name); });

// A document of the older channel format loads: its root is the channel, and it is no error.
TEST(FeedParserLoad, AChannelRootedDocumentLoads) {
  RegisterLibraries();
  msxml::Document doc;
  std::u16string why;
  ASSERT_TRUE(vlt::feed::LoadFeedDocument(
      R"(<?xml version="1.0"?><CHANNEL HREF="http://c.example/"><TITLE>C</TITLE><ITEM HREF="http://c.example/1"><TITLE>One</TITLE></ITEM></CHANNEL>)",
      doc, {}, &why))
      << vlt::to_utf8(why);
  FeedParser parser;
  EXPECT_NO_THROW(parser.Info(doc.document_element()));
  EXPECT_NO_THROW(parser.Items(doc.document_element()));
}

// Refused documents say why.
TEST(FeedParserLoad, RefusedDocumentsSayWhy) {
  struct {
    std::string bytes;
    const char16_t* says;
  } cases[] = {
      {"", u"cannot be read"},
      {"<rss><channel>", u"cannot be read"},
      {"<html><body><p>a page</p></body></html>", u"not a feed: its root element is <html>"},
      {"<rss>" + std::string(vlt::feed::kMaxFeedBytes, ' ') + "</rss>", u"larger than the limit of 16 MB"},
  };
  for (const auto& c : cases) {
    msxml::Document doc;
    std::u16string why;
    EXPECT_FALSE(vlt::feed::LoadFeedDocument(c.bytes, doc, {}, &why));
    EXPECT_NE(why.find(c.says), std::u16string::npos) << vlt::to_utf8(why);
  }
}

}  // namespace
