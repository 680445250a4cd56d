// Loading: parse errors, what outside resources the parser may touch (none), sources, saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/dom.h"
#include "testsupport/home.h"

namespace {

std::string Home(const std::string& name) { return vlt::test::home() + "/" + name; }

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

constexpr auto& Read = vlt::test::read_file;

struct BadInput {
  const char16_t* text;
  long line;
};

TEST(ParseErrors, ReportLineAndReasonAndLeaveTheDocumentEmpty) {
  const BadInput cases[] = {
      {u"<a><b></a>", 1},
      {u"<a>\n<b>\n</a>", 3},
      {u"<a></a><b/>", 1},
      {u"<a x='1' x='2'/>", 1},
      {u"just text", 1},
      {u"<a>&undefined;</a>", 1},
      {u"<?xml version='1.0'?>\n<a>\n  <b attr=noquote/>\n</a>", 3},
      {u"<a><![CDATA[x</a>", 1},
      {u"<a>\u0001</a>", 1},
      {u"", 0},
  };
  for (const BadInput& c : cases) {
    msxml::Document doc;
    ASSERT_TRUE(doc.load_xml(u"<old/>"));
    msxml::Node old = doc.document_element();
    EXPECT_FALSE(doc.load_xml(c.text)) << vlt::to_utf8(c.text);
    const msxml::ParseError& e = doc.parse_error();
    EXPECT_NE(e.code, 0);
    EXPECT_FALSE(e.reason.empty());
    if (c.line) {
      EXPECT_EQ(e.line, c.line) << vlt::to_utf8(c.text) << ": " << vlt::to_utf8(e.reason);
    }
    EXPECT_FALSE(doc.document_element());
    EXPECT_EQ(doc.xml(), u"");
    EXPECT_EQ(old.name(), u"old") << "nodes of the previous content stay usable";
    EXPECT_TRUE(doc.load_xml(u"<ok/>"));
    EXPECT_EQ(doc.parse_error().code, 0) << "a good load clears the error";
  }
}

// libxml2 compares every attribute with all before it on the same element: past the bound the
// document is refused with a parse error before the parser sees it.
TEST(ParseErrors, ElementsWithTooManyAttributesAreRefused) {
  auto attrs = [](int n, const char* quote = "'") {
    std::string a;
    for (int i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=" + quote + quote;
    return a;
  };
  struct Case {
    std::string text;
    long line;  // 0: the document loads
  } cases[] = {
      {"<r" + attrs(257) + "/>", 1},
      {"<r>\n<s>\n<t" + attrs(300) + "/></s></r>", 3},
      {"<!DOCTYPE r [<!ENTITY e \"<x" + attrs(257) + "/>\">]>\n<r>&e;</r>", 1},
      {"<r" + attrs(200000, "\"") + "/>", 1},  // 2.3 MB on one element
      {"<r><a v='>=' w=\"=>'\">t</a><!x>\n<b" + attrs(257) + "/></r>", 2},  // after values and end tags
      {"<r" + attrs(256) + "/>", 0},
      {"<r" + attrs(200) + " v='x=y=z=" + std::string(500, '=') + "'/>", 0},
      {"<r><!--" + attrs(1000) + "--><![CDATA[" + attrs(1000) + "]]><?pi" + attrs(1000) + "?>" +
           std::string(1000, '=') + "</r>",
       0},
      {"<!DOCTYPE r [<!ATTLIST r " + std::string(2000, '=') + ">]><r/>", 0},  // not well-formed, not crowded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    msxml::Document doc;
    bool loaded = doc.load_bytes(c.text);
    if (c.line == 0) {
      if (c.text.find("ATTLIST") == std::string::npos) EXPECT_TRUE(loaded) << vlt::to_utf8(doc.parse_error().reason);
      else EXPECT_EQ(doc.parse_error().reason.find(u"more than 256 attributes"), std::u16string::npos);
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_NE(doc.parse_error().code, 0);
    EXPECT_EQ(doc.parse_error().reason, u"An element has more than 256 attributes.");
    EXPECT_EQ(doc.parse_error().line, c.line);
    EXPECT_FALSE(doc.document_element());
  }
  // The same in UTF-16, with and without its byte-order mark.
  std::u16string wide = vlt::from_utf8("<r" + attrs(300) + "/>");
  for (bool bom : {true, false}) {
    std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
    for (char16_t ch : wide) bytes += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    msxml::Document doc;
    EXPECT_FALSE(doc.load_bytes(bytes)) << bom;
    EXPECT_EQ(doc.parse_error().reason, u"An element has more than 256 attributes.");
  }
  msxml::Document text;
  EXPECT_FALSE(text.load_xml(vlt::from_utf8("<r" + attrs(257) + "/>")));
  EXPECT_EQ(text.parse_error().line, 1);
  // A '<' inside a value ends the tag for the parser: refused either way, and at once.
  msxml::Document split;
  EXPECT_FALSE(split.load_bytes("<r" + attrs(200) + " v='<'" + attrs(200) + "/>"));
}

TEST(ParseErrors, SourceLineIsReported) {
  msxml::Document doc;
  EXPECT_FALSE(doc.load_xml(u"<a>\n  <b></c>\n</a>"));
  EXPECT_EQ(doc.parse_error().srcText, u"  <b></c>");
}

// The parser reads nothing but the text it is given.
TEST(EntitySafety, ExternalEntitiesAndDtdsAreNotRead) {
  const std::string secret = Home("secret.txt");
  Write(secret, "SECRET-CONTENT");
  const std::string dtd = Home("evil.dtd");
  Write(dtd, "<!ENTITY fromdtd \"DTD-CONTENT\"><!ATTLIST a injected CDATA \"DTD-DEFAULT\">");
  int resolverCalls = 0;
  msxml::SetUrlResolver(u"vlt", [&](std::u16string_view, std::string& bytes, std::u16string&) {
    ++resolverCalls;
    bytes = "<!ENTITY fromdtd \"RESOLVED\">";
    return true;
  });
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>before&x;after<b/></a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secret + "\">]><a>before&x;after<b/></a>",
      "<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a>before&fromdtd;after<b/></a>",
      "<!DOCTYPE a SYSTEM \"vlt://x/evil.dtd\"><a>before&fromdtd;after<b/></a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><a>before&fromdtd;after<b/></a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>before&x;after<b/></a>",
  };
  for (const std::string& text : docs) {
    msxml::Document doc;
    ASSERT_TRUE(doc.load_xml(vlt::from_utf8(text))) << text << ": " << vlt::to_utf8(doc.parse_error().reason);
    std::string xml = vlt::to_utf8(doc.document_element().xml());
    EXPECT_EQ(xml, "<a>beforeafter<b/></a>") << text;
    EXPECT_EQ(doc.document_element().attribute(u"injected"), std::nullopt);
  }
  EXPECT_EQ(resolverCalls, 0);
  msxml::SetUrlResolver(u"vlt", {});
}

TEST(EntitySafety, InternalEntitiesExpandWithinABudget) {
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(u"<!DOCTYPE a [<!ENTITY n \"World\"><!ENTITY g \"Hello &n;\"><!ENTITY el \"<b>&n;</b>\">]>"
                           u"<a t=\"&g;!\">&g;&el;</a>"));
  EXPECT_EQ(doc.document_element().attribute(u"t"), u"Hello World!");
  EXPECT_EQ(doc.document_element().select_single(u"b").text(), u"World");
  EXPECT_EQ(doc.document_element().text(), u"Hello WorldWorld");

  std::u16string bomb = u"<!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    std::u16string prev = i == 1 ? u"lol" : u"lol" + vlt::from_utf8(std::to_string(i - 1));
    bomb += u"<!ENTITY lol" + vlt::from_utf8(std::to_string(i)) + u" \"";
    for (int k = 0; k < 10; ++k) bomb += u"&" + prev + u";";
    bomb += u"\">";
  }
  for (const std::u16string& body : {std::u16string(u"<lolz>&lol9;</lolz>"), std::u16string(u"<lolz a=\"&lol9;\"/>")}) {
    EXPECT_FALSE(doc.load_xml(bomb + u"]>" + body));
    EXPECT_NE(doc.parse_error().code, 0);
    EXPECT_FALSE(doc.parse_error().reason.empty());
    EXPECT_FALSE(doc.document_element());
  }
}

TEST(Load, FilesPathsAndUrls) {
  const std::string path = Home("plain doc.xml");
  Write(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>");
  std::string escaped = "file://" + vlt::test::home() + "/plain%20doc.xml";
  for (const std::string& source : {path, "file://" + path, escaped}) {
    msxml::Document doc;
    ASSERT_TRUE(doc.load(vlt::from_utf8(source))) << source << ": " << vlt::to_utf8(doc.parse_error().reason);
    EXPECT_EQ(doc.document_element().text(), u"caf\u00e9");
  }
  msxml::Document doc;
  EXPECT_FALSE(doc.load(vlt::from_utf8(Home("missing.xml"))));
  EXPECT_NE(doc.parse_error().code, 0);
  EXPECT_FALSE(doc.parse_error().reason.empty());
  EXPECT_FALSE(doc.load(vlt::from_utf8(vlt::test::home())));
  EXPECT_FALSE(doc.load(u"/dev/zero")) << "devices are not read (they would never end)";
  EXPECT_FALSE(doc.parse_error().reason.empty());
  EXPECT_FALSE(doc.load(u"file://otherhost/etc/hosts")) << "no remote files";
  EXPECT_FALSE(doc.load(u"nosuchscheme://x/y.xml"));
  EXPECT_NE(doc.parse_error().code, 0);
}

TEST(Load, RegisteredResolverServesItsScheme) {
  std::u16string asked;
  msxml::SetUrlResolver(u"vlt", [&](std::u16string_view url, std::string& bytes, std::u16string& error) {
    asked = std::u16string(url);
    if (url.find(u"missing") != std::u16string_view::npos) {
      error = u"not there";
      return false;
    }
    bytes = "<plugin name=\"x\"/>";
    return true;
  });
  msxml::Document doc;
  ASSERT_TRUE(doc.load(u"VLT://plugins/general/config.xml"));
  EXPECT_EQ(asked, u"VLT://plugins/general/config.xml");
  EXPECT_EQ(doc.document_element().attribute(u"name"), u"x");
  EXPECT_FALSE(doc.load(u"vlt://missing.xml"));
  EXPECT_EQ(doc.parse_error().reason, u"not there");
  EXPECT_FALSE(doc.document_element());
  msxml::SetUrlResolver(u"vlt", {});
  EXPECT_FALSE(doc.load(u"vlt://plugins/general/config.xml"));
}

TEST(Load, WhiteSpaceOnlyTextIsDroppedUnlessPreserved) {
  const char16_t* text = u"<a>\n  <b> x </b>\n  <c xml:space=\"preserve\"> <d/> </c>\n</a>";
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(text));
  EXPECT_EQ(doc.document_element().children().size(), 2u);
  EXPECT_EQ(doc.document_element().xml(), u"<a><b> x </b><c xml:space=\"preserve\"> <d/> </c></a>");
  EXPECT_EQ(doc.document_element().select_single(u"b").text(), u"x");
  doc.set_preserve_white_space(true);
  ASSERT_TRUE(doc.load_xml(text));
  EXPECT_EQ(doc.document_element().children().size(), 5u);
  EXPECT_EQ(doc.document_element().select_single(u"b").text(), u" x ");
}

// Blank text goes wherever it stands (beside text, comments, CDATA, entity text, in an otherwise
// empty element, under a DTD that declares the content) unless xml:space or the document keeps it.
TEST(Load, WhiteSpaceRulesHoldWhereverTheBlankTextStands) {
  struct Case {
    const char16_t* text;
    const char16_t* stripped;  // the root's markup; with white space preserved it is as written
  } cases[] = {
      {u"<a>  </a>", u"<a/>"},
      {u"<a>x<!--c-->  </a>", u"<a>x<!--c--></a>"},
      {u"<a><![CDATA[x]]>  <b/>\n</a>", u"<a><![CDATA[x]]><b/></a>"},
      {u"<a>  &amp;  <b/>  </a>", u"<a>  &amp;  <b/></a>"},
      {u"<a> <b>t</b> u <c/> </a>", u"<a><b>t</b> u <c/></a>"},
      {u"<a xml:space=\"preserve\"><b xml:space=\"default\"> <c/> </b> <d/></a>",
       u"<a xml:space=\"preserve\"><b xml:space=\"default\"><c/></b> <d/></a>"},
      {u"<a xml:space=\"preserve\"><b xml:space=\"other\"> </b> <c> </c></a>",
       u"<a xml:space=\"preserve\"><b xml:space=\"other\"/> <c> </c></a>"},
      {u"<x:a xmlns:x=\"urn:x\"> <x:b x:c=\"1\"> </x:b> </x:a>", u"<x:a xmlns:x=\"urn:x\"><x:b x:c=\"1\"/></x:a>"},
  };
  const char16_t* dtds[] = {u"", u"<!DOCTYPE a [<!ELEMENT a (b|c|d)*>]>", u"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*>]>"};
  for (const Case& c : cases)
    for (const char16_t* dtd : dtds) {
      SCOPED_TRACE(vlt::to_utf8(std::u16string(dtd) + c.text));
      msxml::Document doc;
      ASSERT_TRUE(doc.load_xml(std::u16string(dtd) + c.text)) << vlt::to_utf8(doc.parse_error().reason);
      EXPECT_EQ(doc.document_element().xml(), c.stripped);
      doc.set_preserve_white_space(true);
      ASSERT_TRUE(doc.load_xml(std::u16string(dtd) + c.text));
      EXPECT_EQ(doc.document_element().xml(), c.text);
    }
}

TEST(Load, DeclarationBecomesTheFirstNodeAndEncodingIsHonouredOnSave) {
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- c --><a>caf\u00e9 \u4e2d</a>"));
  auto kids = doc.children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].type(), msxml::NodeType::ProcessingInstruction);
  EXPECT_EQ(kids[0].name(), u"xml");
  EXPECT_EQ(kids[1].type(), msxml::NodeType::Comment);
  EXPECT_EQ(doc.xml(), u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!-- c -->\r\n<a>caf\u00e9 \u4e2d</a>\r\n");
  std::string bytes = doc.save_bytes();
  EXPECT_NE(bytes.find("caf\xE9 &#20013;"), std::string::npos) << bytes;
  msxml::Document back;
  ASSERT_TRUE(back.load_bytes(bytes));
  EXPECT_EQ(back.document_element().text(), u"caf\u00e9 \u4e2d");
}

TEST(Save, WritesTheFileWholeOrNotAtAll) {
  const std::string path = Home("saved.xml");
  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(u"<a x=\"1\"><b>t</b></a>"));
  doc.save(vlt::from_utf8(path));
  EXPECT_EQ(Read(path), "<a x=\"1\"><b>t</b></a>\r\n");
  msxml::Document back;
  ASSERT_TRUE(back.load(vlt::from_utf8("file://" + path)));
  EXPECT_EQ(back.xml(), doc.xml());

  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  doc.save(vlt::from_utf8(path));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "a replaced file keeps its permissions";

  Write(path, "<old/>");
  EXPECT_THROW(doc.save(vlt::from_utf8(Home("no-such-dir/x.xml"))), atl::com_error);
  EXPECT_THROW(doc.save(u"vlt://x.xml"), atl::com_error);
  std::filesystem::create_directory(Home("dir.xml"));
  EXPECT_THROW(doc.save(vlt::from_utf8(Home("dir.xml"))), atl::com_error);
  EXPECT_EQ(Read(path), "<old/>");
  for (auto& e : std::filesystem::directory_iterator(vlt::test::home()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "no temporary file is left behind";
}

}  // namespace
