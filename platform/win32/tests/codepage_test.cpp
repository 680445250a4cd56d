#include "win32/codepage.h"

#include <gtest/gtest.h>

#include <string>

#include "com/strings.h"
#include "win32/sync.h"

namespace {

using std::u16string;

struct Decoded {
  int rc;
  DWORD error;
  u16string text;
};
Decoded decode(UINT cp, DWORD flags, const std::string& in) {
  SetLastError(0);
  int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n == 0) return {0, GetLastError(), {}};
  u16string out(static_cast<std::size_t>(n), u'\0');
  int m = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n);
  EXPECT_EQ(m, n);
  return {m, GetLastError(), out};
}

TEST(CodePages, MultiByteToWideChar) {
  struct Case {
    UINT cp;
    DWORD flags;
    std::string in;
    u16string out;   // when it succeeds
    DWORD error;     // when it fails
  } cases[] = {
      {CP_UTF8, 0, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", u"Gr\u00fc\u00dfe \u20ac \U0001F600", 0},
      {CP_UTF8, 0, "a\xffz", u"a\uFFFDz", 0},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xffz", {}, ERROR_NO_UNICODE_TRANSLATION},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "\xed\xa0\x80", {}, ERROR_NO_UNICODE_TRANSLATION},  // an encoded surrogate
      {CP_UTF8, MB_ERR_INVALID_CHARS, "\xc3", {}, ERROR_NO_UNICODE_TRANSLATION},          // cut short
      {CP_ACP, 0, "\x80\x9f\xe9", u"\u20ac\u0178\u00e9", 0},
      {1252, MB_ERR_INVALID_CHARS, std::string("\x81\x8d\x00", 3), u16string(u"\u0081\u008d\0", 3), 0},
      {28591, 0, "\x80\xe9", u"\u0080\u00e9", 0},
      {936, 0, "\xd6\xd0\xce\xc4 ok", u"\u4e2d\u6587 ok", 0},
      {936, MB_ERR_INVALID_CHARS, "ab\xd6", {}, ERROR_NO_UNICODE_TRANSLATION},  // a lead byte alone
      {936, 0, "ab\xd6", u"ab\uFFFD", 0},
      {20936, 0, "\xd6\xd0", u"\u4e2d", 0},
      {1251, 0, "\xc0\xff", u"\u0410\u044f", 0},
      {12345, 0, "a", {}, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0x100, "a", {}, ERROR_INVALID_FLAGS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + c.in);
    Decoded d = decode(c.cp, c.flags, c.in);
    if (c.error) {
      EXPECT_EQ(d.rc, 0);
      EXPECT_EQ(d.error, c.error);
    } else {
      EXPECT_EQ(d.text, c.out);
    }
  }
}

TEST(CodePages, WideCharToMultiByte) {
  struct Case {
    UINT cp;
    DWORD flags;
    u16string in;
    const char* def;
    std::string out;
    BOOL used;
    DWORD error;
  } cases[] = {
      {CP_UTF8, 0, u"Gr\u00fc\u00dfe \U0001F600", nullptr, "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", FALSE, 0},
      {CP_UTF8, 0, u16string(u"a\xD800" u"b"), nullptr, "a\xef\xbf\xbd" "b", FALSE, 0},
      {CP_UTF8, WC_ERR_INVALID_CHARS, u16string(u"a\xD800" u"b"), nullptr, {}, FALSE, ERROR_NO_UNICODE_TRANSLATION},
      {1252, 0, u"\u20ac\u00e9\u0081", nullptr, "\x80\xe9\x81", FALSE, 0},
      {CP_ACP, 0, u"x\u6f22y", nullptr, "x?y", TRUE, 0},
      {1252, 0, u"x\u6f22y", "#", "x#y", TRUE, 0},
      {28591, 0, u"\u00e9\u20ac", nullptr, "\xe9?", TRUE, 0},
      {936, 0, u"\u4e2d\u6587", nullptr, "\xd6\xd0\xce\xc4", FALSE, 0},
      {936, 0, u"a\U0001F600b", nullptr, "a?b", TRUE, 0},  // one character, one default
      {936, 0, u16string(u"a\xDC00" u"b"), nullptr, "a?b", TRUE, 0},
      {12345, 0, u"a", nullptr, {}, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + vlt::to_utf8(c.in));
    SetLastError(0);
    BOOL used = 2;
    BOOL* usedp = c.cp == CP_UTF8 ? nullptr : &used;
    int n = WideCharToMultiByte(c.cp, c.flags, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0, c.def, usedp);
    if (c.error) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.in.data(), static_cast<int>(c.in.size()), out.data(), n, c.def,
                                  usedp),
              n);
    EXPECT_EQ(out, c.out);
    if (usedp) {
      EXPECT_EQ(used, c.used);
    }
  }
  BOOL used;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);  // UTF-8 takes no default
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, LengthsAndBuffers) {
  char16_t w[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // the zero counts
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 8), 4);
  EXPECT_EQ(u16string(w), u"abc");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 8), 0);
  char b[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, b, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, b, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(b, "\xc3\xa9");
}

TEST(CodePages, SingleByteTablesRoundTrip) {
  for (UINT cp : {1252u, 28591u}) {
    SCOPED_TRACE(cp);
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    Decoded d = decode(cp, MB_ERR_INVALID_CHARS, all);
    ASSERT_EQ(d.text.size(), 255u);
    BOOL used = TRUE;
    char out[256];
    ASSERT_EQ(WideCharToMultiByte(cp, 0, d.text.data(), 255, out, 256, nullptr, &used), 255);
    EXPECT_EQ(std::string(out, 255), all);
    EXPECT_FALSE(used);
  }
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);  // the fixed table's locale, whose code page that is
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_TRUE(IsValidCodePage(936));
  EXPECT_TRUE(IsValidCodePage(CP_UTF8));
  EXPECT_FALSE(IsValidCodePage(65000));
}

}  // namespace
