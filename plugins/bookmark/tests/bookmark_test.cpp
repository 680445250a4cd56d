// The bookmark plug-in on a real data file with the general plug-in's catalog service: the schema
// step, storing bookmarks with reuse of an address, and the import of favourites and files.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "seeded_plugin.h"

namespace {

using namespace general_test;
using vltbase::InvokeMemberByName;
constexpr char16_t kBookmarkGuid[] = u"{00000000-0000-0000-0002-000000000004}";

class Bookmarks : public SeededPlugin {
 protected:
  Bookmarks()
      : SeededPlugin({"libVeltraneBookmark.so", kBookmarkGuid, u"VeltraneBookmark.Bookmark2", u"VeltraneBookmark.Plugin",
                      {{u"basic/bookmark", u"Bookmark"}, {u"list.htm/importIEFavorites", u"Favourites"},
                       {u"list.htm/importFiles", u"Files"}}}) {}
  void SetUp() override {
    SeededPlugin::SetUp();
    if (HasFatalFailure()) return;
    bookmark = Published(u"Bookmark");
    ASSERT_TRUE(bookmark);
  }
  void TearDown() override {
    bookmark.Release();
    SeededPlugin::TearDown();
  }
  CComVariant Add(std::vector<std::vector<std::pair<const char16_t*, CComVariant>>> records, LONG start = 0) {
    CComPtr<IEntityset> set = NewSet();
    for (auto& rec : records) {
      set->AddNew();
      for (auto& [n, v] : rec) Put(set, n, v);
    }
    set->MoveFirst();
    for (LONG i = 0; i < start; ++i) set->MoveNext();
    CComVariant r;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, bookmark, u"AddBookmark", {CComVariant(set.p)}),
              S_OK);
    return r;
  }
  std::u16string Where(const std::u16string& id) { return u" where ItemId=" + id; }
  // An import's request: one record of these values and the progress callback.
  CComPtr<IEntityset> ImportRequest(std::vector<std::pair<const char16_t*, CComVariant>> values, CProgress* progress) {
    CComPtr<IEntityset> props = NewSet();
    props->AddNew();
    for (auto& [n, v] : values) Put(props, n, v);
    Put(props, u"callback", CComVariant(static_cast<IDispatch*>(progress)));
    return props;
  }
  HRESULT Import(IEntityset* props) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, bookmark, u"ImportBookmarks", {CComVariant(props)});
  }

  CComPtr<IDispatch> bookmark;
};

TEST_F(Bookmarks, AnAddressStoredAgainReusesItsItemKeepingWhatTheNewRecordLeavesEmpty) {
  const std::u16string link = u"http://example.org/it's";
  CComVariant first = Add({{{u"title", CComVariant(u"First")}, {u"link", CComVariant(link.c_str())},
                            {u"description", CComVariant(u"kept")}}});
  ASSERT_EQ(first.vt, VT_BSTR);
  std::u16string id = vltbase::VariantToString(first);
  EXPECT_EQ(Text(u"select ItemIcon from VLT_Item" + Where(id)), link);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + id + u" and CatalogId=" + kTop), 1);
  CComPtr<IEntityset> cat;
  CComVariant made = InvokeMemberByName(Catalog(), u"CatalogNew", {CComVariant(kBookmarkGuid), CComVariant(0L), CComVariant(kTop)});
  cat = static_cast<IEntityset*>(made.pdispVal);
  Put(cat, u"CatalogName", CComVariant(u"Reading"));
  std::u16string catalogId = vltbase::VariantToString(InvokeMemberByName(Catalog(), u"CatalogUpdate", {CComVariant(cat.p)}));
  LONG times = vltbase::VariantToLong(Scalar(u"select Times from VLT_Item" + Where(id)), 0);

  struct Case {
    const char16_t* title;
    const char16_t* description;
    CComVariant checkIfExists, logItem;
    bool sameItem;
    const char16_t* wantTitle;
    const char16_t* wantDescription;
    LONG timesUp;
  } cases[] = {
      {u"", u"", Missing(), Missing(), true, u"First", u"kept", 1},          // empty values keep the old ones
      {u"Second", u"new", Missing(), CComVariant(false), true, u"Second", u"new", 0},
      {u"Third", u"", CComVariant(false), Missing(), false, u"Third", u"", 0},  // stored again, as a new item
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.wantTitle));
    std::vector<std::pair<const char16_t*, CComVariant>> rec = {
        {u"title", CComVariant(c.title)}, {u"link", CComVariant(link.c_str())}, {u"description", CComVariant(c.description)},
        {u"catalogId", CComVariant(catalogId.c_str())}};
    if (c.checkIfExists.vt != VT_ERROR) rec.push_back({u"checkIfExists", c.checkIfExists});
    if (c.logItem.vt != VT_ERROR) rec.push_back({u"logItem", c.logItem});
    std::u16string got = vltbase::VariantToString(Add({rec}));
    EXPECT_EQ(got == id, c.sameItem);
    EXPECT_EQ(Text(u"select ItemTitle from VLT_Item" + Where(got)), c.wantTitle);
    EXPECT_EQ(Text(u"select Description from VLT_Bookmark_Item" + Where(got)), c.wantDescription);
    if (c.sameItem) {
      LONG now = vltbase::VariantToLong(Scalar(u"select Times from VLT_Item" + Where(id)), 0);
      EXPECT_EQ(now - times, c.timesUp);
      times = now;
      // It joins the given catalog and stays in its old one.
      EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + id), 2);
    } else {
      EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + got + u" and CatalogId=" + catalogId), 1);
    }
  }
}

TEST_F(Bookmarks, AddingAnswersNothingOneIdOrTheListFromTheCurrentRecordOn) {
  auto rec = [](const char16_t* link) {
    return std::vector<std::pair<const char16_t*, CComVariant>>{{u"title", CComVariant(link)}, {u"link", CComVariant(link)}};
  };
  EXPECT_EQ(Add({}).vt, VT_EMPTY);
  EXPECT_EQ(Add({rec(u"http://a/")}).vt, VT_BSTR);
  CComVariant three = Add({rec(u"http://b/"), rec(u"http://c/"), rec(u"http://d/")});
  ASSERT_EQ(three.vt, VT_DISPATCH);
  EXPECT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(three.pdispVal, u"Count")), 3);
  // Three records, each its own id, in record order.
  std::vector<std::u16string> ids;
  for (LONG i = 0; i < 3; ++i)
    ids.push_back(vltbase::VariantToString(InvokeMemberByName(three.pdispVal, u"Item", {CComVariant(i)}, vltbase::kInvokeGet)));
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Text(u"select Link from VLT_Bookmark_Item" + Where(ids[i])), std::u16string(u"http://") + char16_t(u'b' + i) + u"/");
  CComVariant fromSecond = Add({rec(u"http://e/"), rec(u"http://f/")}, 1);
  ASSERT_EQ(fromSecond.vt, VT_BSTR);
  EXPECT_EQ(Count(u"select count(*) from VLT_Bookmark_Item where Link='http://e/'"), 0);
  EXPECT_EQ(Text(u"select Link from VLT_Bookmark_Item" + Where(vltbase::VariantToString(fromSecond))), u"http://f/");
}

TEST_F(Bookmarks, AFavouritesTreeBecomesCatalogsWithDuplicatesMergedAndLongAddressesWhole) {
  std::string docs = vlt::test::home() + "/Documents";
  setenv("HOME", vlt::test::home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (vlt::test::home() + "/config").c_str(), 1);
  std::filesystem::create_directories(docs + "/Favorites/Work");
  std::string longUrl = "http://example.org/" + std::string(300, 'x');
  auto shortcut = [](const std::string& path, const std::string& url) {
    std::ofstream(path) << "[InternetShortcut]\r\nURL=" << url << "\r\n";
  };
  shortcut(docs + "/Favorites/News.url", "http://news.example/");
  shortcut(docs + "/Favorites/Work/Mail.url", longUrl);
  shortcut(docs + "/Favorites/Work/Again.URL", "http://news.example/");  // the same address as News
  CComPtr<CProgress> progress;
  ASSERT_EQ(atl::CreateInstance(progress), S_OK);
  CComPtr<IEntityset> props = ImportRequest({{u"type", CComVariant(u"IE")}}, progress);
  ASSERT_EQ(Import(props), S_OK);
  EXPECT_EQ(progress->Steps(), (std::vector<std::u16string>{u"News.url", u"Work", u"Work\\Again.URL", u"Work\\Mail.url"}));
  EXPECT_EQ(progress->events.front(), u"progress_setrange 0 2");
  EXPECT_EQ(progress->events.back().rfind(u"succeeded", 0), 0u) << vlt::to_utf8(progress->events.back());

  // Two bookmarks: the duplicate merged into News, which joined the Work catalog under its new title.
  EXPECT_EQ(Count(u"select count(*) from VLT_Bookmark_Item"), 2);
  std::u16string news = Text(u"select ItemId from VLT_Bookmark_Item where Link='http://news.example/'");
  EXPECT_EQ(Text(u"select ItemTitle from VLT_Item" + Where(news)), u"Again");
  std::u16string work = Text(u"select CatalogId from VLT_Catalog where CatalogName='Work'");
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + news), 2);
  std::u16string mail = Text(u"select ItemId from VLT_Item where ItemTitle='Mail'");
  EXPECT_EQ(Text(u"select Link from VLT_Bookmark_Item" + Where(mail)), vlt::from_utf8(longUrl));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + mail + u" and CatalogId=" + work), 1);
  // One back-up log with an entry per imported item (the merged one logged once).
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=1"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 2);

  // Imported again: the Work catalog is reused, and no bookmark is added.
  ASSERT_EQ(Import(props), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName='Work'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Bookmark_Item"), 2);
}

// Folder names a catalog may not hold become catalogs with "_" in their place; a link inside the
// tree (here to the tree's own top) is not followed.
TEST_F(Bookmarks, FavouriteFoldersWithAnyNameImportAndLinksAreNotFollowed) {
  std::string docs = vlt::test::home() + "/Documents";
  setenv("HOME", vlt::test::home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (vlt::test::home() + "/config").c_str(), 1);
  std::string top = docs + "/Favorites", odd = top + "/News: <daily>|*?";
  std::filesystem::create_directories(odd);
  std::ofstream(odd + "/Paper.url") << "[InternetShortcut]\r\nURL=http://paper.example/\r\n";
  std::filesystem::create_directory_symlink(top, odd + "/Loop");
  CComPtr<CProgress> progress;
  ASSERT_EQ(atl::CreateInstance(progress), S_OK);
  CComPtr<IEntityset> props = ImportRequest({{u"type", CComVariant(u"IE")}}, progress);
  ASSERT_EQ(Import(props), S_OK);
  EXPECT_EQ(progress->events.back().rfind(u"succeeded", 0), 0u) << vlt::to_utf8(progress->events.back());
  std::u16string news = Text(u"select CatalogId from VLT_Catalog where CatalogName='News_ _daily____'");
  ASSERT_FALSE(news.empty());
  std::u16string paper = Text(u"select ItemId from VLT_Bookmark_Item where Link='http://paper.example/'");
  ASSERT_FALSE(paper.empty());
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + paper + u" and CatalogId=" + news), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Bookmark_Item"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName='Loop'"), 0);
}

TEST_F(Bookmarks, ListedFilesAreImportedAndBareNamesSkipped) {
  std::string home = vlt::test::home();
  std::ofstream(home + "/notes.txt") << "text";
  std::ofstream(home + "/Site.url") << "[InternetShortcut]\nURL=https://site.example/\n";
  CComPtr<CProgress> progress;
  ASSERT_EQ(atl::CreateInstance(progress), S_OK);
  CComPtr<IEntityset> props =
      ImportRequest({{u"type", CComVariant(u"file")},
                     {u"source", CComVariant(vlt::from_utf8(home + "/notes.txt,bare.url," + home + "/Site.url").c_str())}},
                    progress);
  ASSERT_EQ(Import(props), S_OK);
  EXPECT_EQ(progress->events.front(), u"progress_setrange 0 3");
  EXPECT_EQ(Text(u"select b.Link from VLT_Item a,VLT_Bookmark_Item b where a.ItemId=b.ItemId and a.ItemTitle='notes.txt'"),
            vlt::from_utf8(home + "/notes.txt"));
  EXPECT_EQ(Text(u"select b.Link from VLT_Item a,VLT_Bookmark_Item b where a.ItemId=b.ItemId and a.ItemTitle='Site'"),
            u"https://site.example/");
  EXPECT_EQ(Count(u"select count(*) from VLT_Bookmark_Item"), 2);
  // A folder given without any folder above it imports nothing and creates no log.
  Put(props, u"type", CComVariant(u"Folder"));
  Put(props, u"source", CComVariant(u"nofolder"));
  ASSERT_EQ(Import(props), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 1);
}

}  // namespace
