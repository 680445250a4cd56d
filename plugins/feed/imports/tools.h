// The feed tools: long operations that the feed object's import and export methods run with the
// progress protocol (vltbase/progress.h): the OPML export of a tree of catalogs and feeds that
// the page prepared, and the OPML import that turns outlines into catalogs and feeds. Each run
// writes a back-up log first.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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
};

// OPML documents larger than this are refused before they are parsed.
inline constexpr std::size_t kMaxOpmlChars = 16u << 20;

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

 protected:
  CComVariant Run() override;

 private:
  void ImportChildren(const msxml::Node& node, const std::u16string& parentId);
  void ImportOutline(const msxml::Node& outline, const std::u16string& parentId);
  std::u16string CatalogFor(const std::u16string& name, const std::u16string& parentId);
};

}  // namespace vlt::feed
