// The language and theme stores from the built system plug-in: the user's choices, the fix-ups at
// the agent's start, and the language watcher on a page loaded through the built core and
// behaviour libraries (its timers on the manual clock, the real registry and language folders of
// the test's home); the event service and the configuration are doubles of the agent's.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../VeltranePlugins/VeltraneBehaviors/tests/page_fixture.h"
#include "VltBase.h"
#include "atl/module.h"
#include "testsupport/scripted.h"

namespace {

using namespace behaviors_test;
using vlt::test::Args;
using vlt::test::Returns;
using vlt::test::Scripted;

CComPtr<IDispatch> Store(const char16_t* progid) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(d.CoCreateInstance(progid), S_OK) << vlt::to_utf8(progid);
  return d;
}
std::u16string Text(IDispatch* d, const char16_t* name) {
  return vltbase::VariantToString(vltbase::GetPropertyByName(d, name));
}
std::optional<std::u16string> UserValue(const char16_t* name) {
  return vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", name);
}

class SystemStores : public PageTest {
 public:
  std::filesystem::path root = std::filesystem::path(vlt::test::home()) / "install";
  CComPtr<Scripted> events = atl::make<Scripted>();
  CComPtr<Scripted> config = atl::make<Scripted>();
  std::vector<std::u16string> published;
  std::u16string configXml;

  void SetUp() override {
    PageTest::SetUp();
    auto reg = Export("libVeltraneSystem.so", "DllRegisterServer");
    ASSERT_TRUE(reg) << "the system plug-in must load";
    ASSERT_EQ(reg(), S_OK);
    std::filesystem::create_directories(root / "system" / "languages");
    std::filesystem::create_directories(root / "plugins" / "feed" / "languages");
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(root.string())),
              ERROR_SUCCESS);
    // A plug-in without a folder of its own comes first: the others are watched all the same.
    configXml = u"<config><plugins><plugin guid=\"{A}\"/><plugin guid=\"{B}\" rootPath=\"" +
                vlt::from_utf8((root / "plugins" / "feed").string()) + u"\"/></plugins></config>";
    config->OnMethod(u"GetConfigXML", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(configXml.c_str())); });
    events->OnMethod(u"Publish", [this](WORD, const Args& a, VARIANT*) {
      EXPECT_EQ(vltbase::VariantToString(a.at(0)), u"VeltraneGeneral2.EventClassSimple");
      EXPECT_EQ(vltbase::VariantToLong(a.at(3), 0), 1);
      published.push_back(vltbase::VariantToString(a.at(2)));
      return S_OK;
    });
    agent->event = events.p;
    agent->config = config.p;
  }
  CComPtr<IDispatch> Page() {
    Load(u"<div></div>");
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(u"page", u"javascript", &v), S_OK);
    CComVariant d;
    vlt::html::to_variant(v, &d);
    return d.vt == VT_DISPATCH ? d.pdispVal : nullptr;
  }
  void Touch(const std::filesystem::path& file) { std::ofstream(file) << "<languages/>"; }
  inline static SystemStores* current = nullptr;
};

void DeleteValue(HKEY root, const char16_t* key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueW(k, name);
  RegCloseKey(k);
}

TEST_F(SystemStores, TheLanguageIsWrittenAsGivenAndFixedOnlyWhenMissing) {
  CComPtr<IDispatch> lang = Store(u"VeltraneSystem.Language");
  EXPECT_EQ(Text(lang, u"Current"), u"en-us");
  struct {
    const char* locale;  // LANG; LC_ALL and LC_MESSAGES are cleared
    const char16_t* before;  // null: no value
    const char16_t* after;
  } cases[] = {{"zh_CN.UTF-8", nullptr, u"zh-cn"}, {"de_DE@euro", nullptr, u"de-de"}, {"C", nullptr, u"en-us"},
               {"zh_CN.UTF-8", u"xx-yy", u"xx-yy"}, {"zh_CN.UTF-8", u"", u"zh-cn"}};
  for (auto& c : cases) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.locale, 1);
    DeleteValue(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language");
    if (c.before) ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", c.before), ERROR_SUCCESS);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, lang, u"Fix"), S_OK);
    EXPECT_EQ(UserValue(u"Language").value_or(u"?"), c.after) << c.locale;
  }
  vltbase::PutPropertyByName(lang, u"current", CComVariant(u"de-de"));  // as script names it
  EXPECT_EQ(Text(lang, u"current"), u"de-de");
}

// Level 0 is the configuration store's own subscription; everyone else gets the second event.
TEST_F(SystemStores, SubscriptionsTakeTheEventOfTheirLevel) {
  std::vector<std::u16string> subscribed;
  events->OnMethod(u"AddSubscription", [&](WORD, const Args& a, VARIANT* r) {
    subscribed.push_back(vltbase::VariantToString(a.at(2)));
    return Returns(r, CComVariant(7L));
  });
  // The event service is the agent's, created by its class id: here the double stands in.
  CComPtr<IClassFactory> f;
  ASSERT_EQ(atl::CreateClassFactory(
                [](IUnknown*, REFIID riid, void** ppv) -> HRESULT { return current->events->QueryInterface(riid, ppv); },
                IClassFactory::iid, reinterpret_cast<void**>(&f)),
            S_OK);
  current = this;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject("5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  CComPtr<IDispatch> lang = Store(u"VeltraneSystem.Language");
  auto method = atl::make<Scripted>();
  for (const VARIANT& level : {vltbase::MissingVariant(), CComVariant(0L), CComVariant(2L)}) {
    CComVariant c;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &c, lang, u"AddSubscription",
                                            {CComVariant(static_cast<IDispatch*>(method.p)), level}),
              S_OK);
    EXPECT_EQ(c.lVal, 7);
  }
  CoRevokeClassObject(cookie);
  EXPECT_EQ(subscribed, (std::vector<std::u16string>{u"languageinfoChanged_1", u"languageinfoChanged", u"languageinfoChanged_1"}));
}

// One announcement pair 2 s after the last change the 400 ms polling saw; nothing in the first
// 6 s, nothing for the same language written again, nothing after the stop.
TEST_F(SystemStores, TheWatcherAnnouncesABurstOfChangesOnce) {
  CComPtr<IDispatch> lang = Store(u"VeltraneSystem.Language");
  CComQIPtr<IRunEvents> run(lang);
  ASSERT_TRUE(run);
  VARIANT_BOOL useData = VARIANT_TRUE;
  ASSERT_EQ(run->OnRunStart(Page(), &useData), S_OK);
  EXPECT_EQ(useData, VARIANT_FALSE);
  const std::vector<std::u16string> pair = {u"languageinfoChanged", u"languageinfoChanged_1"};

  vltbase::PutPropertyByName(lang, u"Current", CComVariant(u"de-de"));  // before the watch: the remembered one
  run_for(6500);
  EXPECT_TRUE(published.empty());
  vltbase::PutPropertyByName(lang, u"Current", CComVariant(u"DE-DE"));  // the same, in other case
  run_for(3000);
  EXPECT_TRUE(published.empty());

  vltbase::PutPropertyByName(lang, u"Current", CComVariant(u"en-us"));
  run_for(1900);
  EXPECT_TRUE(published.empty());  // the announcement waits 2 s after the poll that saw it
  run_for(600);  // that poll came within 400 ms
  EXPECT_EQ(published, pair);

  published.clear();
  for (int i = 0; i < 3; ++i) {
    Touch(root / "system" / "languages" / "en-us.xml");
    Touch(root / "plugins" / "feed" / "languages" / "de-de.xml");
    run_for(300);
  }
  run_for(3000);
  EXPECT_EQ(published, pair);

  published.clear();
  Touch(root / "plugins" / "feed" / "languages" / "en-us.xml");
  run_for(500);
  ASSERT_EQ(run->OnRunStop(), S_OK);
  run_for(3000);
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(SystemStores, TheThemeSuitsTheInstalledBrowser) {
  CComPtr<IDispatch> theme = Store(u"VeltraneSystem.Theme");
  EXPECT_EQ(Text(theme, u"Current"), u"default");
  CComVariant path;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &path, theme, u"ThemePath"), S_OK);
  EXPECT_EQ(vltbase::VariantToString(path), vlt::from_utf8((root / "theme" / "default").string()));
  struct {
    const char16_t* version;  // null: no browser key
    const char16_t* before;
    const char16_t* after;
  } cases[] = {{u"6.0.2900.5512", u"default", u"ie6"}, {u"8.0.6001.18702", u"IE6", u"default"},
               {u"7.0", u"blue", u"blue"},           {u"7.0", u"default", u"default"},
               {nullptr, u"default", u"ie6"},         {nullptr, u"ie6", u"ie6"}};
  for (auto& c : cases) {
    DeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"Version");
    if (c.version)
      ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"Version", c.version),
                ERROR_SUCCESS);
    vltbase::PutPropertyByName(theme, u"Current", CComVariant(c.before));
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, theme, u"Fix"), S_OK);
    EXPECT_EQ(UserValue(u"Theme").value_or(u"?"), c.after) << vlt::to_utf8(c.before);
  }
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, theme, u"ConfirmChanged"), S_OK);
}

}  // namespace
