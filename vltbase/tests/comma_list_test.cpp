#include "vltbase/plugin_helpers.h"

#include <gtest/gtest.h>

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
