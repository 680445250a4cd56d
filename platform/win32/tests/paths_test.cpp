// The text-only path and string functions.
#include <gtest/gtest.h>

#include <string>

#include "com/strings.h"
#include "win32/files.h"

namespace {

using std::u16string;

std::string u8(const char16_t* s) { return s ? vlt::to_utf8(s) : "(null)"; }

TEST(Paths, IsUrlAndIsRelativeJudgeAsWindows) {
  struct Case {
    const char16_t* path;
    BOOL url;
    BOOL relative;
  } cases[] = {
      {u"http://example.com/x", TRUE, TRUE},
      {u"vlt:page/main.htm", TRUE, TRUE},
      {u"about:blank", TRUE, TRUE},
      {u"file:///tmp/x", TRUE, TRUE},
      {u"a+b.c-d:rest", TRUE, TRUE},
      {u"C:\\data\\x.vlt", FALSE, FALSE},  // one letter: a drive, not a scheme
      {u"C:x", FALSE, FALSE},
      {u"\\root\\x", FALSE, FALSE},
      {u"\\\\server\\share", FALSE, FALSE},
      {u"/tmp/x", FALSE, TRUE},  // Windows does not see '/' as a root
      {u"images\\x.png", FALSE, TRUE},
      {u"..\\x", FALSE, TRUE},
      {u"ht tp://x", FALSE, TRUE},
      {u"://x", FALSE, TRUE},
      {u"", FALSE, TRUE},
      {nullptr, FALSE, TRUE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.path));
    EXPECT_EQ(PathIsURLW(c.path), c.url);
    EXPECT_EQ(PathIsRelativeW(c.path), c.relative);
  }
}

TEST(Paths, FindExtensionAndFileName) {
  struct Case {
    const char16_t* path;
    const char16_t* ext;
    const char16_t* name;
  } cases[] = {
      {u"a.txt", u".txt", u"a.txt"},
      {u"dir\\a.b.c", u".c", u"a.b.c"},
      {u"dir.x\\file", u"", u"file"},
      {u"/tmp/dir.x/file", u"", u"file"},
      {u"a.b c", u"", u"a.b c"},  // a blank ends an extension
      {u".hidden", u".hidden", u".hidden"},
      {u"file.", u".", u"file."},
      {u"C:name.ext", u".ext", u"name.ext"},
      {u"a\\b\\", u"", u"b\\"},
      {u"", u"", u""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.path));
    const char16_t* ext = PathFindExtensionW(c.path);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(u16string(ext), c.ext);
    EXPECT_GE(ext, c.path);  // a pointer into the argument
    EXPECT_EQ(u16string(PathFindFileNameW(c.path)), c.name);
  }
  EXPECT_EQ(PathFindExtensionW(nullptr), nullptr);
}

TEST(Paths, CombineAndAppend) {
  struct Case {
    const char16_t* dir;
    const char16_t* file;
    const char16_t* expected;  // null: the call fails
  } cases[] = {
      {u"C:\\a", u"b", u"C:\\a\\b"},
      {u"C:\\a\\", u"..\\b", u"C:\\b"},
      {u"C:\\a", u"..\\..\\..\\b", u"C:\\b"},  // never above the root
      {u"a", u".\\b\\.\\c", u"a\\b\\c"},
      {u"a", u"..\\..\\b", u"..\\b"},
      {u"C:\\a", u"\\x", u"C:\\x"},
      {u"C:\\a", u"D:\\y", u"D:\\y"},
      {u"/srv/root", u"system\\x.xml", u"/srv/root/system/x.xml"},  // one separator throughout
      {u"/srv/root", u"../y", u"/srv/y"},
      {u"/srv", u"/etc/x", u"/etc/x"},
      {u"a\\\\b", u"c", u"a\\b\\c"},
      {u"a\\b\\", u"", u"a\\b\\"},
      {nullptr, u"a\\..\\b", u"b"},
      {u"a\\b", nullptr, u"a\\b"},
      {nullptr, nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.dir) + " + " + u8(c.file));
    char16_t out[MAX_PATH];
    LPWSTR r = PathCombineW(out, c.dir, c.file);
    if (!c.expected) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_EQ(r, out);
    EXPECT_EQ(u16string(out), c.expected);
  }
  // Too long for MAX_PATH: refused, not overrun.
  u16string longDir(200, u'd'), longFile(100, u'f');
  char16_t out[MAX_PATH];
  EXPECT_EQ(PathCombineW(out, longDir.c_str(), longFile.c_str()), nullptr);

  char16_t path[MAX_PATH] = u"C:\\a";
  EXPECT_TRUE(PathAppendW(path, u"\\b\\c"));
  EXPECT_EQ(u16string(path), u"C:\\a\\b\\c");
  char16_t linux_path[MAX_PATH] = u"/tmp";
  EXPECT_TRUE(PathAppendW(linux_path, u"x/../y"));
  EXPECT_EQ(u16string(linux_path), u"/tmp/y");
  u16string big(250, u'p');
  char16_t full[MAX_PATH];
  std::char_traits<char16_t>::copy(full, big.c_str(), big.size() + 1);
  EXPECT_FALSE(PathAppendW(full, u"more-than-ten"));
  EXPECT_EQ(u16string(full), big);  // unchanged on failure
}

TEST(Paths, CaseInsensitiveSearch) {
  struct Case {
    const char16_t* text;
    const char16_t* find;
    int first;  // offset, -1: none
    int last;
  } cases[] = {
      {u"Hello World", u"WORLD", 6, 6},
      {u"abcABCabc", u"Bc", 1, 7},
      {u"aaa", u"aa", 0, 1},
      {u"\u00c4rger \u00e4rger", u"\u00e4R", 0, 6},
      {u"abc", u"d", -1, -1},
      {u"", u"a", -1, -1},
      {u"abc", u"", -1, -1},
      {u"ab", u"abc", -1, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.text) + " / " + u8(c.find));
    const char16_t* f = StrStrIW(c.text, c.find);
    EXPECT_EQ(f ? static_cast<int>(f - c.text) : -1, c.first);
    const char16_t* l = StrRStrIW(c.text, nullptr, c.find);
    EXPECT_EQ(l ? static_cast<int>(l - c.text) : -1, c.last);
  }
  const char16_t* t = u"abcABCabc";
  EXPECT_EQ(StrRStrIW(t, t + 6, u"abc"), t + 3);  // only matches starting before the end
  EXPECT_EQ(StrStrIW(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrRStrIW(t, nullptr, nullptr), nullptr);
}

TEST(Paths, Wildcards) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.*", u"noext", true},     {u"*.*", u".", true},        {u"*.txt", u"A.TXT", true},
      {u"*.txt", u"a.txt.bak", false}, {u"a?c", u"abc", true},   {u"a?c", u"ac", false},
      {u"foo.*", u"foo", true},     {u"foo.*", u"foo.bar", true}, {u"foo.*", u"foobar", false},
      {u"a*b*c", u"aXXbYYc", true}, {u"*a", u"ba", true},         {u"*a", u"ab", false},
      {u"exact.ini", u"EXACT.INI", true}, {u"exact.ini", u"exact.in", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.pattern) + " ~ " + u8(c.name));
    EXPECT_EQ(vlt::win32::match_wildcard(c.pattern, c.name), c.match);
  }
}

}  // namespace
