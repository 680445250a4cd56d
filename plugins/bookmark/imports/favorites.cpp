// The import of favourites, listed files and folder trees as bookmarks: internet shortcuts become
// bookmarks of the address they hold, other files bookmarks of their path, and each folder a
// catalog of bookmarks. Every imported item is recorded in a back-up log.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "bookmark.h"
#include "com/strings.h"
#include "vltbase/folders.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/progress.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/ini.h"

namespace vlt::bookmark {
namespace {

using namespace vltbase::sql;
namespace fs = std::filesystem;


bool EndsWithUrl(std::u16string_view name) {
  return name.size() >= 4 && vlt::to_lower(name.substr(name.size() - 4)) == u".url";
}

// The favourites folder: the stored choice, else "Favorites" in the documents folder.
std::u16string FavoritesFolder(IVeskData* data) {
  CComVariant chosen;
  if (data) {
    try {
      chosen = Db(data).Value(u"bookmark.favoritesFolder", CComVariant(u""));
    } catch (...) {
      chosen = CComVariant(u"");
    }
  }
  std::u16string folder = vltbase::VariantToString(chosen);
  if (folder.empty()) {
    WCHAR favorites[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_FAVORITES | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, favorites)))
      folder = std::u16string(vlt::view(favorites));
  }
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

// A folder's entries as the folder lister gives them, without the links among them: a link is
// never followed, so that a link to a folder above cannot make the walk go round.
std::vector<std::pair<std::u16string, bool>> Entries(const std::u16string& folder) {
  std::vector<std::pair<std::u16string, bool>> out;
  CComPtr<IEntityset> listed = vltbase::ListFolderToEntityset(folder);
  if (AtEnd(listed)) return out;
  for (atl::check(listed->MoveFirst()); !AtEnd(listed); atl::check(listed->MoveNext())) {
    std::u16string name = FieldText(listed, u"name");
    std::error_code ec;
    if (fs::is_symlink(vlt::to_utf8(folder + name), ec)) continue;
    bool file = vltbase::VariantToBool(vltbase::sql::Field(listed, u"file", CComVariant(true)), true);
    out.emplace_back(std::move(name), !file);
  }
  return out;
}

class CImportBookmarksHelper final : public vltbase::CProgressCallback {
 public:
  explicit CImportBookmarksHelper(BookmarkOwner& owner) : owner_(owner) {}

  CComVariant Start(IDispatch* properties) {
    properties_ = AsEntityset(properties);
    CComVariant callback = vltbase::sql::Field(properties_, u"callback");
    SetCallback(callback.vt == VT_DISPATCH ? callback.pdispVal : nullptr, owner_.Data());
    return Execute();
  }

 protected:
  CComVariant Run() override {
    std::u16string type = vlt::to_lower(FieldText(properties_, u"type"));
    std::u16string source = FieldText(properties_, u"source");
    log_.emplace(owner_, u"basic/bookmark");
    if (type == u"ie") {
      std::u16string folder = FavoritesFolder(owner_.Data());
      log_->Create(owner_.Text(u"list.htm/importIEFavorites"));
      WalkFolder(folder, u"", kTopCatalog, true);
    } else if (type == u"file") {
      std::vector<std::u16string> sources = ToList(CComVariant(source.c_str()));
      log_->CreateForFiles(sources);
      ImportFiles(sources, kTopCatalog);
    } else if (type == u"folder") {
      while (source.size() > 1 && source.back() == u'/') source.pop_back();
      auto at = source.rfind(u'/');
      if (at == std::u16string::npos) return CComVariant();
      log_->CreateForFolder(source);
      ImportFolder(source.substr(at + 1), source.substr(0, at + 1), u"", kTopCatalog, true);
    }
    return CComVariant();
  }

 private:

  void ImportFiles(const std::vector<std::u16string>& sources, const std::u16string& catalogId) {
    SetRange(static_cast<LONG>(sources.size()), 1);
    for (auto& s : sources) {
      auto at = s.rfind(u'/');
      if (at == std::u16string::npos) continue;  // counted, but not a path
      std::u16string name = s.substr(at + 1);
      StepBegin(name);
      ImportFile(name, s.substr(0, at + 1), catalogId);
      StepEnd();
    }
  }

  void ImportFolder(const std::u16string& name, const std::u16string& parent, const std::u16string& prefix,
                    const std::u16string& parentCatalog, bool top) {
    // A folder may be named what a catalog may not ("a:b" on this system): its catalog is not.
    const std::u16string catalogName = vltbase::CatalogNameFrom(name);
    std::u16string id = owner_.CatalogNamed(kBookmarkGuid, catalogName, parentCatalog);
    // The display prefix keeps the backslash the progress texts have always shown.
    WalkFolder(parent + name + u"/", prefix + name + u"\\", id, top);
  }

  void WalkFolder(const std::u16string& folder, const std::u16string& prefix, const std::u16string& catalogId, bool top) {
    auto entries = Entries(folder);
    if (top) SetRange(static_cast<LONG>(entries.size()), 1);
    for (auto& [name, dir] : entries) {
      StepBegin(prefix + name);
      if (dir)
        ImportFolder(name, folder, prefix, catalogId, false);
      else
        ImportFile(name, folder, catalogId);
      if (top) StepEnd();
    }
  }

  void ImportFile(const std::u16string& name, const std::u16string& folder, const std::u16string& catalogId) {
    std::u16string title = name, link = folder + name;
    if (EndsWithUrl(name)) {
      title = name.substr(0, name.size() - 4);
      // Room for the longest address a browser keeps: an address is never cut short.
      std::u16string buffer(32768, u'\0');
      DWORD n = GetPrivateProfileStringW(u"InternetShortcut", u"URL", u"", buffer.data(),
                                         static_cast<DWORD>(buffer.size()), link.c_str());
      link.assign(buffer.data(), n);
    }
    CComPtr<IEntityset> rec = NewEntityset(true);
    SetField(rec, u"title", CComVariant(title.c_str()));
    SetField(rec, u"link", CComVariant(link.c_str()));
    SetField(rec, u"description", CComVariant(u""));
    SetField(rec, u"checkIfExists", CComVariant(true));
    SetField(rec, u"catalogId", CComVariant(catalogId.c_str()));
    CComVariant id = owner_.Store(rec);
    log_->Add(id);
  }

  BookmarkOwner& owner_;
  CComPtr<IEntityset> properties_;
  std::optional<vltbase::plugin::ImportLog> log_;
};

}  // namespace

HRESULT ImportBookmarks(BookmarkOwner& owner, IDispatch* properties) {
  CImportBookmarksHelper helper(owner);
  helper.Start(properties);
  return S_OK;
}

}  // namespace vlt::bookmark
