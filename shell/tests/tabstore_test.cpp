// The tabs kept from one run of the main program to the next: which addresses come back (a page of
// an item only to the data file it was stored under), and the active one found again among them.
#include <gtest/gtest.h>

#include <string>

#include "../tabstore.h"
#include "com/strings.h"
#include "win32/registry.h"

namespace {

using vlt::shell::KeepTab;
using vlt::shell::LoadTabs;
using vlt::shell::NamesItem;
using vlt::shell::SaveTabs;

constexpr char16_t kKey[] = u"Software\\Veltrane\\Tabs";

// A stored list as it stands in the registry, written by hand: the addresses in order and the active one.
void WriteStoredList(std::initializer_list<const char16_t*> urls, DWORD active) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  int n = 0;
  for (auto* u : urls) vlt::reg::set_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(++n)), u);
  vlt::reg::set_dword(HKEY_CURRENT_USER, kKey, u"Active", active);
}

TEST(ShellTabs, OnlyOrganiserAndWebPagesComeBack) {
  struct Case {
    const char16_t* url;
    bool kept;
  } cases[] = {
      {u"vlt://{general}/start.htm?mode=organize", true},
      {u"vlt://{general}/start.htm?url=vlt%3A//%7Bbookmark%7D/add.htm", true},
      // An editor framed in the organiser, as the window holds its address.
      {u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm?url=vlt://%7bbookmark%7d/edit.htm%3fItemId%3d%7bD9%7d", true},
      {u"HTTPS://example.org/a?b#c", true},
      {u"http://127.0.0.1:8080/", true},
      {u"vlt://{system}/login.htm", false},
      {u"vlt://{system}/LOGIN.HTM?url=vlt://{general}/start.htm", false},
      {u"vlt://{00000000-0000-0000-0001-000000000000}/login.htm#x", false},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"about:blank", false},
      {u"", false},
      {u"http://example.org/\nhttp://other/", false},
      {u"vlt://{general}/edit.htm?title=login.htm", true},  // only the page's own path counts
  };
  for (auto& c : cases) EXPECT_EQ(KeepTab(c.url), c.kept) << vlt::to_utf8(c.url);
  EXPECT_FALSE(KeepTab(u"http://example.org/" + std::u16string(9000, u'a'))) << "an address past any real one";
}

TEST(ShellTabs, APageOfOneItemIsToldByItsItemIdItselfOrFramed) {
  struct Case {
    const char16_t* url;
    bool item;
  } cases[] = {
      {u"vlt://{general}/edit.htm?ItemId={A1B2C3D4-0000-0000-0000-000000000001}", true},
      {u"vlt://{feed}/view.htm?mode=x&itemid=%7BA1B2%7D#top", true},
      {u"vlt://{general}/start.htm?url=vlt%3A//%7Bbookmark%7D/edit.htm%3FItemId%3D%7BA1B2%7D", true},
      {u"vlt://{general}/start.htm?url=vlt%253A//%257Bbookmark%257D/edit.htm%253Fitemid%253D%257BA1B2%257D", true},
      {u"vlt://{general}/edit.htm?pluginGuid={B}&entityIndex=1&ItemId=&catalogId={C}", false},  // a new item's page
      {u"vlt://{general}/edit.htm?ItemId=#x", false},
      {u"vlt://{general}/start.htm?mode=organize", false},
      {u"vlt://{page}/default.htm", false},
      {u"vlt://{bookmark}/add.htm?title=ItemId=1", false},  // a value that reads like one
      {u"vlt://{general}/list.htm?OldItemId={A1B2}", false},
      {u"https://example.org/?ItemId=5", false},  // a web page holds none of the file's items
      {u"vlt://{general}/start.htm?url=https%3A//example.org/%3FItemId%3D5", false},  // nor one framed
      {u"vlt://{general}/start.htm?url=vlt%3A//%7Bfeed%7D/view.htm%3Fmode%3Dx%26ItemId%3D%7BA1%7D&mode=organize", true},
  };
  for (auto& c : cases) EXPECT_EQ(NamesItem(c.url), c.item) << vlt::to_utf8(c.url);
}

TEST(ShellTabs, SavedTabsComeBackInOrderWithTheActiveOne) {
  SaveTabs({u"vlt://{system}/login.htm", u"vlt://{general}/start.htm", u"about:blank", u"https://example.org/"}, 3, u"/d/a.vlt");
  auto got = LoadTabs(u"/d/a.vlt");
  ASSERT_EQ(got.urls, (std::vector<std::u16string>{u"vlt://{general}/start.htm", u"https://example.org/"}));
  EXPECT_EQ(got.active, 1u) << "the active one's place among the kept ones";

  // An active tab that is not kept leaves none active; a new save replaces the whole list.
  SaveTabs({u"vlt://{general}/start.htm", u"vlt://{system}/login.htm"}, 1, u"/d/a.vlt");
  got = LoadTabs(u"/d/a.vlt");
  EXPECT_EQ(got.urls, (std::vector<std::u16string>{u"vlt://{general}/start.htm"}));
  EXPECT_FALSE(got.active);

  SaveTabs({}, std::nullopt, u"/d/a.vlt");
  EXPECT_TRUE(LoadTabs(u"/d/a.vlt").urls.empty());
}

TEST(ShellTabs, PagesOfItemsComeBackOnlyWithTheFileTheyWereStoredUnder) {
  const std::u16string start = u"vlt://{general}/start.htm", page = u"vlt://{page}/default.htm",
                       editor = u"vlt://{general}/start.htm?url=vlt%3A//%7Bbookmark%7D/edit.htm%3FItemId%3D%7BA1%7D",
                       web = u"https://example.org/";
  const std::vector<std::u16string> all{start, editor, page, web}, noItems{start, page, web};
  struct Case {
    const char16_t *savedUnder, *opened;
    std::vector<std::u16string> back;
    std::optional<std::size_t> active;
  } cases[] = {
      {u"/d/a.vlt", u"/d/a.vlt", all, 1},
      {u"/d/a.vlt", u"/d/b.vlt", noItems, std::nullopt},  // the editor was the active one
      {u"/d/a.vlt", u"/D/A.vlt", noItems, std::nullopt},  // another file on this system
      {u"", u"/d/a.vlt", noItems, std::nullopt},          // the file was not known
      {u"/d/a.vlt", u"", noItems, std::nullopt},
  };
  for (auto& c : cases) {
    SaveTabs(all, 1, c.savedUnder);
    auto got = LoadTabs(c.opened);
    EXPECT_EQ(got.urls, c.back) << vlt::to_utf8(c.savedUnder) << " opened as " << vlt::to_utf8(c.opened);
    EXPECT_EQ(got.active, c.active) << vlt::to_utf8(c.savedUnder) << " opened as " << vlt::to_utf8(c.opened);
  }
  // The web page after the dropped editor stays the active one.
  SaveTabs(all, 3, u"/d/a.vlt");
  EXPECT_EQ(LoadTabs(u"/d/b.vlt").active, 2u);
}

TEST(ShellTabs, AListStoredWithoutItsFileBringsBackNoPageOfAnItem) {
  // As an older program stored it: the addresses and the active one, no data file.
  WriteStoredList({u"vlt://{general}/edit.htm?ItemId={A1B2C3D4-0000-0000-0000-000000000001}", u"vlt://{general}/start.htm"}, 1);
  auto got = LoadTabs(u"/d/a.vlt");
  EXPECT_EQ(got.urls, (std::vector<std::u16string>{u"vlt://{general}/start.htm"}));
  EXPECT_EQ(got.active, 0u);
}

TEST(ShellTabs, AStoredListEditedByHandOpensOnlyWhatWouldBeKept) {
  WriteStoredList({u"file:///home/someone/.ssh/id_rsa", u"vlt://{general}/start.htm"}, 0);
  for (int n = 3; n <= 200; ++n) vlt::reg::set_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(n)), u"https://example.org/");
  auto got = LoadTabs(u"/d/a.vlt");
  ASSERT_FALSE(got.urls.empty());
  EXPECT_EQ(got.urls.front(), u"vlt://{general}/start.htm");
  EXPECT_LE(got.urls.size(), 64u) << "a damaged list cannot open tabs without end";
  EXPECT_FALSE(got.active) << "the active one was the dropped file";
}

}  // namespace
