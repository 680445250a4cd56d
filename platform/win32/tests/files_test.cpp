// File-system calls and module paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "com/strings.h"
#include "testsupport/home.h"
#include "win32/files.h"

namespace {

using std::u16string;

constexpr auto& slurp = vlt::test::read_file;
constexpr auto& spill = vlt::test::write_file;
// A path under the test's home, in Windows form (backslashes).
u16string win(const std::string& rel) {
  u16string p = vlt::from_utf8(vlt::test::home() + "/" + rel);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  return p;
}
std::string native(const std::string& rel) { return vlt::test::home() + "/" + rel; }
DWORD err() { return GetLastError(); }

TEST(Files, DirectoriesAndDeletion) {
  EXPECT_TRUE(CreateDirectoryW(win("d").c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(native("d")));
  EXPECT_FALSE(CreateDirectoryW(win("d").c_str(), nullptr));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(win("missing\\d").c_str(), nullptr));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(PathFileExistsW(win("d\\").c_str()));  // a trailing separator names the folder
  spill(native("d/f.txt"), "x");
  EXPECT_TRUE(PathFileExistsW(win("d\\f.txt").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(win("d").c_str()));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(win("d").c_str()));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(win("d\\f.txt").c_str()));
  EXPECT_FALSE(DeleteFileW(win("d\\f.txt").c_str()));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(PathFileExistsW(win("d\\f.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(win("d").c_str()));
  EXPECT_FALSE(std::filesystem::exists(native("d")));
}

TEST(Files, UnsupportedPathFormsAreRefused) {
  struct Call {
    const char* name;
    std::function<bool(LPCWSTR)> run;
  } calls[] = {
      {"PathFileExists", [](LPCWSTR p) { return PathFileExistsW(p); }},
      {"CreateDirectory", [](LPCWSTR p) { return CreateDirectoryW(p, nullptr); }},
      {"DeleteFile", [](LPCWSTR p) { return DeleteFileW(p); }},
      {"CopyFile", [](LPCWSTR p) { return CopyFileW(p, p, FALSE); }},
      {"MoveFileEx", [](LPCWSTR p) { return MoveFileExW(p, p, 0); }},
      {"GetFileAttributes", [](LPCWSTR p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; }},
      {"FindFirstFile", [](LPCWSTR p) {
         WIN32_FIND_DATAW d;
         return FindFirstFileW(p, &d) != INVALID_HANDLE_VALUE;
       }},
  };
  for (const char16_t* path : {u"C:\\Windows", u"c:relative", u"\\\\server\\share\\x", u"\\\\?\\C:\\x", u"//host/x"}) {
    for (auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + " " + vlt::to_utf8(path));
      SetLastError(0);
      EXPECT_FALSE(c.run(path));
      EXPECT_EQ(err(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    }
  }
}

TEST(Files, CopyAndMove) {
  spill(native("src.bin"), std::string("\0\1\2payload", 10));
  chmod(native("src.bin").c_str(), 0751);
  spill(native("dst.bin"), "old");

  EXPECT_FALSE(CopyFileW(win("src.bin").c_str(), win("dst.bin").c_str(), TRUE));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(slurp(native("dst.bin")), "old");
  EXPECT_TRUE(CopyFileW(win("src.bin").c_str(), win("dst.bin").c_str(), FALSE));
  EXPECT_EQ(slurp(native("dst.bin")), std::string("\0\1\2payload", 10));
  struct stat st{};
  ASSERT_EQ(stat(native("dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  EXPECT_TRUE(CopyFileW(win("src.bin").c_str(), win("new.bin").c_str(), TRUE));
  EXPECT_EQ(slurp(native("new.bin")), slurp(native("src.bin")));
  // Onto itself: refused, and the file is not emptied.
  EXPECT_FALSE(CopyFileW(win("src.bin").c_str(), win("src.bin").c_str(), FALSE));
  EXPECT_EQ(slurp(native("src.bin")), std::string("\0\1\2payload", 10));
  // Larger than the copy's buffer: copied in pieces, whole.
  std::string big(5 << 19, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  spill(native("big.bin"), big);
  EXPECT_TRUE(CopyFileW(win("big.bin").c_str(), win("big2.bin").c_str(), TRUE));
  EXPECT_EQ(slurp(native("big2.bin")), big);
  EXPECT_FALSE(CopyFileW(win("none").c_str(), win("x").c_str(), FALSE));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_FALSE(MoveFileExW(win("new.bin").c_str(), win("dst.bin").c_str(), 0));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(std::filesystem::exists(native("new.bin")));
  spill(native("new.bin"), "moved");
  EXPECT_TRUE(MoveFileExW(win("new.bin").c_str(), win("dst.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(slurp(native("dst.bin")), "moved");
  EXPECT_FALSE(std::filesystem::exists(native("new.bin")));
  EXPECT_TRUE(MoveFileExW(win("dst.bin").c_str(), win("renamed.bin").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(slurp(native("renamed.bin")), "moved");
  EXPECT_FALSE(MoveFileExW(win("dst.bin").c_str(), win("x").c_str(), 0));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, AttributesSizesAndTimes) {
  spill(native("a.txt"), std::string(5000, 'a'));
  // 2021-03-04 05:06:07.1234567 UTC, to the 100 ns Windows keeps.
  timespec times[2] = {{1614834367, 123456700}, {1614834367, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, native("a.txt").c_str(), times, 0), 0);
  const std::uint64_t expected = 1614834367ull * 10000000 + 1234567 + 116444736000000000ull;
  WIN32_FILE_ATTRIBUTE_DATA d{};
  ASSERT_TRUE(GetFileAttributesExW(win("a.txt").c_str(), GetFileExInfoStandard, &d));
  EXPECT_EQ(d.nFileSizeLow, 5000u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_EQ((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime,
            expected);
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);

  // Sizes past 4 GiB use the high part (a sparse file costs nothing).
  int fd = open(native("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (5ll << 30) + 7), 0);
  close(fd);
  ASSERT_TRUE(GetFileAttributesExW(win("big").c_str(), GetFileExInfoStandard, &d));
  EXPECT_EQ(d.nFileSizeHigh, 1u);
  EXPECT_EQ(d.nFileSizeLow, (1u << 30) + 7);

  std::filesystem::create_directory(native("dir"));
  spill(native(".hidden"), "");
  spill(native("ro"), "");
  chmod(native("ro").c_str(), 0444);
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {{"dir", FILE_ATTRIBUTE_DIRECTORY}, {".hidden", FILE_ATTRIBUTE_HIDDEN}, {"ro", FILE_ATTRIBUTE_READONLY},
               {"a.txt", FILE_ATTRIBUTE_NORMAL}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetFileAttributesW(win(c.name).c_str()), c.attributes);
  }
  EXPECT_EQ(GetFileAttributesW(win("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(GetFileAttributesExW(win("none").c_str(), GetFileExInfoStandard, &d));
  EXPECT_FALSE(GetFileAttributesExW(win("a.txt").c_str(), GetFileExInfoStandard, nullptr));
}

std::vector<std::string> find_all(const u16string& pattern, std::vector<WIN32_FIND_DATAW>* data = nullptr) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    out.push_back(vlt::to_utf8(d.cFileName));
    if (data) data->push_back(d);
  } while (FindNextFileW(h, &d));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return out;
}

TEST(Files, FindListsMatchesInNameOrder) {
  std::filesystem::create_directory(native("list"));
  for (const char* n : {"b.txt", "A.txt", "c.log", "noext", "a.txt.bak"}) spill(native(std::string("list/") + n), n);
  std::filesystem::create_directory(native("list/Sub"));
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"list\\*.txt", {"A.txt", "b.txt"}},
      {"list\\*.*", {".", "..", "A.txt", "a.txt.bak", "b.txt", "c.log", "noext", "Sub"}},
      {"list\\?.LOG", {"c.log"}},
      {"list\\SUB", {"Sub"}},
      {"list\\noext.*", {"noext"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_all(win(c.pattern)), c.names);
  }
  std::vector<WIN32_FIND_DATAW> data;
  find_all(win("list\\*"), &data);
  for (auto& d : data) {
    std::string n = vlt::to_utf8(d.cFileName);
    bool dir = n == "." || n == ".." || n == "Sub";
    EXPECT_EQ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, dir) << n;
    if (!dir) {
      EXPECT_EQ(d.nFileSizeLow, n.size()) << n;  // each file holds its own name
    }
  }

  WIN32_FIND_DATAW d{};
  EXPECT_EQ(FindFirstFileW(win("list\\*.none").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(win("nowhere\\*.*").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  HANDLE h = FindFirstFileW(win("list\\*.txt").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindNextFileW(h, &d));
}

TEST(Files, TemporaryFiles) {
  std::string tmp = native("tmp");
  vlt::test::ScopedTempFolder scope(tmp);
  char16_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  EXPECT_EQ(u16string(buf, n), vlt::from_utf8(tmp + "/"));
  EXPECT_EQ(GetTempPathW(3, buf), n + 1);  // too small: the size needed

  std::set<u16string> names;
  for (int i = 0; i < 5; ++i) {
    char16_t name[MAX_PATH];
    UINT u = GetTempFileNameW(buf, u"vltrace", 0, name);
    ASSERT_NE(u, 0u);
    u16string s(name);
    EXPECT_EQ(s.substr(0, n + 3), u16string(buf) + u"vlt");  // three letters of the prefix
    EXPECT_EQ(s.substr(s.size() - 4), u".tmp");
    EXPECT_TRUE(std::filesystem::is_regular_file(vlt::to_utf8(s)));
    EXPECT_EQ(std::filesystem::file_size(vlt::to_utf8(s)), 0u);
    names.insert(s);
  }
  EXPECT_EQ(names.size(), 5u);
  char16_t fixed[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(buf, u"ab", 0x1A2B, fixed), 0x1A2Bu);
  EXPECT_EQ(u16string(fixed), u16string(buf) + u"ab1A2B.tmp");
  EXPECT_FALSE(std::filesystem::exists(vlt::to_utf8(fixed)));  // a given number only names the file
  EXPECT_EQ(GetTempFileNameW(win("nowhere").c_str(), u"x", 0, fixed), 0u);
}

// The favourites are the documents folder's "Favorites": found only once it exists, unless the
// caller asks for the path alone or for the folder to be made.
TEST(Files, TheFavoritesFolderIsTheDocumentsFoldersFavorites) {
  const std::string docs = native("Documents"), favorites = docs + "/Favorites";
  std::filesystem::remove_all(docs);
  struct Case {
    int csidl;
    HRESULT hr;
    const std::string path;
    bool made;
  };
  const Case cases[] = {
      {CSIDL_FAVORITES, E_FAIL, "", false},
      {CSIDL_FAVORITES | CSIDL_FLAG_DONT_VERIFY, S_OK, favorites, false},
      {CSIDL_FAVORITES | CSIDL_FLAG_CREATE, S_OK, favorites, true},
      {CSIDL_FAVORITES, S_OK, favorites, true},
      {CSIDL_PERSONAL, S_OK, docs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csidl);
    char16_t out[MAX_PATH] = {u'x'};
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, 0, out), c.hr);
    EXPECT_EQ(vlt::to_utf8(out), c.path);
    EXPECT_EQ(std::filesystem::is_directory(favorites), c.made);
  }
  std::filesystem::remove_all(favorites);
  spill(favorites, "not a folder");
  char16_t out[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_FAVORITES | CSIDL_FLAG_CREATE, nullptr, 0, out), E_FAIL);
  std::filesystem::remove_all(docs);
}

TEST(Files, ANumberedPathKeepsTheFoldersAndTheExtension) {
  struct Row {
    const char* first;
    int n;
    const char* want;
  };
  for (const Row& r : std::initializer_list<Row>{{"/d/a.txt", 1, "/d/a.txt"},
                                                 {"/d/a.txt", 2, "/d/a (2).txt"},
                                                 {"/d/My page.b.url", 12, "/d/My page.b (12).url"},
                                                 {"/d/no extension", 2, "/d/no extension (2)"},
                                                 {"/d/.hidden", 3, "/d/.hidden (3)"},
                                                 {"name.url", 2, "name (2).url"}})
    EXPECT_EQ(vlt::win32::numbered_path(r.first, r.n), r.want) << r.first << " " << r.n;
}

TEST(Files, ModulePaths) {
  char16_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  ASSERT_GT(n, 0u);
  std::string exe = vlt::to_utf8(u16string(buf, n));
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetModuleFileNameW(vlt::win32::this_module(), buf, 4096), n);  // this test is the program
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, 4096), n);

  // The platform library is a module of its own, found again by its file name.
  HMODULE lib = vlt::win32::module_of(reinterpret_cast<const void*>(&GetModuleFileNameW));
  ASSERT_NE(lib, nullptr);
  DWORD m = GetModuleFileNameW(lib, buf, 4096);
  ASSERT_GT(m, 0u);
  std::string path = vlt::to_utf8(u16string(buf, m));
  if (path != exe) {  // (when the platform is linked into the program, both are the program)
    EXPECT_NE(path.find(".so"), std::string::npos) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    std::string file = std::filesystem::path(path).filename().string();
    EXPECT_EQ(GetModuleHandleW(vlt::from_utf8(file).c_str()), lib);
    // Its Windows names: "name.dll" and "name" for libname.so.
    std::string stem = file.substr(0, file.find(".so"));
    if (stem.rfind("lib", 0) == 0) stem = stem.substr(3);
    EXPECT_EQ(GetModuleHandleW(vlt::from_utf8(stem + ".DLL").c_str()), lib) << stem;
    EXPECT_EQ(GetModuleHandleW(vlt::from_utf8(stem).c_str()), lib) << stem;
    EXPECT_EQ(GetModuleHandleW(vlt::from_utf8(stem + ".exe").c_str()), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(u"no-such-library.so"), nullptr);

  // Too small a buffer: cut, terminated, and said so.
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(u16string(small), vlt::from_utf8(exe.substr(0, 4)));
  int local = 0;
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), buf, 4096), 0u);  // not a module's start
  EXPECT_EQ(err(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
