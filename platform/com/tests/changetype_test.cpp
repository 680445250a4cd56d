#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "atl/ptr.h"
#include "com/com.h"
#include "values_fixture.h"

namespace {
using namespace vlt::test;

CComVariant none() { return empty(); }  // expected value of a failing row: unused

std::string show(const VARIANT& v) {
  CComVariant t;
  std::string s = "vt=" + std::to_string(v.vt);
  if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR))) s += " \"" + vlt::to_utf8(std::u16string(t.bstrVal ? t.bstrVal : u"")) + "\"";
  return s;
}

bool same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR: return std::u16string_view(a.bstrVal ? a.bstrVal : u"") == std::u16string_view(b.bstrVal ? b.bstrVal : u"");
    case VT_R8: case VT_DATE: return a.dblVal == b.dblVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_DECIMAL: return std::memcmp(&a.decVal, &b.decVal, sizeof a.decVal) == 0;
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: case VT_ERROR: case VT_INT: case VT_UINT: return a.ulVal == b.ulVal;
    default: return a.ullVal == b.ullVal;
  }
}

struct Row {
  CComVariant src;
  VARTYPE to;
  HRESULT hr;
  CComVariant want;
};

void expect_rows(const std::vector<Row>& rows, USHORT flags = 0) {
  for (auto& r : rows) {
    CComVariant out;
    HRESULT hr = VariantChangeType(&out, &r.src, flags, r.to);
    EXPECT_EQ(hr, r.hr) << show(r.src) << " -> " << r.to << " flags " << flags;
    if (SUCCEEDED(hr) && SUCCEEDED(r.hr)) {
      EXPECT_TRUE(same(out, r.want)) << show(r.src) << " -> " << r.to << " flags " << flags << ": " << show(out)
                                     << " want " << show(r.want);
    }
    if (FAILED(hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY) << "failure left dst changed";
    }
  }
}

// A boolean with a value other than 0 and -1, as a careless writer leaves it.
CComVariant rawbool(SHORT x) { return typed(VT_BOOL, x); }

TEST(ChangeType, FollowsOleAutomationRules) {
  const double kNaN = std::nan("");
  std::vector<Row> rows = {
      // Banker's rounding to integers.
      {r8(2.5), VT_I4, S_OK, i4(2)},
      {r8(3.5), VT_I4, S_OK, i4(4)},
      {r8(-2.5), VT_I4, S_OK, i4(-2)},
      {r8(-3.5), VT_I4, S_OK, i4(-4)},
      {r8(2.4999), VT_I4, S_OK, i4(2)},
      {r8(2.5000001), VT_I4, S_OK, i4(3)},
      {r8(0.5), VT_I2, S_OK, i2(0)},
      {r8(1.5), VT_UI1, S_OK, ui1(2)},
      {r4(1.5f), VT_I4, S_OK, i4(2)},
      {r4(2.5f), VT_I8, S_OK, i8(2)},
      {cy(25000), VT_I4, S_OK, i4(2)},
      {cy(35000), VT_I4, S_OK, i4(4)},
      {cy(-25000), VT_I2, S_OK, i2(-2)},
      {dec(u"2.5"), VT_I4, S_OK, i4(2)},
      {dec(u"-3.5"), VT_I4, S_OK, i4(-4)},
      {date(25569.5), VT_I4, S_OK, i4(25570)},
      {str(u"2.5"), VT_I4, S_OK, i4(2)},
      {str(u"3.5"), VT_I4, S_OK, i4(4)},
      {str(u"-2.5"), VT_I4, S_OK, i4(-2)},
      {str(u"2.51"), VT_I4, S_OK, i4(3)},
      {str(u"1.23455"), VT_CY, S_OK, cy(12346)},
      {str(u"1.23445"), VT_CY, S_OK, cy(12344)},
      {r8(1.25), VT_CY, S_OK, cy(12500)},
      {r8(-0.5), VT_CY, S_OK, cy(-5000)},
      // Overflow at every width, after rounding.
      {r8(2147483647.4), VT_I4, S_OK, i4(2147483647)},
      {r8(2147483647.5), VT_I4, DISP_E_OVERFLOW, none()},
      {r8(-2147483648.5), VT_I4, S_OK, i4(-2147483647 - 1)},
      {r8(32767.5), VT_I2, DISP_E_OVERFLOW, none()},
      {r8(32766.5), VT_I2, S_OK, i2(32766)},
      {r8(255.5), VT_UI1, DISP_E_OVERFLOW, none()},
      {r8(254.5), VT_UI1, S_OK, ui1(254)},
      {r8(-0.5), VT_UI1, S_OK, ui1(0)},
      {r8(-1), VT_UI1, DISP_E_OVERFLOW, none()},
      {r8(kNaN), VT_I4, DISP_E_OVERFLOW, none()},
      {r8(1e300), VT_I8, DISP_E_OVERFLOW, none()},
      {r8(1e300), VT_R4, DISP_E_OVERFLOW, none()},
      {r8(1e300), VT_CY, DISP_E_OVERFLOW, none()},
      {r8(1e300), VT_DECIMAL, DISP_E_OVERFLOW, none()},
      {i4(40000), VT_I2, DISP_E_OVERFLOW, none()},
      {i4(-32768), VT_I2, S_OK, i2(-32768)},
      {i4(128), VT_I1, DISP_E_OVERFLOW, none()},
      {i4(-1), VT_UI4, S_OK, ui4(0xFFFFFFFFu)},  // same width: the bits (see SameWidthSignChangesKeepTheBits)
      {i4(-1), VT_UI8, DISP_E_OVERFLOW, none()},
      {ui4(0xFFFFFFFFu), VT_I4, S_OK, i4(-1)},
      {i8(1LL << 40), VT_I4, DISP_E_OVERFLOW, none()},
      {ui8(~0ull), VT_I8, S_OK, i8(-1)},
      {ui8(~0ull), VT_BSTR, S_OK, str(u"18446744073709551615")},
      {i8(-9223372036854775807LL - 1), VT_BSTR, S_OK, str(u"-9223372036854775808")},
      {cy(9223372036854775807LL), VT_I8, S_OK, i8(922337203685478LL)},
      {ui2(65535), VT_I2, S_OK, i2(-1)},
      {i2(-1), VT_UI2, S_OK, ui2(65535)},
      {i1(-128), VT_BSTR, S_OK, str(u"-128")},
      {ui1(200), VT_I1, S_OK, i1(-56)},
      // Widening keeps the value.
      {i4(5), VT_R8, S_OK, r8(5)},
      {i4(-7), VT_I8, S_OK, i8(-7)},
      {i8((1LL << 53) + 1), VT_R8, S_OK, r8(9007199254740992.0)},
      {r4(0.1f), VT_R8, S_OK, r8(static_cast<double>(0.1f))},
      {i4(12), VT_CY, S_OK, cy(120000)},
      {cy(15000), VT_R8, S_OK, r8(1.5)},
      {dec(u"0.1"), VT_R8, S_OK, r8(0.1)},
      {r8(0.1), VT_DECIMAL, S_OK, dec(u"0.1")},
      {r4(0.1f), VT_DECIMAL, S_OK, dec(u"0.1")},
      {r8(-1234.5678), VT_DECIMAL, S_OK, dec(u"-1234.5678")},
      {i4(7), VT_DECIMAL, S_OK, dec(u"7")},
      {i4(25569), VT_DATE, S_OK, date(25569)},
      {r8(1e7), VT_DATE, DISP_E_OVERFLOW, none()},
      {r8(-700000), VT_DATE, DISP_E_OVERFLOW, none()},
      {date(25569.5), VT_R8, S_OK, r8(25569.5)},
      // Booleans.
      {boolean(true), VT_I4, S_OK, i4(-1)},
      {boolean(false), VT_I4, S_OK, i4(0)},
      {boolean(true), VT_I2, S_OK, i2(-1)},
      {boolean(true), VT_R8, S_OK, r8(-1)},
      {boolean(true), VT_I8, S_OK, i8(-1)},
      {boolean(true), VT_CY, S_OK, cy(-10000)},
      {boolean(true), VT_UI1, S_OK, ui1(255)},
      {boolean(true), VT_BSTR, S_OK, str(u"-1")},  // words only with VARIANT_ALPHABOOL
      {boolean(false), VT_BSTR, S_OK, str(u"0")},
      {i4(5), VT_BOOL, S_OK, boolean(true)},
      {i4(0), VT_BOOL, S_OK, boolean(false)},
      {r8(0.1), VT_BOOL, S_OK, boolean(true)},
      {cy(0), VT_BOOL, S_OK, boolean(false)},
      {str(u"true"), VT_BOOL, S_OK, boolean(true)},
      {str(u"TRUE"), VT_BOOL, S_OK, boolean(true)},
      {str(u"False"), VT_BOOL, S_OK, boolean(false)},
      {str(u" true "), VT_BOOL, S_OK, boolean(true)},
      {str(u"-1"), VT_BOOL, S_OK, boolean(true)},
      {str(u"0"), VT_BOOL, S_OK, boolean(false)},
      {str(u"1"), VT_BOOL, S_OK, boolean(true)},
      {str(u"0.0"), VT_BOOL, S_OK, boolean(false)},
      {str(u"2.5"), VT_BOOL, S_OK, boolean(true)},
      {str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {str(u""), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {str(u"truex"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      // Text to numbers in the fixed locale.
      {str(u"42"), VT_I4, S_OK, i4(42)},
      {str(u"  42  "), VT_I4, S_OK, i4(42)},
      {str(u"+7"), VT_I4, S_OK, i4(7)},
      {str(u"-7"), VT_I2, S_OK, i2(-7)},
      {str(u"1,000"), VT_I4, S_OK, i4(1000)},
      {str(u"1e3"), VT_I4, S_OK, i4(1000)},
      {str(u"&H1F"), VT_I4, S_OK, i4(31)},
      {str(u"&HFFFF"), VT_I2, S_OK, i2(-1)},
      {str(u"&HFFFF"), VT_I4, S_OK, i4(65535)},
      {str(u"&HFFFFFFFF"), VT_I4, S_OK, i4(-1)},
      {str(u"&H10000"), VT_I2, DISP_E_OVERFLOW, none()},
      {str(u"&O17"), VT_UI1, S_OK, ui1(15)},
      {str(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"-2147483648"), VT_I4, S_OK, i4(-2147483647 - 1)},
      {str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, none()},
      {str(u"99999999999999999999999999999999999999999"), VT_I4, DISP_E_OVERFLOW, none()},
      {str(u"256"), VT_UI1, DISP_E_OVERFLOW, none()},
      {str(u"-1"), VT_UI1, DISP_E_OVERFLOW, none()},
      {str(u"9223372036854775807"), VT_I8, S_OK, i8(9223372036854775807LL)},
      {str(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, none()},
      {str(u""), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"   "), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, none()},
      {str(u"--1"), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, none()},
      {str(u"0.1"), VT_R8, S_OK, r8(0.1)},
      {str(u".5"), VT_R8, S_OK, r8(0.5)},
      {str(u"-1.5E+3"), VT_R8, S_OK, r8(-1500)},
      {str(u"1e400"), VT_R8, DISP_E_OVERFLOW, none()},
      {str(u"1e-400"), VT_R8, S_OK, r8(0)},
      {str(u"3.25"), VT_R4, S_OK, r4(3.25f)},
      {str(u"123.450"), VT_DECIMAL, S_OK, dec(u"123.45")},
      {str(u"12.5"), VT_CY, S_OK, cy(125000)},
      // Numbers to text as OLE writes them.
      {i4(5), VT_BSTR, S_OK, str(u"5")},
      {i4(-5), VT_BSTR, S_OK, str(u"-5")},
      {r8(0.1), VT_BSTR, S_OK, str(u"0.1")},
      {r8(1.5), VT_BSTR, S_OK, str(u"1.5")},
      {r8(-2.5), VT_BSTR, S_OK, str(u"-2.5")},
      {r8(100), VT_BSTR, S_OK, str(u"100")},
      {r8(1e20), VT_BSTR, S_OK, str(u"1E+20")},
      {r8(1e15), VT_BSTR, S_OK, str(u"1E+15")},
      {r8(123456789012345.0), VT_BSTR, S_OK, str(u"123456789012345")},
      {r8(1.0 / 3), VT_BSTR, S_OK, str(u"0.333333333333333")},
      {r8(0.00001), VT_BSTR, S_OK, str(u"0.00001")},
      {r8(-0.0), VT_BSTR, S_OK, str(u"0")},
      {r8(1.5e-7), VT_BSTR, S_OK, str(u"0.00000015")},
      {r4(0.1f), VT_BSTR, S_OK, str(u"0.1")},
      {r4(3.14159274f), VT_BSTR, S_OK, str(u"3.141593")},
      {cy(125000), VT_BSTR, S_OK, str(u"12.5")},
      {cy(10000), VT_BSTR, S_OK, str(u"1")},
      {cy(-1), VT_BSTR, S_OK, str(u"-0.0001")},
      {dec(u"-123.4500"), VT_BSTR, S_OK, str(u"-123.45")},
      {dec(u"79228162514264337593543950335"), VT_BSTR, S_OK, str(u"79228162514264337593543950335")},
      {str(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, none()},
      {str(u"7922816251426433759354395033.4999999999"), VT_DECIMAL, S_OK, dec(u"7922816251426433759354395033.5")},
      {str(u"79228162514264337593543950334.5"), VT_DECIMAL, S_OK, dec(u"79228162514264337593543950334")},
      {str(u"7922816251426433759354395033.2501"), VT_DECIMAL, S_OK, dec(u"7922816251426433759354395033.3")},  // rounded once
      // Dates: days from 1899-12-30, en-US text.
      {date(25569), VT_BSTR, S_OK, str(u"1/1/1970")},
      {date(25569.5), VT_BSTR, S_OK, str(u"1/1/1970 12:00:00 PM")},
      {date(45000.75), VT_BSTR, S_OK, str(u"3/15/2023 6:00:00 PM")},
      {date(0.25), VT_BSTR, S_OK, str(u"6:00:00 AM")},
      {date(0), VT_BSTR, S_OK, str(u"12:00:00 AM")},
      {date(-1.25), VT_BSTR, S_OK, str(u"12/29/1899 6:00:00 AM")},
      {date(2958465), VT_BSTR, S_OK, str(u"12/31/9999")},
      {date(-657434), VT_BSTR, S_OK, str(u"1/1/100")},
      {date(-657434.75), VT_BSTR, S_OK, str(u"1/1/100 6:00:00 PM")},  // the first day's times count
      {date(-329081), VT_BSTR, S_OK, str(u"1/1/999")},  // years below 1000 have no leading zeros
      {str(u"1/1/999"), VT_DATE, S_OK, date(-329081)},
      {str(u"1/1/100 6:00 PM"), VT_DATE, S_OK, date(-657434.75)},
      {date(-657435), VT_BSTR, DISP_E_TYPEMISMATCH, none()},
      {date(1e9), VT_BSTR, DISP_E_TYPEMISMATCH, none()},
      {str(u"1970-01-01"), VT_DATE, S_OK, date(25569)},
      {str(u"1/1/1970"), VT_DATE, S_OK, date(25569)},
      {str(u"1970-01-01 12:00"), VT_DATE, S_OK, date(25569.5)},
      {str(u"1970-01-01T12:00:00"), VT_DATE, S_OK, date(25569.5)},
      {str(u"1/1/1970 6:00:00 PM"), VT_DATE, S_OK, date(25569.75)},
      {str(u"1/1/1970 12:00 AM"), VT_DATE, S_OK, date(25569)},
      {str(u"January 1, 1970"), VT_DATE, S_OK, date(25569)},
      {str(u"1 jan 1970"), VT_DATE, S_OK, date(25569)},
      {str(u"Tuesday, March 5, 2024"), VT_DATE, S_OK, date(45356)},
      {str(u"6:00 AM"), VT_DATE, S_OK, date(0.25)},
      {str(u"18:00:00"), VT_DATE, S_OK, date(0.75)},
      {str(u"2/29/2020"), VT_DATE, S_OK, date(43890)},
      {str(u"1/1/30"), VT_DATE, S_OK, date(10959)},
      {str(u"1/1/29"), VT_DATE, S_OK, date(47119)},
      {str(u"2/29/2019"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"2/30/2020"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"13/1/2020"), VT_DATE, S_OK, date(43843)},  // no month 13: day first
      {str(u"25:00"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"hello"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"1/1/1970 banana"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      // A fraction of a second is refused, not dropped.
      {str(u"12:00:00.5"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"1/1/1970 6:00:00.250 PM"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"1970-01-01T12:00:00.000"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u""), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      // EMPTY and NULL.
      {empty(), VT_BSTR, S_OK, str(u"")},
      {empty(), VT_I4, S_OK, i4(0)},
      {empty(), VT_BOOL, S_OK, boolean(false)},
      {empty(), VT_R8, S_OK, r8(0)},
      {empty(), VT_DATE, S_OK, date(0)},
      {empty(), VT_NULL, S_OK, null()},
      {null(), VT_NULL, S_OK, null()},
      {null(), VT_BSTR, DISP_E_TYPEMISMATCH, none()},
      {null(), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {null(), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {null(), VT_EMPTY, DISP_E_TYPEMISMATCH, none()},
      {i4(3), VT_NULL, S_OK, null()},  // see NumbersAndBooleansBecomeNull
      // Error codes are no numbers (see ErrorCodesAreNoNumbers).
      {err(DISP_E_PARAMNOTFOUND), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {err(DISP_E_PARAMNOTFOUND), VT_BSTR, DISP_E_TYPEMISMATCH, none()},
      {err(DISP_E_PARAMNOTFOUND), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VT_ERROR, DISP_E_TYPEMISMATCH, none()},
      // Impossible targets and types.
      {i4(5), VT_DISPATCH, DISP_E_TYPEMISMATCH, none()},
      {str(u"x"), VT_UNKNOWN, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VT_VARIANT, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VARTYPE(VT_BYREF | VT_I4), DISP_E_BADVARTYPE, none()},
      {i4(5), VARTYPE(0x7f), DISP_E_BADVARTYPE, none()},
      {i4(5), VARTYPE(VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH, none()},
  };
  expect_rows(rows);
}

// Booleans stored as text (XML attributes, settings) must read back as they were written.
TEST(ChangeType, BooleanTextRoundTrips) {
  for (bool b : {true, false}) {
    CComVariant v = boolean(b), text, back;
    ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_BOOL), S_OK);
    EXPECT_EQ(back.boolVal, v.boolVal) << vlt::to_utf8(std::u16string(text.bstrVal));
  }
}

TEST(ChangeType, LocalesShareTheOneTable) {
  for (LCID lcid : {LCID(0), LCID(1024), LCID(1033), LCID(1031)}) {
    CComVariant out, src(1.5);
    ASSERT_EQ(VariantChangeTypeEx(&out, &src, lcid, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"1.5") << lcid;
  }
}

TEST(ChangeType, InPlaceAndFailureKeepsTheValue) {
  CComVariant v(u"123");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"123");

  CComVariant text(u"abc");
  CComVariant dst(7);
  EXPECT_EQ(VariantChangeType(&dst, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 7);
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(std::u16string(text.bstrVal), u"abc");
}

TEST(ChangeType, DereferencesSources) {
  LONG n = 7;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BYREF | VT_I4;
  r.plVal = &n;
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"7");

  CComVariant inner(u"5");
  r.vt = VT_BYREF | VT_VARIANT;
  r.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 5);

  ASSERT_EQ(VariantChangeType(&r, &r, 0, VT_I4), S_OK);  // in place, the reference replaced by a value
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 5);
  EXPECT_EQ(std::u16string(inner.bstrVal), u"5");
}

TEST(ChangeType, ObjectsGiveTheirDefaultValue) {
  CountedDispatch obj;
  obj.has_value = true;
  obj.value.vt = VT_BSTR;
  obj.value.bstrVal = SysAllocString(u"41.5");
  {
    CComVariant src(static_cast<IDispatch*>(&obj)), out;
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 41.5);
    EXPECT_EQ(obj.last_flags, DISPATCH_PROPERTYGET);
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"41.5");
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 42);

    int before = obj.invokes;
    EXPECT_EQ(VariantChangeType(&out, &src, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.invokes, before);

    ASSERT_EQ(VariantChangeType(&src, &src, 0, VT_BSTR), S_OK);  // in place releases the object
    EXPECT_EQ(std::u16string(src.bstrVal), u"41.5");
  }
  EXPECT_EQ(obj.refs, 1u);

  obj.has_value = false;
  CComVariant src(static_cast<IDispatch*>(&obj)), out;
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  IDispatch* nothing = nullptr;
  CComVariant nullObject(nothing);
  EXPECT_EQ(VariantChangeType(&out, &nullObject, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(ChangeType, UnknownBecomesDispatchByQuery) {
  CountedDispatch obj;
  {
    CComVariant src(static_cast<IUnknown*>(&obj)), out;
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, static_cast<IDispatch*>(&obj));
    EXPECT_EQ(obj.refs, 3u);
    CComVariant back;
    ASSERT_EQ(VariantChangeType(&back, &out, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(back.vt, VT_UNKNOWN);
    EXPECT_EQ(VariantChangeType(&back, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(obj.refs, 1u);
}

TEST(ChangeType, ArraysCopyOnlyToTheirOwnType) {
  CComVariant a;
  a.vt = VT_ARRAY | VT_UI1;
  a.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &a, 0, VT_ARRAY | VT_UI1), S_OK);
  EXPECT_NE(out.parray, a.parray);
  EXPECT_EQ(VariantChangeType(&out, &a, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(ChangeType, TypedTextFunctions) {
  double d = 0;
  EXPECT_EQ(VarR8FromStr(u"2.75", 0, 0, &d), S_OK);
  EXPECT_EQ(d, 2.75);
  EXPECT_EQ(VarR8FromStr(u"x", 0, 0, &d), DISP_E_TYPEMISMATCH);
  LONG l = 0;
  EXPECT_EQ(VarI4FromStr(u"-12", 0, 0, &l), S_OK);
  EXPECT_EQ(l, -12);
  VARIANT_BOOL b = 0;
  EXPECT_EQ(VarBoolFromStr(u"True", 0, 0, &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(VarBoolFromStr(u"no", 0, 0, &b), DISP_E_TYPEMISMATCH);
  CComBSTR s;
  EXPECT_EQ(VarBstrFromR8(1e21, 0, 0, &s), S_OK);
  EXPECT_EQ(s.str(), u"1E+21");
  s.Empty();
  EXPECT_EQ(VarBstrFromCy(CY{-123456}, 0, 0, &s), S_OK);
  EXPECT_EQ(s.str(), u"-12.3456");
  s.Empty();
  DECIMAL dd{};
  EXPECT_EQ(VarDecFromStr(u"-0.000000000000000000000000001", 0, 0, &dd), S_OK);
  EXPECT_EQ(dd.scale, 27);
  EXPECT_EQ(VarBstrFromDec(&dd, 0, 0, &s), S_OK);
  EXPECT_EQ(s.str(), u"-0.000000000000000000000000001");
  s.Empty();
  dd.scale = 29;  // malformed
  EXPECT_EQ(VarBstrFromDec(&dd, 0, 0, &s), E_INVALIDARG);
  EXPECT_EQ(VarI4FromStr(u"1", 0, 0, nullptr), E_INVALIDARG);
  // A null BSTR is no number, boolean or date, as OLE's parsers answer.
  EXPECT_EQ(VarI4FromStr(nullptr, 0, 0, &l), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VarR8FromStr(nullptr, 0, 0, &d), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VarBoolFromStr(nullptr, 0, 0, &b), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VarDecFromStr(nullptr, 0, 0, &dd), DISP_E_TYPEMISMATCH);
  DATE when = 0;
  EXPECT_EQ(VarDateFromStr(nullptr, 0, 0, &when), DISP_E_TYPEMISMATCH);
}

// OLE Automation keeps the bit pattern when VariantChangeType only changes the sign of a type of
// the same width; a change of width still checks the range.
TEST(ChangeType, SameWidthSignChangesKeepTheBits) {
  expect_rows({
      {i1(-1), VT_UI1, S_OK, ui1(255)},
      {ui1(128), VT_I1, S_OK, i1(-128)},
      {ui1(127), VT_I1, S_OK, i1(127)},
      {i2(-32768), VT_UI2, S_OK, ui2(32768)},
      {ui2(40000), VT_I2, S_OK, i2(-25536)},
      {i4(-2), VT_UI4, S_OK, ui4(0xFFFFFFFEu)},
      {ui4(0x80000000u), VT_I4, S_OK, i4(-2147483647 - 1)},
      {typed(VT_INT, INT(-1)), VT_UINT, S_OK, typed(VT_UINT, UINT(0xFFFFFFFFu))},
      {typed(VT_UINT, UINT(0xFFFFFFFFu)), VT_INT, S_OK, typed(VT_INT, INT(-1))},
      {i8(-9223372036854775807LL - 1), VT_UI8, S_OK, ui8(0x8000000000000000ull)},
      {ui8(0xFFFFFFFFFFFFFFFEull), VT_I8, S_OK, i8(-2)},
      // Other widths keep the range rule.
      {i1(-1), VT_UI2, DISP_E_OVERFLOW, none()},
      {i2(-1), VT_UI1, DISP_E_OVERFLOW, none()},
      {ui2(65535), VT_I1, DISP_E_OVERFLOW, none()},
      {i4(-1), VT_UI8, DISP_E_OVERFLOW, none()},
      {ui8(0xFFFFFFFFull), VT_I4, DISP_E_OVERFLOW, none()},
      {i8(-1), VT_UI4, DISP_E_OVERFLOW, none()},
      {ui4(0xFFFFFFFFu), VT_I8, S_OK, i8(0xFFFFFFFFLL)},
  });
}

TEST(ChangeType, BooleansAsTextAndNumbers) {
  // Without VARIANT_ALPHABOOL a boolean is written as its number, an odd value as its own.
  expect_rows({
      {boolean(true), VT_BSTR, S_OK, str(u"-1")},
      {boolean(false), VT_BSTR, S_OK, str(u"0")},
      {rawbool(1), VT_BSTR, S_OK, str(u"1")},
      {rawbool(256), VT_BSTR, S_OK, str(u"256")},
      // Odd values convert to numbers by their value, not as True.
      {rawbool(1), VT_I4, S_OK, i4(1)},
      {rawbool(128), VT_I2, S_OK, i2(128)},
      {rawbool(256), VT_I4, S_OK, i4(256)},
      {rawbool(-129), VT_I4, S_OK, i4(-129)},
      {rawbool(-129), VT_R8, S_OK, r8(-129)},
      // To the integer types the raw short is cut to their width, as OLE does: no overflow.
      {rawbool(128), VT_I1, S_OK, i1(-128)},
      {rawbool(1), VT_UI1, S_OK, ui1(1)},
      {rawbool(256), VT_UI1, S_OK, ui1(0)},
      {rawbool(-129), VT_UI1, S_OK, ui1(127)},
      {rawbool(-2), VT_UI2, S_OK, ui2(65534)},
      {rawbool(-2), VT_UI8, S_OK, ui8(0xFFFFFFFFFFFFFFFEull)},
      {rawbool(1), VT_I8, S_OK, i8(1)},
      {boolean(true), VT_UI1, S_OK, ui1(255)},
      {boolean(true), VT_UI2, S_OK, ui2(65535)},
      {boolean(true), VT_UI4, S_OK, ui4(0xFFFFFFFFu)},
      {rawbool(1), VT_BOOL, S_OK, rawbool(1)},
      // A DECIMAL is made of the truth alone: any true value is -1.
      {boolean(true), VT_DECIMAL, S_OK, dec(u"-1")},
      {boolean(false), VT_DECIMAL, S_OK, dec(u"0")},
      {rawbool(-32768), VT_DECIMAL, S_OK, dec(u"-1")},
      {rawbool(1), VT_DECIMAL, S_OK, dec(u"-1")},
      {rawbool(-32768), VT_I4, S_OK, i4(-32768)},
      {rawbool(-32768), VT_R8, S_OK, r8(-32768)},
      // The literal forms of the boolean words, in capitals only; the words in any case.
      {str(u"#TRUE#"), VT_BOOL, S_OK, boolean(true)},
      {str(u"#FALSE#"), VT_BOOL, S_OK, boolean(false)},
      {str(u" #FALSE# "), VT_BOOL, S_OK, boolean(false)},
      {str(u"#false#"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {str(u"#True#"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {str(u"fAlSe"), VT_BOOL, S_OK, boolean(false)},
      {str(u"#TRUE"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
      {str(u"#yes#"), VT_BOOL, DISP_E_TYPEMISMATCH, none()},
  });
  // VARIANT_ALPHABOOL (and the locale's words, VARIANT_LOCALBOOL) write True and False.
  for (USHORT flags : {VARIANT_ALPHABOOL, VARIANT_LOCALBOOL}) {
    expect_rows({
        {boolean(true), VT_BSTR, S_OK, str(u"True")},
        {boolean(false), VT_BSTR, S_OK, str(u"False")},
        {rawbool(1), VT_BSTR, S_OK, str(u"True")},
        {i4(-1), VT_BSTR, S_OK, str(u"-1")},
    }, flags);
  }
  // The flags of VariantChangeType are not those of the VarXFromY functions: a date keeps its
  // time with VARIANT_ALPHABOOL; with VARIANT_USE_NLS its text has both parts, always.
  expect_rows({
      {date(25569.75), VT_BSTR, S_OK, str(u"1/1/1970 6:00:00 PM")},
      {date(25569), VT_BSTR, S_OK, str(u"1/1/1970")},
      {date(0.25), VT_BSTR, S_OK, str(u"6:00:00 AM")},
      {str(u"1/1/1970 6:00 PM"), VT_DATE, S_OK, date(25569.75)},
  }, VARIANT_ALPHABOOL);
  for (USHORT flags : {VARIANT_USE_NLS, USHORT(VARIANT_USE_NLS | VARIANT_NOUSEROVERRIDE)}) {
    expect_rows({
        {date(25569.75), VT_BSTR, S_OK, str(u"1/1/1970 6:00:00 PM")},
        {date(25569), VT_BSTR, S_OK, str(u"1/1/1970 12:00:00 AM")},
        {date(0.25), VT_BSTR, S_OK, str(u"12/30/1899 6:00:00 AM")},
        {str(u"1/1/1970 6:00 PM"), VT_DATE, S_OK, date(25569.75)},
    }, flags);
  }
}

// Small magnitudes are written as plain decimals while their digits, the zeros after the point
// included, fit the type's significant digits (15 for an R8, 7 for an R4), as OLE writes them.
// An R4 rounds a decimal tie up, an R8 to even.
TEST(ChangeType, NumbersAsTextKeepTheirPrecision) {
  expect_rows({
      {r8(0.00005), VT_BSTR, S_OK, str(u"0.00005")},
      {r8(0.0000056789), VT_BSTR, S_OK, str(u"0.0000056789")},
      {r8(-0.0001), VT_BSTR, S_OK, str(u"-0.0001")},
      {r8(0.000001), VT_BSTR, S_OK, str(u"0.000001")},
      {r8(1.23456789012345e-6), VT_BSTR, S_OK, str(u"1.23456789012345E-06")},
      {r8(1e-7), VT_BSTR, S_OK, str(u"0.0000001")},
      {r8(-9.5e-8), VT_BSTR, S_OK, str(u"-0.000000095")},
      {r8(5.6789e-11), VT_BSTR, S_OK, str(u"0.000000000056789")},
      {r8(1e-15), VT_BSTR, S_OK, str(u"0.000000000000001")},
      {r8(1.5e-15), VT_BSTR, S_OK, str(u"1.5E-15")},
      {r8(1e-16), VT_BSTR, S_OK, str(u"1E-16")},
      {r8(1.0 / 300000), VT_BSTR, S_OK, str(u"3.33333333333333E-06")},
      {r8(1.25e-300), VT_BSTR, S_OK, str(u"1.25E-300")},
      {r8(999999999999999.0), VT_BSTR, S_OK, str(u"999999999999999")},
      {r8(9999999999999999.0), VT_BSTR, S_OK, str(u"1E+16")},
      {r8(123.456), VT_BSTR, S_OK, str(u"123.456")},
      {r8(1e100), VT_BSTR, S_OK, str(u"1E+100")},
      {r4(0.00005f), VT_BSTR, S_OK, str(u"0.00005")},
      {r4(1.5e-6f), VT_BSTR, S_OK, str(u"0.0000015")},
      {r4(1.23456789f), VT_BSTR, S_OK, str(u"1.234568")},
      {r4(0.0000123456789f), VT_BSTR, S_OK, str(u"1.234568E-05")},
      {r4(0.0001234567f), VT_BSTR, S_OK, str(u"1.234567E-04")},
      {r4(0.000123f), VT_BSTR, S_OK, str(u"0.000123")},
      {r4(1e-7f), VT_BSTR, S_OK, str(u"0.0000001")},
      {r4(16777216.0f), VT_BSTR, S_OK, str(u"1.677722E+07")},
      {r4(1234567.0f), VT_BSTR, S_OK, str(u"1234567")},
      {r4(3e-8f), VT_BSTR, S_OK, str(u"3E-08")},
      // Exact decimal ties of an R4 round up.
      {r4(10000005.0f), VT_BSTR, S_OK, str(u"1.000001E+07")},
      {r4(1234568.5f), VT_BSTR, S_OK, str(u"1234569")},
      {r4(-1234568.5f), VT_BSTR, S_OK, str(u"-1234569")},
      {r4(0.00048828125f), VT_BSTR, S_OK, str(u"4.882813E-04")},
      {r4(9999999.5f), VT_BSTR, S_OK, str(u"1E+07")},
      {r4(1234567.25f), VT_BSTR, S_OK, str(u"1234567")},
      // An R8 tie still rounds to even.
      {r8(1000000000000005.0), VT_BSTR, S_OK, str(u"1E+15")},
      {r8(1000000000000015.0), VT_BSTR, S_OK, str(u"1.00000000000002E+15")},
  });
  // The text reads back as the value at the type's precision.
  for (double d : {0.00005, 0.0000056789, 1.23456789012345e-6, 0.1 + 0.2}) {
    CComVariant v = r8(d), text, back;
    ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK);
    EXPECT_NEAR(back.dblVal, d, std::fabs(d) * 1e-14);
  }
}

// VT_ERROR holds an error code, not a number and no value: only itself takes it; the VT_VARIANT
// and VT_RECORD targets name no value type.
TEST(ChangeType, ErrorCodesAreNoNumbers) {
  expect_rows({
      {err(DISP_E_PARAMNOTFOUND), VT_I4, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_UI4, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_R8, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_I8, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_EMPTY, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {err(DISP_E_PARAMNOTFOUND), VT_NULL, DISP_E_TYPEMISMATCH, none()},
      {err(DISP_E_PARAMNOTFOUND), VT_ERROR, S_OK, err(DISP_E_PARAMNOTFOUND)},
      {i4(5), VT_ERROR, DISP_E_TYPEMISMATCH, none()},
      {ui4(5), VT_ERROR, DISP_E_TYPEMISMATCH, none()},
      {empty(), VT_ERROR, DISP_E_TYPEMISMATCH, none()},
      {str(u"5"), VT_ERROR, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VT_VARIANT, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VT_RECORD, DISP_E_TYPEMISMATCH, none()},
      {str(u"x"), VT_RECORD, DISP_E_TYPEMISMATCH, none()},
      {i4(5), VARTYPE(VT_ARRAY | VT_VARIANT), DISP_E_TYPEMISMATCH, none()},
      {i4(5), VARTYPE(VT_BYREF | VT_VARIANT), DISP_E_BADVARTYPE, none()},
  });
}

// Every number type and a boolean (odd ones included) become NULL, as EMPTY does; text, error
// codes and objects do not.
TEST(ChangeType, NumbersAndBooleansBecomeNull) {
  CountedDispatch obj;
  expect_rows({
      {i1(-1), VT_NULL, S_OK, null()},
      {ui1(1), VT_NULL, S_OK, null()},
      {i2(2), VT_NULL, S_OK, null()},
      {ui2(3), VT_NULL, S_OK, null()},
      {i4(0), VT_NULL, S_OK, null()},
      {ui4(4), VT_NULL, S_OK, null()},
      {typed(VT_INT, INT(5)), VT_NULL, S_OK, null()},
      {typed(VT_UINT, UINT(6)), VT_NULL, S_OK, null()},
      {i8(7), VT_NULL, S_OK, null()},
      {ui8(8), VT_NULL, S_OK, null()},
      {r4(1.5f), VT_NULL, S_OK, null()},
      {r8(2.5), VT_NULL, S_OK, null()},
      {cy(10000), VT_NULL, S_OK, null()},
      {dec(u"1.25"), VT_NULL, S_OK, null()},
      {date(25569), VT_NULL, S_OK, null()},
      {boolean(true), VT_NULL, S_OK, null()},
      {boolean(false), VT_NULL, S_OK, null()},
      {rawbool(1), VT_NULL, S_OK, null()},
      {empty(), VT_NULL, S_OK, null()},
      {str(u"5"), VT_NULL, DISP_E_TYPEMISMATCH, none()},
      {str(u""), VT_NULL, DISP_E_TYPEMISMATCH, none()},
      {err(5), VT_NULL, DISP_E_TYPEMISMATCH, none()},
      {CComVariant(static_cast<IUnknown*>(&obj)), VT_NULL, DISP_E_TYPEMISMATCH, none()},
  });
}

TEST(Dates, TextFlagsPickTheParts) {
  struct { DATE d; ULONG flags; const char16_t* want; } rows[] = {
      {25569.75, 0, u"1/1/1970 6:00:00 PM"},
      {25569.75, VAR_DATEVALUEONLY, u"1/1/1970"},
      {25569.75, VAR_TIMEVALUEONLY, u"6:00:00 PM"},
      {25569.75, VAR_FOURDIGITYEARS, u"1/1/1970 6:00:00 PM"},
      {25569, VAR_TIMEVALUEONLY, u"12:00:00 AM"},
      {0.5, VAR_DATEVALUEONLY, u"12/30/1899"},
      {36526.0 + 1.0 / 86400, 0, u"1/1/2000 12:00:01 AM"},
      {36526.99999999, 0, u"1/2/2000"},  // rounds to the second, into the next day
      // LOCALE_USE_NLS writes both parts, the midnight time and the zero day too.
      {25569, LOCALE_USE_NLS, u"1/1/1970 12:00:00 AM"},
      {0.25, LOCALE_USE_NLS, u"12/30/1899 6:00:00 AM"},
      {-329081.5, 0, u"1/1/999 12:00:00 PM"},
  };
  for (auto& r : rows) {
    CComBSTR s;
    ASSERT_EQ(VarBstrFromDate(r.d, 1033, r.flags, &s), S_OK);
    EXPECT_EQ(s.str(), r.want) << r.d << " flags " << r.flags;
  }
  CComBSTR s;
  EXPECT_EQ(VarBstrFromDate(3e6, 0, 0, &s), E_INVALIDARG);
  DATE d = 0;
  EXPECT_EQ(VarDateFromStr(u"12/31/1999 11:59:59 PM", 1024, 0, &d), S_OK);
  EXPECT_EQ(d, 36525.0 + 86399.0 / 86400);
}

// Text dates in the en-US table: "/" and "-" separate a date's parts and "." a time's; a first
// field that is no month reads day first, or year first when the last field can be the day.
TEST(Dates, TextInTheEnUsTable) {
  expect_rows({
      {str(u"2.5"), VT_DATE, S_OK, date(2.0 / 24 + 5.0 / 1440)},
      {str(u"2.5.30"), VT_DATE, S_OK, date(2.0 / 24 + 5.0 / 1440 + 30.0 / 86400)},
      {str(u"1/2/1970 14.30"), VT_DATE, S_OK, date(25570 + 14.5 / 24)},
      {str(u"02.01.1970"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"-1.1"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"1.1.1"), VT_DATE, S_OK, date(3661.0 / 86400)},
      {str(u"13-1-1970"), VT_DATE, S_OK, date(25581)},
      {str(u"1-13-1970"), VT_DATE, S_OK, date(25581)},
      {str(u"31/12/1999"), VT_DATE, S_OK, date(36525)},
      {str(u"14 2 3"), VT_DATE, S_OK, date(41673)},
      {str(u"13/2/29"), VT_DATE, S_OK, date(47162)},  // 2013-02-29 is no day: 13 February 2029
      {str(u"2 14 3"), VT_DATE, S_OK, date(37666)},
      {str(u"13/13/1970"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"32/1/1970"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      // The hour beside AM and PM.
      {str(u"00:00 AM"), VT_DATE, S_OK, date(0)},
      {str(u"12:00 AM"), VT_DATE, S_OK, date(0)},
      {str(u"00:00 pm"), VT_DATE, S_OK, date(0.5)},
      {str(u"12:30 pm"), VT_DATE, S_OK, date(0.5 + 30.0 / 1440)},
      {str(u"13:00 AM"), VT_DATE, S_OK, date(13.0 / 24)},
      {str(u"13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"24:00 AM"), VT_DATE, DISP_E_TYPEMISMATCH, none()},
      {str(u"1/1/1970 00:15 PM"), VT_DATE, S_OK, date(25569.5 + 15.0 / 1440)},
  });
}

TEST(Dates, SystemTimeRoundTrip) {
  struct { SYSTEMTIME st; DATE d; } rows[] = {
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 25569},
      {{1899, 12, 6, 30, 12, 0, 0, 0}, 0.5},
      {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
      {{2000, 2, 2, 29, 23, 59, 59, 0}, 36585.0 + 86399.0 / 86400},
      {{9999, 12, 5, 31, 0, 0, 0, 0}, 2958465},
      {{100, 1, 5, 1, 0, 0, 0, 0}, -657434},
  };
  for (auto& r : rows) {
    DATE d = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&r.st, &d)) << r.d;
    EXPECT_EQ(d, r.d);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(r.d, &back));
    EXPECT_EQ(back.wYear, r.st.wYear);
    EXPECT_EQ(back.wMonth, r.st.wMonth);
    EXPECT_EQ(back.wDay, r.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, r.st.wDayOfWeek) << r.d;
    EXPECT_EQ(back.wHour, r.st.wHour);
    EXPECT_EQ(back.wMinute, r.st.wMinute);
    EXPECT_EQ(back.wSecond, r.st.wSecond);
  }
  SYSTEMTIME bad[] = {{2019, 2, 0, 29, 0, 0, 0, 0}, {2020, 13, 0, 1, 0, 0, 0, 0}, {2020, 1, 0, 1, 24, 0, 0, 0}, {99, 1, 0, 1, 0, 0, 0, 0}};
  for (auto& st : bad) {
    DATE d;
    EXPECT_FALSE(SystemTimeToVariantTime(&st, &d));
  }
  SYSTEMTIME st;
  EXPECT_FALSE(VariantTimeToSystemTime(1e7, &st));
}

}  // namespace
