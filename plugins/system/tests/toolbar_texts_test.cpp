// The system toolbar's text decisions: which names a customisation list holds, the unread count
// written into a button text, a feed's "new" mark, the link types that are feeds.
#include <gtest/gtest.h>

#include "toolbar/texts.h"

namespace {

using namespace vlt::system::toolbar;

TEST(ToolbarTexts, ACustomisationListNamesWholeEntriesOnly) {
  struct Case { const char16_t* list; const char16_t* name; bool listed; } cases[] = {
      {u"search,today", u"search", true},
      {u"search,today", u"today", true},
      {u" search , today ", u"today", true},
      {u"feedUnread", u"feed", false},        // a name inside a longer one is not listed
      {u"feed", u"feedUnread", false},
      {u"tipOfDay", u"tipofday", false},      // names keep their case
      {u"", u"search", false},
      {u"search,,today", u"", false},         // an empty name is never listed
      {u"{00000000-0000-0000-0002-000000000006}", u"{00000000-0000-0000-0002-000000000006}", true},
      {u"x{00000000-0000-0000-0002-000000000006}", u"{00000000-0000-0000-0002-000000000006}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ListNames(c.list, c.name), c.listed) << std::u16string(c.list).size();
}

TEST(ToolbarTexts, TheUnreadCountReplacesOnlyItsOwnSuffix) {
  struct Case { const char16_t* text; long count; const char16_t* out; } cases[] = {
      {u"Feeds", 3, u"Feeds(3)"},
      {u"Feeds(3)", 5, u"Feeds(5)"},
      {u"Feeds(12)", 0, u"Feeds"},            // no count: the old one goes, no parentheses
      {u"Feeds", 0, u"Feeds"},
      {u"News (daily)", 2, u"News (daily)(2)"},  // a title's own parenthesis stays
      {u"News (daily)(2)", 0, u"News (daily)"},
      {u"Feeds()", 1, u"Feeds()(1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithCount(c.text, c.count), c.out);
}

TEST(ToolbarTexts, AFeedLabelLosesOnlyItsNewMarkWhenSubscribed) {
  EXPECT_EQ(FeedLabel(u"Site news", true, u"new"), u"Site news(new)");
  EXPECT_EQ(FeedLabel(u"Site news", false, u"new"), u"Site news");
  EXPECT_EQ(FeedLabel(u"", true, u"new"), u"(new)");
  EXPECT_EQ(WithoutNewMark(u"Site news(new)", u"new"), u"Site news");
  EXPECT_EQ(WithoutNewMark(u"Talks (2024)(new)", u"new"), u"Talks (2024)");
  EXPECT_EQ(WithoutNewMark(u"Talks (2024)", u"new"), u"Talks (2024)");
}

TEST(ToolbarTexts, FeedTypesAndPrefixes) {
  EXPECT_TRUE(IsFeedType(u"application/rss+xml"));
  EXPECT_TRUE(IsFeedType(u"APPLICATION/RSS+XML"));
  EXPECT_TRUE(IsFeedType(u"application/atom+xml"));
  EXPECT_FALSE(IsFeedType(u"text/html"));
  EXPECT_FALSE(IsFeedType(u"application/rss+xml2"));
  EXPECT_TRUE(HasPrefix(u"PluginRecent:{x}", u"pluginrecent:"));
  EXPECT_FALSE(HasPrefix(u"recent", u"pluginrecent:"));
}

}  // namespace
