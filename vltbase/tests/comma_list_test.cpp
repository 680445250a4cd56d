#include "vltbase/plugin_helpers.h"

#include <gtest/gtest.h>

#include "com/strings.h"

using vltbase::CommaTrim;
using vltbase::SplitCommaList;

TEST(CommaList, PiecesByTheSkipAndTrimRules) {
  using V = std::vector<std::u16string>;
  struct Case {
    const char16_t* text;
    bool skipEmpty;
    CommaTrim trim;
    V pieces;
  } cases[] = {
      {u"", false, CommaTrim::None, {}},
      {u"a", false, CommaTrim::None, {u"a"}},
      {u"a,,b", false, CommaTrim::None, {u"a", u"", u"b"}},
      {u"a,,b,", true, CommaTrim::None, {u"a", u"b"}},
      {u",", false, CommaTrim::None, {u"", u""}},
      {u" a , b", false, CommaTrim::None, {u" a ", u" b"}},  // spaces are data (font names)
      {u"\r\n\tSmile,\n\tWink\r\n", true, CommaTrim::Controls, {u"Smile", u"Wink"}},
      {u"a,\n,b", true, CommaTrim::Controls, {u"a", u"b"}},  // a piece that is only a line break is empty
      {u"a\tb", false, CommaTrim::Controls, {u"a\tb"}},       // inside a piece, kept
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaList(c.text, c.skipEmpty, c.trim), c.pieces) << vlt::to_utf8(c.text);
}

TEST(VersionTexts, CompareComponentByComponent) {
  struct {
    const char16_t* a;
    const char16_t* b;
    int want;
  } cases[] = {{u"1.0", u"1.0.0", -1}, {u"1.0.0", u"1.0", 1}, {u"1.10", u"1.9", 1},   {u"1,2", u"1.2", 0},
               {u"", u"", 0},           {u"1.0", u"", 1},      {u"2.0beta", u"2.0", 0}, {u"1..2", u"1.2", 0},
               {u"6.0.2900.5512", u"7.0", -1}, {u"8.0.6001.18702", u"7.0", 1}, {u" 7.-1", u"7.0", -1}, {u"x.1", u"0.1", 0}};
  for (auto& c : cases)
    EXPECT_EQ(vltbase::CompareVersionStrings(c.a, c.b), c.want) << vlt::to_utf8(c.a) << " : " << vlt::to_utf8(c.b);
}
