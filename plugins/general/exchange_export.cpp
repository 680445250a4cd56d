// The exporter: chosen items of any plug-in, with their content, references and catalogs and the
// definitions of those catalogs and their ancestors, written into an exchange document.
#include <set>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/strings.h"
#include "exchange.h"
#include "msxml/com.h"

namespace general {

namespace {

class CExportTools final : public CExchangeRun {
 public:
  explicit CExportTools(CCatalog* catalog) : CExchangeRun(catalog) {}

 protected:
  CComVariant Run() override {
    file_ = Text(Field(props_, u"filename", CComVariant(u"")));
    bool mode = vltbase::VariantToBool(Field(props_, u"mode", CComVariant(true)), true);
    description_ = Text(Field(props_, u"description", CComVariant(u"")));
    owner_ = Text(Field(props_, u"owner", CComVariant(u"")));
    tree_ = Field(props_, u"items");
    if (tree_.vt != VT_DISPATCH) Fail(E_INVALIDARG, u"The export has no tree of items (\"items\").");
    SetRange(vltbase::VariantToLong(Field(props_, u"count", CComVariant(LONG(0))), 0), 1);
    CreateLog(2);
    if (!mode) {
      std::u16string ignored;
      doc_ = OpenExchangeSource(CComVariant(file_.c_str()), ignored);
    }
    if (!doc_) doc_ = msxml::Document();
    msxml::Node top = doc_.document_element();
    if (!top) top = doc_.append_child(doc_.create_element(u"veltrane"));
    if (top.name() != u"veltrane")
      Fail(E_FAIL, u"The file " + file_ + u" holds another kind of document; the export cannot be added to it.");
    msxml::Node general = Ensure(top, u"general");
    Ensure(general, u"description").set_text(description_);
    Ensure(general, u"owner").set_text(owner_);
    plugins_ = Ensure(top, u"plugins");
    index_.Build(plugins_);
    std::vector<std::u16string> structures;
    TreeWalk().Visit(tree_, [&](IEntityset* record) {
      std::u16string type = Text(Field(record, u"__type", CComVariant(u"")));
      if (type == u"catalog") {
        std::u16string c = Text(Field(record, u"__catalogId", CComVariant(u"")));
        if (!c.empty()) structures.push_back(c);
      }
      if (type != u"item") return;
      StepBegin(Text(Field(record, u"__text", CComVariant(u""))));
      ExportItem(record);
      StepEnd();
    });
    // After the items, so that each definition an item needs sits where that item put it.
    std::set<std::u16string> walked;
    for (const auto& c : structures) WriteCatalogsBelow(c, walked);
    if (file_.empty()) Fail(E_INVALIDARG, u"The export has no file name.");
    doc_.save(file_);
    return Missing();
  }

 private:
  static msxml::Node Ensure(msxml::Node parent, std::u16string_view name) {
    msxml::Node n = ChildElement(parent, name);
    if (!n) n = parent.append_child(parent.owner_document().create_element(name));
    return n;
  }

  msxml::Node EnsureEntity(const std::u16string& plugin, LONG index) {
    msxml::Node p = ChildElement(plugins_, u"plugin", u"guid", plugin);
    if (!p) p = plugins_.append_child(doc_.create_element(u"plugin"));
    p.set_attribute(u"guid", plugin);
    msxml::Node entities = Ensure(p, u"entities");
    msxml::Node e = ChildElement(entities, u"entity", u"index", Num(index));
    if (!e) e = entities.append_child(doc_.create_element(u"entity"));
    e.set_attribute(u"index", Num(index));
    return e;
  }

  LONG Version(const std::u16string& plugin) {
    auto it = versions_.find(plugin);
    if (it != versions_.end()) return it->second;
    LONG v = 0;
    atl::check(catalog()->GetPluginFileVersion(CComBSTR(plugin.c_str()), &v));
    versions_[plugin] = v;
    return v;
  }

  void ExportItem(IEntityset* record) {
    std::u16string id = Text(Field(record, u"__itemId", CComVariant(u"")));
    bool basic = vltbase::VariantToBool(Field(record, u"__basic", CComVariant(true)), true);
    if (auto it = items_.find(id); it != items_.end() && !(it->second && !basic)) return;
    items_[id] = basic;
    LogItem(id, basic);
    std::u16string plugin = Text(Field(record, u"__pluginGuid", CComVariant(u"")));
    LONG index = vltbase::VariantToLong(Field(record, u"__entityIndex", CComVariant(LONG(-1))), -1);
    // A list of many kinds (a catalog's) names none: the item's own record gives it.
    if (plugin.empty() || index < 0) {
      Db db(catalog_->DataObject());
      if (!KindOf(db, id, plugin, index)) Fail(E_POINTER, u"The item " + id + u" does not exist.");
    }

    msxml::Node item = doc_.create_element(u"item");
    item.set_attribute(u"itemId", id);
    item.set_attribute(u"__basic", BoolText(basic));
    item.set_attribute(u"__version", Num(Version(plugin)));
    msxml::Node fields = item.append_child(doc_.create_element(u"fields"));
    CComPtr<IEntityset> p = NewEntityset(true);
    SetField(p, u"useBasic", CComVariant(basic));
    SetField(p, u"useContent", CComVariant(true));
    CComPtr<IDispatch> found;
    atl::check(catalog()->ItemById(CComBSTR(id.c_str()), CComVariant(static_cast<IDispatch*>(p.p)), &found));
    CComPtr<IEntityset> es = found ? AsEntityset(found) : nullptr;
    if (!es || AtEnd(es)) Fail(E_POINTER, Unreadable(id));
    for (const char16_t* f : {u"a.ItemId", u"b.ItemId", u"x.ItemId", u"ItemId", u"PluginGuid", u"EntityIndex",
                              u"AccessTime", u"Times"})
      es->Remove(CComVariant(f));
    SetErrorInfo(0, nullptr);
    if (Text(Field(es, u"Owner", CComVariant(u""))).empty()) SetField(es, u"Owner", CComVariant(owner_.c_str()));
    atl::check(es->Save(Dom(fields)));
    if (!basic) {
      CComVariant node = Dom(item);
      atl::check(catalog_->EntityObject(plugin, index)->EntityExport(node.pdispVal, record, es));
      WriteRefs(item, record);
    }
    WriteCatalogs(item, id, plugin, index);
    if (msxml::Node old = FindItemNode(plugin, index, id)) {
      old.parent().replace_child(item, old);
    } else {
      Ensure(EnsureEntity(plugin, index), u"items").append_child(item);
    }
    index_.SetItem(plugin, index, id, item);
  }

  // Why an item has no record to write: there is none, or its kind's join finds no content row
  // for it (a form saved without its page, description and script), which no export can fill.
  std::u16string Unreadable(const std::u16string& id) {
    Db db(catalog_->DataObject());
    CComPtr<_Recordset> rs = db.Open(u"select ItemTitle from VLT_Item where ItemId=" + SqlGuid(id, u"The item id"));
    bool stored = !Eof(rs);
    std::u16string title = stored ? Text(Get(rs, u"ItemTitle")) : std::u16string();
    rs->Close();
    if (!stored) return u"The item " + id + u" does not exist.";
    return u"The item \"" + (title.empty() ? id : title) + u"\" cannot be exported: the data file holds it without its content.";
  }

  // The plug-in and entity of the stored item; false when there is no such item.
  static bool KindOf(Db& db, const std::u16string& id, std::u16string& plugin, LONG& index,
                     const char16_t* what = u"The item id") {
    CComPtr<_Recordset> rs = db.Open(u"select PluginGuid,EntityIndex from VLT_Item where ItemId=" + SqlGuid(id, what));
    bool found = !Eof(rs);
    if (found) {
      plugin = Text(Get(rs, u"PluginGuid"));
      index = vltbase::VariantToLong(Get(rs, u"EntityIndex"), -1);
    }
    rs->Close();
    return found;
  }

  void WriteRefs(msxml::Node item, IEntityset* record) {
    CComVariant children = Field(record, u"__items");
    CComQIPtr<IEntityset> list(children.vt == VT_DISPATCH ? children.pdispVal : nullptr);
    LONG n = 0;
    if (!list || FAILED(list->get_RecordCount(&n)) || n == 0) return;
    msxml::Node refs = Ensure(item, u"refs");
    Db db(catalog_->DataObject());
    for (atl::check(list->MoveFirst()); !AtEnd(list); atl::check(list->MoveNext())) {
      std::u16string to = Text(Field(list, u"__itemId", CComVariant(u"")));
      std::u16string plugin;
      LONG index = -1;
      KindOf(db, to, plugin, index, u"The referenced item id");
      msxml::Node ref = refs.append_child(doc_.create_element(u"ref"));
      ref.set_attribute(u"itemIdTo", to);
      ref.set_attribute(u"refBasic", BoolText(vltbase::VariantToBool(Field(list, u"__refBasic", CComVariant(false)), false)));
      ref.set_attribute(u"refStrong", BoolText(vltbase::VariantToBool(Field(list, u"__refStrong", CComVariant(false)), false)));
      ref.set_attribute(u"__pluginGuid", plugin);
      ref.set_attribute(u"__entityIndex", Num(index));
    }
  }

  void WriteCatalogs(msxml::Node item, const std::u16string& id, const std::u16string& plugin, LONG index) {
    CComVariant of;
    atl::check(catalog()->CatalogsOfItem(CComBSTR(id.c_str()), CComVariant(u"entity"), &of));
    CComQIPtr<IEntityset> rows(of.vt == VT_DISPATCH ? of.pdispVal : nullptr);
    LONG n = 0;
    if (!rows || FAILED(rows->get_RecordCount(&n)) || n == 0) return;
    msxml::Node entityList = Ensure(EnsureEntity(plugin, index), u"catalogs");
    msxml::Node itemList = Ensure(item, u"catalogs");
    for (atl::check(rows->MoveFirst()); !AtEnd(rows); atl::check(rows->MoveNext())) {
      std::u16string c = Text(Field(rows, u"CatalogId", CComVariant(u"")));
      itemList.append_child(doc_.create_element(u"catalog")).set_attribute(u"catalogId", c);
      WriteCatalogDefinition(c, entityList);
    }
  }

  void WriteCatalogDefinition(const std::u16string& id, msxml::Node list) {
    if (id.empty() || vlt::iequals(id, kRootCatalog) || vlt::iequals(id, kRootParent) || catalogs_.count(id)) return;
    if (msxml::Node old = ChildElement(list, u"catalog", u"catalogId", id)) list.remove_child(old);
    msxml::Node c = list.append_child(doc_.create_element(u"catalog"));
    c.set_attribute(u"catalogId", id);
    catalogs_[id] = c;
    CComPtr<IDispatch> found;
    atl::check(catalog()->CatalogById(CComBSTR(id.c_str()), &found));
    CComPtr<IEntityset> es = AsEntityset(found);
    msxml::Node fields = c.append_child(doc_.create_element(u"fields"));
    std::u16string parent = AtEnd(es) ? std::u16string() : Text(Field(es, u"CatalogIdParent", CComVariant(u"")));
    // The definition sits under the entity of the item that needed it, which need not own it (the
    // organiser's catalogs hold items of every kind): its owner goes with it, for the import to
    // make it again where it was.
    if (!AtEnd(es)) {
      c.set_attribute(u"pluginGuid", Text(Field(es, u"PluginGuid", CComVariant(u""))));
      c.set_attribute(u"entityIndex", Num(vltbase::VariantToLong(Field(es, u"EntityIndex", CComVariant(-1L)), -1)));
    }
    for (const char16_t* f : {u"CatalogId", u"PluginGuid", u"EntityIndex"}) es->Remove(CComVariant(f));
    SetErrorInfo(0, nullptr);
    atl::check(es->Save(Dom(fields)));
    WriteCatalogDefinition(parent, list);
  }

  // A catalog node that names its catalog exports the catalogs below it too, those that no item
  // needed among them (an empty sub-catalog is part of what a person exports). System catalogs
  // stay out: every data file makes its own.
  void WriteCatalogsBelow(const std::u16string& id, std::set<std::u16string>& walked) {
    bool root = vlt::iequals(id, kRootCatalog) || vlt::iequals(id, kRootParent);
    std::u16string key = root ? std::u16string(kRootCatalog) : CanonicalGuid(id);
    if (!walked.insert(key).second) return;
    Db db(catalog_->DataObject());
    if (!root) {
      CComPtr<_Recordset> rs = db.Open(u"select CatalogId,CatalogIdParent,PluginGuid,EntityIndex,IsSystem from VLT_Catalog"
                                       u" where CatalogId=" + SqlGuid(id, u"The catalog id"));
      if (Eof(rs)) Fail(E_POINTER, u"The catalog " + id + u" does not exist.");
      // Its id as the data file writes it, as items' catalogs give theirs.
      std::u16string stored = Text(Get(rs, u"CatalogId")), parent = Text(Get(rs, u"CatalogIdParent"));
      std::u16string owner = Text(Get(rs, u"PluginGuid"));
      LONG index = vltbase::VariantToLong(Get(rs, u"EntityIndex"), -1);
      bool system = vltbase::VariantToBool(Get(rs, u"IsSystem"), false);
      rs->Close();
      if (system) return;
      if (!FindWritten(stored)) {
        // Beside its parent's definition, where the importer looks for the chain.
        msxml::Node above = FindWritten(parent);
        msxml::Node list = above ? above.parent() : msxml::Node();
        if (!list) {
          // An entity of catalogs alone still has its list of items, empty: the format asks for one.
          msxml::Node entity = EnsureEntity(owner, index);
          list = Ensure(entity, u"catalogs");
          Ensure(entity, u"items");
        }
        WriteCatalogDefinition(stored, list);
      }
    }
    CComPtr<_Recordset> rs = db.Open(u"select CatalogId from VLT_Catalog where CatalogIdParent=" + SqlGuid(key, u"The catalog id") +
                                     u" order by CatalogName");
    std::vector<std::u16string> children;
    for (; !Eof(rs); atl::check(rs->MoveNext())) children.push_back(Text(Get(rs, u"CatalogId")));
    rs->Close();
    for (const auto& c : children) WriteCatalogsBelow(c, walked);
  }

  msxml::Node FindWritten(const std::u16string& id) const {
    for (const auto& [written, node] : catalogs_)
      if (vlt::iequals(written, id)) return node;
    return msxml::Node();
  }

  std::u16string file_;
};

// The object pages create to reach the exchange tools: it keeps what its context gives.
class CImportExport final
    : public atl::Object<CImportExport, atl::IDispatchImpl<IImportExport>, ISupportErrorInfo> {
 public:
  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      if (!context) Fail(E_POINTER, u"OnStartPage needs the plug-in context.");
      context_ = context;
      data_ = vltbase::GetPropertyByName(context, u"VeskData").pdispVal;
      server_ = vltbase::GetPropertyByName(context, u"Server").pdispVal;
      CComVariant c = vltbase::GetPropertyByName(context, u"Catalog");
      catalog_ = c.vt == VT_DISPATCH ? c.pdispVal : nullptr;
      language_ = vltbase::GetPropertyByName(context, u"Language").pdispVal;
      tools_ = NewCoreTools();
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  CComPtr<IDispatch> context_, data_, server_, language_, tools_;
  CComQIPtr<ICatalog> catalog_;
};

}  // namespace

HRESULT CCatalog::Export(VARIANT props) {
  CComVariant p = Deref(props);
  if (p.vt != VT_DISPATCH || !p.pdispVal) return atl::SetErrorInfoText(E_INVALIDARG, u"Export needs its options.");
  return atl::guard([&] { CExportTools(this).Start(p.pdispVal); });
}

}  // namespace general

VLT_OBJECT_ENTRY_AUTO(ImportExport, general::CImportExport)
