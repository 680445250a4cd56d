#include <gtest/gtest.h>

#include "VeltraneCoreStrings.h"
#include "ajax_color.h"
#include "com/strings.h"
#include "vltbase/variant_util.h"

namespace {

using vltbase::MissingVariant;

struct Rgb {
  LONG r, g, b, value;
  std::string text;
};

Rgb Read(IAjaxColor* c) {
  Rgb x{};
  EXPECT_EQ(c->get_Red(&x.r), S_OK);
  EXPECT_EQ(c->get_Green(&x.g), S_OK);
  EXPECT_EQ(c->get_Blue(&x.b), S_OK);
  EXPECT_EQ(c->get_Value(&x.value), S_OK);
  CComBSTR t;
  EXPECT_EQ(c->ToString(MissingVariant(), &t), S_OK);
  x.text = t.utf8();
  return x;
}

CComPtr<IAjaxColor> Make(const VARIANT& r, const VARIANT& g, const VARIANT& b) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(vlt::core::strings::CreateAjaxColor(r, g, b, &d), S_OK);
  return CComQIPtr<IAjaxColor>(d);
}

TEST(AjaxColor, CreateFromTextNumberOrChannels) {
  struct Case { CComVariant r, g, b; Rgb expected; } cases[] = {
      {CComVariant(255L), CComVariant(128L), CComVariant(0L), {255, 128, 0, 16744448, "#FF8000"}},
      {CComVariant(u"#00ff7F"), MissingVariant(), MissingVariant(), {0, 255, 127, 0x00FF7F, "#00FF7F"}},
      {CComVariant(1193046L), MissingVariant(), MissingVariant(), {18, 52, 86, 1193046, "#123456"}},
      {CComVariant(u"red"), MissingVariant(), MissingVariant(), {0, 0, 0, 0, "#000000"}},
      {CComVariant(10L), MissingVariant(), MissingVariant(), {0, 0, 10, 10, "#00000A"}},
      {CComVariant(10L), CComVariant(20L), MissingVariant(), {10, 20, 0, 0x0A1400, "#0A1400"}},
      {CComVariant(u"#123"), MissingVariant(), MissingVariant(), {0, 0, 0, 0, "#000000"}},  // no error either
      {CComVariant(300L), CComVariant(-1L), CComVariant(0L), {300, -1, 0, 2948864, "#12CFFFFFFFF00"}},
      {CComVariant(u"7"), CComVariant(u"x"), CComVariant(), {7, 0, 0, 0x070000, "#070000"}},  // unconvertible: 0
      {MissingVariant(), MissingVariant(), MissingVariant(), {0, 0, 0, 0, "#000000"}},
  };
  for (auto& c : cases) {
    CComPtr<IAjaxColor> color = Make(c.r, c.g, c.b);
    ASSERT_TRUE(color);
    Rgb got = Read(color);
    EXPECT_EQ(got.r, c.expected.r) << c.expected.text;
    EXPECT_EQ(got.g, c.expected.g) << c.expected.text;
    EXPECT_EQ(got.b, c.expected.b) << c.expected.text;
    EXPECT_EQ(got.value, c.expected.value) << c.expected.text;
    EXPECT_EQ(got.text, c.expected.text);
  }
}

TEST(AjaxColor, ParseKeepsWhatItCannotRead) {
  CComPtr<IAjaxColor> color = Make(CComVariant(1L), CComVariant(2L), CComVariant(3L));
  EXPECT_EQ(color->Parse(CComVariant(u"#123")), E_INVALIDARG);
  EXPECT_EQ(Read(color).text, "#010203");
  EXPECT_EQ(color->Parse(CComVariant(u"#12ZZ56")), S_OK);
  EXPECT_EQ(Read(color).text, "#120203");
  EXPECT_EQ(color->Parse(CComVariant(u"#aBcDeF")), S_OK);
  EXPECT_EQ(Read(color).text, "#ABCDEF");
  EXPECT_EQ(color->Parse(CComVariant(u"")), S_OK);  // not a number: 0
  EXPECT_EQ(Read(color).text, "#000000");
  EXPECT_EQ(color->Parse(CComVariant(0x102030L)), S_OK);
  EXPECT_EQ(Read(color).text, "#102030");
}

TEST(AjaxColor, PrefixAndDefaultMember) {
  CComPtr<IAjaxColor> color = Make(CComVariant(u"#00ff7F"), MissingVariant(), MissingVariant());
  struct Case { CComVariant prefix; const char* expected; } cases[] = {
      {CComVariant(u""), "00FF7F"}, {CComVariant(), "#00FF7F"}, {MissingVariant(), "#00FF7F"}, {CComVariant(u"0x"), "0x00FF7F"},
  };
  for (auto& c : cases) {
    CComBSTR t;
    EXPECT_EQ(color->ToString(c.prefix, &t), S_OK);
    EXPECT_EQ(t.utf8(), c.expected);
  }
  // Script that uses a colour as a value reads Value.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant v;
  ASSERT_EQ(color->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 0x00FF7F);
  CComQIPtr<ISupportErrorInfo> sei(color);
  ASSERT_TRUE(sei);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IAjaxColor::iid), S_OK);
}

}  // namespace
