#include "vltbase/sql.h"

#include <gtest/gtest.h>

#include "com/strings.h"

using namespace vltbase::sql;

namespace {
HRESULT Raised(auto&& f) {
  try {
    f();
  } catch (const atl::com_error& e) {
    return e.Error();
  }
  return S_OK;
}
}  // namespace

TEST(SqlHelpers, LiteralsAreQuotedOrCheckedGuids) {
  EXPECT_EQ(SqlText(u"l'arbre"), u"'l''arbre'");
  EXPECT_EQ(SqlGuid(u"{0a1b2c3d-0000-0000-0000-000000000001}"), u"'{0A1B2C3D-0000-0000-0000-000000000001}'");
  struct Case { const char16_t* in; } bad[] = {
      {u""}, {u"x"}, {u"{00000000-0000-0000-0000-000000000000}' or 1=1 --"},
      {u"{00000000-0000-0000-0000-00000000000}"}, {u"'{00000000-0000-0000-0000-000000000000}'"},
  };
  for (auto& c : bad) EXPECT_EQ(Raised([&] { SqlGuid(c.in); }), E_INVALIDARG) << vlt::to_utf8(c.in);
  EXPECT_EQ(Raised([] { SqlGuidList({u"{00000000-0000-0000-0000-000000000001}", u"1); drop table t; --"}); }),
            E_INVALIDARG);
  EXPECT_EQ(CanonicalGuid(u"nope"), u"");
}

TEST(SqlHelpers, ListsSplitTextOnCommasAndKeepEmptyPieces) {
  struct Case { CComVariant in; std::vector<std::u16string> out; } cases[] = {
      {CComVariant(u"a,b"), {u"a", u"b"}}, {CComVariant(u""), {}}, {CComVariant(), {}},
      {Missing(), {}}, {CComVariant(u"a,,b "), {u"a", u"", u"b "}},
  };
  for (auto& c : cases) EXPECT_EQ(ToList(c.in), c.out);
}

TEST(SqlHelpers, AnEmptyDataObjectRaisesOnUse) {
  Db none = Db::From(nullptr);
  EXPECT_FALSE(none);
  EXPECT_EQ(Raised([&] { none.Execute(u"delete from t"); }), E_POINTER);
  EXPECT_EQ(Raised([] { Db d(static_cast<IVeskData*>(nullptr)); }), E_POINTER);
}
