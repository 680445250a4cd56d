// The feed tools: long operations that the feed object's import and export methods run with the
// progress protocol (vltbase/progress.h): the OPML export of a tree of catalogs and feeds that
// the page prepared, the OPML import that turns outlines into catalogs and feeds, and the imports
// of other readers' data (FeedDemon's and GreatNews's SQLite databases, Google Reader's followed
// people and starred items). Each run writes a back-up log first.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneFeed.h"
#include "msxml/dom.h"
#include "store.h"
#include "vltbase/progress.h"

namespace vlt::feed {

// What the tools use of the feed object that started them.
class FeedToolsSite {
 public:
  virtual ~FeedToolsSite() = default;
  virtual IVeskData* ToolsData() = 0;
  virtual CComVariant ToolsCatalog(const char16_t* method, std::initializer_list<VARIANT> args) = 0;
  virtual std::u16string ToolsText(const char16_t* key) = 0;  // the plug-in's language text
  // Whether a feed of this address and type is stored.
  virtual bool ToolsFeedExists(std::u16string_view url, LONG type) = 0;
  // The feed object itself, whose methods the importers call directly.
  virtual IFeed* ToolsFeed() = 0;
};

// OPML documents larger than this are refused before they are parsed.
inline constexpr std::size_t kMaxOpmlChars = 16u << 20;

// The bytes of a list file, refused by its size before any of it is read: `what` names it in the
// errors ("The OPML document").
std::string ReadBoundedFile(const std::u16string& path, std::size_t limit, const std::u16string& what);

class CImportExportOPMLToolsBasic : public vltbase::CProgressCallback {
 public:
  explicit CImportExportOPMLToolsBasic(FeedToolsSite& feed) : feed_(feed) {}
  // Keeps the options, takes their callback and runs the tool in its own transaction; raises the
  // run's failure.
  void Start(IEntityset* options);

 protected:
  // The back-up log of the run: type 2 for the export, 1 for an import.
  void WriteBakLog(LONG type, const char16_t* descriptionKey);
  void LogItem(const std::u16string& itemId);

  FeedToolsSite& feed_;
  CComPtr<IEntityset> options_;
  std::u16string fileName_, logId_;
  msxml::Document document_;
};

class CExportOPMLTools final : public CImportExportOPMLToolsBasic {
 public:
  using CImportExportOPMLToolsBasic::CImportExportOPMLToolsBasic;

 protected:
  CComVariant Run() override;

 private:
  void WriteOutlines(IEntityset* records, msxml::Node& parent);
  msxml::Node body_;
};

class CImportOPMLTools final : public CImportExportOPMLToolsBasic {
 public:
  using CImportExportOPMLToolsBasic::CImportExportOPMLToolsBasic;
  // The feeds the run added, in document order.
  const std::vector<std::u16string>& Added() const { return added_; }

 protected:
  CComVariant Run() override;

 private:
  std::vector<std::u16string> added_;
  void ImportChildren(const msxml::Node& node, const std::u16string& parentId);
  void ImportOutline(const msxml::Node& outline, const std::u16string& parentId);
  std::u16string CatalogFor(const std::u16string& name, const std::u16string& parentId);
};

// ---- other readers' data

// Files and texts of other readers larger than this are refused before they are read.
inline constexpr std::size_t kMaxForeignListBytes = 16u << 20;

// What the importers of other readers share: the other-articles feed that takes flagged articles
// of feeds nobody subscribed to, the collection catalogs of tags, and the other reader's SQLite
// databases, opened read-only through the SQLite reader.
class CImportForeignTools : public CImportExportOPMLToolsBasic {
 public:
  using CImportExportOPMLToolsBasic::CImportExportOPMLToolsBasic;

 protected:
  // The id of the other-articles feed, made sure of once per run.
  std::u16string OtherArticlesFeed();
  // The collection catalog of a tag name directly under the root, made when there is none.
  std::u16string TagCatalog(const std::u16string& name);
  // A new collection item; its id.
  std::u16string NewCollectionItem(const std::u16string& title, const std::u16string& author, const std::u16string& source,
                                   const std::u16string& link, const std::u16string& content);
  // Tagged articles become collection items: refused before anything is written when that
  // plug-in's item type is not installed.
  void RequireCollection();
  // Appends a flagged article to a feed.
  void AppendFlagged(const std::u16string& feedId, const std::u16string& title, const std::u16string& link,
                     double date, const std::u16string& author, const std::u16string& content);
  // The id of the subscribed feed of this address, or empty.
  std::u16string SubscribedFeed(const std::u16string& url);
  CComPtr<IDispatch> OpenDatabase(const std::u16string& path);
  CComPtr<IEntityset> Query(IDispatch* reader, const char16_t* sql);
  CComPtr<IEntityset> Query(IDispatch* reader, const char16_t* sql, const std::u16string& value);
  CComPtr<IEntityset> Query(IDispatch* reader, const char16_t* sql, const std::vector<CComVariant>& values);

 private:
  bool othersConfirmed_ = false;
  std::map<std::u16string, std::u16string> tagCatalogs_;
};

class CImportTools_FeedDemon final : public CImportForeignTools {
 public:
  using CImportForeignTools::CImportForeignTools;

 protected:
  CComVariant Run() override;

 private:
  struct Subscription {
    std::u16string title, url;
  };
  void LoadSubscriptions();
  std::u16string FeedTitle(const std::u16string& fdFeedId);
  std::u16string TargetFeed(const std::u16string& fdFeedId);

  std::map<std::u16string, Subscription> subscriptions_;
  std::map<std::u16string, std::u16string> items_, targets_;
  CComPtr<IDispatch> feeds_, tags_;
};

class CImportTools_GreatNews final : public CImportForeignTools {
 public:
  using CImportForeignTools::CImportForeignTools;

 protected:
  CComVariant Run() override;

 private:
  std::map<LONG, std::u16string> catalogs_, items_;
  CComPtr<IDispatch> reader_;
};

class CImportTools_GoogleReader final : public CImportForeignTools {
 public:
  using CImportForeignTools::CImportForeignTools;

 protected:
  CComVariant Run() override;

 private:
  void FollowedPeople(const msxml::Node& list);
  void AddSharedFeed(const std::u16string& url, const std::u16string& title);
  void StarredItems(IDispatch* items, LONG count);
  std::u16string TargetFeed(const std::u16string& stream);

  std::map<std::u16string, std::u16string> targets_;
};

}  // namespace vlt::feed
