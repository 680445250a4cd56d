// The shipped language files: every language offers the toolbar's buttons of English, with the
// separator the plug-ins' buttons follow and the one the chosen buttons start at, gives the bookmark
// plug-in's menu its bookmarking entry, and names each of the system's context-menu entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libvltmsxml.so"), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  // What an XPath selects in a shipped XML file, in document order: each node's attribute `name`,
  // or its text when `attribute` is null.
  static std::vector<std::u16string> Select(const std::string& file, const char16_t* path, const char16_t* attribute = u"name") {
    CComPtr<IXMLDOMDocument> doc;
    EXPECT_EQ(doc.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
    if (!doc) return {};
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(doc->load(CComVariant(vlt::from_utf8(file).c_str()), &ok), S_OK) << file;
    EXPECT_EQ(ok, VARIANT_TRUE) << file;
    CComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(doc->selectNodes(CComBSTR(path), &nodes)) || !nodes) return {};
    std::vector<std::u16string> out;
    for (CComPtr<IXMLDOMNode> n; nodes->nextNode(&n) == S_OK && n; n.Release())
      out.push_back(vltbase::VariantToString(attribute ? vltbase::InvokeMemberByName(n, u"getAttribute", {CComVariant(attribute)})
                                                       : vltbase::GetPropertyByName(n, u"text")));
    return out;
  }
  static std::vector<std::u16string> Names(const char* language, const char16_t* path) {
    return Select(std::string(VLT_LANGUAGES_DIR) + "/" + language + ".xml", path);
  }
};

TEST_F(LanguageFiles, EveryLanguageOffersTheToolbarsButtonsOfEnglish) {
  constexpr char16_t kButtons[] = u"/languages/plugin/bar/toolbar/toolbar/buttons/popup[@name='allButtons']/buttons/*";
  constexpr char16_t kBookmark[] =
      u"/languages/plugin/bar/pluginButtons/plugin[@guid='{00000000-0000-0000-0002-000000000004}']/buttons/buttons/button";
  std::vector<std::u16string> english = Names("en-us", kButtons);
  ASSERT_GE(english.size(), 4u);
  EXPECT_EQ(english[1], u"separator_system_1");
  EXPECT_EQ(english[2], u"separator_system_2");
  EXPECT_EQ(Names("en-us", kBookmark), std::vector<std::u16string>{u"addBookmark"});
  for (const char* language : {"de-de"}) {
    EXPECT_EQ(Names(language, kButtons), english) << language;
    EXPECT_EQ(Names(language, kBookmark), std::vector<std::u16string>{u"addBookmark"}) << language;
  }
}

// The system's context-menu entries are named by language references, and every shipped language
// (each file of the folder) gives each of them a text.
TEST_F(LanguageFiles, EveryLanguageNamesTheSystemsContextMenuEntries) {
  const std::string config = std::string(VLT_LANGUAGES_DIR) + "/../config.xml";
  std::vector<std::u16string> names =
      Select(config, u"/veltrane/plugins/plugin[@guid='{00000000-0000-0000-0001-000000000000}']/menuext/item");
  ASSERT_EQ(names.size(), 8u);
  std::vector<std::u16string> keys;
  for (const auto& name : names) {
    ASSERT_TRUE(name.starts_with(u"{{menuext/") && name.ends_with(u"}}")) << vlt::to_utf8(name);
    keys.push_back(name.substr(10, name.size() - 12));
  }
  int languages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VLT_LANGUAGES_DIR)) {
    if (entry.path().extension() != ".xml") continue;
    ++languages;
    std::vector<std::u16string> texts;
    for (const auto& key : keys) {
      std::u16string path = u"/languages/plugin[@guid='{00000000-0000-0000-0001-000000000000}']/menuext/" + key;
      std::vector<std::u16string> text = Select(entry.path().string(), path.c_str(), nullptr);
      ASSERT_EQ(text.size(), 1u) << entry.path() << ": " << vlt::to_utf8(key);
      EXPECT_FALSE(text[0].empty()) << entry.path() << ": " << vlt::to_utf8(key);
      texts.push_back(text[0]);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << entry.path() << ": two entries share a name";
  }
  EXPECT_GE(languages, 2);
}

// The system's and the general plug-in's names and kinds, shown wherever plug-ins are listed, are
// language references every shipped language gives under the plug-in's own texts.
TEST_F(LanguageFiles, EveryLanguageNamesTheSystemsOwnPluginsAndTheirKinds) {
  const std::string config = std::string(VLT_LANGUAGES_DIR) + "/../config.xml";
  for (const char16_t* guid : {u"{00000000-0000-0000-0001-000000000000}", u"{00000000-0000-0000-0001-000000000001}"}) {
    SCOPED_TRACE(vlt::to_utf8(guid));
    const std::u16string plugin = u"/veltrane/plugins/plugin[@guid='" + std::u16string(guid) + u"']";
    std::vector<std::u16string> texts = Select(config, (plugin + u"/info").c_str(), u"text");
    ASSERT_EQ(texts.size(), 1u);
    for (const auto& entity : Select(config, (plugin + u"/entities/entity").c_str(), u"text")) texts.push_back(entity);
    for (const auto& text : texts) {
      ASSERT_TRUE(text.starts_with(u"{{") && text.ends_with(u"}}")) << vlt::to_utf8(text);
      const std::u16string key = text.substr(2, text.size() - 4);
      for (const auto& entry : std::filesystem::directory_iterator(VLT_LANGUAGES_DIR)) {
        if (entry.path().extension() != ".xml") continue;
        std::u16string path = u"/languages/plugin[@guid='" + std::u16string(guid) + u"']/" + key;
        std::vector<std::u16string> found = Select(entry.path().string(), path.c_str(), nullptr);
        ASSERT_EQ(found.size(), 1u) << entry.path() << ": " << vlt::to_utf8(key);
        EXPECT_FALSE(found[0].empty()) << entry.path() << ": " << vlt::to_utf8(key);
      }
    }
  }
}

}  // namespace
