// The shipped language files' toolbar: every language offers the same buttons as English, with the
// separator the plug-ins' buttons follow and the one the chosen buttons start at, and gives the
// bookmark plug-in's menu its bookmarking entry.
#include <gtest/gtest.h>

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
  // The names of the nodes an XPath selects in a shipped language file, in document order.
  static std::vector<std::u16string> Names(const char* language, const char16_t* path) {
    CComPtr<IXMLDOMDocument> doc;
    EXPECT_EQ(doc.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
    if (!doc) return {};
    VARIANT_BOOL ok = VARIANT_FALSE;
    std::string file = std::string(VLT_LANGUAGES_DIR) + "/" + language + ".xml";
    EXPECT_EQ(doc->load(CComVariant(vlt::from_utf8(file).c_str()), &ok), S_OK) << file;
    EXPECT_EQ(ok, VARIANT_TRUE) << file;
    CComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(doc->selectNodes(CComBSTR(path), &nodes)) || !nodes) return {};
    std::vector<std::u16string> names;
    for (CComPtr<IXMLDOMNode> n; nodes->nextNode(&n) == S_OK && n; n.Release())
      names.push_back(vltbase::VariantToString(vltbase::InvokeMemberByName(n, u"getAttribute", {CComVariant(u"name")})));
    return names;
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

}  // namespace
