#include <gtest/gtest.h>

#include "registry_path.h"
#include "vltbase/variant_util.h"

using namespace vlt::core::host;

namespace {

CComVariant Read(const char16_t* path, const VARIANT& def = vltbase::MissingVariant()) {
  CComVariant v;
  EXPECT_EQ(ReadRegistryPathDefault(path, def, &v), S_OK);
  return v;
}

std::vector<CComVariant> Items(const VARIANT& v) {
  std::vector<CComVariant> out;
  EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  EXPECT_EQ(lo, 0);
  for (LONG i = lo; i <= hi; ++i) {
    CComVariant e;
    SafeArrayGetElement(v.parray, &i, &e);
    out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(RegistryPath, ParsesRootsKeysAndValues) {
  struct Case {
    const char16_t* path;
    HRESULT hr;
    HKEY root;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"HKCU\\Software\\x\\name", S_OK, HKEY_CURRENT_USER, u"Software\\x", u"name"},
      {u"hkcu\\Software\\x\\", S_OK, HKEY_CURRENT_USER, u"Software\\x", u""},
      {u"HKEY_CURRENT_USER\\a\\b", S_OK, HKEY_CURRENT_USER, u"a", u"b"},
      {u"hkey_local_machine\\SOFTWARE\\Veltrane\\Root", S_OK, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root"},
      {u"HKCR\\.txt\\Content Type", S_OK, HKEY_CLASSES_ROOT, u".txt", u"Content Type"},
      {u"HKEY_USERS\\.DEFAULT\\v", S_OK, HKEY_USERS, u".DEFAULT", u"v"},
      {u"HKEY_CURRENT_CONFIG\\k\\v", S_OK, HKEY_CURRENT_CONFIG, u"k", u"v"},
      {u"HKEY_PERFORMANCE_DATA\\k\\v", E_FAIL, nullptr, nullptr, nullptr},
      {u"HKU\\k\\v", E_FAIL, nullptr, nullptr, nullptr},
      {u"HKCU\\name", E_FAIL, nullptr, nullptr, nullptr},
      {u"HKCU", E_FAIL, nullptr, nullptr, nullptr},
      {u"", E_FAIL, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    RegistryPath p;
    SCOPED_TRACE(vlt::to_utf8(c.path));
    ASSERT_EQ(ParseRegistryPath(c.path, p), c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_EQ(p.root, c.root);
    EXPECT_EQ(p.keyPath, c.key);
    EXPECT_EQ(p.valueName, c.value);
  }
}

TEST(RegistryPath, WritesByTheValueType) {
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\n", CComVariant(7.0)), S_OK);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\s", CComVariant(u"12")), S_OK);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\b", CComVariant(true)), S_OK);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\VltTest", u"n"), 7u);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VltTest", u"s"), u"12");
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\VltTest", u"b"), 0xFFFFFFFFu);

  // A value that does not convert to a number fails with the conversion's error and creates nothing.
  EXPECT_TRUE(FAILED(WriteRegistryPath(u"HKCU\\Software\\VltNew\\x", CComVariant(static_cast<IDispatch*>(nullptr)))));
  HKEY k = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VltNew", 0, KEY_READ, &k), ERROR_SUCCESS);

  // Bytes as REG_BINARY, read back as an error (not one of the read types).
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
  CComVariant bytes;
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = psa;
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\bin", bytes), S_OK);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VltTest", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"bin", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  CComVariant v;
  EXPECT_EQ(ReadRegistryPath(u"HKCU\\Software\\VltTest\\bin", &v), E_FAIL);

  // The default value of a key through a trailing backslash.
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\", CComVariant(u"dflt")), S_OK);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VltTest", u""), u"dflt");
}

TEST(RegistryPath, ReadsWithTheDefaultRule) {
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltTest\\s", CComVariant(u"12")), S_OK);
  CComVariant missing = Read(u"HKCU\\Software\\VltTest\\none", CComVariant(5));
  EXPECT_EQ(missing.vt, VT_I4);
  EXPECT_EQ(missing.lVal, 5);
  CComVariant asNumber = Read(u"HKCU\\Software\\VltTest\\s", CComVariant(0));
  EXPECT_EQ(asNumber.vt, VT_I4);
  EXPECT_EQ(asNumber.lVal, 12);
  CComVariant asText = Read(u"HKCU\\Software\\VltTest\\s");
  ASSERT_EQ(asText.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(asText.bstrVal), u"12");
  CComVariant nothing = Read(u"HKCU\\Software\\VltTest\\none");
  EXPECT_EQ(nothing.vt, VT_EMPTY);
  CComVariant bad = Read(u"nowhere", CComVariant(u"d"));
  ASSERT_EQ(bad.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(bad.bstrVal), u"d");
  // A read value that does not convert to the default's type gives empty.
  CComVariant unconvertible = Read(u"HKCU\\Software\\VltTest\\s", CComVariant(static_cast<IDispatch*>(nullptr)));
  EXPECT_EQ(unconvertible.vt, VT_EMPTY);
}

TEST(RegistryPath, ExpandsLongExpandableStringsWhole) {
  std::u16string longValue(400, u'x');
  setenv("VLT_LONG_VALUE", vlt::to_utf8(longValue).c_str(), 1);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\VltTest", u"e", u"<%VLT_LONG_VALUE%>", REG_EXPAND_SZ),
            ERROR_SUCCESS);
  CComVariant v = Read(u"HKCU\\Software\\VltTest\\e");
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"<" + longValue + u">");
}

TEST(RegistryPath, DeletesValuesAndKeysWithoutCollateralDamage) {
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltDel\\sub\\deep\\v", CComVariant(1)), S_OK);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltDel\\v", CComVariant(1)), S_OK);
  EXPECT_EQ(DeleteRegistryPath(u"HKCU\\Software\\VltDel\\v"), S_OK);
  EXPECT_EQ(DeleteRegistryPath(u"HKCU\\Software\\VltDel\\v"), E_FAIL);
  // A missing value of a missing key fails and leaves no key behind.
  EXPECT_EQ(DeleteRegistryPath(u"HKCU\\Software\\VltGhost\\v"), E_FAIL);
  HKEY k = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VltGhost", 0, KEY_READ, &k), ERROR_SUCCESS);
  // A trailing backslash deletes the key with its subkeys.
  EXPECT_EQ(DeleteRegistryPath(u"HKCU\\Software\\VltDel\\"), S_OK);
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VltDel", 0, KEY_READ, &k), ERROR_SUCCESS);
  // Whole hives and their top keys are refused.
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltKeep\\v", CComVariant(1)), S_OK);
  for (const char16_t* p : {u"HKCU\\Software\\", u"HKCU\\\\", u"HKCU\\\\Software\\\\", u"HKLM\\SOFTWARE\\",
                            u"HKCR\\CLSID\\", u"HKEY_CLASSES_ROOT\\\\clsid\\"})
    EXPECT_EQ(DeleteRegistryPath(p), E_ACCESSDENIED) << vlt::to_utf8(p);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\VltKeep", u"v"), 1u);
  // A file association is one key under the class root, and may go.
  ASSERT_EQ(WriteRegistryPath(u"HKCR\\.vltx\\", CComVariant(u"Veltrane.Export")), S_OK);
  EXPECT_EQ(DeleteRegistryPath(u"HKCR\\.vltx\\"), S_OK);
  EXPECT_FALSE(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".vltx", u""));
}

TEST(RegistryPath, EnumeratesKeysAndValues) {
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltEnum\\a", CComVariant(1)), S_OK);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltEnum\\b", CComVariant(u"t")), S_OK);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\VltEnum", u"x", u"%PATH%", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltEnum\\k1\\v", CComVariant(1)), S_OK);
  ASSERT_EQ(WriteRegistryPath(u"HKCU\\Software\\VltEnum\\k2\\v", CComVariant(1)), S_OK);

  CComVariant values;
  ASSERT_EQ(EnumRegistryValues(u"HKCU\\Software\\VltEnum\\", &values), S_OK);
  auto items = Items(values);
  ASSERT_EQ(items.size(), 4u);  // the expandable value is skipped
  EXPECT_EQ(items[0].vt, VT_I4);
  EXPECT_EQ(items[0].lVal, 1);
  EXPECT_EQ(std::u16string(items[1].bstrVal), u"t");
  EXPECT_EQ(std::u16string(items[2].bstrVal), u"a");
  EXPECT_EQ(std::u16string(items[3].bstrVal), u"b");

  CComVariant keys;
  ASSERT_EQ(EnumRegistryKeys(u"HKCU\\Software\\VltEnum\\", &keys), S_OK);
  auto names = Items(keys);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(std::u16string(names[0].bstrVal), u"k1");
  EXPECT_EQ(std::u16string(names[1].bstrVal), u"k2");

  // Without the trailing backslash the last part is a value name: the parent's subkeys.
  CComVariant parent;
  ASSERT_EQ(EnumRegistryKeys(u"HKCU\\Software\\VltEnum", &parent), S_OK);
  bool found = false;
  for (auto& n : Items(parent)) found |= std::u16string(n.bstrVal) == u"VltEnum";
  EXPECT_TRUE(found);

  for (const char16_t* bad : {u"HKCU\\Software\\Missing\\", u"bad"}) {
    CComVariant none;
    ASSERT_EQ(EnumRegistryKeys(bad, &none), S_OK);
    EXPECT_TRUE(Items(none).empty());
    ASSERT_EQ(EnumRegistryValues(bad, &none), S_OK);
    EXPECT_TRUE(Items(none).empty());
  }
}

// Recursive deletes through every root that reaches a hive or the class store, and paths whose
// NUL would make the check and the delete look at different keys: each refused, nothing gone.
TEST(RegistryPath, DeletesNeverTakeAHiveOrTheClassStore) {
  struct Sentinel {
    HKEY root;
    const char16_t* key;
  } sentinels[] = {
      {HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{0F0F0F0F-0000-0000-0000-000000000001}\\InprocServer32"},
      {HKEY_LOCAL_MACHINE, u"Software\\Classes\\Interface\\{0F0F0F0F-0000-0000-0000-000000000002}"},
      {HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{0F0F0F0F-0000-0000-0000-000000000003}"},
      {HKEY_CURRENT_USER, u"Software\\Sentinel"},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sentinel"},
      {HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Sentinel"},
  };
  for (const Sentinel& s : sentinels) ASSERT_EQ(vlt::reg::set_string(s.root, s.key, u"v", u"kept"), ERROR_SUCCESS);
  auto nul = [](std::u16string_view a, std::u16string_view b) { return std::u16string(a) + u'\0' + std::u16string(b); };
  struct Case {
    std::u16string path;
    HRESULT hr;
  } cases[] = {
      {u"HKCR\\CLSID\\", E_ACCESSDENIED},
      {u"HKCR\\\\Interface\\\\", E_ACCESSDENIED},
      {u"HKLM\\Software\\Classes\\CLSID\\", E_ACCESSDENIED},
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\interface\\", E_ACCESSDENIED},
      {u"HKLM\\\\Software\\\\Classes\\\\", E_ACCESSDENIED},
      {u"HKCU\\Software\\Classes\\CLSID\\", E_ACCESSDENIED},
      {u"HKCU\\Software\\Classes\\", E_ACCESSDENIED},
      {u"HKEY_USERS\\.DEFAULT\\Software\\Classes\\CLSID\\", E_ACCESSDENIED},
      {u"HKEY_USERS\\.DEFAULT\\Software\\", E_ACCESSDENIED},
      {u"HKEY_USERS\\.DEFAULT\\", E_ACCESSDENIED},
      {u"HKLM\\Software\\Wow6432Node\\", E_ACCESSDENIED},
      {u"HKCU\\Software\\", E_ACCESSDENIED},
      {u"HKLM\\SOFTWARE\\", E_ACCESSDENIED},
      {nul(u"HKCR\\CLSID", u"\\a\\b\\"), E_INVALIDARG},
      {nul(u"HKCU\\Software", u"\\a\\b\\"), E_INVALIDARG},
      {nul(u"HKLM\\SOFTWARE", u"\\x\\y\\"), E_INVALIDARG},
      {nul(u"HKLM\\Software\\Classes", u"\\x\\"), E_INVALIDARG},
      {nul(u"HKCU\\Software\\Sentinel\\v", u"x"), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.path));
    EXPECT_EQ(DeleteRegistryPath(c.path), c.hr);
    if (c.hr == E_INVALIDARG) {
      EXPECT_EQ(WriteRegistryPath(c.path + u"v", CComVariant(1)), E_INVALIDARG);
    }
    for (const Sentinel& s : sentinels) EXPECT_EQ(vlt::reg::get_string(s.root, s.key, u"v"), u"kept") << vlt::to_utf8(s.key);
  }
  // A key of its own below those still goes, through either root.
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Vlt.Gone\\CLSID", u"", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(DeleteRegistryPath(u"HKCR\\Vlt.Gone\\"), S_OK);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Vlt.Gone\\CLSID", u""), std::nullopt);
  EXPECT_EQ(DeleteRegistryPath(u"HKLM\\Software\\Classes\\CLSID\\{0F0F0F0F-0000-0000-0000-000000000001}\\"), S_OK);
}
