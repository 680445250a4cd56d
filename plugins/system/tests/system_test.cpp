// The system plug-in's language and theme objects, created by their ProgIDs from the built library.
#include <gtest/gtest.h>

#include "atl/ptr.h"
#include "com/com.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

CComPtr<IDispatch> Create(const char16_t* progid) {
  CLSID clsid;
  CComPtr<IDispatch> d;
  EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)), S_OK);
  return d;
}

class SystemObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libVeltraneCore.so", "libVeltraneSystem.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(SystemObjects, TheLanguageIsTheUsersChoiceWithItsLocale) {
  CComPtr<IDispatch> lang = Create(u"VeltraneSystem.Language");
  ASSERT_TRUE(lang);
  EXPECT_EQ(vltbase::VariantToString(vltbase::GetPropertyByName(lang, u"Current")), u"en-us");  // nothing chosen
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"de-de"), ERROR_SUCCESS);
  EXPECT_EQ(vltbase::VariantToString(vltbase::GetPropertyByName(lang, u"Current")), u"de-de");
  struct {
    CComVariant arg;
    HRESULT hr;
    LONG lcid;
  } cases[] = {{CComVariant(u"EN-US"), S_OK, 1033}, {vltbase::MissingVariant(), S_OK, 1031}, {CComVariant(7L), S_OK, 1031},
               {CComVariant(u"xx-yy"), E_INVALIDARG, 0}};
  for (auto& c : cases) {
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, lang, u"LocaleFrom1766", {c.arg});
    EXPECT_EQ(SUCCEEDED(hr), SUCCEEDED(c.hr));
    if (SUCCEEDED(hr)) EXPECT_EQ(r.lVal, c.lcid);
  }
  CComVariant cookie;
  EXPECT_NE(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cookie, lang, u"AddSubscription",
                                          {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(0L)}),
            S_OK);
}

TEST_F(SystemObjects, ThemeFoldersLieInTheInstallationsThemeFolder) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", u"/opt/vlt"), ERROR_SUCCESS);
  CComPtr<IDispatch> theme = Create(u"VeltraneSystem.Theme");
  ASSERT_TRUE(theme);
  struct {
    CComVariant arg;
    const char16_t* path;  // null: refused
  } cases[] = {{vltbase::MissingVariant(), u"/opt/vlt/theme/default"},
               {CComVariant(u"blue"), u"/opt/vlt/theme/blue"},
               {CComVariant(u"../../etc"), nullptr},
               {CComVariant(u".."), nullptr}};
  for (auto& c : cases) {
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &r, theme, u"ThemePath", {c.arg});
    if (c.path) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(vltbase::VariantToString(r), c.path);
    } else {
      EXPECT_NE(hr, S_OK);
    }
  }
}

}  // namespace
