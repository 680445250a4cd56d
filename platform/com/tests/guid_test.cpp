#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "com/com.h"
#include "com/strings.h"

namespace {
constexpr GUID kSample = "6B29FC40-CA47-1067-B31D-00DD010662DA"_guid;

TEST(Guid, FormatsBracedUpperCase) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  CoTaskMemFree(text);
}

TEST(Guid, ParsesEitherCase) {
  for (const char16_t* t : {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", u"{6b29fc40-ca47-1067-b31d-00dd010662da}"}) {
    CLSID g{};
    ASSERT_EQ(CLSIDFromString(t, &g), S_OK);
    EXPECT_EQ(g, kSample);
  }
}

TEST(Guid, RejectsMalformedText) {
  const char16_t* bad[] = {u"{6B29FC40-CA47-1067-B31D-00DD010662D}", u"{6B29FC40-CA47-1067-B31D-00DD010662DAX}",
                           u"{6B29FC40CA47-1067-B31D-00DD010662DA0}", u"{6B29FC40-CA47-1067-B31D-00DD010662DA",
                           u"{6B29FC4G-CA47-1067-B31D-00DD010662DA}", u"{}", u"{"};
  for (auto* t : bad) {
    CLSID g{};
    EXPECT_EQ(CLSIDFromString(t, &g), CO_E_CLASSSTRING) << vlt::to_utf8(t);
    IID i{};
    EXPECT_EQ(IIDFromString(t, &i), E_INVALIDARG);
  }
}

TEST(Guid, CreatesDistinctVersion4Guids) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.Data3 >> 12, 4);
}

// GUIDs come from a block of random bytes per thread: a forked child draws its own, so that its
// next GUID is not the one its parent makes next.
TEST(Guid, AForkedChildNeverRepeatsItsParentsGuids) {
  GUID first{};
  ASSERT_EQ(CoCreateGuid(&first), S_OK);  // the parent's block is drawn
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GUID g{};
    CoCreateGuid(&g);
    _exit(write(fds[1], &g, sizeof g) == static_cast<ssize_t>(sizeof g) ? 0 : 1);
  }
  close(fds[1]);
  GUID theirs{}, mine{};
  ASSERT_EQ(read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(CoCreateGuid(&mine), S_OK);
  EXPECT_FALSE(theirs == mine);
  EXPECT_FALSE(theirs == first);
}

TEST(Bstr, NullAndEmptyAreDistinct) {
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(empty);
}

TEST(Bstr, KeepsEmbeddedZerosAndByteLength) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  BSTR raw = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(raw), 3u);
  EXPECT_EQ(SysStringLen(raw), 1u);
  SysFreeString(raw);
  ASSERT_TRUE(SysReAllocString(&b, b + 2));  // source inside the old string
  EXPECT_EQ(std::u16string(b), u"b");
  SysFreeString(b);
}

// A temporary BSTR reads as the BSTR SysAllocStringLen makes of the same text, whether it fits
// its own room or not.
TEST(Bstr, ATemporaryReadsAsAnAllocatedOne) {
  const std::u16string cases[] = {u"", u"bump", std::u16string(u"a\0b", 3), std::u16string(48, u'x'),
                                  std::u16string(49, u'y'), std::u16string(300, u'z')};
  for (const auto& text : cases) {
    vlt::TempBstr t(text);
    BSTR a = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(SysStringLen(t.get()), SysStringLen(a)) << text.size();
    EXPECT_EQ(SysStringByteLen(t.get()), SysStringByteLen(a));
    EXPECT_EQ(vlt::bstr_view(t.get()), text);
    EXPECT_EQ(t.get()[text.size()], 0);
    SysFreeString(a);
  }
}

TEST(Utf, RoundTripsAndReplacesBadInput) {
  std::u16string s = u"Gr\u00fc\u00dfe \U0001F600";
  EXPECT_EQ(vlt::from_utf8(vlt::to_utf8(s)), s);
  EXPECT_EQ(vlt::from_utf8("a\xffz"), u"a\ufffdz");
  std::u16string out;
  EXPECT_FALSE(vlt::from_utf8_strict("\xc3", out));
  EXPECT_FALSE(vlt::from_utf8_strict("\xed\xa0\x80", out));  // encoded surrogate
  EXPECT_TRUE(vlt::iequals(u"SelectSingleNode", u"selectsinglenode"));
}

// Folding at the edges of each range it changes, ASCII folded in line and the rest out of line.
TEST(Utf, CaseFoldingAtTheEdgesOfItsRanges) {
  struct { char16_t in, out; } cases[] = {
      {u'@', u'@'},         {u'A', u'a'},         {u'Z', u'z'},         {u'[', u'['},
      {u'`', u'`'},         {u'a', u'a'},         {u'z', u'z'},         {0x7F, 0x7F},
      {0x00, 0x00},         {0xBF, 0xBF},         {0xC0, 0xE0},         {0xD7, 0xD7},
      {0xDE, 0xFE},         {0xDF, 0xDF},         {0x391, 0x3B1},       {0x3A2, 0x3A2},
      {0x410, 0x430},       {0x400, 0x450},       {0xFF21, 0xFF41},     {0xFF3B, 0xFF3B},
  };
  for (auto& c : cases) EXPECT_EQ(int(vlt::fold_case(c.in)), int(c.out)) << int(c.in);
  EXPECT_TRUE(vlt::iequals(u"\u0410BC", u"\u0430bc"));
  EXPECT_FALSE(vlt::iequals(u"a@", u"a`"));  // 0x40 and 0x60 differ by the case bit, yet are no letters
}

TEST(Utf, EdgesOfBothDirections) {
  using namespace std::string_literals;
  struct { std::u16string in; std::string out; } to[] = {
      {u"", ""},
      {u"plain ascii"s, "plain ascii"},
      {u"a\0b"s, "a\0b"s},
      {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {u"x\xD800"s, "x\xef\xbf\xbd"},                       // lone high surrogate at the end
      {u"\xDC00\xD800y"s, "\xef\xbf\xbd\xef\xbf\xbdy"},  // a pair the wrong way round
      {u"\xD800\xD800\xDC00"s, "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (auto& c : to) EXPECT_EQ(vlt::to_utf8(c.in), c.out) << c.out;
  struct { std::string in; std::u16string out; } from[] = {
      {"", u""},
      {"a\0b"s, u"a\0b"s},
      {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
      {"\xe4\xb8", u"\ufffd\ufffd"},              // cut short
      {"\xc0\xaf", u"\ufffd\ufffd"},              // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},   // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
      {"\x80z", u"\ufffdz"},
      // Runs of ASCII are copied eight bytes at a time: what stops a run at and across the edges.
      {"abcdefgh\xc3\xa9ijklmnopq", u"abcdefgh\u00e9ijklmnopq"},
      {"abcdefg\xe4\xb8\xad" "12345678", u"abcdefg\u4e2d12345678"},
      {"12345678\xe4\xb8", u"12345678\ufffd\ufffd"},
      {"0123456789abcdefghij\xc3\xa9" "0123456789abcdef\xf0\x9f\x98\x80", u"0123456789abcdefghij\u00e9" u"0123456789abcdef\U0001F600"},
      {"1234567\0"s + "89abcdef\xff", u"1234567\0"s + u"89abcdef\ufffd"},
  };
  for (auto& c : from) EXPECT_EQ(vlt::from_utf8(c.in), c.out) << c.in;
  std::u16string appended = u"\u4e2d";
  vlt::append_utf8(appended, "x\xc3\xa9");
  EXPECT_EQ(appended, u"\u4e2dx\u00e9");
  std::string cjk;
  for (int i = 0; i < 1000; ++i) cjk += "\xe4\xb8\xad";
  EXPECT_EQ(vlt::from_utf8(cjk), std::u16string(1000, u'\u4e2d'));
}
}  // namespace
