// The feed behaviours' namespace factory as the page runtime creates it (by its ProgID, from the
// built library), and the small rules of the catalog view: count labels, site icons and the
// batches of count requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/object.h"
#include "catalogview.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "testsupport/home.h"

namespace {

using vlt::feed::ui::CountBatches;
using vlt::feed::ui::CountLabel;
using vlt::feed::ui::IconSite;

class CNamespace final : public atl::Object<CNamespace, IElementNamespace> {
 public:
  std::vector<std::string> tags;
  HRESULT AddTag(BSTR tag, LONG) override {
    tags.push_back(vlt::to_utf8(vlt::bstr_view(tag)));
    return S_OK;
  }
};

class FeedFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A library that does not load fails the test.
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneFeed.so"), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltraneFeed.Factory", &clsid), S_OK);
    EXPECT_EQ(clsid, "96C97FF1-32CA-4538-9980-AD6BE86409B9"_guid);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IElementBehaviorFactory::iid,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
  }
  void TearDown() override {
    factory.Release();
    CoUninitialize();
  }
  CComPtr<IElementBehaviorFactory> factory;
};

TEST_F(FeedFactory, MakesItsTwoBehavioursByWholeNameInAnyCaseAndRefusesEveryOtherName) {
  struct Case {
    const char16_t* name;
    HRESULT hr;
  } cases[] = {
      {u"CatalogView", S_OK}, {u"catalogview", S_OK},  {u"FEEDITEMLIST", S_OK}, {u"FeedItemList", S_OK},
      {u"Catalog", E_FAIL},   {u"CatalogView2", E_FAIL}, {u"", E_FAIL},         {u"PolicyCatalog", E_FAIL},
  };
  for (const Case& c : cases) {
    CComPtr<IElementBehavior> b;
    EXPECT_EQ(factory->FindBehavior(CComBSTR(c.name), nullptr, nullptr, &b), c.hr) << vlt::to_utf8(c.name);
    EXPECT_EQ(b != nullptr, c.hr == S_OK) << vlt::to_utf8(c.name);
  }
  CComPtr<IElementBehavior> none;
  EXPECT_EQ(factory->FindBehavior(nullptr, nullptr, nullptr, &none), E_FAIL);
  // Trusted pages only: the factory does not claim to be safe for restricted ones.
  CComPtr<IUnknown> safety;
  EXPECT_EQ(factory->QueryInterface(IBehaviorFactorySafety::iid, reinterpret_cast<void**>(&safety)), E_NOINTERFACE);
  CComPtr<IUnknown> info;
  EXPECT_EQ(factory->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&info)), S_OK);
}

TEST_F(FeedFactory, GivesTheNamespaceExactlyItsTwoTagsInTableOrder) {
  CComPtr<IElementNamespaceFactory> ns;
  ASSERT_EQ(factory->QueryInterface(IElementNamespaceFactory::iid, reinterpret_cast<void**>(&ns)), S_OK);
  auto space = atl::make<CNamespace>();
  ASSERT_EQ(ns->Create(space), S_OK);
  EXPECT_EQ(space->tags, (std::vector<std::string>{"CatalogView", "FeedItemList"}));
}

TEST(CatalogViewRules, LabelsShowCountsOfOneOrMoreOnly) {
  EXPECT_EQ(CountLabel(u"News", 3), u"News(3)");
  EXPECT_EQ(CountLabel(u"News", 1), u"News(1)");
  EXPECT_EQ(CountLabel(u"News", 0), u"News");
  EXPECT_EQ(CountLabel(u"News", -2), u"News");
}

TEST(CatalogViewRules, SiteIconsAreCutToSchemeAndHost) {
  struct Case {
    const char16_t* icon;
    const char16_t* site;
  } cases[] = {
      {u"http://a.example/img/favicon.ico", u"http://a.example"},
      {u"https://a.example", u"https://a.example"},
      {u"a.example", u"a.example"},
      {u"a.example/favicon.ico", u"a.example"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(IconSite(c.icon), c.site) << vlt::to_utf8(c.icon);
}

TEST(CatalogViewRules, CountRequestsGoInBatchesOfEightInTreeOrder) {
  std::vector<std::u16string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(vlt::from_utf8(std::to_string(i)));
  auto batches = CountBatches(ids);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(batches[1].size(), 8u);
  EXPECT_EQ(batches[2].size(), 4u);
  EXPECT_EQ(batches[1].front(), u"8");
  EXPECT_EQ(batches[2].back(), u"19");
  EXPECT_TRUE(CountBatches({}).empty());
  EXPECT_EQ(CountBatches(std::vector<std::u16string>(8, u"x")).size(), 1u);
}

}  // namespace
