// The feed parser over real documents: one table of feeds in each format, the records each gives,
// and the COM face that pages reach.
#include <ctime>
#include <optional>
#include <vector>

#include "VeltraneFeed.h"
#include "feed_support.h"
#include "msxml/com.h"
#include "parser.h"

using namespace feed_test;
using vlt::feed::FeedFormat;
using vlt::feed::FeedParser;

namespace {

struct Article {
  std::u16string title, link, author;
  std::optional<DATE> date;  // none: not in the document, so dated now and not valid
  std::u16string comments;
  LONG commentCount;
  std::u16string content;
};

struct FeedCase {
  const char* name;
  const char* xml;
  FeedFormat format;
  std::u16string title, link, description;
  std::optional<DATE> date;
  std::vector<Article> articles;
};

DATE NowUtc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FeedCase>& Cases() {
  static const std::vector<FeedCase> cases = {
      {"Rss091",
       R"(<?xml version="1.0"?><rss version="0.91"><channel><title>Tom &amp;amp; Jerry&amp;nbsp;News</title>
<link>http://example.com/</link><description>Old style</description>
<pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate>
<item><title>Plain &amp;amp; simple</title><link>http://Example.com/One</link><description>Line one
Line two</description></item></channel></rss>)",
       FeedFormat::Rss, u"Tom & Jerry News", u"http://example.com/", u"Old style", Date(2002, 9, 7, 0, 0, 1),
       {{u"Plain &amp; simple", u"http://Example.com/One", u"", std::nullopt, u"", -1, u"Line one\nLine two"}}},
      {"Rss20Namespaced",
       R"(<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:content="http://purl.org/rss/1.0/modules/content/"
 xmlns:slash="http://purl.org/rss/1.0/modules/slash/" xmlns:dcterms="http://purl.org/dc/terms/"><channel>
<title>Caf&#233; blog</title><link>http://cafe.example/</link><description>Beans</description>
<lastBuildDate>Tue, 10 Jun 2003 04:00:00 GMT</lastBuildDate><pubDate>Mon, 09 Jun 2003 04:00:00 GMT</pubDate>
<item><title>First</title><link>http://cafe.example/1</link><guid>urn:not-used</guid><dc:creator>Ann</dc:creator>
<pubDate>Mon, 09 Jun 2003 10:30:00 GMT</pubDate><comments>http://cafe.example/1#c</comments><slash:comments>12</slash:comments>
<description>short</description><content:encoded><![CDATA[<p>Full <b>HTML</b> text</p>]]></content:encoded></item>
<item><title>Second</title><link>/relative/2</link><author>bob@cafe.example</author><dc:creator>Bob</dc:creator>
<dcterms:modified>Wed, 11 Jun 2003 08:00:00 GMT</dcterms:modified><pubDate>Mon, 09 Jun 2003 11:00:00 GMT</pubDate>
<slash:comments>many</slash:comments><content:encoded></content:encoded><description>&lt;i&gt;escaped&lt;/i&gt; html</description></item>
</channel></rss>)",
       FeedFormat::Rss, u"Caf\u00e9 blog", u"http://cafe.example/", u"Beans", Date(2003, 6, 10, 4),
       {{u"First", u"http://cafe.example/1", u"Ann", Date(2003, 6, 9, 10, 30), u"http://cafe.example/1#c", 12,
         u"<p>Full <b>HTML</b> text</p>"},
        {u"Second", u"/relative/2", u"bob@cafe.example", Date(2003, 6, 11, 8), u"", -1, u"<i>escaped</i> html"}}},
      {"Rdf",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
 xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:sy="http://purl.org/rss/1.0/modules/syndication/">
<channel rdf:about="http://rdf.example/"><title>RDF site</title><link>http://rdf.example/</link>
<description>About RDF</description><sy:updateBase>Sun, 01 Jan 2006 12:00:00 GMT</sy:updateBase></channel>
<item rdf:about="http://rdf.example/a"><title>A</title><link>http://rdf.example/a</link><dc:creator>Cy</dc:creator>
<dc:date>Mon, 02 Jan 2006 09:00:00 GMT</dc:date><description>Text of A</description></item>
<item rdf:about="http://rdf.example/b"><title>B</title><link>http://rdf.example/b</link><author>not read</author></item>
</rdf:RDF>)",
       FeedFormat::Rdf, u"RDF site", u"http://rdf.example/", u"About RDF", Date(2006, 1, 1, 12),
       {{u"A", u"http://rdf.example/a", u"Cy", Date(2006, 1, 2, 9), u"", -1, u"Text of A"},
        {u"B", u"http://rdf.example/b", u"", std::nullopt, u"", -1, u""}}},
      {"Atom03",
       R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><title>Atom Zero Three</title>
<link rel="alternate" type="text/html" href="http://old.example/"/><tagline>not a subtitle</tagline>
<modified>2004-01-01T00:00:00Z</modified>
<entry><title>Old entry</title><link rel="alternate" href="http://old.example/e1"/><author><name>Dee</name></author>
<issued>2004-01-01T00:00:00Z</issued><content type="text/html" mode="escaped">&lt;p&gt;para&lt;/p&gt;</content></entry></feed>)",
       FeedFormat::Atom, u"Atom Zero Three", u"http://old.example/", u"not a subtitle", Date(2004, 1, 1),
       {{u"Old entry", u"http://old.example/e1", u"Dee", Date(2004, 1, 1), u"", -1, u"<p>para</p>"}}},
      {"Atom10",
       R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:thr="http://purl.org/syndication/thread/1.0">
<title type="text">Atom &lt;One&gt;</title><subtitle>Sub</subtitle><link href="http://a.example/"/>
<link rel="self" href="http://a.example/feed"/><updated>Fri, 05 Mar 2010 10:00:00 GMT</updated>
<entry><title>E1</title><link href="http://a.example/b"/><link rel="alternate" href="http://a.example/A"/>
<link rel="replies" href="http://a.example/A/comments" thr:count="5"/><author><name>Eve</name></author>
<updated>Sat, 06 Mar 2010 10:00:00 GMT</updated><published>Thu, 04 Mar 2010 10:00:00 GMT</published>
<summary>sum</summary><content type="html">&lt;em&gt;full&lt;/em&gt;</content></entry>
<entry><title>E2</title><link rel="related" href="http://other.example/c"/><published>Thu, 04 Mar 2010 11:00:00 GMT</published>
<summary>Only a summary</summary></entry>
<entry><title>E3</title></entry></feed>)",
       FeedFormat::Atom, u"Atom <One>", u"http://a.example/", u"Sub", Date(2010, 3, 5, 10),
       {{u"E1", u"http://a.example/A", u"Eve", Date(2010, 3, 6, 10), u"http://a.example/A/comments", 5,
         u"<em>full</em>"},
        {u"E2", u"http://other.example/c", u"", Date(2010, 3, 4, 11), u"", -1, u"Only a summary"},
        {u"E3", u"", u"", std::nullopt, u"", -1, u""}}},
      // A prefixed root is still Atom, and its prefixed children are Atom's names: elements are
      // matched by their namespace.
      {"AtomPrefixedRoot",
       R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:title>P</a:title><a:entry><a:title>x</a:title></a:entry></a:feed>)",
       FeedFormat::Atom, u"P", u"", u"", std::nullopt, {{u"x", u"", u"", std::nullopt, u"", -1, u""}}},
      // Items outside the channel are read as the channel's.
      {"RssWithoutChannel", R"(<rss version="2.0"><item><title>stray</title></item></rss>)", FeedFormat::Rss, u"", u"",
       u"", std::nullopt, {{u"stray", u"", u"", std::nullopt, u"", -1, u""}}},
  };
  return cases;
}

class FeedParserTable : public ::testing::TestWithParam<FeedCase> {
 protected:
  void SetUp() override { RegisterLibraries(); }
};

void ExpectDate(IEntityset* set, std::optional<DATE> want, const char* what) {
  CComVariant v = Value(set, u"lastWriteTime");
  ASSERT_EQ(v.vt, VT_DATE) << what;
  if (want) EXPECT_DOUBLE_EQ(v.date, *want) << what;
  else EXPECT_NEAR(v.date, NowUtc(), 2.0 / 1440) << what << ": not in the document, so dated now (UTC)";
}

TEST_P(FeedParserTable, GivesTheInfoAndArticleRecords) {
  const FeedCase& c = GetParam();
  msxml::Document doc;
  ASSERT_TRUE(vlt::feed::LoadFeedDocument(c.xml, doc)) << vlt::to_utf8(doc.parse_error().reason);
  msxml::Node root = doc.document_element();
  FeedParser parser;
  EXPECT_EQ(FeedParser::FormatOf(root), c.format);

  CComPtr<IEntityset> info = parser.Info(root);
  EXPECT_EQ(Text(info, u"title"), c.title);
  EXPECT_EQ(parser.Title(root), c.title);
  EXPECT_EQ(Text(info, u"link"), c.link);
  EXPECT_EQ(Text(info, u"description"), c.description);
  ExpectDate(info, c.date, "feed date");

  CComPtr<IEntityset> items = parser.Items(root);
  LONG count = 0;
  ASSERT_EQ(items->get_RecordCount(&count), S_OK);
  ASSERT_EQ(count, static_cast<LONG>(c.articles.size()));
  for (const Article& a : c.articles) {
    VARIANT_BOOL end = VARIANT_TRUE;
    items->get_End(&end);
    ASSERT_FALSE(end);
    std::string what = vlt::to_utf8(a.title);
    EXPECT_EQ(Text(items, u"title"), a.title) << what;
    EXPECT_EQ(Text(items, u"link"), a.link) << what;
    // Without a link the identity comes from the article's other values (the identity table).
    if (!a.link.empty()) {
      EXPECT_EQ(Text(items, u"itemGuid"), parser.ItemGuidFromLink(a.link)) << what;
    }
    EXPECT_EQ(Text(items, u"author"), a.author) << what;
    ExpectDate(items, a.date, what.c_str());
    EXPECT_EQ(Bool(items, u"__LastwritetimeValid"), a.date.has_value()) << what;
    EXPECT_EQ(Text(items, u"comments"), a.comments) << what;
    CComVariant cc = Value(items, u"commentCount");
    EXPECT_EQ(cc.vt, VT_I4) << what;
    EXPECT_EQ(cc.lVal, a.commentCount) << what;
    EXPECT_EQ(Text(items, u"content"), a.content) << what;
    items->MoveNext();
  }
}

INSTANTIATE_TEST_SUITE_P(Feeds, FeedParserTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FeedParser, ArticleGuidIsTheDigestOfTheLowerCasedLink) {
  RegisterLibraries();
  FeedParser parser;
  std::u16string a = parser.ItemGuidFromLink(u"HTTP://Example.com/Post");
  EXPECT_EQ(a, parser.ItemGuidFromLink(u"http://example.com/post"));
  EXPECT_NE(a, parser.ItemGuidFromLink(u"http://example.com/post2"));
  // A braced GUID of upper-case hexadecimal digits, as the stored identities are.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), u'{');
  for (char16_t ch : a) EXPECT_FALSE(ch >= u'a' && ch <= u'f');
  // The same digest as the core library's CreateMD5 of the text, which the articles stored before
  // were identified by: a change would store every article of every feed a second time.
  CComPtr<ITools> tools = vlt::feed::NewTools();
  for (const char16_t* text : {u"http://example.com/post", u"", u"title:Caf\u00e9\ndate:\ntext:<p>\U0001F600</p>"}) {
    CComBSTR core;
    ASSERT_EQ(tools->CreateMD5(CComVariant(text), &core), S_OK);
    EXPECT_EQ(parser.Digest(text), vlt::view(core)) << vlt::to_utf8(text);
  }
}

TEST(FeedParser, DocumentsAreParsedWithoutExternalEntitiesAndWithinTheSizeLimit) {
  RegisterLibraries();
  std::string secret = vlt::test::home() + "/secret.txt";
  FILE* f = fopen(secret.c_str(), "w");
  fputs("TOPSECRET", f);
  fclose(f);
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" + secret +
                    "\">]><rss><channel><title>a&x;b</title></channel></rss>";
  msxml::Document doc;
  if (vlt::feed::LoadFeedDocument(xml, doc)) {
    EXPECT_EQ(FeedParser().Title(doc.document_element()).find(u"TOPSECRET"), std::u16string::npos);
  }
  std::string big = "<rss><channel><title>" + std::string(vlt::feed::kMaxFeedBytes, 'x') + "</title></channel></rss>";
  msxml::Document bigDoc;
  EXPECT_FALSE(vlt::feed::LoadFeedDocument(big, bigDoc));
  msxml::Document broken;
  EXPECT_FALSE(vlt::feed::LoadFeedDocument("<rss><channel>", broken));
}

TEST(FeedParser, ComFaceReadsTheRootItIsGivenAndRefusesAnythingElse) {
  RegisterLibraries();
  CComPtr<IParser> parser;
  ASSERT_EQ(CoCreateInstance("D1954228-F725-45A9-86B2-A5708F05E9D0"_guid, nullptr, CLSCTX_INPROC_SERVER, IParser::iid,
                             reinterpret_cast<void**>(&parser)),
            S_OK);
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(msxml::CreateDocument(&doc), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<rss><channel><title>T&amp;amp;T</title><item><link>http://x/</link></item></channel></rss>"), &ok), S_OK);
  ASSERT_TRUE(ok);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComBSTR title;
  ASSERT_EQ(parser->ParseFeedTitle(root, &title), S_OK);
  EXPECT_EQ(vlt::view(title), u"T&T");
  CComPtr<IDispatch> items;
  ASSERT_EQ(parser->ParseFeedItems(root, &items), S_OK);
  CComQIPtr<IEntityset> set{items};
  ASSERT_TRUE(set);
  EXPECT_EQ(Text(set, u"link"), u"http://x/");
  CComPtr<IDispatch> info;
  EXPECT_EQ(parser->ParseFeedInfo(nullptr, &info), E_NOINTERFACE);
  EXPECT_EQ(parser->ParseFeedInfo(set, &info), E_NOINTERFACE);
}

}  // namespace
