// The feed behaviours' namespace factory as the page runtime creates it (by its ProgID, from the
// built library), and the small rules of the catalog view: count labels, site icons and the
// batches of count requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogview.h"
#include "testsupport/behavior_factory.h"

namespace {

using vlt::feed::ui::CountBatches;
using vlt::feed::ui::CountLabel;
using vlt::feed::ui::IconSite;

class FeedFactory : public vlt::test::BuiltFactory {
 protected:
  void SetUp() override {
    Load("libVeltraneFeed.so", u"VeltraneFeed.Factory");
    EXPECT_EQ(clsid, "96C97FF1-32CA-4538-9980-AD6BE86409B9"_guid);
  }
};

TEST_F(FeedFactory, MakesItsTwoBehavioursByWholeNameInAnyCaseAndRefusesEveryOtherName) {
  vlt::test::expect_behaviors(factory, {
      {u"CatalogView", S_OK}, {u"catalogview", S_OK},  {u"FEEDITEMLIST", S_OK}, {u"FeedItemList", S_OK},
      {u"Catalog", E_FAIL},   {u"CatalogView2", E_FAIL}, {u"", E_FAIL},         {u"PolicyCatalog", E_FAIL},
  });
  CComPtr<IUnknown> info;
  EXPECT_EQ(factory->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&info)), S_OK);
}

TEST_F(FeedFactory, GivesTheNamespaceExactlyItsTwoTagsInTableOrder) {
  EXPECT_EQ(vlt::test::declared_tags(factory), (std::vector<std::u16string>{u"CatalogView", u"FeedItemList"}));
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
