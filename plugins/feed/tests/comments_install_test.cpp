// The form check: versions compared number by number, and a form's missing references found.
#include <map>

#include "feed_support.h"
#include "install.h"

namespace {

using namespace vlt::feed::comments;

TEST(FormVersions, CompareNumberByNumber) {
  struct Case {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"1.10", u"1.2", 1},  {u"1.2", u"1.10", -1}, {u"1.2", u"1.2", 0},     {u"1.2", u"1.2.0", -1},
      {u"2,0", u"1.9.9", 1}, {u"", u"0", -1},       {u"1.0.0.0", u"1.0.0.0", 0}, {u"01.2", u"1.2", 0},
  };
  for (const Case& c : cases) {
    int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << vlt::to_utf8(c.a) << " vs " << vlt::to_utf8(c.b);
  }
}

TEST(FormCheck, AFormIsUsableWhenItAndItsReferencesAreInstalled) {
  auto xml = [](const std::u16string& uses) { return u"<form><formForComments>" + uses + u"</formForComments></form>"; };
  std::map<std::u16string, FormItem> installed = {
      {u"{A}", {u"{A}", u"", u"1.10", xml(u"<trackComments reference=\"{C}\"/><readerOnline reference=\"{D}\"/>"), u"", u""}},
      {u"{D}", {u"{D}", u"", u"1.0", xml(u""), u"", u""}},
      {u"{B}", {u"{B}", u"", u"1.1", xml(u"<trackComments reference=\"{D}\"/>"), u"", u""}},
      {u"{X}", {u"{X}", u"", u"1", u"<form", u"", u""}},
  };
  FormReader read = [&](const std::u16string& id) -> std::optional<FormItem> {
    auto it = installed.find(id);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char16_t* id;
    const char16_t* minVersion;
    const char16_t* missing;
  } cases[] = {
      {u"{A}", u"", u"{C}"},     // C is missing, D is installed
      {u"{A}", u"1.2", u"{C}"},  // 1.10 is newer than 1.2
      {u"{B}", u"1.2", u"{B}"},  // 1.1 is older
      {u"{B}", u"", u""},
      {u"{Z}", u"", u"{Z}"},     // not installed at all
      {u"", u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindMissingForms(read, c.id, c.minVersion), c.missing) << vlt::to_utf8(c.id) << " " << vlt::to_utf8(c.minVersion);
  EXPECT_TRUE(FormExistsAndValid(read, u"{B}"));
  EXPECT_FALSE(FormExistsAndValid(read, u"{A}"));
  EXPECT_FALSE(FormExistsAndValid(read, u""));
  EXPECT_THROW(FindMissingForms(read, u"{X}"), atl::com_error);
}

}  // namespace
