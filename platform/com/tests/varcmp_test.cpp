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
      {str(u"ABC"), str(u"abc"), 0, VARCMP_GT},  // the locale's order: lower case first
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

CComVariant text(std::u16string_view s) {
  CComVariant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return v;
}
// A shallow view of v marked VT_RESERVED (v keeps ownership).
VARIANT reserved(const CComVariant& v) {
  VARIANT r = v;
  r.vt |= VT_RESERVED;
  return r;
}

// Text in the en-US order: by letter first (case and accents decide only between otherwise
// equal texts, lower case before upper), symbols before digits before letters; every unit of the
// BSTR counts but one NUL at its end.
TEST(VarCmp, TextFollowsTheLocalesOrder) {
  struct Row {
    std::u16string l, r;
    ULONG flags;
    HRESULT want;
  } rows[] = {
      {u"a", u"A", 0, VARCMP_LT},
      {u"a", u"A", NORM_IGNORECASE, VARCMP_EQ},
      {u"a", u"B", 0, VARCMP_LT},
      {u"B", u"a", 0, VARCMP_GT},
      {u"Ab", u"aC", 0, VARCMP_LT},
      {u"ab", u"Ab", 0, VARCMP_LT},
      {u"Zebra", u"apple", 0, VARCMP_GT},
      {u"apple", u"Apple", 0, VARCMP_LT},
      {u"apple", u"APPLE", NORM_IGNORECASE, VARCMP_EQ},
      {u"_a", u"1a", 0, VARCMP_LT},
      {u"1", u"a", 0, VARCMP_LT},
      {u"[", u"a", 0, VARCMP_LT},
      {u"z", u"{", 0, VARCMP_GT},
      {u"e", u"\u00e9", 0, VARCMP_LT},
      {u"\u00e9", u"f", 0, VARCMP_LT},
      {u"\u00e9a", u"eb", 0, VARCMP_LT},
      {u"\u00c9", u"\u00e9", NORM_IGNORECASE, VARCMP_EQ},
      {u"\u00c9", u"\u00e9", 0, VARCMP_GT},
      {std::u16string(u"a\0", 2), u"a", 0, VARCMP_EQ},
      {std::u16string(u"a\0", 2), u"a", NORM_IGNORECASE, VARCMP_EQ},
      {std::u16string(u"a\0", 2), u"A", NORM_IGNORECASE, VARCMP_EQ},
      {std::u16string(u"a\0", 2), u"b", 0, VARCMP_LT},
      {std::u16string(u"a\0\0", 3), u"a", 0, VARCMP_GT},
      {std::u16string(u"\0", 1), u"", 0, VARCMP_GT},
      {std::u16string(u"\0", 1), u"", NORM_IGNORECASE, VARCMP_GT},
      {std::u16string(u"\0", 1), std::u16string(u"\0", 1), 0, VARCMP_EQ},
      {std::u16string(u"\0\0", 2), std::u16string(u"\0", 1), 0, VARCMP_EQ},
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), 0, VARCMP_LT},
      {u"", u"a", 0, VARCMP_LT},
  };
  for (auto& r : rows) {
    CComVariant l = text(r.l), rt = text(r.r);
    EXPECT_EQ(VarCmp(&l, &rt, 1033, r.flags), r.want) << vlt::to_utf8(r.l) << " vs " << vlt::to_utf8(r.r);
    EXPECT_EQ(VarBstrCmp(l.bstrVal, rt.bstrVal, 1033, r.flags), r.want) << vlt::to_utf8(r.l) << " vs " << vlt::to_utf8(r.r);
    HRESULT mirrored = r.want == VARCMP_LT ? VARCMP_GT : r.want == VARCMP_GT ? VARCMP_LT : r.want;
    EXPECT_EQ(VarBstrCmp(rt.bstrVal, l.bstrVal, 1033, r.flags), mirrored) << vlt::to_utf8(r.r) << " vs " << vlt::to_utf8(r.l);
  }
  EXPECT_EQ(VarBstrCmp(nullptr, nullptr, 0, 0), VARCMP_EQ);
  CComBSTR empty(u"");
  EXPECT_EQ(VarBstrCmp(nullptr, empty, 0, 0), VARCMP_EQ);
  // A NUL alone is a text of one unit, also when the BSTR holds an odd byte after it.
  char nuls[3] = {};
  CComBSTR nul, nulOdd;
  nul.Attach(SysAllocStringByteLen(nuls, 2));
  nulOdd.Attach(SysAllocStringByteLen(nuls, 3));
  EXPECT_EQ(VarBstrCmp(nul, empty, 1033, 0), VARCMP_GT);
  EXPECT_EQ(VarBstrCmp(empty, nul, 1033, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(nulOdd, empty, 1033, 0), VARCMP_GT);
  EXPECT_EQ(VarBstrCmp(nulOdd, nul, 1033, 0), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(nullptr, nul, 1033, 0), VARCMP_LT);
}

TEST(VarCmp, NumbersAtTheirOwnPrecision) {
  struct Row {
    CComVariant l, r;
    HRESULT want;
  };
  std::vector<Row> rows = {
      // R4 against R8 or DATE: at R4 precision.
      {r4(0.1f), r8(0.1), VARCMP_EQ},
      {r4(1.1f), r8(1.1), VARCMP_EQ},
      {r4(0.1f), r8(0.2), VARCMP_LT},
      {r4(16777216.0f), r8(16777217.0), VARCMP_EQ},
      {r4(100.5f), date(100.5), VARCMP_EQ},
      {r4(0.1f), date(0.1), VARCMP_EQ},
      {r4(0.1f), r4(0.1f), VARCMP_EQ},
      {r8(0.1), r8(static_cast<double>(0.1f)), VARCMP_LT},  // two R8s stay exact
      {r8(0.1), date(0.1), VARCMP_EQ},
      // Exact values against a double: by the double's exact value.
      {dec(u"0.1"), r8(0.1), VARCMP_LT},  // 0.1 as a double is 0.1000000000000000055...
      {dec(u"0.5"), r8(0.5), VARCMP_EQ},
      {dec(u"0.1000000000000000055511151231"), r8(0.1), VARCMP_LT},
      {dec(u"0.1000000000000000055511151232"), r8(0.1), VARCMP_GT},
      {dec(u"-0.1"), r8(-0.1), VARCMP_GT},
      {dec(u"79228162514264337593543950335"), r8(7.9228162514264337593543950335e28), VARCMP_LT},
      {cy(1000), r8(0.1), VARCMP_LT},
      {cy(1000), r4(0.1f), VARCMP_LT},
      {i8(9007199254740993LL), r8(9007199254740992.0), VARCMP_GT},
      {ui8(~0ull), r8(18446744073709551616.0), VARCMP_LT},
      {dec(u"1"), r8(1.0 / 0.0), VARCMP_LT},
      // VT_ERROR against VT_ERROR compares the codes.
      {err(1), err(2), VARCMP_LT},
      {err(DISP_E_PARAMNOTFOUND), err(DISP_E_PARAMNOTFOUND), VARCMP_EQ},
      {err(5), err(-5), VARCMP_GT},
  };
  for (auto& r : rows) {
    EXPECT_EQ(VarCmp(&r.l, &r.r, LOCALE_USER_DEFAULT, 0), r.want) << show(r.l) << " vs " << show(r.r);
    HRESULT mirrored = r.want == VARCMP_LT ? VARCMP_GT : r.want == VARCMP_GT ? VARCMP_LT : r.want;
    EXPECT_EQ(VarCmp(&r.r, &r.l, LOCALE_USER_DEFAULT, 0), mirrored) << show(r.r) << " vs " << show(r.l);
  }
  CComVariant e = err(5), five = i4(5);
  EXPECT_EQ(VarCmp(&e, &five, 0, 0), DISP_E_TYPEMISMATCH);
  // VT_RESERVED only marks the value: it compares as its base type.
  CComVariant one = i4(1), two = i4(2), b = str(u"b"), a = str(u"a"), fiveR8 = r8(5), nul = null();
  VARIANT r5 = reserved(five), r1 = reserved(one), r2 = reserved(two), rb = reserved(b), rn = reserved(nul);
  EXPECT_EQ(VarCmp(&r5, &fiveR8, 0, 0), VARCMP_EQ);
  EXPECT_EQ(VarCmp(&fiveR8, &r5, 0, 0), VARCMP_EQ);
  EXPECT_EQ(VarCmp(&rb, &a, 0, 0), VARCMP_GT);
  EXPECT_EQ(VarCmp(&r1, &r2, 0, 0), VARCMP_LT);
  EXPECT_EQ(VarCmp(&rn, &one, 0, 0), VARCMP_NULL);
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
