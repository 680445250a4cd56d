// The language store over the fixture install: the system's texts and a plug-in's own file in two
// languages, "en-us" behind the current language, raw mode, and a language change announced to
// the store's subscription through the system plug-in's language object. The event service is a
// stand-in here (it is not part of this tree yet). Over the build's install tree: the shipped
// German files against the English ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "VeltraneGeneral2.h"
#include "atl/object.h"
#include "com/com.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;
constexpr char16_t kChainA[] = u"{8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6}";

// The event service as the system plug-in's language object uses it: subscriptions kept by
// cookie, a publication handed to the subscriber's callback as the simple event class does.
class EventService : public atl::Object<EventService, IDispatch> {
 public:
  std::u16string eventType;
  CComPtr<IDispatch> params;
  int subscriptions = 0;
  std::vector<LONG> deleted;

  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    static const char16_t* known[] = {u"AddSubscription", u"DeleteSubscription"};
    for (DISPID i = 0; i < 2; ++i)
      if (vlt::iequals(vlt::view(names[0]), known[i])) return ids[0] = i + 1, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 1) {  // event class, params, event type
      ++subscriptions;
      params = dp->rgvarg[1].pdispVal;
      eventType = vltbase::VariantToString(dp->rgvarg[0]);
      if (r) r->vt = VT_I4, r->lVal = 7;
      return S_OK;
    }
    if (id == 2) return deleted.push_back(vltbase::VariantToLong(dp->rgvarg[0])), S_OK;
    return DISP_E_MEMBERNOTFOUND;
  }
  // The system plug-in's publication of a language change, delivered as the simple class does.
  HRESULT Announce(const std::u16string& code) {
    if (vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", code) != ERROR_SUCCESS) return E_FAIL;
    CComVariant callback;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &callback, params, u"RemoveHead");
    if (FAILED(hr) || callback.vt != VT_DISPATCH) return E_FAIL;
    VARIANT none;
    none.vt = VT_DISPATCH;
    none.pdispVal = nullptr;
    DISPPARAMS args{&none, nullptr, 1, 0};
    CComVariant ignored;
    return callback.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &args, &ignored, nullptr, nullptr);
  }
};

class Factory : public atl::Object<Factory, IClassFactory> {
 public:
  CComPtr<EventService> obj;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return obj->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneSystem.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    std::u16string fixture = vlt::from_utf8(VLT_FIXTURE_DIR);
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", root_.empty() ? fixture : root_),
              ERROR_SUCCESS);
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + std::u16string(kChainA), u"",
                                   fixture + u"/plugins/chaina"),
              ERROR_SUCCESS);
    factory_ = atl::make<Factory>();
    events_ = atl::make<EventService>();
    factory_->obj = events_;
    ASSERT_EQ(CoRegisterClassObject(kEventService, static_cast<IClassFactory*>(factory_.p), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Config, nullptr, CLSCTX_ALL, IConfig::iid, reinterpret_cast<void**>(&config_)), S_OK);
    ASSERT_EQ(config_->Init(VARIANT_TRUE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Language, nullptr, CLSCTX_ALL, ILanguage::iid, reinterpret_cast<void**>(&lang_)),
              S_OK);
  }
  void TearDown() override {
    lang_.Release();
    config_.Release();
    CoRevokeClassObject(cookie_);
    factory_.Release();
    events_.Release();
    CoUninitialize();
  }

  struct Lookup {
    const char16_t* key;
    const char16_t* guid;  // null: the system's texts
    const char16_t* def;   // null: none given
    bool raw;
    const char16_t* expected;
  };
  void Expect(const std::vector<Lookup>& table) {
    for (auto& l : table) {
      SCOPED_TRACE(vlt::to_utf8(l.key));
      CComVariant missing = vltbase::MissingVariant();
      CComVariant guid = l.guid ? CComVariant(l.guid) : missing, def = l.def ? CComVariant(l.def) : missing;
      CComVariant raw = l.raw ? CComVariant(true) : missing;
      CComBSTR text;
      ASSERT_EQ(lang_->GetValue(CComBSTR(l.key), guid, def, raw, &text), S_OK);
      EXPECT_EQ(std::u16string(vlt::view(text)), l.expected);
    }
  }

  // The text of `key` of the plug-in `guid` is not empty (`where` names who reads it).
  void Check(const std::u16string& guid, const std::u16string& key, const std::string& where) {
    SCOPED_TRACE(where + " " + vlt::to_utf8(key));
    CComBSTR value;
    ASSERT_EQ(lang_->GetValue(CComBSTR(key.c_str()), CComVariant(guid.c_str()), vltbase::MissingVariant(),
                              vltbase::MissingVariant(), &value),
              S_OK);
    EXPECT_NE(value.Length(), 0u);
  }

  std::u16string root_;  // the install root; empty: the fixture's
  CComPtr<Factory> factory_;
  CComPtr<EventService> events_;
  DWORD cookie_ = 0;
  CComPtr<IConfig> config_;
  CComPtr<ILanguage> lang_;
};

TEST_F(LanguageTest, TextsFollowTheCurrentLanguageWithEnglishBehindIt) {
  EXPECT_EQ(lang_->Init(nullptr), E_INVALIDARG);
  ASSERT_EQ(lang_->Init(config_), S_OK);
  ASSERT_EQ(lang_->Init(config_), S_OK);  // once only
  EXPECT_EQ(events_->subscriptions, 1);
  EXPECT_EQ(events_->eventType, u"languageinfoChanged");
  CComBSTR current;
  ASSERT_EQ(lang_->get_Current(&current), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(current)), u"en-us");
  Expect({{u"catalog/root", nullptr, nullptr, false, u"My Catalogs"},
          {u"empty", nullptr, u"fallback", false, u"fallback"},  // an empty text counts as missing
          {u"nowhere", nullptr, nullptr, false, u""},
          {u"markup", nullptr, nullptr, true, u"<b>bold</b> & more"},  // CDATA, unescaped
          {u"element", nullptr, nullptr, true, u"<i>inner</i>"},       // the first child's markup
          {u"element", nullptr, nullptr, false, u"inner"},
          {u"title", kChainA, nullptr, false, u"Chain"},  // the plug-in's own file
          {u"title", u"{6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D90}", u"none", false, u"none"},
          {u"title", u"not a guid\"]", u"none", false, u"none"}});

  // The system plug-in announces a change: the store reads the new language's files.
  ASSERT_EQ(events_->Announce(u"de-de"), S_OK);
  CComBSTR now;
  ASSERT_EQ(lang_->get_Current(&now), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(now)), u"de-de");
  Expect({{u"catalog/root", nullptr, nullptr, false, u"Meine Kataloge"},
          {u"pageFrame/bands/search", nullptr, nullptr, false, u"Search"},  // empty in de-de: English
          {u"markup", nullptr, nullptr, true, u"<b>bold</b> & more"},      // only in English
          {u"title", kChainA, nullptr, false, u"Kette"},
          {u"only", kChainA, nullptr, false, u"Only in English"},
          {u"nowhere", kChainA, u"x", false, u"x"}});
  LONG locale = 0;
  ASSERT_EQ(lang_->get_Locale(&locale), S_OK);
  EXPECT_EQ(locale, 1031);

  CComPtr<IDispatch> list;
  ASSERT_EQ(lang_->GetValues(CComBSTR(u"catalog/root,nowhere,pageFrame/bands/today"), vltbase::MissingVariant(),
                             CComVariant(u"-"), vltbase::MissingVariant(), &list),
            S_OK);
  CComVariant joined;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &joined, list, u"Join", {CComVariant(u"|")}), S_OK);
  EXPECT_EQ(vltbase::VariantToString(joined), u"Meine Kataloge|-|Heute");

  // Switched back by another process, not announced yet: the next look-up already has it (a page
  // reloaded right after the switch shows the new texts).
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"en-us"), ERROR_SUCCESS);
  Expect({{u"catalog/root", nullptr, nullptr, false, u"My Catalogs"}, {u"title", kChainA, nullptr, false, u"Chain"}});
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"de-de"), ERROR_SUCCESS);
  ASSERT_EQ(lang_->get_Locale(&locale), S_OK);
  EXPECT_EQ(locale, 1031);
  Expect({{u"catalog/root", nullptr, nullptr, false, u"Meine Kataloge"}});

  CComQIPtr<IDisposable> disposable(lang_);
  ASSERT_TRUE(disposable);
  ASSERT_EQ(disposable->Dispose(), S_OK);
  EXPECT_EQ(events_->deleted, std::vector<LONG>{7});
}

// The language files of the build's install tree, as the organiser reads them.
class InstalledLanguageTest : public LanguageTest {
 protected:
  InstalledLanguageTest() { root_ = vlt::from_utf8(vlt::test::build_dir() + "/install"); }

  static CComPtr<IXMLDOMDocument2> Load(const std::u16string& path) {
    CComPtr<IXMLDOMDocument2> doc;
    EXPECT_EQ(doc.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
    if (!doc) return nullptr;
    doc->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->load(CComVariant(path.c_str()), &ok);
    return ok == VARIANT_TRUE ? doc : nullptr;
  }
  static std::vector<CComPtr<IXMLDOMNode>> Elements(IXMLDOMNode* parent) {
    std::vector<CComPtr<IXMLDOMNode>> out;
    CComPtr<IXMLDOMNodeList> children;
    if (FAILED(parent->get_childNodes(&children)) || !children) return out;
    for (CComPtr<IXMLDOMNode> c; children->nextNode(&c) == S_OK && c; c.Release()) {
      DOMNodeType type = NODE_INVALID;
      c->get_nodeType(&type);
      if (type == NODE_ELEMENT) out.push_back(c);
    }
    return out;
  }
  static std::u16string Attributes(IXMLDOMNode* e, bool withTexts) {
    CComPtr<IXMLDOMNamedNodeMap> map;
    std::vector<std::u16string> all;
    if (SUCCEEDED(e->get_attributes(&map)) && map)
      for (CComPtr<IXMLDOMNode> a; map->nextNode(&a) == S_OK && a; a.Release()) {
        CComBSTR name, value;
        a->get_nodeName(&name);
        a->get_text(&value);
        std::u16string n(vlt::view(name));
        all.push_back(n + u"=" + (withTexts || (n != u"text" && n != u"title") ? vlt::bstr_text(value) : u"*"));
      }
    std::sort(all.begin(), all.end());
    std::u16string out;
    for (auto& a : all) out += a + u" ";
    return out;
  }
  // Where the German file departs from the English one: an element missing or renamed, an
  // attribute other than a text or title changed, or a text English gives left empty.
  static void Compare(IXMLDOMNode* en, IXMLDOMNode* de, const std::u16string& path, std::vector<std::string>& faults) {
    if (Attributes(en, false) != Attributes(de, false)) faults.push_back(vlt::to_utf8(path) + ": attributes differ");
    auto enKids = Elements(en), deKids = Elements(de);
    if (enKids.empty()) {
      CComBSTR enText, deText;
      en->get_text(&enText);
      de->get_text(&deText);
      if (enText.Length() && !deText.Length()) faults.push_back(vlt::to_utf8(path) + ": no text");
    }
    for (size_t i = 0; i < enKids.size(); ++i) {
      CComBSTR name;
      enKids[i]->get_nodeName(&name);
      std::u16string at = path + u"/" + vlt::bstr_text(name) + u"[" + vlt::from_utf8(std::to_string(i)) + u"]";
      CComBSTR other;
      if (i < deKids.size()) deKids[i]->get_nodeName(&other);
      if (i >= deKids.size() || vlt::bstr_text(other) != vlt::bstr_text(name)) {
        faults.push_back(vlt::to_utf8(at) + ": missing");
        return;  // the siblings after it no longer line up
      }
      Compare(enKids[i], deKids[i], at, faults);
    }
  }
};

// Every language file the install tree holds (the system's and each plug-in's of its
// configuration) has its German counterpart giving every key and text of the English one.
TEST_F(InstalledLanguageTest, GermanGivesEveryKeyOfEnglish) {
  std::vector<std::u16string> folders = {root_ + u"/system/languages"};
  CComPtr<IXMLDOMDocument2> config = Load(root_ + u"/system/config.xml");
  ASSERT_TRUE(config);
  CComPtr<IXMLDOMNodeList> paths;
  ASSERT_EQ(config->selectNodes(CComBSTR(u"/veltrane/plugins/plugin/info/@path"), &paths), S_OK);
  for (CComPtr<IXMLDOMNode> p; paths->nextNode(&p) == S_OK && p; p.Release()) {
    CComBSTR path;
    p->get_text(&path);
    std::u16string folder = root_ + u"/plugins/" + vlt::bstr_text(path) + u"/languages";
    if (std::filesystem::exists(vlt::to_utf8(folder + u"/en-us.xml"))) folders.push_back(folder);
  }
  // The system and the bookmark, collection, feed, file, filter, form, page and safe plug-ins.
  EXPECT_GE(folders.size(), 9u);
  for (const auto& folder : folders) {
    SCOPED_TRACE(vlt::to_utf8(folder));
    CComPtr<IXMLDOMDocument2> en = Load(folder + u"/en-us.xml"), de = Load(folder + u"/de-de.xml");
    ASSERT_TRUE(en);
    ASSERT_TRUE(de) << "no German file";
    CComPtr<IXMLDOMElement> enRoot, deRoot;
    en->get_documentElement(&enRoot);
    de->get_documentElement(&deRoot);
    std::vector<std::string> faults;
    Compare(enRoot, deRoot, u"", faults);
    std::string all;
    for (auto& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << all;
  }
}

// Every language placeholder in the configuration's plug-in descriptions names a key with text in
// its plug-in's English file (and so, by the test above, in the German one): a description's
// name left unresolved would show the placeholder itself.
TEST_F(InstalledLanguageTest, EveryPlaceholderOfTheDescriptionsNamesAnEnglishText) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"en-us"), ERROR_SUCCESS);
  ASSERT_EQ(lang_->Init(config_), S_OK);
  CComPtr<IXMLDOMDocument2> config = Load(root_ + u"/system/config.xml");
  ASSERT_TRUE(config);
  CComPtr<IXMLDOMNodeList> plugins;
  ASSERT_EQ(config->selectNodes(CComBSTR(u"/veltrane/plugins/plugin"), &plugins), S_OK);
  size_t seen = 0;
  for (CComPtr<IXMLDOMNode> plugin; plugins->nextNode(&plugin) == S_OK && plugin; plugin.Release()) {
    CComPtr<IXMLDOMElement> e;
    plugin->QueryInterface(IXMLDOMElement::iid, reinterpret_cast<void**>(&e));
    CComVariant guid;
    e->getAttribute(CComBSTR(u"guid"), &guid);
    CComBSTR xml;
    plugin->get_xml(&xml);
    std::u16string text(vlt::view(xml));
    for (size_t at = text.find(u"{{"); at != std::u16string::npos; at = text.find(u"{{", at + 2)) {
      size_t end = text.find(u"}}", at);
      ASSERT_NE(end, std::u16string::npos);
      std::u16string key = text.substr(at + 2, end - at - 2);
      SCOPED_TRACE(vlt::to_utf8(vltbase::VariantToString(guid) + u" " + key));
      CComBSTR value;
      ASSERT_EQ(lang_->GetValue(CComBSTR(key.c_str()), guid, vltbase::MissingVariant(), CComVariant(true), &value), S_OK);
      EXPECT_NE(value.Length(), 0u);
      ++seen;
    }
  }
  // The names of the bands, the option pages and the new items among them.
  EXPECT_GE(seen, 30u);
}

// Every key an installed page or script reads through languageTexts(plugin, section) names an
// English text of that plug-in (and so, by the test above, a German one): the keys of its text()
// calls, ternaries' both keys among them, the keys of its showTexts maps with the window's
// "title", and a text function called at once. A key mistyped would show an empty text.
TEST_F(InstalledLanguageTest, EveryKeyAPageReadsNamesAnEnglishText) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"en-us"), ERROR_SUCCESS);
  ASSERT_EQ(lang_->Init(config_), S_OK);
  const std::regex source(R"(languageTexts\('(\{[^']+\})', '([^']+)'\)(\('(\w+)'\))?)");
  const std::regex call(R"(\btext\(\s*(?:[\w.]+\s*\?\s*)?'(\w+)'(?:\s*:\s*'(\w+)')?)");
  const std::regex shown(R"(showTexts\(text, \{([^}]*)\}\))"), entry(R"(:\s*'(\w+)')");
  std::set<std::string> pages;
  size_t seen = 0;
  for (auto& f : std::filesystem::recursive_directory_iterator(vlt::to_utf8(root_) + "/plugins")) {
    std::string ext = f.path().extension().string();
    if (ext != ".htm" && ext != ".js") continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string guid, section;
    std::vector<std::string> keys;
    for (std::sregex_iterator m(page.begin(), page.end(), source), end; m != end; ++m) {
      if ((*m)[3].matched) {  // called at once: its one key
        Check(vlt::from_utf8((*m)[1].str()), vlt::from_utf8((*m)[2].str() + "/" + (*m)[4].str()), f.path().string());
        ++seen;
        continue;
      }
      ASSERT_TRUE(guid.empty()) << f.path() << " reads two sections";
      guid = (*m)[1], section = (*m)[2];
    }
    if (f.path().filename() == "language.js" || guid.empty()) continue;
    pages.insert(f.path().filename().string() + " " + section);
    for (std::sregex_iterator m(page.begin(), page.end(), call), end; m != end; ++m)
      for (int g : {1, 2})
        if ((*m)[g].matched) keys.push_back((*m)[g]);
    for (std::sregex_iterator m(page.begin(), page.end(), shown), end; m != end; ++m) {
      keys.push_back("title");
      std::string map = (*m)[1];
      for (std::sregex_iterator k(map.begin(), map.end(), entry), end2; k != end2; ++k) keys.push_back((*k)[1]);
    }
    for (auto& key : keys) Check(vlt::from_utf8(guid), vlt::from_utf8(section + "/" + key), f.path().string());
    seen += keys.size();
  }
  // The login page, the add pages and the scripts they share, the export and import, the comments,
  // the editors.
  for (const char* page : {"login.htm login.htm", "add.htm add.htm", "edit.htm edit.htm", "address.js address.js",
                           "export.htm export.htm", "import.htm import.htm", "formconfig.htm formconfig.htm",
                           "formconfigfailed.htm formconfigfailed.htm", "postcomment.htm postcomment.htm",
                           "trackcomments.htm trackcomments.htm", "edit.htm edit.htm"})
    EXPECT_TRUE(pages.count(page)) << page;
  EXPECT_GE(seen, 80u);
}

// After the switch to German the store gives German for what a person sees first: the tree's
// groups, the toolbar's buttons, the start menu and the plug-ins' names.
TEST_F(InstalledLanguageTest, SwitchedToGermanTheOrganisersTextsAreGerman) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", u"en-us"), ERROR_SUCCESS);
  ASSERT_EQ(lang_->Init(config_), S_OK);
  Expect({{u"policyCatalog/recent", nullptr, nullptr, false, u"Recent"}});
  ASSERT_EQ(events_->Announce(u"de-de"), S_OK);
  Expect({{u"policyCatalog/recent", nullptr, nullptr, false, u"Zuletzt verwendet"},
          {u"policyCatalog/hot", nullptr, nullptr, false, u"Häufig verwendet"},
          {u"policyCatalog/flag", nullptr, nullptr, false, u"Markierungen"},
          {u"catalog/root", nullptr, nullptr, false, u"Meine Kataloge"},
          {u"listView/pageNext", nullptr, nullptr, false, u"Nächste Seite"},
          {u"basic/bookmark", u"{00000000-0000-0000-0002-000000000004}", nullptr, false, u"Lesezeichen"},
          {u"basic/myPage", u"{00000000-0000-0000-0002-000000000005}", nullptr, false, u"Meine Seite"},
          {u"basic/feedItem", u"{00000000-0000-0000-0002-000000000006}", nullptr, false, u"Artikel"},
          {u"do.htm/cancel", u"{00000000-0000-0000-0002-000000000003}", nullptr, false, u"Abbrechen"},
          // The sidebar's bands and the option pages the descriptions name.
          {u"config/band/catalog/text", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Kataloge"},
          {u"config/band/files/text", u"{00000000-0000-0000-0002-000000000003}", nullptr, false, u"Dateien"},
          {u"config/band/filters/text", u"{00000000-0000-0000-0002-000000000007}", nullptr, false, u"Filter"},
          {u"config/option/flags/text", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Markierungen"},
          {u"config/option/bookmark/title", u"{00000000-0000-0000-0002-000000000004}", nullptr, false,
           u"Woher die Favoriten importiert werden"},
          // The Welcome page and the question before a language change.
          {u"organizefirst.htm/heading", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Willkommen bei Veltrane"},
          {u"verifyLanguage.htm/title", u"{00000000-0000-0000-0001-000000000000}", nullptr, false, u"Sprache ändern"},
          {u"options.htm/title", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Optionen"},
          // The login page and the add pages, with what they ask and say.
          {u"login.htm/heading", u"{00000000-0000-0000-0001-000000000000}", nullptr, false, u"Ihre Datendatei"},
          {u"login.htm/create", u"{00000000-0000-0000-0001-000000000000}", nullptr, false, u"Anlegen und öffnen"},
          {u"add.htm/title", u"{00000000-0000-0000-0002-000000000004}", nullptr, false, u"Lesezeichen hinzufügen"},
          {u"add.htm/heading", u"{00000000-0000-0000-0002-000000000003}", nullptr, false, u"Dateien hinzufügen"},
          {u"edit.htm/subscribe", u"{00000000-0000-0000-0002-000000000006}", nullptr, false, u"Abonnieren"},
          {u"addpage.js/question", u"{00000000-0000-0000-0001-000000000001}", nullptr, false,
           u"Schließen, ohne hinzuzufügen, was Sie getippt haben?"},
          {u"address.js/notWeb", u"{00000000-0000-0000-0001-000000000001}", nullptr, false,
           u"Die Adresse muss mit http:// oder https:// beginnen."},
          // The catalog export and import, and the comments' dialogs.
          {u"export.htm/heading", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Einträge exportieren"},
          {u"import.htm/import", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Importieren"},
          {u"formconfig.htm/choose", u"{00000000-0000-0000-0002-000000000006}", nullptr, false, u"Dieses Formular verwenden"},
          {u"trackcomments.htm/older", u"{00000000-0000-0000-0002-000000000006}", nullptr, false, u"Ältere"},
          // The editors' field labels.
          {u"edit.htm/titleLabel", u"{00000000-0000-0000-0001-000000000001}", nullptr, false, u"Titel"},
          {u"edit.htm/description", u"{00000000-0000-0000-0002-000000000004}", nullptr, false, u"Beschreibung"},
          {u"edit.htm/heading", u"{00000000-0000-0000-0002-000000000002}", nullptr, false, u"Einer Sammlung hinzufügen"}});
  // Markup read raw: the toolbar's button and the start menu's groups.
  for (auto [key, german] : {std::pair{u"bar/toolbar", u"text=\"Schaltflächen\""},
                             std::pair{u"pageFrame/frame", u"text=\"Zuletzt verwendet\""},
                             std::pair{u"policyList/toolbar", u"text=\"Kataloge\""}}) {
    CComBSTR text;
    ASSERT_EQ(lang_->GetValue(CComBSTR(key), vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(true), &text),
              S_OK);
    EXPECT_NE(std::u16string(vlt::view(text)).find(german), std::u16string::npos) << vlt::to_utf8(key);
  }
}

}  // namespace
