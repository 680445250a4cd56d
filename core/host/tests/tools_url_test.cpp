#include <cstdlib>
#include <ctime>

#include "entityset.h"
#include "host_test.h"
#include "inet/wininet.h"
#include "tools.h"
#include "tools_text.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

std::u16string Field(IDispatch* set, const char16_t* name) {
  CComQIPtr<IEntityset> e(set);
  CComVariant v;
  e->get_Item(Str(name), Str(u"<none>"), &v);
  return vltbase::VariantToString(v);
}

std::string StreamText(IUnknown* unk) {
  CComQIPtr<IStream> stm(unk);
  std::string out;
  char buf[256];
  ULONG got = 0;
  while (SUCCEEDED(stm->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
  return out;
}

DATE Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  DATE out = 0;
  SystemTimeToVariantTime(&st, &out);
  return out;
}

CComVariant DateVar(DATE d) {
  CComVariant v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
}

// Runs the body in a fixed time zone and restores the process's own afterwards.
struct TimeZone {
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    saved = old ? old : "";
    had = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved;
  bool had;
};

}  // namespace

TEST(ToolsUrl, EscapesAndUnescapesInCodePages) {
  auto tools = Create<ITools>(CLSID_Tools);
  struct Case {
    std::u16string text;
    CComVariant cp;
    std::u16string escaped;
  } cases[] = {
      {u"a b&c=\u00e4", Missing(), u"a%20b%26c%3d%c3%a4"},
      {u"a b&c=\u00e4", CComVariant(1252), u"a%20b%26c%3d%e4"},
      {u"a b&c=\u00e4", Str(u"windows-1252"), u"a%20b%26c%3d%e4"},
      {u"\u00e4", Str(u"UTF-8"), u"%c3%a4"},
      {u"100%", Missing(), u"100%25"},
      {u"AZaz09!'()*-./:_~", Missing(), u"AZaz09!'()*-./:_~"},
      {u"+#;?", Missing(), u"%2b%23%3b%3f"},
      {u"\u4e2d", CComVariant(1252), u"%3f"},
      {u"x", CComVariant(4242), u""},
      {u"", Missing(), u""},
  };
  for (auto& c : cases) {
    CComBSTR in(c.text), out;
    ASSERT_EQ(tools->EscapeUrl(in, c.cp, &out), S_OK);
    EXPECT_EQ(vlt::bstr_text(out), c.escaped) << U8(c.text);
  }
  struct Back {
    std::u16string text;
    CComVariant cp;
    std::u16string plain;
  } backs[] = {
      {u"a%20b%26c%3d%c3%a4", Missing(), u"a b&c=\u00e4"},
      {u"%e4", CComVariant(1252), u"\u00e4"},
      {u"ok%zzrest", Missing(), u"ok"},  // an invalid escape ends the decoding
      {u"a+b", Missing(), u"a+b"},
  };
  for (auto& b : backs) {
    CComBSTR in(b.text), out;
    ASSERT_EQ(tools->UnescapeUrl(in, b.cp, &out), S_OK);
    EXPECT_EQ(vlt::bstr_text(out), b.plain) << U8(b.text);
  }
}

TEST(ToolsUrl, AppendsQueryValuesAndCompletesPluginUrls) {
  auto tools = Create<ITools>(CLSID_Tools);
  struct Append {
    const char16_t* url;
    const char16_t* expected;
  } appends[] = {{u"page.htm?x=1", u"page.htm?x=1&id=5%26"}, {u"page.htm", u"page.htm?id=5%26"}, {u"", u"?id=5%26"}};
  for (auto& a : appends) {
    CComBSTR url(a.url), name(u"id"), value(u"5&"), out;
    ASSERT_EQ(tools->AppendQueryStringValue(url, name, value, &out), S_OK);
    EXPECT_EQ(vlt::bstr_text(out), a.expected);
  }
  const char16_t* guid = u"{00000000-0000-0000-0001-000000000001}";
  struct Full {
    const char16_t* url;
    const char16_t* guid;
    std::u16string expected;
  } fulls[] = {
      {u"edit.htm", guid, std::u16string(u"vlt://") + guid + u"/edit.htm"},
      {u"sub/edit.htm?a=1", guid, std::u16string(u"vlt://") + guid + u"/sub/edit.htm?a=1"},
      {u"/edit.htm", guid, u"/edit.htm"},
      {u"http://x/y", guid, u"http://x/y"},
      {u"vlt://{general}/a.htm", guid, u"vlt://{general}/a.htm"},
      {u"\\share\\a.htm", guid, u"\\share\\a.htm"},
      {u"C:\\a.htm", guid, u"C:\\a.htm"},
      {u"edit.htm", u"", u"edit.htm"},
      {u"", guid, u""},
  };
  for (auto& f : fulls) {
    CComBSTR url(f.url), g(f.guid), out;
    ASSERT_EQ(tools->ConfirmFullUrl(url, g, &out), S_OK);
    EXPECT_EQ(vlt::bstr_text(out), f.expected) << U8(f.url);
  }
  CComBSTR url(u"edit.htm"), g(guid), name(u"id"), value(u"7"), out;
  ASSERT_EQ(tools->ConfirmFullUrlAndAppendQueryStringValue(url, g, name, value, &out), S_OK);
  EXPECT_EQ(vlt::bstr_text(out), std::u16string(u"vlt://") + guid + u"/edit.htm?id=7");
  CComBSTR empty(u""), none;
  ASSERT_EQ(tools->ConfirmFullUrlAndAppendQueryStringValue(empty, g, name, value, &none), S_OK);
  EXPECT_EQ(none.m_str, nullptr);

  CComBSTR flag;
  ASSERT_EQ(tools->GetFlagImageUrl(CComVariant(3), &flag), S_OK);
  EXPECT_EQ(vlt::bstr_text(flag), u"vlt://images/flag/3.ico");
  CComBSTR flag0;
  ASSERT_EQ(tools->GetFlagImageUrl(Missing(), &flag0), S_OK);
  EXPECT_EQ(vlt::bstr_text(flag0), u"vlt://images/flag/0.ico");
}

TEST(ToolsUrl, ParsesQueryStrings) {
  auto tools = Create<ITools>(CLSID_Tools);
  CComBSTR q(u"a=1&b&c=x%20y&d=p=q&a=2");
  CComPtr<IDispatch> set;
  ASSERT_EQ(tools->ParseQueryString(q, Missing(), &set), S_OK);
  EXPECT_EQ(Field(set, u"a"), u"2");  // a later piece sets the same field again
  EXPECT_EQ(Field(set, u"b"), u"<none>");
  EXPECT_EQ(Field(set, u"c"), u"x y");
  EXPECT_EQ(Field(set, u"d"), u"p=q");

  CComBSTR page(u"page.htm?a=1"), plain(u"a=1");
  CComPtr<IDispatch> trimmed, noMark;
  ASSERT_EQ(tools->ParseQueryString(page, CComVariant(true), &trimmed), S_OK);
  EXPECT_EQ(Field(trimmed, u"a"), u"1");
  ASSERT_EQ(tools->ParseQueryString(plain, CComVariant(true), &noMark), S_OK);
  EXPECT_EQ(Field(noMark, u"a"), u"<none>");
  CComQIPtr<IEntityset> e(noMark);
  LONG n = 0;
  e->get_RecordCount(&n);
  EXPECT_EQ(n, 1);
}

TEST(ToolsUrl, CookiesAreGuardedAndParsed) {
  vlt::inet::clear_cookies();
  auto tools = TrustedTools();
  CComBSTR url(u"http://example.com/");
  ASSERT_EQ(tools->SetCookie(url, Str(u"a"), Str(u"1")), S_OK);
  ASSERT_EQ(tools->SetCookie(url, Str(u"b"), Str(u"x y")), S_OK);
  CComBSTR all, b, missing;
  ASSERT_EQ(tools->GetCookie(url, Missing(), &all), S_OK);
  EXPECT_EQ(vlt::bstr_text(all), u"a=1; b=x%20y");
  ASSERT_EQ(tools->GetCookie(url, Str(u"b"), &b), S_OK);
  EXPECT_EQ(vlt::bstr_text(b), u"x y");
  ASSERT_EQ(tools->GetCookie(url, Str(u"zz"), &missing), S_OK);
  EXPECT_EQ(vlt::bstr_text(missing), u"");

  auto restricted = Create<ITools>(CLSID_Tools);
  CComBSTR denied;
  EXPECT_EQ(restricted->GetCookie(url, Missing(), &denied), E_ACCESSDENIED);
  EXPECT_EQ(restricted->SetCookie(url, Str(u"c"), Str(u"3")), E_ACCESSDENIED);
}

TEST(ToolsUrl, CombinesMultipartFormData) {
  auto tools = TrustedTools();
  auto normals = atl::make<vlt::core::CEntityset>();
  normals->AddNew();
  normals->put_Item(Str(u"n"), Missing(), Str(u"v"));
  CComPtr<IUnknown> body;
  ASSERT_EQ(tools->CombineFormData(Str(u"XYZ"), CComVariant(static_cast<IDispatch*>(normals)), Missing(), Missing(), &body), S_OK);
  EXPECT_EQ(StreamText(body), "--XYZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--XYZ--\r\n");

  // A quote or line break in a name cannot end its parameter or start a header.
  auto tricky = atl::make<vlt::core::CEntityset>();
  tricky->AddNew();
  tricky->put_Item(Str(u"a\"\r\nX-Evil: 1"), Missing(), Str(u"v"));
  CComPtr<IUnknown> escaped;
  ASSERT_EQ(tools->CombineFormData(Str(u"B"), CComVariant(static_cast<IDispatch*>(tricky)), Missing(), Missing(), &escaped), S_OK);
  EXPECT_EQ(StreamText(escaped), "--B\r\nContent-Disposition: form-data; name=\"a%22%0D%0AX-Evil: 1\"\r\n\r\nv\r\n--B--\r\n");

  CComPtr<IUnknown> none;
  EXPECT_EQ(tools->CombineFormData(Str(u""), Missing(), Missing(), Missing(), &none), E_INVALIDARG);
}

TEST(ToolsUrl, FilePartsCarryContentOnlyForTrustedCallers) {
  std::u16string path = Folder("form") + u"/note.txt";
  FILE* f = std::fopen(U8(path).c_str(), "wb");
  std::fputs("hello", f);
  std::fclose(f);
  auto files = atl::make<vlt::core::CEntityset>();
  files->AddNew();
  files->put_Item(Str(u"f"), Missing(), Str(path));
  CComVariant filesVar(static_cast<IDispatch*>(files));

  auto trusted = TrustedTools();
  CComPtr<IUnknown> body;
  ASSERT_EQ(trusted->CombineFormData(Str(u"B"), Missing(), filesVar, Missing(), &body), S_OK);
  EXPECT_EQ(StreamText(body),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"note.txt\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\nhello\r\n--B--\r\n");

  // A restricted page's form never carries a local file.
  auto page = atl::make<FakePage>();
  auto restricted = Create<ITools>(CLSID_Tools);
  CComQIPtr<IToolsHost>(restricted)->SetPage(page);
  CComPtr<IUnknown> empty;
  ASSERT_EQ(restricted->CombineFormData(Str(u"B"), Missing(), filesVar, Missing(), &empty), S_OK);
  EXPECT_EQ(StreamText(empty),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\n\r\n--B--\r\n");
}

TEST(ToolsDates, ParsesTheAcceptedForms) {
  auto tools = Create<ITools>(CLSID_Tools);
  struct Case {
    const char16_t* text;
    DATE expected;
  } cases[] = {
      {u"2011-3-5 8:05", Date(2011, 3, 5, 8, 5)},
      {u"2011/03/05", Date(2011, 3, 5)},
      {u"2011\u5e743\u67085\u65e5", Date(2011, 3, 5)},
      {u"updated 2011-03-05T08:05:09Z", Date(2011, 3, 5, 8, 5, 9)},
      {u"Sat, 05 Mar 2011 08:05:09 GMT", Date(2011, 3, 5, 8, 5, 9)},
      {u"Foo, 05 Mar 2011 08:05:09 GMT", Date(2011, 3, 5, 8, 5, 9)},
  };
  for (auto& c : cases) {
    CComVariant v;
    ASSERT_EQ(tools->ParseDatetime(Str(c.text), Str(u"dflt"), &v), S_OK);
    ASSERT_EQ(v.vt, VT_DATE) << U8(c.text);
    EXPECT_NEAR(v.date, c.expected, 1e-6) << U8(c.text);
  }
  for (const char16_t* bad : {u"no date here", u""}) {
    CComVariant v;
    ASSERT_EQ(tools->ParseDatetime(Str(bad), CComVariant(7), &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    CComVariant missing;
    ASSERT_EQ(tools->ParseDatetime(Str(bad), Missing(), &missing), S_OK);
    EXPECT_EQ(missing.vt, VT_ERROR);
  }
}

TEST(ToolsDates, ShiftsByTheRulesInForceAtTheDate) {
  TimeZone berlin("Europe/Berlin");
  auto tools = Create<ITools>(CLSID_Tools);
  struct Case {
    DATE local;
    DATE utc;
  } cases[] = {
      {Date(2024, 1, 15, 12, 0), Date(2024, 1, 15, 11, 0)},  // standard time: one hour
      {Date(2024, 7, 15, 12, 0), Date(2024, 7, 15, 10, 0)},  // summer time: two hours
  };
  for (auto& c : cases) {
    CComVariant utc, back;
    ASSERT_EQ(tools->LocalTimeToUTC(DateVar(c.local), &utc), S_OK);
    EXPECT_NEAR(utc.date, c.utc, 1e-6);
    ASSERT_EQ(tools->UTCToLocalTime(DateVar(c.utc), &back), S_OK);
    EXPECT_NEAR(back.date, c.local, 1e-6);
  }
  CComVariant bad;
  EXPECT_EQ(tools->LocalTimeToUTC(Str(u"no date"), &bad), E_INVALIDARG);
}

TEST(ToolsDates, NowAndUnixTimes) {
  TimeZone utc("UTC");
  auto tools = Create<ITools>(CLSID_Tools);
  CComVariant epoch;
  ASSERT_EQ(tools->ParseUnixTime(0, &epoch), S_OK);
  EXPECT_EQ(epoch.vt, VT_R8);
  EXPECT_EQ(epoch.dblVal, 25569.0);
  LONG seconds = -1;
  ASSERT_EQ(tools->GetUnixTime(DateVar(Date(1970, 1, 1)), &seconds), S_OK);
  EXPECT_EQ(seconds, 0);
  ASSERT_EQ(tools->GetUnixTime(DateVar(Date(2001, 9, 9, 1, 46, 40)), &seconds), S_OK);
  EXPECT_EQ(seconds, 1000000000);
  EXPECT_EQ(tools->GetUnixTime(DateVar(Date(2040, 1, 1)), &seconds), DISP_E_OVERFLOW);

  LONG now = 0;
  ASSERT_EQ(tools->GetUnixTime(Missing(), &now), S_OK);
  EXPECT_LE(std::abs(static_cast<long long>(now) - static_cast<long long>(std::time(nullptr))), 2);
  CComVariant local;
  ASSERT_EQ(tools->UTCToLocalTime(Missing(), &local), S_OK);  // now is local time already
  EXPECT_EQ(local.vt, VT_DATE);
}
