#include "win32/registry.h"
#include "win32/sync.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/api.h"
#include "com/strings.h"
#include "testsupport/home.h"

namespace {

using std::u16string;

// An open key that closes itself.
struct Key {
  HKEY h = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  operator HKEY() const { return h; }
  HKEY* operator&() { return &h; }
};

LONG create(HKEY root, const char16_t* path, Key& k, DWORD* disp = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
  return RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &k, disp);
}
LONG open(HKEY root, const char16_t* path, Key& k, REGSAM sam = KEY_ALL_ACCESS) {
  return RegOpenKeyExW(root, path, 0, sam, &k);
}
LONG set_sz(HKEY k, const char16_t* name, u16string data, DWORD type = REG_SZ) {
  return RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * 2));
}
LONG set_dw(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
// The value's text as stored (terminator dropped), or the error.
struct Read {
  LONG rc;
  DWORD type;
  std::string bytes;
};
Read query(HKEY k, const char16_t* name) {
  Read r{0, 0, {}};
  DWORD size = 0;
  r.rc = RegQueryValueExW(k, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  r.bytes.resize(size);
  r.rc = RegQueryValueExW(k, name, nullptr, &r.type, reinterpret_cast<BYTE*>(r.bytes.data()), &size);
  r.bytes.resize(size);
  return r;
}
u16string text(const std::string& bytes) {
  u16string s(bytes.size() / 2, 0);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}
std::vector<u16string> key_names(HKEY k) {
  std::vector<u16string> out;
  char16_t buf[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(k, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(buf, len);
  }
  return out;
}
std::vector<u16string> value_names(HKEY k) {
  std::vector<u16string> out;
  char16_t buf[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LONG rc = RegEnumValueW(k, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(buf, len);
  }
  return out;
}
std::string registry_dir() { return vlt::test::home() + "/registry"; }

TEST(Registry, PathsCompareWithoutCaseAndKeepTheirCase) {
  Key k;
  DWORD disp = 0;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Veltrane\\Test", k, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  ASSERT_EQ(set_sz(k, u"Name", u"here"), ERROR_SUCCESS);

  for (const char16_t* spelling : {u"SOFTWARE\\veltrane\\TEST", u"\\Software\\Veltrane\\Test", u"Software\\Veltrane\\Test\\",
                                   u"software\\\\VELTRANE\\test\\\\"}) {
    SCOPED_TRACE(vlt::to_utf8(spelling));
    Key o;
    ASSERT_EQ(open(HKEY_CURRENT_USER, spelling, o), ERROR_SUCCESS);
    EXPECT_EQ(text(query(o, u"NAME").bytes), u"here");
    Key again;
    disp = 0;
    ASSERT_EQ(create(HKEY_CURRENT_USER, spelling, again, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  }
  Key parent;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"software", parent), ERROR_SUCCESS);
  EXPECT_EQ(key_names(parent), std::vector<u16string>{u"Veltrane"});

  Key missing;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Nope", missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.h, nullptr);
  Key tooLong;
  EXPECT_EQ(create(HKEY_CURRENT_USER, u16string(256, u'x').c_str(), tooLong), ERROR_INVALID_PARAMETER);
  // An empty path is the key itself.
  Key self;
  ASSERT_EQ(open(k, u"", self), ERROR_SUCCESS);
  EXPECT_EQ(text(query(self, u"name").bytes), u"here");
}

TEST(Registry, ValuesKeepTypeAndBytes) {
  Key k;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", k), ERROR_SUCCESS);
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {u"sz", REG_SZ, std::string("a\0b\0\0\0", 6)},
      {u"expand", REG_EXPAND_SZ, std::string("%\0X\0%\0\0\0", 8)},
      {u"multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {u"dword", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
      {u"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {u"binary", REG_BINARY, std::string("\x00\x01\xfe\x00", 4)},
      {u"none", REG_NONE, std::string()},
      {u"odd type", 0x1234, std::string("x")},
      {u"Gr\u00fc\u00dfe \u0416 \U0001F600", REG_BINARY, std::string("1")},
  };
  for (auto& c : cases)
    ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  vlt::reg::reset();  // read back from the file, not from anything cached
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.name));
    Read r = query(k, c.name);
    ASSERT_EQ(r.rc, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.data);
  }
  EXPECT_EQ(query(k, u"absent").rc, ERROR_FILE_NOT_FOUND);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"dword", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  BYTE b[4];
  EXPECT_EQ(RegQueryValueExW(k, u"dword", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(k, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST(Registry, QuerySizesAndShortBuffers) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Sizes", k), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(k, u"s", u"hello"), ERROR_SUCCESS);  // 12 bytes with the zero
  // Stored without its terminator, as some writers do.
  ASSERT_EQ(RegSetValueExW(k, u"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"a\0b"), 6), ERROR_SUCCESS);

  struct Case {
    const char16_t* name;
    DWORD buffer;  // bytes offered
    LONG rc;
    DWORD size;  // size reported
    std::string bytes;  // bytes written (on success)
  } cases[] = {
      {u"s", 12, ERROR_SUCCESS, 12, std::string("h\0e\0l\0l\0o\0\0\0", 12)},
      {u"s", 11, ERROR_MORE_DATA, 12, {}},
      {u"s", 0, ERROR_MORE_DATA, 12, {}},
      {u"bare", 8, ERROR_SUCCESS, 8, std::string("a\0b\0c\0\0\0", 8)},  // terminator added
      {u"bare", 6, ERROR_SUCCESS, 6, std::string("a\0b\0c\0", 6)},      // no room: as stored
      {u"bare", 5, ERROR_MORE_DATA, 8, {}},
      {u"multi", 64, ERROR_SUCCESS, 10, std::string("a\0\0\0b\0\0\0\0\0", 10)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.name) + " " + std::to_string(c.buffer));
    std::string buf(64, '\x55');
    DWORD size = c.buffer;
    EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size), c.rc);
    EXPECT_EQ(size, c.size);
    if (c.rc == ERROR_SUCCESS) {
      EXPECT_EQ(buf.substr(0, size), c.bytes);
    }
    DWORD asked = 0;
    EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, nullptr, &asked), ERROR_SUCCESS);
    EXPECT_GE(asked, c.size);
  }
}

TEST(Registry, DefaultValueIsTheEmptyName) {
  Key k;
  ASSERT_EQ(create(HKEY_CLASSES_ROOT, u".vlt", k), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(k, nullptr, u"Veltrane.Data"), ERROR_SUCCESS);
  EXPECT_EQ(text(query(k, u"").bytes), u"Veltrane.Data");
  ASSERT_EQ(set_sz(k, u"", u"Other"), ERROR_SUCCESS);
  EXPECT_EQ(text(query(k, nullptr).bytes), u"Other");
  EXPECT_EQ(value_names(k), std::vector<u16string>{u""});
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".VLT\\", u""), u"Other");
  EXPECT_EQ(RegDeleteValueW(k, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(query(k, u"").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumerationFollowsCreationOrder) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Order", k), ERROR_SUCCESS);
  for (const char16_t* n : {u"zeta", u"Alpha", u"mid", u"beta"}) {
    Key sub;
    ASSERT_EQ(create(k, n, sub), ERROR_SUCCESS);
    ASSERT_EQ(set_dw(k, n, 1), ERROR_SUCCESS);
  }
  ASSERT_EQ(set_dw(k, u"ALPHA", 2), ERROR_SUCCESS);  // overwrite keeps place and first spelling
  Key again;
  ASSERT_EQ(create(k, u"MID", again), ERROR_SUCCESS);
  std::vector<u16string> expected{u"zeta", u"Alpha", u"mid", u"beta"};
  EXPECT_EQ(key_names(k), expected);
  EXPECT_EQ(value_names(k), expected);
  Read r = query(k, u"alpha");
  EXPECT_EQ(r.bytes, std::string("\x02\0\0\0", 4));

  char16_t name[8];
  DWORD len = 4;  // "zeta" needs 5 with its zero
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 4;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 4, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  BYTE data[2];
  DWORD type = 0, dataLen = sizeof data;
  len = 8;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &len, nullptr, &type, data, &dataLen), ERROR_MORE_DATA);
  EXPECT_EQ(dataLen, 4u);
  EXPECT_EQ(type, REG_DWORD);

  // Deleting while enumerating from index 0 empties the key.
  while (true) {
    len = 8;
    if (RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ASSERT_EQ(RegDeleteKeyW(k, name), ERROR_SUCCESS);
  }
  EXPECT_TRUE(key_names(k).empty());
}

TEST(Registry, DeletingKeys) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Del\\A\\B", k), ERROR_SUCCESS);
  ASSERT_EQ(set_dw(k, u"v", 1), ERROR_SUCCESS);
  Key a;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Del\\A", a), ERROR_SUCCESS);
  ASSERT_EQ(set_dw(a, u"w", 1), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Del\\A"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Del\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);  // a root stays
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"\\"), ERROR_ACCESS_DENIED);

  // A handle to a deleted key answers so on every call.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Del\\A\\B\\"), ERROR_SUCCESS);  // trailing "\" names the key
  EXPECT_EQ(query(k, u"v").rc, ERROR_KEY_DELETED);
  EXPECT_EQ(set_dw(k, u"v", 2), ERROR_KEY_DELETED);
  Key child;
  EXPECT_EQ(create(k, u"child", child), ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD len = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);

  // A new key of the same name is a different key: the old handle stays deleted.
  Key b2;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Del\\A\\B", b2), ERROR_SUCCESS);
  EXPECT_EQ(query(b2, u"v").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(k, u"v").rc, ERROR_KEY_DELETED);

  // The tree: null deletes the contents and keeps the key; a name deletes the whole subtree.
  Key deep;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Del\\A\\B\\C\\D", deep), ERROR_SUCCESS);
  ASSERT_EQ(set_dw(deep, u"x", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(a, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(key_names(a).empty());
  EXPECT_TRUE(value_names(a).empty());
  EXPECT_EQ(query(deep, u"x").rc, ERROR_KEY_DELETED);
  Key c2;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Del\\A\\B\\C", c2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"del"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Del", gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Del"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(a, u"w").rc, ERROR_KEY_DELETED);
}

TEST(Registry, HandlesAreCheckedAndAccessIsEnforced) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Access", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(set_dw(h, u"v", 7), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);  // twice
  EXPECT_EQ(query(h, u"v").rc, ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  int not_a_key = 0;
  EXPECT_EQ(query(reinterpret_cast<HKEY>(&not_a_key), u"v").rc, ERROR_INVALID_HANDLE);
  Key none;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Access", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  Key ro, wo;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Access", ro, KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Access", wo, KEY_WRITE), ERROR_SUCCESS);
  EXPECT_EQ(query(ro, u"v").rc, ERROR_SUCCESS);
  EXPECT_EQ(set_dw(ro, u"v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(ro, u"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(query(wo, u"v").rc, ERROR_ACCESS_DENIED);
  EXPECT_EQ(set_dw(wo, u"v", 1), ERROR_SUCCESS);
  Key sub;
  EXPECT_EQ(create(ro, u"New", sub), ERROR_ACCESS_DENIED);  // no right to create below it
  EXPECT_EQ(create(wo, u"New", sub), ERROR_SUCCESS);
  Key existing;
  EXPECT_EQ(create(ro, u"new", existing), ERROR_SUCCESS);  // opening what exists needs no such right
  Key generic;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Access", generic, KEY_GENERIC_READ), ERROR_SUCCESS);
  EXPECT_EQ(query(generic, u"v").rc, ERROR_SUCCESS);
}

TEST(Registry, QueryInfoKey) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Info", k), ERROR_SUCCESS);
  for (const char16_t* n : {u"a", u"longest name", u"bb"}) {
    Key s;
    ASSERT_EQ(create(k, n, s), ERROR_SUCCESS);
  }
  ASSERT_EQ(set_sz(k, u"text", u"0123456789"), ERROR_SUCCESS);  // 22 bytes
  ASSERT_EQ(set_dw(k, u"a rather long value name", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0123456789a"), 22),
            ERROR_SUCCESS);  // read back as 24 with its terminator
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME ft{};
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, &ft),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSub, 12u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 24u);
  EXPECT_EQ(maxData, 24u);
  // 2020-01-01 in FILETIME units: a sanity bound on the clock conversion.
  std::uint64_t stamp = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_GT(stamp, 132223104000000000ull);
}

TEST(Registry, GetValueChecksTypesAndExpands) {
  setenv("VLT_REG_TEST_DIR", "/opt/x", 1);
  Key k;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", k), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(k, u"Root", u"%VLT_REG_TEST_DIR%\\system", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(k, u"Plain", u"%VLT_REG_TEST_DIR%"), ERROR_SUCCESS);
  ASSERT_EQ(set_dw(k, u"Count", 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6), ERROR_SUCCESS);

  struct Case {
    const char16_t* value;
    DWORD flags;
    LONG rc;
    DWORD type;
    u16string text;
  } cases[] = {
      {u"Root", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, u"/opt/x\\system"},
      {u"Root", RRF_RT_ANY, ERROR_SUCCESS, REG_SZ, u"/opt/x\\system"},
      {u"Root", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, u"%VLT_REG_TEST_DIR%\\system"},
      {u"Root", RRF_RT_REG_SZ | RRF_NOEXPAND, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"Root", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, {}},
      {u"Plain", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, u"%VLT_REG_TEST_DIR%"},  // REG_SZ is never expanded
      {u"Bare", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, u"abc"},
      {u"Count", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"Missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Count", 0, ERROR_INVALID_PARAMETER, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.value) + " " + std::to_string(c.flags));
    char16_t buf[64];
    DWORD size = sizeof buf, type = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"software\\veltrane", c.value, c.flags, &type, buf, &size), c.rc);
    if (c.rc != ERROR_SUCCESS) continue;
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, (c.text.size() + 1) * 2);  // always terminated, counted in the size
    EXPECT_EQ(u16string(buf, size / 2), c.text + u'\0');
    DWORD asked = 0;
    EXPECT_EQ(RegGetValueW(k, nullptr, c.value, c.flags, nullptr, nullptr, &asked), ERROR_SUCCESS);
    EXPECT_EQ(asked, size);
  }
  char16_t small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegGetValueW(k, nullptr, u"Root", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 28u);
  for (char16_t c : small) EXPECT_EQ(c, 0);
  DWORD n = 0;
  size = sizeof n;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Count", RRF_RT_DWORD, nullptr, &n, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(n, 5u);
}

TEST(Registry, ExpandEnvironmentStrings) {
  setenv("VLT_X", "ex", 1);
  setenv("Vlt_Mixed", "mixed", 1);
  unsetenv("VLT_UNSET");
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a%VLT_X%b", u"aexb"},           {u"%VLT_X%%VLT_X%", u"exex"},  {u"%VLT_UNSET%", u"%VLT_UNSET%"},
      {u"100%", u"100%"},                {u"%%", u"%%"},                {u"50% of %VLT_X%", u"50% of ex"},
      {u"%vlt_mixed%", u"mixed"},        {u"", u""},                    {u"%VLT_UNSET%VLT_X%", u"%VLT_UNSETex"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.in));
    char16_t buf[64];
    DWORD n = ExpandEnvironmentStringsW(c.in, buf, 64);
    EXPECT_EQ(n, std::char_traits<char16_t>::length(c.out) + 1);
    EXPECT_EQ(u16string(buf), c.out);
  }
  char16_t tiny[2];
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%VLT_X%", tiny, 2), 3u);
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, tiny, 2), 0u);
}

TEST(Registry, ClassesRootMergesUserOverMachine) {
  Key m, u;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Shared", m), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(m, u"", u"machine"), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(m, u"OnlyMachine", u"m"), ERROR_SUCCESS);
  Key mo;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MachineOnly", mo), ERROR_SUCCESS);
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Classes\\shared", u), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(u, u"", u"user"), ERROR_SUCCESS);
  Key uo;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly", uo), ERROR_SUCCESS);

  Key c;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u"SHARED", c), ERROR_SUCCESS);
  EXPECT_EQ(text(query(c, u"").bytes), u"user");
  EXPECT_EQ(text(query(c, u"onlymachine").bytes), u"m");
  EXPECT_EQ(value_names(c), (std::vector<u16string>{u"", u"OnlyMachine"}));
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u"shared", u"UserOnly", u"MachineOnly"}));

  // The key exists for the user: its writes land there.
  ASSERT_EQ(set_sz(c, u"Written", u"w"), ERROR_SUCCESS);
  EXPECT_EQ(query(u, u"Written").rc, ERROR_SUCCESS);
  EXPECT_EQ(query(m, u"Written").rc, ERROR_FILE_NOT_FOUND);
  // A machine-only key takes its writes and new subkeys at the machine.
  Key cm;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u"MachineOnly", cm), ERROR_SUCCESS);
  ASSERT_EQ(set_dw(cm, u"n", 1), ERROR_SUCCESS);
  EXPECT_EQ(query(mo, u"n").rc, ERROR_SUCCESS);
  Key created;
  ASSERT_EQ(create(HKEY_CLASSES_ROOT, u"UserOnly\\Sub", created), ERROR_SUCCESS);
  Key check;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly\\Sub", check), ERROR_SUCCESS);
  // New keys at the top go to the machine's.
  Key top;
  ASSERT_EQ(create(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", top),
            ERROR_SUCCESS);
  Key topm;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", topm),
            ERROR_SUCCESS);

  // Deleting through the merged view removes the key from both trees.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Shared"), ERROR_SUCCESS);
  Key after;
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"Shared", after), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(c, u"").rc, ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(query(top, u"").rc, ERROR_KEY_DELETED);
}

TEST(Registry, ClassesRootWorksOnAnEmptyRegistry) {
  // Neither Software\Classes exists yet: reading finds nothing, writing makes the machine's.
  Key k;
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u".txt", k), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(key_names(HKEY_CLASSES_ROOT).empty());
  EXPECT_EQ(vlt::reg::set_string(nullptr, u"HKCR\\.txt", u"Content Type", u"text/plain"), ERROR_SUCCESS);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.txt", u"Content Type"), u"text/plain");
  EXPECT_EQ(set_sz(HKEY_CLASSES_ROOT, u"RootValue", u"r"), ERROR_SUCCESS);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Classes", u"RootValue"), u"r");
}

TEST(Registry, ClassesRootEnumerationSeesEveryLaterChange) {
  // The same steps in two homes give keys of the same numbers: the second must not see the first's.
  auto populate = [](const char16_t* machine, const char16_t* user) {
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u16string(u"Software\\Classes\\") + machine, u"", u"m"),
              ERROR_SUCCESS);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u16string(u"Software\\Classes\\") + user, u"", u"u"),
              ERROR_SUCCESS);
  };
  populate(u".a", u".b");
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u".b", u".a"}));
  std::string other = vlt::test::home() + "/other";
  setenv("VELTRANE_HOME", other.c_str(), 1);
  populate(u".y", u".z");
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u".z", u".y"}));
  setenv("VELTRANE_HOME", vlt::test::home().c_str(), 1);
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u".b", u".a"}));

  // Changes by this process and by others show in the next enumeration.
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\.d", u"", u"D"), ERROR_SUCCESS);
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u".b", u".d", u".a"}));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.c", u"", u"C"));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(key_names(HKEY_CLASSES_ROOT), (std::vector<u16string>{u".b", u".d", u".a", u".c"}));
  Key a;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u".a", a), ERROR_SUCCESS);
  EXPECT_EQ(value_names(a), std::vector<u16string>{u""});
  ASSERT_EQ(set_sz(a, u"Content Type", u"text/a"), ERROR_SUCCESS);
  EXPECT_EQ(value_names(a), (std::vector<u16string>{u"", u"Content Type"}));
}

// The stamp that activation's caches compare: steady while nothing is written, new after a write
// by this process or by another one.
TEST(Registry, ChangeStampFollowsWritesOfEveryProcess) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\.s", u"", u"S"), ERROR_SUCCESS);
  std::uint64_t first = vlt::reg::change_stamp();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(vlt::reg::change_stamp(), first);
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.s", u"", u"M"), ERROR_SUCCESS);
  std::uint64_t second = vlt::reg::change_stamp();
  EXPECT_NE(second, first);
  EXPECT_EQ(vlt::reg::change_stamp(), second);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::uint64_t before = vlt::reg::change_stamp();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(vlt::reg::set_string(root, u"Software\\Classes\\.t", u"", u"T"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(vlt::reg::change_stamp(), before) << "a write by another process is seen";
  }
  // Activation's cached look-ups follow another process's write.
  const char16_t* kFirst = u"{5E0A7C3B-91D2-4F48-A6B3-0C2E9D71F845}";
  const char16_t* kSecond = u"{6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B}";
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\Stamp.Test\\CLSID", u"", kFirst), ERROR_SUCCESS);
  CLSID want{}, got{};
  ASSERT_EQ(CLSIDFromProgID(u"Stamp.Test", &got), S_OK);
  ASSERT_EQ(CLSIDFromString(kFirst, &want), S_OK);
  EXPECT_TRUE(got == want);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\Stamp.Test\\CLSID", u"", kSecond));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(CLSIDFromProgID(u"Stamp.Test", &got), S_OK);
  ASSERT_EQ(CLSIDFromString(kSecond, &want), S_OK);
  EXPECT_TRUE(got == want);
}

TEST(Registry, UsersAndCurrentConfig) {
  Key u;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Veltrane", u), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(u, u"Language", u"en"), ERROR_SUCCESS);
  EXPECT_EQ(vlt::reg::get_string(HKEY_USERS, u".DEFAULT\\Software\\Veltrane", u"Language"), u"en");
  EXPECT_EQ(key_names(HKEY_USERS).size(), 2u);
  Key bad;
  EXPECT_EQ(open(HKEY_USERS, u"S-1-5-99", bad), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(create(HKEY_USERS, u"NewUser", bad), ERROR_ACCESS_DENIED);

  ASSERT_EQ(vlt::reg::set_dword(HKEY_CURRENT_CONFIG, u"Display", u"Mode", 3), ERROR_SUCCESS);
  EXPECT_EQ(vlt::reg::get_dword(nullptr, u"HKEY_CURRENT_CONFIG\\Display", u"Mode"), 3u);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_LOCAL_MACHINE, u"Display", u"Mode"), std::nullopt);
}

TEST(Registry, HelpersTakeRootNamesInThePath) {
  struct Case {
    HKEY root;
    const char16_t* path;
  } writes[] = {
      {nullptr, u"HKLM\\Software\\Veltrane"},
      {HKEY_CURRENT_USER, u"hklm\\Software\\Veltrane"},  // a root name in the path wins
      {nullptr, u"HKEY_LOCAL_MACHINE\\Software\\Veltrane"},
      {HKEY_LOCAL_MACHINE, u"Software\\Veltrane"},
  };
  DWORD n = 0;
  for (auto& c : writes) {
    SCOPED_TRACE(vlt::to_utf8(c.path));
    ASSERT_EQ(vlt::reg::set_dword(c.root, c.path, u"N", ++n), ERROR_SUCCESS);
    EXPECT_EQ(vlt::reg::get_dword(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"N"), n);
  }
  EXPECT_EQ(vlt::reg::set_string(nullptr, u"Software\\Veltrane", u"x", u"y"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"N"), std::nullopt);  // a DWORD
  EXPECT_EQ(vlt::reg::get_dword(HKEY_LOCAL_MACHINE, u"Software\\Missing", u"N"), std::nullopt);

  u16string big(5000, u'q');
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Big", u"v", big), ERROR_SUCCESS);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Big", u"v"), big);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Big", u"m", u16string(u"a\0b", 3), REG_MULTI_SZ), ERROR_SUCCESS);
  Key k;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Big", k), ERROR_SUCCESS);
  EXPECT_EQ(query(k, u"m").bytes, std::string("a\0\0\0b\0\0\0\0\0", 10));

  for (const char16_t* s : {u"One", u"Two", u"Three"}) {
    Key sub;
    ASSERT_EQ(create(HKEY_CURRENT_USER, (u16string(u"List\\") + s).c_str(), sub), ERROR_SUCCESS);
  }
  EXPECT_EQ(vlt::reg::subkeys(nullptr, u"HKCU\\List"), (std::vector<u16string>{u"One", u"Two", u"Three"}));
  EXPECT_TRUE(vlt::reg::subkeys(HKEY_CURRENT_USER, u"NoList").empty());
}

// The Win32 calls stop names at a NUL; the helpers take sized names and must not let one through.
TEST(Registry, HelpersRefuseNamesHoldingNul) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Kept", u"v", u"old"), ERROR_SUCCESS);
  auto nul = [](std::u16string_view a, std::u16string_view b) { return u16string(a) + u'\0' + u16string(b); };
  const u16string keys[] = {nul(u"Software\\Kept", u"\\x"), nul(u"Software", u"Kept"), nul(u"", u"")};
  for (const u16string& key : keys) {
    EXPECT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, key, u"v", u"new"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, key, u"v", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, key, u"v"), std::nullopt);
    EXPECT_TRUE(vlt::reg::subkeys(HKEY_CURRENT_USER, key).empty());
  }
  EXPECT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Kept", nul(u"v", u"x"), u"new"),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Kept", nul(u"v", u"x")), std::nullopt);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Kept", u"v"), u"old");
  EXPECT_EQ(vlt::reg::subkeys(HKEY_CURRENT_USER, u"Software\\Kept"), std::vector<u16string>{});
}

TEST(Registry, HomeFolder) {
  const std::string t = vlt::test::home();
  struct Case {
    const char* veltrane_home;  // "@" is replaced by the test's own folder
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"@/vh/", "@/x", "@/h", "@/vh"},
      {nullptr, "@/xdg", "@/h", "@/xdg/veltrane"},
      {"", "relative/ignored", "@/hh", "@/hh/.local/share/veltrane"},
      {nullptr, nullptr, "@/hh2", "@/hh2/.local/share/veltrane"},
  };
  auto fill = [&](const char* s) {
    std::string v = s ? s : "";
    if (!v.empty() && v[0] == '@') v = t + v.substr(1);
    return v;
  };
  auto put = [&](const char* name, const char* v) { v ? setenv(name, fill(v).c_str(), 1) : unsetenv(name); };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    put("VELTRANE_HOME", c.veltrane_home);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    std::string expected = fill(c.expected);
    EXPECT_EQ(vlt::reg::home(), expected);
    struct stat st{};
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  setenv("VELTRANE_HOME", t.c_str(), 1);
}

TEST(Registry, FilesLiveUnderTheHomeAndSurviveReopening) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", u"/srv/veltrane"), ERROR_SUCCESS);
  ASSERT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"AlertEnabled", 1), ERROR_SUCCESS);
  vlt::reg::reset();
  EXPECT_TRUE(std::filesystem::exists(registry_dir() + "/machine.db"));
  EXPECT_TRUE(std::filesystem::exists(registry_dir() + "/user.db"));
  struct stat st{};
  ASSERT_EQ(stat(registry_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Root"), u"/srv/veltrane");
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"AlertEnabled"), 1u);

  // Another home is another registry.
  std::string other = vlt::test::home() + "/other";
  setenv("VELTRANE_HOME", other.c_str(), 1);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Root"), std::nullopt);
  setenv("VELTRANE_HOME", vlt::test::home().c_str(), 1);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Root"), u"/srv/veltrane");
}

// The files are found from the environment as it stands at each call, however it was changed
// (replaced, removed, set through putenv, other entries added or removed around it).
TEST(Registry, TheFilesFollowTheHomeThroughEveryChangeOfTheEnvironment) {
  const std::string base = vlt::test::home();
  const std::string a = base + "/env-a", b = base + "/env-b", xdg = base + "/env-xdg";
  static std::string put_b;  // putenv keeps the string itself
  put_b = "VELTRANE_HOME=" + b;
  struct Step {
    const char* what;
    std::function<void()> change;
    const char16_t* which;  // the home the registry must be read from
  } steps[] = {
      {"set", [&] { setenv("VELTRANE_HOME", a.c_str(), 1); }, u"a"},
      {"replaced", [&] { setenv("VELTRANE_HOME", b.c_str(), 1); }, u"b"},
      {"an entry added after it", [&] { setenv("VLT_ENV_STEP_1", "1", 1); }, u"b"},
      {"set back to an earlier value", [&] { setenv("VELTRANE_HOME", a.c_str(), 1); }, u"a"},
      {"an entry before it removed", [&] { unsetenv("VLT_ENV_STEP_0"); }, u"a"},
      {"through putenv", [&] { putenv(put_b.data()); }, u"b"},
      {"removed, the data home used", [&] { unsetenv("VELTRANE_HOME"); setenv("XDG_DATA_HOME", xdg.c_str(), 1); }, u"xdg"},
      {"one entry removed and one added", [&] { unsetenv("VLT_ENV_STEP_1"); setenv("VELTRANE_HOME", a.c_str(), 1); }, u"a"},
  };
  setenv("VLT_ENV_STEP_0", "0", 1);
  std::string saved_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  for (auto [home, which] : {std::pair{a, u"a"}, {b, u"b"}, {xdg + "/veltrane", u"xdg"}}) {
    setenv("VELTRANE_HOME", home.c_str(), 1);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Which", which), ERROR_SUCCESS);
  }
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Which"), s.which);
  }

  // A program may also write the array itself, which then changes where it stands.
  unsetenv("VELTRANE_HOME");
  char** saved = environ;
  std::vector<char*> own;
  for (char** e = environ; *e; ++e) own.push_back(*e);
  const size_t n = own.size();
  own.resize(n + 4, nullptr);
  std::string other = "VLT_ENV_OTHER=1", entry_a = "VELTRANE_HOME=" + a;
  struct InPlace {
    const char* what;
    char* last;  // what the array's last entry becomes
    const char16_t* which;
  } in_place[] = {
      {"another array", nullptr, u"xdg"},
      {"an entry added where the array stands", other.data(), u"xdg"},
      {"the last entry replaced by the home", entry_a.data(), u"a"},
  };
  environ = own.data();
  for (auto& s : in_place) {
    SCOPED_TRACE(s.what);
    own[n] = s.last;
    EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Which"), s.which);
  }
  environ = saved;
  setenv("VELTRANE_HOME", base.c_str(), 1);
  setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

TEST(Registry, DamagedFilesAnswerBadDb) {
  std::filesystem::create_directories(registry_dir());
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(4096, '\x5a')},
      {"truncated header", std::string("SQLite format 3\0\x10\0\x01\x01", 20)},
      {"random", [] {
         std::string s(8192, 0);
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
         return s;
       }()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    vlt::reg::reset();
    std::filesystem::remove(registry_dir() + "/user.db-wal");
    std::filesystem::remove(registry_dir() + "/user.db-shm");
    {
      std::ofstream f(registry_dir() + "/user.db", std::ios::binary | std::ios::trunc);
      f << c.bytes;
    }
    Key k;
    EXPECT_EQ(create(HKEY_CURRENT_USER, u"Software", k), ERROR_BADDB);
    EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software", k), ERROR_BADDB);
    EXPECT_EQ(set_dw(HKEY_CURRENT_USER, u"v", 1), ERROR_BADDB);
    EXPECT_EQ(query(HKEY_CURRENT_USER, u"v").rc, ERROR_BADDB);
    EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".txt", u""), std::nullopt);
    // The machine's file is unharmed and the damaged one left as it was.
    EXPECT_EQ(vlt::reg::set_dword(HKEY_LOCAL_MACHINE, u"Software", u"v", 1), ERROR_SUCCESS);
    std::ifstream f(registry_dir() + "/user.db", std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, c.bytes);
  }
  // A missing file is simply made again.
  vlt::reg::reset();
  std::filesystem::remove(registry_dir() + "/user.db");
  EXPECT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software", u"v", 1), ERROR_SUCCESS);
}

TEST(Registry, AnotherSqliteDatabaseIsNotTakenOver) {
  // A valid SQLite file with a table of its own: it must be refused, not written into.
  std::filesystem::create_directories(registry_dir());
  std::string fixture = std::filesystem::path(VLT_WIN32_FIXTURES) / "foreign.sqlite";
  std::string path = registry_dir() + "/machine.db";
  std::filesystem::copy_file(fixture, path);
  EXPECT_EQ(vlt::reg::set_dword(HKEY_LOCAL_MACHINE, u"Software", u"v", 1), ERROR_BADDB);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_LOCAL_MACHINE, u"Software", u"v"), std::nullopt);
  vlt::reg::reset();
  std::ifstream a(fixture, std::ios::binary), b(path, std::ios::binary);
  std::string want((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  std::string got((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);
}

// Each writer sets its own values in keys that every writer shares, and enumerates as it goes.
void write_many(const u16string& root, int writer, int count) {
  for (int i = 0; i < count; ++i) {
    std::u16string key = root + u"\\K" + vlt::from_utf8(std::to_string(i % 7));
    std::u16string name = u"w" + vlt::from_utf8(std::to_string(writer) + "_" + std::to_string(i));
    if (vlt::reg::set_dword(HKEY_CURRENT_USER, key, name, static_cast<DWORD>(writer * 100000 + i)) != ERROR_SUCCESS)
      throw std::runtime_error("write failed");
    if (i % 25 == 0 && vlt::reg::subkeys(HKEY_CURRENT_USER, root).empty())
      throw std::runtime_error("enumeration saw nothing");
  }
}

void check_all(const u16string& root, int writers, int count) {
  std::size_t total = 0;
  for (int k = 0; k < 7; ++k) {
    Key h;
    std::u16string key = root + u"\\K" + vlt::from_utf8(std::to_string(k));
    ASSERT_EQ(open(HKEY_CURRENT_USER, key.c_str(), h, KEY_READ), ERROR_SUCCESS);
    total += value_names(h).size();
  }
  EXPECT_EQ(total, static_cast<std::size_t>(writers * count));
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < count; ++i) {
      std::u16string key = root + u"\\K" + vlt::from_utf8(std::to_string(i % 7));
      std::u16string name = u"w" + vlt::from_utf8(std::to_string(w) + "_" + std::to_string(i));
      ASSERT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, key, name), static_cast<DWORD>(w * 100000 + i));
    }
}

TEST(Registry, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 4, kCount = 300;
  // The parent has the file open too, and keeps using it meanwhile.
  ASSERT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software\\Processes", u"parent", 1), ERROR_SUCCESS);
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      try {
        write_many(u"Software\\Processes", w, kCount);
      } catch (...) {
        rc = 1;
      }
      _exit(rc);
    }
    kids.push_back(pid);
  }
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Processes", u"parent"), 1u);
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed";
  }
  vlt::reg::reset();
  check_all(u"Software\\Processes", kWriters, kCount);
}

TEST(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kWriters = 4, kCount = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([w, &failures] {
      try {
        write_many(u"Software\\Threads", w, kCount);
      } catch (...) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  check_all(u"Software\\Threads", kWriters, kCount);
}

struct Event {
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Event() { CloseHandle(h); }
  bool signalled() { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
};

TEST(Registry, NotificationSignalsOnceOnTheChangesAskedFor) {
  Key k, child;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Watched\\Child\\Grandchild", child), ERROR_SUCCESS);
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Watched", k, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  struct Case {
    const char* what;
    DWORD filter;
    BOOL subtree;
    std::function<void()> change;
    bool fires;
  } cases[] = {
      {"value set", REG_NOTIFY_CHANGE_LAST_SET, FALSE, [&] { set_dw(k, u"v", 1); }, true},
      {"value deleted", REG_NOTIFY_CHANGE_LAST_SET, FALSE, [&] { RegDeleteValueW(k, u"v"); }, true},
      {"value, names watched", REG_NOTIFY_CHANGE_NAME, FALSE, [&] { set_dw(k, u"v", 2); }, false},
      {"subkey added", REG_NOTIFY_CHANGE_NAME, FALSE, [&] { Key n; create(k, u"New", n); }, true},
      {"subkey added, values watched", REG_NOTIFY_CHANGE_LAST_SET, FALSE, [&] { Key n; create(k, u"New2", n); }, false},
      {"deep value, key only", REG_NOTIFY_CHANGE_LAST_SET, FALSE, [&] { set_dw(child, u"d", 1); }, false},
      {"deep value, subtree", REG_NOTIFY_CHANGE_LAST_SET, TRUE, [&] { set_dw(child, u"d", 2); }, true},
      {"deep key deleted, subtree", REG_NOTIFY_CHANGE_NAME, TRUE,
       [&] { RegDeleteKeyW(HKEY_CURRENT_USER, u"Watched\\Child\\Grandchild"); }, true},
      {"other key", REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, TRUE,
       [&] { vlt::reg::set_dword(HKEY_CURRENT_USER, u"Elsewhere", u"x", 1); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event ev;
    ASSERT_EQ(RegNotifyChangeKeyValue(k, c.subtree, c.filter, ev.h, TRUE), ERROR_SUCCESS);
    EXPECT_FALSE(ev.signalled());
    c.change();
    EXPECT_EQ(ev.signalled(), c.fires);
    if (c.fires) {
      c.change();  // once only: the watch is spent
      EXPECT_FALSE(ev.signalled());
    }
    RegCloseKey(k.h);  // ends any watch left (and signals it)
    k.h = nullptr;
    ASSERT_EQ(open(HKEY_CURRENT_USER, u"Watched", k, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  }
}

TEST(Registry, NotificationOnDeletedAndClosedKeys) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Going", k), ERROR_SUCCESS);
  Event gone, closed;
  ASSERT_EQ(RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, gone.h, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Going"), ERROR_SUCCESS);
  EXPECT_TRUE(gone.signalled());

  Key other;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Closing", other), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(other, FALSE, REG_NOTIFY_CHANGE_LAST_SET, closed.h, TRUE), ERROR_SUCCESS);
  RegCloseKey(other.h);
  other.h = nullptr;
  EXPECT_TRUE(closed.signalled());

  Key ro;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Closing", ro, nullptr, KEY_QUERY_VALUE), ERROR_SUCCESS);
  Event ev;
  EXPECT_EQ(RegNotifyChangeKeyValue(ro, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev.h, TRUE), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, FALSE, 0, ev.h, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE),
            ERROR_INVALID_PARAMETER);
}

TEST(Registry, NotificationSeesOtherProcessesAndWaitsWhenAsked) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Shared\\Watched", k), ERROR_SUCCESS);
  Event ev;
  ASSERT_EQ(RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev.h, TRUE), ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Shared\\Watched", u"from child", 1) == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WaitForSingleObject(ev.h, 10000), WAIT_OBJECT_0);  // found by the poller

  // Synchronous: returns once another thread changes the key (it keeps changing it until then,
  // since it cannot know when the wait has begun).
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (DWORD n = 1; !done; ++n) {
      vlt::reg::set_dword(HKEY_CURRENT_USER, u"Shared\\Watched", u"from thread", n);
      usleep(10 * 1000);
    }
  });
  EXPECT_EQ(RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  done = true;
  writer.join();
  EXPECT_NE(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Shared\\Watched", u"from thread"), std::nullopt);
}

}  // namespace

TEST(Registry, KeysAreMadeWithTheirParentsAndFoundWithoutCase) {
  EXPECT_FALSE(vlt::reg::key_exists(HKEY_CURRENT_USER, u"Software\\KeyTest\\A\\B"));
  EXPECT_EQ(vlt::reg::create_key(HKEY_CURRENT_USER, u"Software\\KeyTest\\A\\B"), ERROR_SUCCESS);
  EXPECT_TRUE(vlt::reg::key_exists(HKEY_CURRENT_USER, u"software\\keytest\\a"));
  EXPECT_TRUE(vlt::reg::key_exists(HKEY_CURRENT_USER, u"SOFTWARE\\KEYTEST\\A\\B"));
  EXPECT_EQ(vlt::reg::create_key(HKEY_CURRENT_USER, u"Software\\KeyTest\\A\\B"), ERROR_SUCCESS);  // already there
  EXPECT_FALSE(vlt::reg::key_exists(HKEY_LOCAL_MACHINE, u"Software\\KeyTest"));
  // A name holding U+0000 is refused, never cut short at it.
  std::u16string nul = u"Software\\KeyTest";
  nul += u'\0';
  nul += u"X";
  EXPECT_EQ(vlt::reg::create_key(HKEY_CURRENT_USER, nul), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(vlt::reg::key_exists(HKEY_CURRENT_USER, nul));
}
