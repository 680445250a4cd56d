// The exchange document (.vltx) shared by the exporter, the import assistant and the import
// worker: opening a document from what a caller hands in, finding its item and catalog elements,
// and the back-up log of a run.
//
// Documents come from outside (files from other people, downloads): they are read only from https
// URLs and local files, up to kMaxExchangeBytes, by the platform's parser (no network, no external
// entities), and a document that declares a document type is refused, as the exporter never
// writes one. Ids read from a document are checked to be GUIDs before they reach SQL, and
// elements are found by comparing attributes, never by XPath built from document text.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "msxml/dom.h"
#include "vltbase/progress.h"

namespace general {

using vltbase::CProgressCallback;

inline constexpr std::size_t kMaxExchangeBytes = std::size_t(256) << 20;

// The document of a source (a path or https URL, a stream, a DOM document, or the document's
// bytes as a byte array); a null document with the reason in `error` when there is none. `read`,
// when given, receives the bytes the document was parsed from.
msxml::Document OpenExchangeSource(const VARIANT& source, std::u16string& error, std::string* read = nullptr);

// A GUID from a document or tree, kept as written; anything else raises E_INVALIDARG naming it.
std::u16string DocumentGuid(const std::u16string& text, const char16_t* what);

// Attribute helpers with the exporter's typed texts read back.
std::u16string AttrText(const msxml::Node& n, std::u16string_view name, std::u16string_view def = {});
bool AttrBool(const msxml::Node& n, std::u16string_view name, bool def);
LONG AttrLong(const msxml::Node& n, std::u16string_view name, LONG def);
std::u16string BoolText(bool b);

// The first child element named `name`, or the first with attribute `attr` equal to `value`.
msxml::Node ChildElement(const msxml::Node& parent, std::u16string_view name);
msxml::Node ChildElement(const msxml::Node& parent, std::u16string_view name, std::u16string_view attr,
                         std::u16string_view value);
// The text of fields/field[@name=name], or none when there is no such field.
std::optional<std::u16string> FieldText(const msxml::Node& fields, std::u16string_view name);

// The item and catalog elements of a document by plug-in, entity index and id, as written: the
// first in document order, as plugin[@guid]/entities/entity[@index]/items/item[@itemId] selects.
class ExchangeIndex {
 public:
  void Build(const msxml::Node& plugins);
  msxml::Node Item(const std::u16string& plugin, LONG index, const std::u16string& id) const;
  msxml::Node Catalog(const std::u16string& plugin, LONG index, const std::u16string& id) const;
  // An item element placed by the exporter (replacing an earlier one of the same key).
  void SetItem(const std::u16string& plugin, LONG index, const std::u16string& id, const msxml::Node& n);

 private:
  static std::u16string Key(const std::u16string& plugin, const std::u16string& index, const std::u16string& id);
  std::map<std::u16string, msxml::Node> items_, catalogs_;
};

// What the exporter and the import worker share for one run.
class CImportExportToolsBasic {
 protected:
  explicit CImportExportToolsBasic(CCatalog* catalog) : catalog_(catalog) {}
  void CreateLog(LONG type);
  void LogItem(const std::u16string& id, bool basic);
  msxml::Node FindItemNode(const std::u16string& plugin, LONG index, const std::u16string& id) const {
    return index_.Item(plugin, index, id);
  }
  msxml::Node FindCatalogNode(const std::u16string& plugin, LONG index, const std::u16string& id) const {
    return index_.Catalog(plugin, index, id);
  }
  ICatalog* catalog() const { return catalog_; }

  CComPtr<CCatalog> catalog_;
  std::u16string logId_;
  CComPtr<IEntityset> props_;
  std::u16string description_, owner_;
  CComVariant tree_;
  msxml::Document doc_;
  msxml::Node plugins_;
  ExchangeIndex index_;
  std::map<std::u16string, bool> items_;
  std::map<std::u16string, msxml::Node> catalogs_;
  std::map<std::u16string, LONG> versions_;
};

// One export or import run: started with the caller's properties (their "callback" told of the
// steps), then Run() of the job.
class CExchangeRun : public CProgressCallback, public CImportExportToolsBasic {
 public:
  void Start(IDispatch* properties) {
    props_ = AsEntityset(properties);
    CComVariant cb = Field(props_, u"callback");
    SetCallback(cb.vt == VT_DISPATCH ? cb.pdispVal : nullptr, catalog_->DataObject());
    Execute();
  }

 protected:
  using CImportExportToolsBasic::CImportExportToolsBasic;
};

// A document node as a script value (its DOM object).
CComVariant Dom(const msxml::Node& n);

// Reads a tree of records (an entity set whose records may hold more in "__items") in order,
// record before children; an entity set that holds itself below it is not walked again.
class TreeWalk {
 public:
  template <class F>
  void Visit(const VARIANT& set, F&& onRecord);

 private:
  std::vector<IUnknown*> path_;
};

template <class F>
void TreeWalk::Visit(const VARIANT& in, F&& onRecord) {
  CComVariant v = Deref(in);
  if (v.vt != VT_DISPATCH || !v.pdispVal) return;
  CComQIPtr<IEntityset> es(v.pdispVal);
  if (!es) return;
  CComPtr<IUnknown> id;
  es->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&id));
  if (std::find(path_.begin(), path_.end(), id.p) != path_.end()) return;
  LONG n = 0;
  atl::check(es->get_RecordCount(&n));
  if (n == 0) return;
  path_.push_back(id);
  struct Pop {
    std::vector<IUnknown*>& p;
    ~Pop() { p.pop_back(); }
  } pop{path_};
  atl::check(es->MoveFirst());
  while (!AtEnd(es)) {
    onRecord(static_cast<IEntityset*>(es));
    CComVariant children = Field(es, u"__items");
    Visit(children, onRecord);
    atl::check(es->MoveNext());
  }
}

}  // namespace general
