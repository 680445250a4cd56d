#include "vltbase/variant_util.h"

#include <gtest/gtest.h>

using namespace vltbase;

namespace {
CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}
CComVariant Str(const char16_t* s) { return CComVariant(s); }
}  // namespace

TEST(VariantUtil, EmptyKinds) {
  EXPECT_TRUE(IsVariantEmpty(CComVariant()));
  EXPECT_TRUE(IsVariantEmpty(Null()));
  EXPECT_TRUE(IsVariantEmpty(MissingVariant()));
  EXPECT_FALSE(IsVariantEmpty(CComVariant(0)));
  EXPECT_FALSE(IsVariantEmpty(Str(u"")));
}

TEST(VariantUtil, LongReadsValueOrDefault) {
  struct Case { CComVariant in; LONG expected; } cases[] = {
      {CComVariant(7), 7}, {Str(u"12"), 12}, {Str(u"abc"), -1}, {CComVariant(), -1},
      {Null(), -1}, {MissingVariant(), -1}, {CComVariant(2.5), 2}, {CComVariant(true), -1},
  };
  for (auto& c : cases) EXPECT_EQ(VariantToLong(c.in, -1), c.expected) << c.in.vt;
}

TEST(VariantUtil, BoolAndStringAndOrder) {
  EXPECT_TRUE(VariantToBool(CComVariant(true)));
  EXPECT_TRUE(VariantToBool(Str(u"True")));
  EXPECT_FALSE(VariantToBool(Str(u"nonsense")));
  EXPECT_TRUE(VariantToBool(Str(u"nonsense"), true));
  EXPECT_EQ(VariantToString(CComVariant(5)), u"5");
  EXPECT_EQ(VariantToString(Null(), u"d"), u"d");
  EXPECT_EQ(VariantToString(Str(u""), u"d"), u"");  // an explicit empty text stays empty
  struct Case { CComVariant in; bool desc; } orders[] = {
      {Str(u"DESC"), true}, {Str(u"desc"), true}, {Str(u"asc"), false}, {Str(u"yes"), false},
      {CComVariant(true), true}, {CComVariant(false), false}, {MissingVariant(), false}, {CComVariant(1), true},
  };
  for (auto& c : orders) EXPECT_EQ(IsDescendingOrder(c.in), c.desc);
}

TEST(VariantUtil, CoerceVariantDefaults) {
  // Missing default leaves the destination as it was.
  CComVariant dst(42);
  EXPECT_NE(CoerceVariant(Str(u"abc"), &dst, VT_I4, MissingVariant()), S_OK);
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 42);
  // A default is copied for an empty or unconvertible source.
  CComVariant d2;
  EXPECT_EQ(CoerceVariant(CComVariant(), &d2, VT_I4, Str(u"x")), S_OK);
  EXPECT_EQ(d2.vt, VT_BSTR);
  CComVariant d3;
  EXPECT_EQ(CoerceVariant(Str(u"9"), &d3, VT_I4, CComVariant(0)), S_OK);
  EXPECT_EQ(d3.lVal, 9);
}

TEST(VariantUtil, CoerceLikeDefaultRules) {
  // The default rule of field reads: text 12 with default 5 reads as 12; text abc leaves the
  // result untouched; an empty value takes the default; a missing default keeps the value.
  CComVariant r1;
  CoerceVariantLikeDefault(Str(u"12"), CComVariant(5), &r1);
  EXPECT_EQ(r1.vt, VT_I4);
  EXPECT_EQ(r1.lVal, 12);
  CComVariant r2;
  CoerceVariantLikeDefault(Str(u"abc"), CComVariant(5), &r2);
  EXPECT_EQ(r2.vt, VT_EMPTY);
  CComVariant r3;
  CoerceVariantLikeDefault(CComVariant(), CComVariant(5), &r3);
  EXPECT_EQ(r3.lVal, 5);
  CComVariant r4;
  CoerceVariantLikeDefault(Null(), MissingVariant(), &r4);
  EXPECT_EQ(r4.vt, VT_NULL);
  CComVariant r5;
  CoerceVariantLikeDefault(Str(u"x"), Null(), &r5);
  EXPECT_EQ(r5.vt, VT_BSTR);
}

TEST(VariantUtil, EscapeUrl) {
  struct Case { std::u16string in; LONG cp; std::u16string out; } cases[] = {
      {u"a b&c=\u00e4", -1, u"a%20b%26c%3d%c3%a4"},
      {u"100%", -1, u"100%25"},
      {u"Az09!'()*-./:_~", 65001, u"Az09!'()*-./:_~"},
      {u"x\ny", -1, u"x%0ay"},
      {u"abc", 99999, u""},
      {u"a b&c=\u00e4", 1252, u"a%20b%26c%3d%e4"},
      {u"\u4e2d", 1252, u"%3f"},
  };
  for (auto& c : cases) EXPECT_EQ(EscapeUrlStringInCodePage(c.in, c.cp), c.out);
}
