// The add-file helper behind AddFile: listed files become file items, a folder tree becomes a
// tree of file catalogs, or one file replaces the content of an existing item (the write-back of
// files opened in their programs). It runs in a transaction of its own and reports its course to
// the page's progress function.
#include <algorithm>
#include <optional>
#include <utility>

#include "com/api.h"
#include "win32/files.h"
#include "com/strings.h"
#include "file.h"
#include "vltbase/folders.h"
#include "vltbase/invoke.h"
#include "vltbase/progress.h"
#include "vltbase/variant_util.h"

namespace vlt::file {
namespace {

using namespace vltbase::sql;
constexpr int kCall = vltbase::kInvokeMethod;

size_t LastSeparator(std::u16string_view path) { return path.rfind(u'/'); }

// A file's name as its item's title and extension: up to and from the last ".".
std::pair<std::u16string, std::u16string> TitleAndExtension(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return {name, u""};
  return {name.substr(0, dot), name.substr(dot)};
}

class CAddFileHelper final : public vltbase::CProgressCallback {
 public:
  explicit CAddFileHelper(FileOwner& owner) : owner_(owner) {}

  CComVariant Start(IDispatch* properties) {
    properties_ = AsEntityset(properties);
    description_ = FieldText(properties_, u"description");
    log_ = vltbase::VariantToBool(vltbase::sql::Field(properties_, u"enableLog", CComVariant(false)), false);
    CComVariant callback = vltbase::sql::Field(properties_, u"callback");
    SetCallback(callback.vt == VT_DISPATCH ? callback.pdispVal : nullptr, owner_.Data());
    return Execute();
  }

 protected:
  CComVariant Run() override {
    std::u16string type = vlt::to_lower(FieldText(properties_, u"type"));
    std::u16string source = FieldText(properties_, u"source");
    if (type == u"item") return ReplaceContent(source, FieldText(properties_, u"itemId"));
    if (type != u"file" && type != u"folder") return CComVariant();
    if (log_) importLog_.emplace(owner_, u"basic/file");
    if (type == u"file") {
      itemId_ = FieldText(properties_, u"itemId");
      if (!itemId_.empty()) {
        CComVariant found = owner_.CatalogCall(u"ItemById", {CComVariant(itemId_.c_str()), Missing()});
        CComPtr<IEntityset> es = found.vt == VT_DISPATCH && found.pdispVal ? AsEntityset(found.pdispVal) : nullptr;
        if (es && !AtEnd(es)) existing_ = es;
      }
      std::vector<std::u16string> catalogs = ToList(vltbase::sql::Field(properties_, u"catalogId"));
      if (catalogs.empty()) catalogs.push_back(kTopCatalog);
      catalogs_ = NewList();
      for (auto& c : catalogs) AddTail(catalogs_, CComVariant(c.c_str()));
      std::vector<std::u16string> sources = ToList(CComVariant(source.c_str()));
      for (auto& s : sources) s = Listed(s);
      if (log_) importLog_->CreateForFiles(sources);
      return AddListed(sources);
    }
    while (source.size() > 1 && source.back() == u'/') source.pop_back();
    size_t at = LastSeparator(source);
    if (at == std::u16string::npos) return CComVariant();
    MustExist(source, true);
    if (log_) importLog_->CreateForFolder(source);
    ImportFolder(source.substr(at + 1), source.substr(0, at + 1), u"", kTopCatalog, true);
    return CComVariant();
  }

 private:
  CComVariant ToolsCall(const char16_t* name, const std::u16string& path) {
    IDispatch* tools = owner_.Tools();
    if (!tools) atl::check(E_POINTER);
    return vltbase::InvokeMemberByName(tools, name, {CComVariant(path.c_str())}, kCall);
  }

  // The file's bytes as a stream, which the store reads a piece at a time: a file of any size is
  // never held whole in memory.
  static CComVariant FileContent(const std::u16string& path) {
    if (path.find(u'\0') != std::u16string::npos) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"A file name holds no NUL."));
    CComPtr<IStream> stream;
    HRESULT hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &stream);
    if (FAILED(hr)) atl::check(atl::SetErrorInfoText(hr, u"The file could not be read: " + path));
    return CComVariant(static_cast<IUnknown*>(stream.p));
  }

  CComVariant ReplaceContent(const std::u16string& source, const std::u16string& itemId) {
    CComVariant found = owner_.CatalogCall(u"ItemById", {CComVariant(itemId.c_str()), Missing()});
    CComPtr<IEntityset> item = found.vt == VT_DISPATCH && found.pdispVal ? AsEntityset(found.pdispVal) : nullptr;
    // An id that names no item would otherwise store a file item without its core row's fields.
    if (!item || AtEnd(item)) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"No item has the id " + itemId + u"."));
    SetField(item, u"FileSize", CComVariant(vltbase::VariantToLongLong(ToolsCall(u"GetFileSize", source), 0)));
    SetField(item, u"Content", FileContent(source));
    return owner_.CatalogCall(u"ItemUpdate", {CComVariant(item.p), Missing()});
  }

  // A path of the list as typed: "a, b" names "b", not " b". Spaces before a path go (a path that
  // means anything starts at its "/"); those after it go unless the file is named so.
  static std::u16string Listed(std::u16string s) {
    auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
    size_t from = 0;
    while (from < s.size() && space(s[from])) ++from;
    s.erase(0, from);
    size_t to = s.size();
    while (to > 0 && space(s[to - 1])) --to;
    if (to < s.size() && GetFileAttributesW(s.c_str()) == INVALID_FILE_ATTRIBUTES) s.resize(to);
    return s;
  }

  CComVariant AddListed(const std::vector<std::u16string>& sources) {
    SetRange(static_cast<LONG>(sources.size()), 1);
    CComVariant last;
    for (auto& s : sources) {
      size_t at = LastSeparator(s);
      if (at == std::u16string::npos) continue;  // counted, but not a path
      std::u16string name = s.substr(at + 1);
      StepBegin(name);
      last = CComVariant(AddOne(name, s.substr(0, at + 1), CComVariant(static_cast<IDispatch*>(catalogs_.p))).c_str());
      StepEnd();
    }
    return last;
  }

  void ImportFolder(const std::u16string& name, const std::u16string& parent, const std::u16string& prefix,
                    const std::u16string& parentCatalog, bool top) {
    // The display prefix keeps the backslash the progress texts have always shown.
    Walk(parent + name + u"/", prefix + name + u"\\", owner_.CatalogNamed(kFileGuid, name, parentCatalog), top);
  }

  void Walk(const std::u16string& folder, const std::u16string& prefix, const std::u16string& catalogId, bool top) {
    CComPtr<IEntityset> entries = vltbase::ListFolderToEntityset(folder);
    LONG n = 0;
    entries->get_RecordCount(&n);
    if (top) SetRange(n, 1);
    if (n == 0) return;
    for (atl::check(entries->MoveFirst()); !AtEnd(entries); atl::check(entries->MoveNext())) {
      std::u16string name = FieldText(entries, u"name");
      bool file = vltbase::VariantToBool(vltbase::sql::Field(entries, u"file", CComVariant(true)), true);
      StepBegin(prefix + name);
      if (!file)
        ImportFolder(name, folder, prefix, catalogId, false);
      else if (!AlreadyFiled(name, folder, catalogId))
        AddOne(name, folder, CComVariant(catalogId.c_str()));
      if (top) StepEnd();
    }
  }

  // A folder added again finds its files filed from the time before: a file whose name and size
  // the folder's catalog already holds is that file and is not stored twice. One that changed
  // size is stored beside it, so that neither version is lost.
  bool AlreadyFiled(const std::u16string& name, const std::u16string& folder, const std::u16string& catalogId) {
    std::u16string path = folder + name;
    MustExist(path, false);
    auto [title, ext] = TitleAndExtension(name);
    long long size = vltbase::VariantToLongLong(ToolsCall(u"GetFileSize", path), 0);
    CComPtr<IEntityset> query = NewEntityset(true);
    SetField(query, u"pluginGuid", CComVariant(kFileGuid));
    SetField(query, u"entityIndex", CComVariant(0L));
    SetField(query, u"useCatalog", CComVariant(true));
    std::u16string where = u"d.CatalogId=" + SqlGuid(catalogId) + u" and a.ItemTitle=" + SqlText(title) +
                           u" and x.FileExt=" + SqlText(ext) + u" and x.FileSize=" + vlt::from_utf8(std::to_string(size));
    SetField(query, u"where", CComVariant(where.c_str()));
    CComVariant found = owner_.CatalogCall(u"Items", {CComVariant(query.p)});
    CComPtr<IEntityset> es = found.vt == VT_DISPATCH && found.pdispVal ? AsEntityset(found.pdispVal) : nullptr;
    return es && !AtEnd(es);
  }

  std::u16string AddOne(const std::u16string& name, const std::u16string& folder, const CComVariant& catalogs) {
    std::u16string path = folder + name;
    MustExist(path, false);
    CComVariant contentType = ToolsCall(u"GetContentType", path);
    CComVariant size(vltbase::VariantToLongLong(ToolsCall(u"GetFileSize", path), 0));
    CComVariant content = FileContent(path);
    // The requested item or id belongs to the first file only: later files of the same run are
    // new items, so that one run never writes several files into one item.
    CComPtr<IEntityset> item = existing_;
    existing_.Release();
    bool fresh = !item;
    if (fresh) {
      CComVariant made = owner_.CatalogCall(u"ItemNew", {CComVariant(kFileGuid), CComVariant(0L), Missing()});
      item = AsEntityset(made.vt == VT_DISPATCH ? made.pdispVal : nullptr);
      if (!itemId_.empty()) SetField(item, u"ItemId", CComVariant(itemId_.c_str()));
    }
    itemId_.clear();
    auto [title, ext] = TitleAndExtension(name);
    SetField(item, u"ItemTitle", CComVariant(title.c_str()));
    SetField(item, u"ItemIcon", CComVariant(ext.c_str()));
    SetField(item, u"FileExt", CComVariant(ext.c_str()));
    SetField(item, u"ContentType", contentType);
    SetField(item, u"FileSize", size);
    SetField(item, u"Content", content);
    SetField(item, u"Description", CComVariant(description_.c_str()));
    std::u16string id = vltbase::VariantToString(owner_.CatalogCall(u"ItemUpdate", {CComVariant(item.p), Missing()}));
    if (fresh) owner_.CatalogCall(u"MoveItemToCatalogs", {CComVariant(id.c_str()), catalogs, Missing()});
    if (log_) importLog_->Add(CComVariant(id.c_str()));
    return id;
  }

  FileOwner& owner_;
  CComPtr<IEntityset> properties_, existing_;
  std::optional<vltbase::plugin::ImportLog> importLog_;
  CComPtr<IAjaxList> catalogs_;
  std::u16string description_, itemId_;
  bool log_ = false;
};

}  // namespace

CComVariant AddFiles(FileOwner& owner, IDispatch* properties) {
  CAddFileHelper helper(owner);
  return helper.Start(properties);
}

}  // namespace vlt::file
