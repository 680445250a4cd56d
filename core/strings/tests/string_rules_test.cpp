#include <gtest/gtest.h>

#include "com/strings.h"
#include "string_rules.h"

using namespace vlt::core::strings;

namespace {
std::string U8(std::u16string_view s) { return vlt::to_utf8(s); }
}  // namespace

TEST(FormatPlaceholders, FillsIndexesInOrder) {
  struct Case { std::u16string format; std::vector<std::u16string> args; std::u16string expected; } cases[] = {
      {u"{0}{1}", {u"{1}", u"x"}, u"xx"},            // argument text meets later indexes
      {u"{1}{0}", {u"{1}", u"x"}, u"xx"},
      {u"a{2}", {u"b"}, u"a{2}"},                    // no such argument: left as it is
      {u"{0} and {0}", {u"x"}, u"x and x"},          // every occurrence
      {u"{ 0}{0 }{00}", {u"x"}, u"{ 0}{0 }{00}"},    // spacing and digits must match exactly
      {u"{{0}}", {u"x"}, u"{x}"},                    // no escapes
      {u"{10}{1}", {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"K"}, u"Kb"},
      {u"{1}", {u"{1}", u"y"}, u"y"},
      {u"{0}", {u"{0}"}, u"{0}"},                    // no second pass over the same index
      {u"plain", {}, u"plain"},
  };
  for (auto& c : cases) {
    auto got = FormatPlaceholders(c.format, c.args);
    ASSERT_TRUE(got.has_value()) << U8(c.format);
    EXPECT_EQ(U8(*got), U8(c.expected)) << U8(c.format);
  }
}

TEST(FormatPlaceholders, RefusesCompoundingGrowth) {
  // Each argument doubles the text, so the limit is met long before the last one.
  EXPECT_FALSE(FormatPlaceholders(u"{0}", {u"{1}{1}", u"{2}{2}", u"{3}{3}", u"abcd"}, 30).has_value());
  auto fits = FormatPlaceholders(u"{0}", {u"{1}{1}", u"{2}{2}", u"{3}{3}", u"abcd"}, 32);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 32u);
}

TEST(TrimText, WhiteSpaceOrTargetCharacters) {
  struct Case { std::u16string text, target; TrimSide side; std::u16string expected; } cases[] = {
      {u"xxaxx", u"x", TrimSide::both, u"a"},
      {u"  a ", u"", TrimSide::both, u"a"},
      {u"\t\r\n a b \n", u"", TrimSide::both, u"a b"},
      {u"  a ", u"", TrimSide::left, u"a "},
      {u"  a ", u"", TrimSide::right, u"  a"},
      {u"xyaxy", u"yx", TrimSide::both, u"a"},
      {u"  a ", u"x", TrimSide::both, u"  a "},  // a target replaces white space
      {u"xxxx", u"x", TrimSide::both, u""},
      {u"", u"", TrimSide::both, u""},
  };
  for (auto& c : cases) EXPECT_EQ(U8(TrimText(c.text, c.target, c.side)), U8(c.expected)) << U8(c.text);
}

TEST(IndexOfNoCase, PositionsAndClamping) {
  struct Case { std::u16string text, sub; long start; long expected; } cases[] = {
      {u"Hello", u"LL", 0, 2},
      {u"Hello", u"h", 99, -1},  // searches from index 4
      {u"Hello", u"o", 99, 4},
      {u"Hello", u"h", -5, 0},
      {u"", u"a", 0, -1},
      {u"abcabc", u"ABC", 1, 3},
      {u"\u00C4rger", u"\u00E4r", 0, 0},  // beyond ASCII
      {u"ab", u"abc", 0, -1},
  };
  for (auto& c : cases) EXPECT_EQ(IndexOfNoCase(c.text, c.sub, c.start), c.expected) << U8(c.text) << " " << U8(c.sub);
}

TEST(LastIndexOfNoCase, BeforeTheEndPosition) {
  struct Case { std::u16string text, sub; std::optional<long> end; long expected; } cases[] = {
      {u"abcabc", u"ABC", std::nullopt, 3},
      {u"abcabc", u"abc", 3, 0},
      {u"abcabc", u"abc", 0, -1},
      {u"abcabc", u"abc", 4, 3},
      {u"abcabc", u"c", 99, 2},   // clamped to length - 1: an occurrence must begin before 5
      {u"abcabc", u"x", std::nullopt, -1},
      {u"", u"a", std::nullopt, -1},
  };
  for (auto& c : cases) EXPECT_EQ(LastIndexOfNoCase(c.text, c.sub, c.end), c.expected) << U8(c.text);
}

TEST(SafeXmpText, CannotCloseTheBlock) {
  EXPECT_EQ(U8(SafeXmpText(u"</XMP>")), "<.XMP>");
  EXPECT_EQ(U8(SafeXmpText(u"a</xmp><script>x</xMp>b")), "a<.xmp><script>x<.xMp>b");
  EXPECT_EQ(U8(SafeXmpText(u"/xm")), "/xm");
}

TEST(EscapeXmlText, ContentAndAttributeSafe) {
  struct Case { std::u16string text; bool onlyQuot; std::u16string expected; } cases[] = {
      {u"a<b & \"c\"", false, u"a&lt;b &amp; &quot;c&quot;"},
      {u"a<b & \"c\"", true, u"a<b & &quot;c&quot;"},
      {u"x' onmouseover='y", false, u"x&#39; onmouseover=&#39;y"},
      {u"1 > 0", false, u"1 &gt; 0"},
      {u"", false, u""},
  };
  for (auto& c : cases) EXPECT_EQ(U8(EscapeXmlText(c.text, c.onlyQuot)), U8(c.expected)) << U8(c.text);
}

TEST(CompileTemplate, TokensAndLiterals) {
  struct Case { std::u16string source, entity, define; bool onlyQuot; std::u16string expected; } cases[] = {
      {u"Hi [#Name#]!", u"item", u"", false, u"\"Hi \" + String2.safeText(item(\"Name\")) + \"!\""},
      {u"plain", u"item", u"", false, u"\"plain\""},
      {u"", u"item", u"", false, u"\"\""},
      {u"a\r\nb", u"e", u"", false, u"\"ab\""},  // line breaks are dropped
      {u"say \"x\"", u"e", u"", false, u"\"say \\\"x\\\"\""},
      {u"C:\\temp", u"e", u"", false, u"\"C:\\\\temp\""},  // a backslash stays a backslash
      {u"[*T*]", u"e", u"", true, u"\"\" + String2.escapeXML(e(\"T\"),true)"},
      {u"[*T*]", u"e", u"", false, u"\"\" + String2.escapeXML(e(\"T\"),false)"},
      {u"[%=1+2%]", u"e", u"", false, u"\"\" + function(){return 1+2;}()"},
      {u"[%x()%]", u"e", u"", false, u"\"\" + function(){x();}()"},
      {u"[%<![CDATA[a<b]]>%]", u"e", u"", false, u"\"\" + function(){a<b;}()"},
      {u"[##]", u"e", u"", false, u"\"\" + String2.safeText(e(\"\"))"},
      {u"[#a*]b#]", u"e", u"", false, u"\"\" + String2.safeText(e(\"a*]b\"))"},  // shortest match of its own marker
      {u"[#a", u"e", u"", false, u"\"[#a\""},                                    // unclosed: literal
      {u"[x#]", u"e", u"", false, u"\"[x#]\""},
      {u"[#A#][*B*]", u"e", u"", false,
       u"\"\" + String2.safeText(e(\"A\")) + String2.escapeXML(e(\"B\"),false)"},
      {u"Hi [#Name#]!", u"item", u"f(item)", false,
       u"function f(item){ return \"Hi \" + String2.safeText(item(\"Name\")) + \"!\";}"},
      // Field names from template data stay inside their string literal.
      {u"[#a\")+alert(1)+(\"#]", u"e", u"", false,
       u"\"\" + String2.safeText(e(\"a\\\")+alert(1)+(\\\"\"))"},
      {u"</script>", u"e", u"", false, u"\"\\u003c/script\\u003e\""},
      // In a named template a plain value is read in place; any other code keeps a function.
      {u"#[%=rowIndex%]", u"e", u"f(e,rowIndex)", false, u"function f(e,rowIndex){ return \"#\" + (rowIndex);}"},
      {u"[%=Sys.invoke(1, e('F'),\"a;b\")%]", u"e", u"f(e)", false,
       u"function f(e){ return \"\" + (Sys.invoke(1, e('F'),\"a;b\"));}"},
      {u"[%=e('R',true)?'':' x\\x22'%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + (e('R',true)?'':' x\\x22');}"},
      {u"[%=a[1] !== b%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + (a[1] !== b);}"},
      {u"[%=a; b%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return a; b;}"},
      {u"[%=e = 1%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return e = 1;}"},
      {u"[%=e++%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return e++;}"},
      {u"[%=e <<= 1%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return e <<= 1;}"},
      {u"[%=a // c%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return a // c;}"},
      {u"[%=(a]%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return (a];}"},
      {u"[%=this%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return this;}"},
      {u"[%=a)+(b%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return a)+(b;}"},
      {u"[%=x('\\'')%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + (x('\\''));}"},
      {u"[%=x('a\\%]", u"e", u"f(e)", false, u"function f(e){ return \"\" + f$t0(e);}\nfunction f$t0(e){return x('a\\;}"},
  };
  for (auto& c : cases)
    EXPECT_EQ(U8(CompileTemplate(c.source, c.entity, c.define, c.onlyQuot)), U8(c.expected)) << U8(c.source);
}

TEST(CompileTemplate, ManyUnclosedOpeningsStayLinear) {
  std::u16string source;
  for (int i = 0; i < 200000; ++i) source += u"[#";
  source += u"[#x#]";
  std::u16string out = CompileTemplate(source, u"e", u"", false);
  EXPECT_NE(out.find(u"safeText(e(\"[#"), std::u16string::npos);  // the first opening closes at the end
}

TEST(ColorText, ParseRules) {
  struct Case { std::u16string text; bool ok; long r, g, b; } cases[] = {
      {u"#00ff7F", true, 0, 255, 127},
      {u"#FF8000", true, 255, 128, 0},
      {u"#12ZZ56", true, 18, -1, -1},  // stops at the first bad character; -1: unchanged
      {u"#1Z3456", true, 1, -1, -1},
      {u"#ZZ3456", true, -1, -1, -1},
      {u"#123", false, -1, -1, -1},
      {u"#1234567", false, -1, -1, -1},
      {u"123456", false, -1, -1, -1},
  };
  for (auto& c : cases) {
    long ch[3] = {-1, -1, -1};
    EXPECT_EQ(ParseColorText(c.text, ch), c.ok) << U8(c.text);
    EXPECT_EQ(ch[0], c.r) << U8(c.text);
    EXPECT_EQ(ch[1], c.g) << U8(c.text);
    EXPECT_EQ(ch[2], c.b) << U8(c.text);
  }
}

TEST(ColorText, FormatRules) {
  struct Case { std::u16string prefix; long r, g, b; std::u16string expected; } cases[] = {
      {u"#", 255, 128, 0, u"#FF8000"},
      {u"", 0, 255, 127, u"00FF7F"},
      {u"#", 300, -1, 0, u"#12CFFFFFFFF00"},
      {u"0x", 1, 2, 3, u"0x010203"},
  };
  for (auto& c : cases) {
    long ch[3] = {c.r, c.g, c.b};
    EXPECT_EQ(U8(FormatColorText(c.prefix, ch)), U8(c.expected));
  }
}
