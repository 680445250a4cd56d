// The import worker: the chosen items of an exchange document written into the data file with
// the identities they have in the document, their references made to match, and new items filed
// in their catalogs (created with their chains where missing). An item the data file still has
// keeps its memberships, but a catalog of its that the data file lost comes back holding it.
#include <set>

#include "com/strings.h"
#include "exchange.h"
#include "msxml/com.h"

namespace general {

namespace {

bool IsRoot(const std::u16string& id) { return id.empty() || vlt::iequals(id, kRootCatalog) || vlt::iequals(id, kRootParent); }

class CImportTools final : public CExchangeRun {
 public:
  explicit CImportTools(CCatalog* catalog) : CExchangeRun(catalog) {}

 protected:
  CComVariant Run() override {
    source_ = Field(props_, u"source");
    description_ = Text(Field(props_, u"description", CComVariant(u"")));
    owner_ = Text(Field(props_, u"owner", CComVariant(u"")));
    tree_ = Field(props_, u"items");
    if (tree_.vt != VT_DISPATCH) Fail(E_INVALIDARG, u"The import has no tree of items (\"items\").");
    // A reference the document's copy no longer has goes; its target stays unless the caller
    // chose so, so that an import cannot delete local items on a document's word.
    replaceTargets_ = vltbase::VariantToBool(Field(props_, u"replaceStrongRefs", CComVariant(false)), false);
    SetRange(vltbase::VariantToLong(Field(props_, u"count", CComVariant(LONG(0))), 0), 1);
    CreateLog(1);
    std::u16string error;
    doc_ = OpenExchangeSource(source_, error);
    if (!doc_) Fail(E_POINTER, u"The exchange document could not be opened: " + error);
    msxml::Node top = doc_.document_element();
    if (!top || top.name() != u"veltrane") Fail(E_POINTER, u"The document is not an exchange document.");
    plugins_ = ChildElement(top, u"plugins");
    index_.Build(plugins_);
    TreeWalk().Visit(tree_, [&](IEntityset* record) {
      if (Text(Field(record, u"__type", CComVariant(u""))) != u"item") return;
      StepBegin(Text(Field(record, u"__text", CComVariant(u""))));
      ImportItem(record);
      StepEnd();
    });
    MakeEmptyCatalogs();
    RefileKept();
    return Missing();
  }

 private:
  void ImportItem(IEntityset* record) {
    if (!vltbase::VariantToBool(Field(record, u"__checked", CComVariant(true)), true)) return;
    std::u16string id = DocumentGuid(Text(Field(record, u"__itemId", CComVariant(u""))), u"item id");
    bool basic = vltbase::VariantToBool(Field(record, u"__basic2", CComVariant(true)), true);
    if (auto it = items_.find(id); it != items_.end() && !(it->second && !basic)) return;
    items_[id] = basic;
    LogItem(id, basic);
    std::u16string plugin = DocumentGuid(Text(Field(record, u"__pluginGuid", CComVariant(u""))), u"plug-in GUID");
    LONG index = vltbase::VariantToLong(Field(record, u"__entityIndex", CComVariant(LONG(-1))), -1);
    msxml::Node item = FindItemNode(plugin, index, id);
    if (!item) Fail(E_POINTER, u"The document has no item " + id + u" of the item type " + plugin + u":" + Num(index) + u".");
    msxml::Node fields = ChildElement(item, u"fields");
    if (!fields) Fail(E_POINTER, u"The document's item " + id + u" has no fields.");

    bool isNew = false;
    CComPtr<IEntityset> es = Load(plugin, index, fields, id, basic, isNew);
    CComVariant node = Dom(item);
    IEntityBase* entity = basic ? nullptr : catalog_->EntityObject(plugin, index);
    if (entity) atl::check(entity->EntityImportPre(node.pdispVal, record, es));
    CComPtr<IEntityset> save = NewEntityset(true);
    SetField(save, u"useBasic", CComVariant(basic));
    SetField(save, u"useContent", CComVariant(true));
    SetField(save, u"import", CComVariant(true));
    CComBSTR saved;
    atl::check(catalog()->ItemUpdate(es, CComVariant(static_cast<IDispatch*>(save.p)), &saved));
    if (entity) {
      atl::check(entity->EntityImport(node.pdispVal, record, es));
      MatchRefs(id, record);
    }
    std::vector<std::u16string> filed = DocumentCatalogs(plugin, index, item, isNew);
    if (!isNew) {
      // Decided once every item is in: a later new item may bring the same missing catalog.
      if (!filed.empty()) kept_.push_back({id, std::move(filed)});
      return;
    }
    for (const auto& c : filed) MarkForNew(c);
    Attach(id, filed);
  }

  CComPtr<IEntityset> Load(const std::u16string& plugin, LONG index, const msxml::Node& fields, const std::u16string& id,
                           bool basic, bool& isNew) {
    CComPtr<IEntityset> p = NewEntityset(true);
    SetField(p, u"useBasic", CComVariant(basic));
    SetField(p, u"useContent", CComVariant(true));
    CComVariant props(static_cast<IDispatch*>(p.p));
    CComPtr<IDispatch> found;
    atl::check(catalog()->ItemById(CComBSTR(id.c_str()), props, &found));
    CComPtr<IEntityset> es;
    if (found) {
      es = AsEntityset(found);
      if (AtEnd(es)) es.Release();
    }
    isNew = !es;
    if (isNew) {
      CComPtr<IDispatch> made;
      atl::check(catalog()->ItemNew(CComBSTR(plugin.c_str()), index, props, &made));
      es = AsEntityset(made);
    }
    CComVariant modified = Field(es, u"ModifiedTime"), owner = Field(es, u"Owner");
    atl::check(es->Open(Dom(fields)));
    if (!isNew) {
      SetField(es, u"Owner", owner);
      if (basic) SetField(es, u"ModifiedTime", modified);
    }
    SetField(es, u"ItemId", CComVariant(id.c_str()));
    SetField(es, u"PluginGuid", CComVariant(plugin.c_str()));
    SetField(es, u"EntityIndex", CComVariant(index));
    return es;
  }

  void MatchRefs(const std::u16string& id, IEntityset* record) {
    std::vector<std::u16string> targets;
    CComVariant children = Field(record, u"__items");
    CComQIPtr<IEntityset> list(children.vt == VT_DISPATCH ? children.pdispVal : nullptr);
    LONG n = 0;
    if (list && SUCCEEDED(list->get_RecordCount(&n)) && n > 0) {
      for (atl::check(list->MoveFirst()); !AtEnd(list); atl::check(list->MoveNext())) {
        std::u16string to = DocumentGuid(Text(Field(list, u"__itemId", CComVariant(u""))), u"referenced item id");
        atl::check(catalog()->AddItemRef(CComBSTR(id.c_str()), CComBSTR(to.c_str()), Field(list, u"__refBasic", CComVariant(false)),
                                         Field(list, u"__refStrong", CComVariant(false))));
        targets.push_back(to);
      }
    }
    if (targets.empty()) return catalog_->RemoveItemRefs(id, replaceTargets_);
    // The ids are checked GUIDs, each a quoted literal.
    std::vector<std::u16string> gone;
    Db db(catalog_->DataObject());
    CComPtr<_Recordset> rs = db.Open(u"select * from VLT_ItemRef where ItemIdFrom=" + SqlGuid(id) + u" and ItemIdTo not in (" +
                                     SqlGuidList(targets) + u")");
    for (; !Eof(rs); atl::check(rs->MoveNext())) gone.push_back(Text(Get(rs, u"ItemIdTo")));
    rs->Close();
    for (const auto& to : gone) catalog_->RemoveItemRef(id, to, replaceTargets_);
  }

  // The catalogs the document files the item in, each made where the data file lacks it. For an
  // item the data file had, one the document does not define is passed over: such documents
  // imported before.
  std::vector<std::u16string> DocumentCatalogs(const std::u16string& plugin, LONG index, const msxml::Node& item, bool isNew) {
    std::vector<std::u16string> out;
    msxml::Node list = ChildElement(item, u"catalogs");
    if (!list) return out;
    for (msxml::Node c = list.first_child(); c; c = c.next_sibling()) {
      if (c.type() != msxml::NodeType::Element || c.name() != u"catalog") continue;
      std::u16string cid = DocumentGuid(AttrText(c, u"catalogId"), u"catalog id");
      if (!isNew && !IsRoot(cid) && !catalogs_.count(cid) && !FindCatalogNode(plugin, index, cid) &&
          !CatalogExists(cid))
        continue;
      EnsureCatalog(plugin, index, cid);
      out.push_back(cid);
    }
    return out;
  }

  void Attach(const std::u16string& id, const std::vector<std::u16string>& catalogs) {
    CComPtr<IAjaxList> ids = NewList();
    for (const auto& c : catalogs) AddTail(ids, CComVariant(c.c_str()));
    atl::check(catalog()->AttachItemToCatalogs(CComBSTR(id.c_str()), CComVariant(static_cast<IDispatch*>(ids.p)), Missing()));
  }

  // A catalog made for a new item, and the made ancestors above it.
  void MarkForNew(std::u16string at) {
    for (auto it = made_.find(at); it != made_.end() && forNew_.insert(at).second; it = made_.find(at)) at = it->second;
  }

  // An item the data file already had is filed only in the catalogs this run made for such items
  // alone: what it was filed in before stays as it was, and no catalog that new items brought
  // gains old members.
  void RefileKept() {
    for (const auto& [id, catalogs] : kept_) {
      std::vector<std::u16string> lost;
      for (const auto& c : catalogs)
        if (made_.count(c) && !forNew_.count(c)) lost.push_back(c);
      if (!lost.empty()) Attach(id, lost);
    }
  }

  // Children of `parent` that are elements named `name`.
  template <class F>
  static void EachElement(const msxml::Node& parent, std::u16string_view name, F&& f) {
    if (!parent) return;
    for (msxml::Node n = parent.first_child(); n; n = n.next_sibling())
      if (n.type() == msxml::NodeType::Element && n.name() == name) f(n);
  }
  template <class F>
  void EachEntity(F&& f) {
    EachElement(plugins_, u"plugin", [&](const msxml::Node& p) {
      std::u16string plugin = AttrText(p, u"guid");
      EachElement(ChildElement(p, u"entities"), u"entity", [&](const msxml::Node& e) { f(plugin, AttrLong(e, u"index", -1), e); });
    });
  }

  // The catalogs the document defines though no item of it is filed in them or below them: the
  // empty ones of an exported catalog. They come back where the data file lacks them, as the
  // catalogs of items do; the others are made only for the items that need them.
  void MakeEmptyCatalogs() {
    std::set<std::u16string> needed;
    EachEntity([&](const std::u16string& plugin, LONG index, const msxml::Node& entity) {
      EachElement(ChildElement(entity, u"items"), u"item", [&](const msxml::Node& item) {
        EachElement(ChildElement(item, u"catalogs"), u"catalog", [&](const msxml::Node& c) {
          std::u16string at = AttrText(c, u"catalogId");
          // Up the document's chain; a loop ends at a catalog seen before.
          while (!IsRoot(at) && needed.insert(vlt::to_upper(at)).second) {
            msxml::Node def = FindCatalogNode(plugin, index, at);
            if (!def) break;
            at = FieldText(ChildElement(def, u"fields"), u"CatalogIdParent").value_or(u"");
          }
        });
      });
    });
    EachEntity([&](const std::u16string& plugin, LONG index, const msxml::Node& entity) {
      EachElement(ChildElement(entity, u"catalogs"), u"catalog", [&](const msxml::Node& c) {
        std::u16string id = AttrText(c, u"catalogId");
        if (IsRoot(id) || needed.count(vlt::to_upper(id))) return;
        EnsureCatalog(DocumentGuid(plugin, u"plug-in GUID"), index, DocumentGuid(id, u"catalog id"));
      });
    });
  }

  bool CatalogExists(const std::u16string& id) {
    CComPtr<IDispatch> found;
    atl::check(catalog()->CatalogById(CComBSTR(id.c_str()), &found));
    CComQIPtr<IEntityset> es(found);
    LONG n = 0;
    return es && SUCCEEDED(es->get_RecordCount(&n)) && n > 0;
  }

  // Walks up the document's parent links to the first catalog the data file has, then creates the
  // missing ones top-most first (a loop of parents in the document ends at a catalog seen before).
  void EnsureCatalog(const std::u16string& plugin, LONG index, const std::u16string& id) {
    struct Missing_ {
      std::u16string id, parent, plugin;
      LONG index;
      msxml::Node fields;
    };
    std::vector<Missing_> chain;
    for (std::u16string at = id; !IsRoot(at) && !catalogs_.count(at);) {
      catalogs_[at] = msxml::Node();
      if (CatalogExists(at)) break;
      msxml::Node def = FindCatalogNode(plugin, index, at);
      if (!def) Fail(E_POINTER, u"The document does not define the catalog " + at + u".");
      msxml::Node fields = ChildElement(def, u"fields");
      if (!fields) Fail(E_POINTER, u"The document's catalog " + at + u" has no fields.");
      std::u16string parent = FieldText(fields, u"CatalogIdParent").value_or(u"");
      if (!IsRoot(parent)) DocumentGuid(parent, u"parent catalog id");
      // Made for the owner the definition names; documents written before it named one give the
      // item's own entity.
      std::u16string owner = AttrText(def, u"pluginGuid");
      LONG ownerIndex = AttrLong(def, u"entityIndex", index);
      if (owner.empty()) owner = plugin, ownerIndex = index;
      else DocumentGuid(owner, u"catalog owner");
      chain.push_back({at, parent, owner, ownerIndex, fields});
      at = parent;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      CComPtr<IDispatch> made;
      CComVariant parent(IsRoot(it->parent) ? kRootCatalog : it->parent.c_str());
      atl::check(catalog()->CatalogNew(CComBSTR(it->plugin.c_str()), it->index, parent, &made));
      CComPtr<IEntityset> es = AsEntityset(made);
      atl::check(es->Open(Dom(it->fields)));
      SetField(es, u"CatalogId", CComVariant(it->id.c_str()));
      SetField(es, u"PluginGuid", CComVariant(it->plugin.c_str()));
      SetField(es, u"EntityIndex", CComVariant(it->index));
      SetField(es, u"CatalogIdParent", parent);
      CComBSTR out;
      atl::check(catalog()->CatalogUpdate(es, &out));
      made_[it->id] = IsRoot(it->parent) ? std::u16string() : it->parent;
    }
  }

  CComVariant source_;
  bool replaceTargets_ = false;
  // Catalogs this run made, each with its parent; those of them new items needed.
  std::map<std::u16string, std::u16string> made_;
  std::set<std::u16string> forNew_;
  struct Kept {
    std::u16string id;
    std::vector<std::u16string> catalogs;
  };
  std::vector<Kept> kept_;
};

}  // namespace

HRESULT CCatalog::Import(VARIANT props) {
  CComVariant p = Deref(props);
  if (p.vt != VT_DISPATCH || !p.pdispVal) return atl::SetErrorInfoText(E_INVALIDARG, u"Import needs its options.");
  return atl::guard([&] { CImportTools(this).Start(p.pdispVal); });
}

}  // namespace general
