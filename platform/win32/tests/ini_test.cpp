#include "win32/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/strings.h"
#include "testsupport/home.h"
#include "win32/sync.h"

namespace {

using std::u16string;

constexpr auto& slurp = vlt::test::read_file;
constexpr auto& spill = vlt::test::write_file;
std::string utf16_file(const u16string& text) {
  std::string b("\xFF\xFE", 2);
  for (char16_t c : text) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

struct IniFile {
  std::string path;
  u16string wpath;
  explicit IniFile(const char* name, const std::string& bytes = {}) {
    path = vlt::test::home() + "/" + name;
    wpath = vlt::from_utf8(path);
    if (!bytes.empty()) spill(path, bytes);
  }
  u16string get(const char16_t* app, const char16_t* key, const char16_t* def = u"<none>") const {
    char16_t buf[256];
    DWORD n = GetPrivateProfileStringW(app, key, def, buf, 256, wpath.c_str());
    return u16string(buf, n);
  }
  BOOL put(const char16_t* app, const char16_t* key, const char16_t* value) const {
    return WritePrivateProfileStringW(app, key, value, wpath.c_str());
  }
};

std::vector<u16string> split_list(const u16string& s) {
  std::vector<u16string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t z = s.find(u'\0', i);
    out.push_back(s.substr(i, z - i));
    i = z + 1;
  }
  return out;
}

const char kSample[] =
    "; a comment line\r\n"
    "orphan=outside any section\r\n"
    "[General]\r\n"
    "  Name = Veltrane  \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Path=C:\\data\\file.vlt\r\n"
    "Equation=a=b\r\n"
    ";Commented=yes\r\n"
    "name=second (ignored)\r\n"
    "\r\n"
    "[ Spaced Section ]\r\n"
    "Key=spaced\r\n"
    "[general]\r\n"
    "Later=in a duplicate section\r\n"
    "[InternetShortcut]\r\n"
    "URL=http://example.com/a?b=c\r\n";

TEST(Ini, ReadsValuesTheWayWindowsDoes) {
  IniFile f("sample.ini", kSample);
  struct Case {
    const char16_t* app;
    const char16_t* key;
    u16string expected;
  } cases[] = {
      {u"General", u"Name", u"Veltrane"},
      {u"GENERAL", u"name", u"Veltrane"},  // case-insensitive, first key wins
      {u"General", u"Quoted", u"  padded  "},
      {u"General", u"Single", u"x"},
      {u"General", u"Mismatched", u"\"x'"},
      {u"General", u"Empty", u""},
      {u"General", u"NoEquals", u""},
      {u"General", u"Path", u"C:\\data\\file.vlt"},
      {u"General", u"Equation", u"a=b"},
      {u"General", u"Commented", u"<none>"},
      {u"General", u"Later", u"<none>"},  // the first of duplicate sections wins
      {u"Spaced Section", u"Key", u"spaced"},
      {u"InternetShortcut", u"URL", u"http://example.com/a?b=c"},
      {u"Missing", u"URL", u"<none>"},
      {u"", u"orphan", u"<none>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.app) + "/" + vlt::to_utf8(c.key));
    EXPECT_EQ(f.get(c.app, c.key), c.expected);
  }
  // Defaults lose their trailing blanks; a null default is "".
  EXPECT_EQ(f.get(u"General", u"Missing", u"dflt  "), u"dflt");
  EXPECT_EQ(f.get(u"General", u"Missing", nullptr), u"");
}

TEST(Ini, EnumeratesSectionsAndKeysAndCutsShortBuffers) {
  IniFile f("sample.ini", kSample);
  char16_t buf[512];
  DWORD n = GetPrivateProfileSectionNamesW(buf, 512, f.wpath.c_str());
  EXPECT_EQ(split_list(u16string(buf, n)),
            (std::vector<u16string>{u"General", u"Spaced Section", u"general", u"InternetShortcut"}));
  EXPECT_EQ(buf[n], 0);
  n = GetPrivateProfileStringW(u"general", nullptr, u"", buf, 512, f.wpath.c_str());
  EXPECT_EQ(split_list(u16string(buf, n)), (std::vector<u16string>{u"Name", u"Quoted", u"Single", u"Mismatched",
                                                                    u"Empty", u"NoEquals", u"Path", u"Equation",
                                                                    u"name"}));
  n = GetPrivateProfileSectionW(u"InternetShortcut", buf, 512, f.wpath.c_str());
  EXPECT_EQ(split_list(u16string(buf, n)), std::vector<u16string>{u"URL=http://example.com/a?b=c"});
  EXPECT_EQ(GetPrivateProfileStringW(u"Missing", nullptr, u"", buf, 512, f.wpath.c_str()), 0u);
  EXPECT_EQ(buf[0], 0);

  struct Cut {
    const char16_t* app;
    const char16_t* key;
    DWORD size;
    DWORD rc;
    u16string text;  // the buffer up to rc plus what must follow
  } cuts[] = {
      {u"General", u"Name", 5, 4, u16string(u"Velt\0", 5)},           // one string: size - 1
      {u"General", u"Name", 1, 0, u16string(u"\0", 1)},
      {u"General", nullptr, 8, 6, u16string(u"Name\0Q\0\0", 8)},       // a list: size - 2, two zeros
      {nullptr, nullptr, 4, 2, u16string(u"Ge\0\0", 4)},
  };
  for (auto& c : cuts) {
    SCOPED_TRACE(c.size);
    u16string out(16, u'#');
    EXPECT_EQ(GetPrivateProfileStringW(c.app, c.key, u"", out.data(), c.size, f.wpath.c_str()), c.rc);
    EXPECT_EQ(out.substr(0, c.text.size()), c.text);
    EXPECT_EQ(out[c.size], u'#');  // nothing past the buffer
  }
}

TEST(Ini, ReadsIntegers) {
  IniFile f("ints.ini",
            "[N]\nplain=42\nspaced=  7  \nhex=0x10\nneg=-5\nplus=+3\ntrail=12abc\ntext=abc\nhuge=99999999999\n");
  struct Case {
    const char16_t* key;
    UINT expected;
  } cases[] = {{u"plain", 42}, {u"spaced", 7}, {u"hex", 0},     {u"neg", 0},
               {u"plus", 3},   {u"trail", 12}, {u"text", 0},    {u"huge", 0xFFFFFFFFu},
               {u"missing", 77}};
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.key));
    EXPECT_EQ(GetPrivateProfileIntW(u"N", c.key, 77, f.wpath.c_str()), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"N", u"plain", 1, u"/nonexistent/x.ini"), 1u);
}

TEST(Ini, ReadsEveryEncoding) {
  const u16string text = u"[S]\r\nWord=Gr\u00fc\u00dfe \u20ac\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8.ini", vlt::to_utf8(text)},
      {"utf8bom.ini", "\xEF\xBB\xBF" + vlt::to_utf8(text)},
      {"utf16.ini", utf16_file(text)},
      {"cp1252.ini", std::string("[S]\r\nWord=Gr\xfc\xdf" "e \x80\r\n")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile f(c.name, c.bytes);
    EXPECT_EQ(f.get(u"S", u"Word"), u"Gr\u00fc\u00dfe \u20ac");
    // A write keeps the encoding (and the other bytes) of the file.
    ASSERT_TRUE(f.put(u"S", u"Added", u"\u00e9"));
    std::string expected = c.bytes;
    if (std::string(c.name) == "utf16.ini") expected = utf16_file(text + u"Added=\u00e9\r\n");
    else if (std::string(c.name) == "cp1252.ini") expected += "Added=\xe9\r\n";
    else expected += vlt::to_utf8(u"Added=\u00e9\r\n");
    EXPECT_EQ(slurp(f.path), expected);
  }
  // Windows-1252 cannot hold every character: the file turns into UTF-8 rather than lose it.
  IniFile f("cp1252.ini");
  ASSERT_TRUE(f.put(u"S", u"Han", u"\u6f22"));
  EXPECT_EQ(slurp(f.path).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(f.get(u"S", u"Word"), u"Gr\u00fc\u00dfe \u20ac");
  EXPECT_EQ(f.get(u"S", u"Han"), u"\u6f22");
}

TEST(Ini, AWriteNeverChangesHowTheRestReads) {
  // Read as Windows-1252 only because of B's byte; A's bytes alone would pass for UTF-8.
  IniFile f("flip.ini", "[S]\r\nA=\xc3\xa9\r\nB=\xff\r\n");
  EXPECT_EQ(f.get(u"S", u"A"), u"\u00c3\u00a9");
  ASSERT_TRUE(f.put(u"S", u"B", nullptr));
  EXPECT_EQ(f.get(u"S", u"A"), u"\u00c3\u00a9");
  EXPECT_EQ(f.get(u"S", u"B"), u"<none>");
}

TEST(Ini, WritesChangeOnlyWhatWasAsked) {
  IniFile f("edit.ini",
            "; keep me\n[One]\nA=1\n; inside\nB=2\n\n[Two]\nC=3\n");
  struct Step {
    const char16_t* app;
    const char16_t* key;
    const char16_t* value;
    std::string after;
  } steps[] = {
      {u"one", u"a", u"10", "; keep me\n[One]\na=10\n; inside\nB=2\n\n[Two]\nC=3\n"},
      {u"One", u"New", u"n", "; keep me\n[One]\na=10\n; inside\nB=2\nNew=n\n\n[Two]\nC=3\n"},
      {u"One", u"B", nullptr, "; keep me\n[One]\na=10\n; inside\nNew=n\n\n[Two]\nC=3\n"},
      {u"One", u"Absent", nullptr, "; keep me\n[One]\na=10\n; inside\nNew=n\n\n[Two]\nC=3\n"},
      {u"Three", u"D", u"4", "; keep me\n[One]\na=10\n; inside\nNew=n\n\n[Two]\nC=3\n\n[Three]\nD=4\n"},
      {u"TWO", nullptr, nullptr, "; keep me\n[One]\na=10\n; inside\nNew=n\n\n[Three]\nD=4\n"},
      {u"Absent", nullptr, nullptr, "; keep me\n[One]\na=10\n; inside\nNew=n\n\n[Three]\nD=4\n"},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.after);
    ASSERT_TRUE(f.put(s.app, s.key, s.value));
    EXPECT_EQ(slurp(f.path), s.after);
  }

  // A new file: UTF-8 with CRLF, made on the first write.
  IniFile n("new.ini");
  EXPECT_EQ(n.get(u"S", u"K", u"d"), u"d");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(n.put(u"S", u"K", u"v"));
  ASSERT_TRUE(n.put(u"S", u"L", u"w"));
  EXPECT_EQ(slurp(n.path), "[S]\r\nK=v\r\nL=w\r\n");
}

TEST(Ini, RefusesWritesThatWouldForgeOtherLines) {
  const std::string before = "[S]\nK=v\n";
  IniFile f("refuse.ini", before);
  struct Case {
    const char16_t* app;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"S", u"K", u"v\r\n[Evil]\r\nX=1"}, {u"S", u"K\nX", u"v"},  {u"S]\n[T", u"K", u"v"},
      {u"S", u"K=X", u"v"},                {u"S", u"[T]", u"v"},   {u"S", u";K", u"v"},
      {u"", u"K", u"v"},                   {nullptr, u"K", u"v"},  {u"S", u"", u"v"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.app ? vlt::to_utf8(c.app) + "/" + vlt::to_utf8(c.key) : "null");
    EXPECT_FALSE(f.put(c.app, c.key, c.value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(slurp(f.path), before);
  }
  EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, f.wpath.c_str()));  // a flush
}

TEST(Ini, WritesReplaceTheFileWhole) {
  IniFile f("atomic.ini", "[S]\nK=v\n");
  chmod(f.path.c_str(), 0640);
  struct stat before{};
  ASSERT_EQ(stat(f.path.c_str(), &before), 0);
  ASSERT_TRUE(f.put(u"S", u"K", u"w"));
  struct stat after{};
  ASSERT_EQ(stat(f.path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one, not rewritten in place
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(vlt::test::home())) files += e.path().filename() != "registry";
  EXPECT_EQ(files, 1u);  // no temporary left behind

  // Where the file cannot be written, the call fails and says why.
  u16string nowhere = vlt::from_utf8(vlt::test::home() + "/no/such/dir/x.ini");
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", nowhere.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  // Backslashes in the name are folder separators.
  u16string back = vlt::from_utf8(vlt::test::home());
  for (auto& c : back)
    if (c == u'/') c = u'\\';
  back += u"\\back.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", back.c_str()));
  EXPECT_TRUE(std::filesystem::exists(vlt::test::home() + "/back.ini"));
}

}  // namespace
