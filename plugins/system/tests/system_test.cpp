// The system plug-in's language and theme objects, created by their ProgIDs from the built library.
#include <gtest/gtest.h>

#include "atl/object.h"
#include "atl/ptr.h"
#include "com/strings.h"
#include "com/com.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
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
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(r.lVal, c.lcid);
    }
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

// The installed languages in the machine's order, the user's one marked; a code this system has no
// locale for fails the list.
TEST_F(SystemObjects, TheInstalledLanguagesAreListedWithTheCurrentOneMarked) {
  CComPtr<IDispatch> lang = Create(u"VeltraneSystem.Language");
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Language", u"en-us,de-de"), ERROR_SUCCESS);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"de-de"), ERROR_SUCCESS);
  CComVariant set = vltbase::GetPropertyByName(lang, u"Enum1766");
  ASSERT_EQ(set.vt, VT_DISPATCH);
  std::u16string seen;
  while (!vltbase::VariantToBool(vltbase::GetPropertyByName(set.pdispVal, u"End"), true)) {
    for (const char16_t* f : {u"lcid", u"name", u"title", u"current"}) {
      CComVariant v;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, set.pdispVal, u"Item", {CComVariant(f)});
      seen += vltbase::VariantToString(v) + u";";
    }
    seen += u"|";
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set.pdispVal, u"MoveNext");
  }
  EXPECT_EQ(vlt::to_utf8(seen), "1033;en-us;English (United States);0;|1031;de-de;German (Germany);-1;|");
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Language", u"en-us,xx-yy"), ERROR_SUCCESS);
  CComVariant r;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &r, lang, u"Enum1766"), E_INVALIDARG);
}

// The context stand-in: its Session is a record set, as the plug-in context's is.
class CContext final : public atl::Object<CContext, IDispatch> {
 public:
  CComPtr<IDispatch> session;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* n, UINT, LCID, DISPID* id) override {
    return vlt::iequals(vlt::view(n[0]), u"Session") ? (*id = 1, S_OK) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    CComVariant v(session.p);
    return VariantCopy(r, &v);
  }
};

TEST_F(SystemObjects, SessionValuesAreNamedValuesOfTheContextsSessionRecord) {
  CComPtr<IDispatch> values = Create(u"VeltraneSystem.SessionValueManager");
  ASSERT_TRUE(values);
  auto call = [&](const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* out = nullptr) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, out, values, name, args);
  };
  EXPECT_EQ(call(u"GetSessionValue", {CComVariant(u"x")}), E_POINTER);  // before OnStartPage
  auto context = atl::make<CContext>();
  ASSERT_EQ(context->session.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context->session, u"AddNew");
  ASSERT_EQ(call(u"OnStartPage", {CComVariant(static_cast<IDispatch*>(context))}), S_OK);

  CComVariant v;
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(u"missing")}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(u"missing"), CComVariant(0L)}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(v, -1), 0);

  CComVariant name, other;
  ASSERT_EQ(call(u"CreateSessionValue", {CComVariant(u"first")}, &name), S_OK);
  ASSERT_EQ(call(u"CreateSessionValue", {CComVariant(u"first")}, &other), S_OK);
  EXPECT_NE(vltbase::VariantToString(name), vltbase::VariantToString(other));
  std::u16string lower = vlt::to_lower(vltbase::VariantToString(name));
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(lower.c_str())}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"first");  // names compare without regard to case

  ASSERT_EQ(call(u"SetSessionValue", {CComVariant(u"k"), CComVariant(u"one")}), S_OK);
  ASSERT_EQ(call(u"SetSessionValue", {CComVariant(u"k"), CComVariant(u"two")}), S_OK);
  ASSERT_EQ(call(u"GetSessionValueAndRemove", {CComVariant(u"k")}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"two");
  ASSERT_EQ(call(u"GetSessionValueAndRemove", {CComVariant(u"k"), CComVariant(u"gone")}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"gone");

  // Reading a name that holds nothing leaves no field behind.
  auto fields = [&] { return vltbase::EntityFieldNames(context->session).size(); };
  size_t before = fields();
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(u"nobody"), CComVariant(u"d")}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"d");
  EXPECT_EQ(fields(), before);

  // An entity set is kept by reference: the reader sees later changes.
  CComPtr<IDispatch> call_record;
  ASSERT_EQ(call_record.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
  ASSERT_EQ(call(u"SetSessionValue", {CComVariant(u"rec"), CComVariant(call_record.p)}), S_OK);
  vltbase::InvokeMemberByName(call_record, u"Item", {CComVariant(u"method"), vltbase::MissingVariant(), CComVariant(u"open")},
                              vltbase::kInvokePut);
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(u"rec")}, &v), S_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  EXPECT_EQ(vltbase::VariantToString(vltbase::InvokeMemberByName(v.pdispVal, u"Item", {CComVariant(u"method")}, vltbase::kInvokeGet)),
            u"open");

  // A value made for a page that never collects it goes an hour later; named ones stay.
  vlt::win32::use_manual_clock();
  CComVariant stale;
  ASSERT_EQ(call(u"CreateSessionValue", {CComVariant(u"stale")}, &stale), S_OK);
  vlt::win32::advance_clock(60 * 60 * 1000);
  CComVariant fresh;
  ASSERT_EQ(call(u"CreateSessionValue", {CComVariant(u"fresh")}, &fresh), S_OK);
  ASSERT_EQ(call(u"GetSessionValue", {stale, CComVariant(u"gone")}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"gone");
  ASSERT_EQ(call(u"GetSessionValue", {fresh}, &v), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"fresh");
  ASSERT_EQ(call(u"GetSessionValue", {CComVariant(u"rec")}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_DISPATCH);
  vlt::win32::use_system_clock();

  struct {
    const char16_t* url;
    const char16_t* joiner;
  } urls[] = {{u"vlt://{x}/a.htm", u"?pageCallId="}, {u"vlt://{x}/a.htm?b=1", u"&pageCallId="}};
  for (auto& u : urls) {
    CComVariant combined;
    ASSERT_EQ(call(u"CreateSessionValueAndCombineURL", {CComVariant(u"v"), CComVariant(u.url)}, &combined), S_OK);
    std::u16string text = vltbase::VariantToString(combined);
    std::u16string head = std::u16string(u.url) + u.joiner;
    ASSERT_EQ(text.rfind(head, 0), 0u) << vlt::to_utf8(text);
    std::u16string id = text.substr(head.size());
    EXPECT_EQ(id.size(), 38u);
    ASSERT_EQ(call(u"GetSessionValue", {CComVariant(id.c_str())}, &v), S_OK);
    EXPECT_EQ(vltbase::VariantToString(v), u"v");
  }
}

}  // namespace
