#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atl/ptr.h"
#include "com/com.h"
#include "values_fixture.h"

namespace {
using namespace vlt::test;

CComVariant nullBstr() { CComVariant v; v.vt = VT_BSTR; v.bstrVal = nullptr; return v; }

std::string show(const VARIANT& v) {
  CComVariant t;
  std::string s = "vt=" + std::to_string(v.vt);
  if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR))) s += " \"" + vlt::to_utf8(std::u16string(t.bstrVal ? t.bstrVal : u"")) + "\"";
  return s;
}

TEST(VarCmp, FollowsOleAutomationRules) {
  struct Row {
    CComVariant l, r;
    ULONG flags;
    HRESULT want;
  };
  std::vector<Row> rows = {
      // Numbers by value across types.
      {i4(5), r8(5.0), 0, VARCMP_EQ},
      {i4(5), r8(5.5), 0, VARCMP_LT},
      {r8(-0.5), i2(-1), 0, VARCMP_GT},
      {i8(5), i4(5), 0, VARCMP_EQ},
      {ui8(~0ull), i8(-1), 0, VARCMP_GT},
      {i8(9007199254740993LL), r8(9007199254740992.0), 0, VARCMP_GT},  // exact, not through double
      {ui1(255), i2(255), 0, VARCMP_EQ},
      {r4(0.5f), r8(0.5), 0, VARCMP_EQ},
      {cy(15000), r8(1.5), 0, VARCMP_EQ},
      {cy(15000), dec(u"1.50"), 0, VARCMP_EQ},
      {dec(u"0.1"), dec(u"0.1000000000000000000000000001"), 0, VARCMP_LT},
      {dec(u"79228162514264337593543950335"), dec(u"0.0000000000000000000000000001"), 0, VARCMP_GT},
      {dec(u"-2"), i4(-3), 0, VARCMP_GT},
      {boolean(true), i4(-1), 0, VARCMP_EQ},
      {boolean(false), r8(0), 0, VARCMP_EQ},
      {boolean(true), boolean(false), 0, VARCMP_LT},  // True is -1
      {date(25569), i4(25569), 0, VARCMP_EQ},
      {date(25569.5), date(25569), 0, VARCMP_GT},
      // Text as text.
      {str(u"abc"), str(u"abd"), 0, VARCMP_LT},
      {str(u"abc"), str(u"abc"), 0, VARCMP_EQ},
      {str(u"b"), str(u"abc"), 0, VARCMP_GT},
      {str(u"ab"), str(u"abc"), 0, VARCMP_LT},
      {str(u"ABC"), str(u"abc"), 0, VARCMP_LT},
      {str(u"ABC"), str(u"abc"), NORM_IGNORECASE, VARCMP_EQ},
      {str(u"Zebra"), str(u"apple"), NORM_IGNORECASE, VARCMP_GT},
      {str(u"10"), str(u"9"), 0, VARCMP_LT},  // text, not numbers
      {nullBstr(), str(u""), 0, VARCMP_EQ},
      // A number is less than any text.
      {i4(5), str(u"5"), 0, VARCMP_LT},
      {str(u"1"), r8(1e300), 0, VARCMP_GT},
      {boolean(true), str(u"True"), 0, VARCMP_LT},
      // EMPTY is 0 beside numbers and "" beside text.
      {empty(), i4(0), 0, VARCMP_EQ},
      {empty(), i4(-1), 0, VARCMP_GT},
      {r8(0.1), empty(), 0, VARCMP_GT},
      {empty(), str(u""), 0, VARCMP_EQ},
      {empty(), str(u"a"), 0, VARCMP_LT},
      {empty(), empty(), 0, VARCMP_EQ},
      // NULL on either side.
      {null(), i4(1), 0, VARCMP_NULL},
      {str(u"a"), null(), 0, VARCMP_NULL},
      {null(), null(), 0, VARCMP_NULL},
      // Types that cannot compare.
      {err(DISP_E_PARAMNOTFOUND), i4(1), 0, DISP_E_TYPEMISMATCH},
      {i4(1), CComVariant(static_cast<IUnknown*>(nullptr)), 0, DISP_E_TYPEMISMATCH},
  };
  for (auto& r : rows) {
    EXPECT_EQ(VarCmp(&r.l, &r.r, LOCALE_USER_DEFAULT, r.flags), r.want) << show(r.l) << " vs " << show(r.r);
    // Swapping sides mirrors the answer.
    HRESULT mirrored = r.want == VARCMP_LT ? VARCMP_GT : r.want == VARCMP_GT ? VARCMP_LT : r.want;
    EXPECT_EQ(VarCmp(&r.r, &r.l, LOCALE_USER_DEFAULT, r.flags), mirrored) << show(r.r) << " vs " << show(r.l);
  }
}

TEST(VarCmp, LocalesShareTheOneTable) {
  CComVariant c(u"Émile"), d(u"émile");
  for (LCID lcid : {LCID(0), LCID(1024), LCID(1033)}) {
    EXPECT_EQ(VarCmp(&c, &d, lcid, NORM_IGNORECASE), VARCMP_EQ) << lcid;
    EXPECT_NE(VarCmp(&c, &d, lcid, 0), VARCMP_EQ) << lcid;
  }
}

TEST(VarCmp, DereferencesAndRejectsBadTypes) {
  LONG n = 5;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  CComVariant five(5.0);
  EXPECT_EQ(VarCmp(&ref, &five, 0, 0), VARCMP_EQ);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7f;
  EXPECT_EQ(VarCmp(&bad, &five, 0, 0), DISP_E_BADVARTYPE);
  CComVariant arr;
  arr.vt = VT_ARRAY | VT_UI1;
  arr.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
  EXPECT_EQ(VarCmp(&arr, &five, 0, 0), DISP_E_TYPEMISMATCH);
}

}  // namespace
