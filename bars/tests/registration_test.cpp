// The built library's registration in the test's own registry: the classes, the application
// entry and the band by CLSID; the browser's caches and entries it removes; keys of others kept.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "com/api.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "win32/registry.h"

namespace {

constexpr char16_t kBand[] = u"{AB04F4DE-9113-460F-B1CE-0255C35E0FF8}";
constexpr char16_t kToolbarList[] = u"Software\\Microsoft\\Internet Explorer\\Toolbar";
constexpr char16_t kExplorerBar[] = u"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\{F3552187-F0F5-43CB-8D53-0E9D658BCB28}";
constexpr char16_t kBarCategory[] =
    u"CLSID\\{F3552187-F0F5-43CB-8D53-0E9D658BCB28}\\Implemented Categories\\{00021494-0000-0000-C000-000000000046}";
constexpr char16_t kCacheCr[] = u"Component Categories\\{00021494-0000-0000-C000-000000000046}\\Enum";
constexpr char16_t kCacheCu[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Discardable\\PostSetup\\Component Categories\\"
    u"{00021494-0000-0000-C000-000000000046}\\Enum";

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A text value, or nullopt-like "<none>" when absent.
std::u16string Text(HKEY root, const std::u16string& path, const char16_t* name) {
  char16_t buffer[1024];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return u"<none>";
  return buffer;
}

void Make(HKEY root, const std::u16string& path, const char16_t* value = nullptr) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  if (value) {
    std::u16string data = u"theirs";
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
  }
  RegCloseKey(key);
}

using Entry = HRESULT (*)();

Entry Export(const char* name) {
  void* h = dlopen((vlt::test::build_dir() + "/lib/libVeltraneBars.so").c_str(), RTLD_NOW);
  return h ? reinterpret_cast<Entry>(dlsym(h, name)) : nullptr;
}

TEST(Registration, WritesTheClassesAndTheBandAndRemovesOnlyWhatItNames) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // What others keep beside ours, and the caches the browser rebuilds.
  Make(HKEY_LOCAL_MACHINE, kToolbarList, u"{11111111-2222-3333-4444-555555555555}");
  Make(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\{99999999-0000-0000-0000-000000000000}"));
  Make(HKEY_LOCAL_MACHINE, std::u16string(kExplorerBar) + u"\\Inner");
  Make(HKEY_CLASSES_ROOT, kBarCategory);
  Make(HKEY_CLASSES_ROOT, std::u16string(kCacheCr) + u"\\Old");
  Make(HKEY_CURRENT_USER, kCacheCu);
  Make(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Other");

  Entry reg = Export("DllRegisterServer"), unreg = Export("DllUnregisterServer");
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  ASSERT_EQ(reg(), S_OK);  // twice in a row
  std::u16string library = Text(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kBand + u"\\InProcServer32", u"");
  EXPECT_NE(library.find(u"libVeltraneBars.so"), std::u16string::npos);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kBand, u""), u"Veltrane Toolbar");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"CLSID\\{45AA7466-48D6-40D3-800D-45C44D77C7A6}", u""), u"CToolbarInfo Object");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kBand + u"\\ProgID"));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kToolbarList, kBand), u"");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCacheCr));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kCacheCu));
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"AppID\\VeltraneBars.DLL", u"AppID"), u"{159C8A01-FCDB-480E-82F3-89245F736684}");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"AppID\\{159C8A01-FCDB-480E-82F3-89245F736684}", u""), u"VeltraneBars");
  struct Row {
    const char16_t *progid, *clsid;
  };
  const Row rows[] = {{u"VeltraneBars.Toolbar", u"{A6020809-F510-4C97-B3D7-F05300C639E0}"},
                      {u"VeltraneBars.ToolbarButton", u"{3A286A5D-594C-478F-87A7-5AD6228F4A97}"},
                      {u"VeltraneBars.ToolbarContext", u"{7E1FA579-1730-484F-BF11-B1AD8091B4F3}"},
                      {u"VeltraneBars.ToolbarInfo", u"{45AA7466-48D6-40D3-800D-45C44D77C7A6}"},
                      {u"VeltraneBars.ToolbarArea", u"{DBEFA09B-D661-4AD3-9E47-6E37090738D4}"},
                      {u"VeltraneBars.MenuExtContext", u"{7AC5A93F-0F4B-4AAF-AE47-B1F4588435B7}"},
                      {u"VeltraneBars.MenuExtManager", u"{A9E1B1A6-3D63-485C-8063-131F28A2CD96}"}};
  for (const Row& r : rows) {
    std::u16string key = std::u16string(u"CLSID\\") + r.clsid;
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, std::u16string(r.progid) + u"\\CurVer", u""), std::u16string(r.progid) + u".1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, std::u16string(r.progid) + u".1\\CLSID", u""), r.clsid);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key, u"AppID"), u"{159C8A01-FCDB-480E-82F3-89245F736684}") << vlt::to_utf8(r.progid);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u""), library);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + u"\\Programmable"));
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u""), u"{6B0E3C52-8F1A-4D27-9E64-2A7C5D913B08}") << vlt::to_utf8(r.progid);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key, u""), Text(HKEY_CLASSES_ROOT, r.progid, u""));
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, std::u16string(r.progid) + u".1", u""), Text(HKEY_CLASSES_ROOT, key, u""));
  }

  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kToolbarList, kBand), u"<none>");
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kToolbarList, u"{11111111-2222-3333-4444-555555555555}"), u"theirs");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kExplorerBar));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\{99999999-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kBarCategory));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kBand));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"VeltraneBars.ToolbarInfo"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"VeltraneBars.ToolbarInfo.1"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{45AA7466-48D6-40D3-800D-45C44D77C7A6}"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"AppID"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\VeltraneBars.DLL"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Other"));
  CoUninitialize();
}

}  // namespace
