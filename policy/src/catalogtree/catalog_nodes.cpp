// The catalog tree's nodes: the root and its special groups (recent, hot, flags, filters), the
// catalogs and items loaded when a node opens, node texts, selection and check boxes.
//
// Invariants: a node's children are read once, when it first opens; the catalog and item ids a
// query is built from are checked GUIDs, so they can only ever be literals of its SQL. Every node
// made is announced (onpolicynodecreate) once it is in the tree, and the tree keeps an index of
// the nodes that show each catalog and each item, so that a change record finds them. Checking
// catalogs opens one list of all the checked ones; the checks the tree clears itself open none.
// Threading: the page's thread; a load serves other calls while it reads (see Busy).
#include "catalogtree/policycatalog.h"
#include "policy/client.h"

namespace vlt::policy {

CComPtr<IDispatch> CPolicyCatalog::NewNode() {
  CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"CreateTreeNode"));
  if (!n) throw atl::com_error(E_FAIL, u"the tree view made no node");
  return n;
}

void CPolicyCatalog::OnNodeExpand(IDispatch* event) {
  CComPtr<IDispatch> node = GetObj(event, u"treeNode");
  if (!node) return;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(node.p));
  if (!FireAsk(kNodeExpand, e)) return Cancel(event);
  if (vltbase::VariantToBool(GetAttr(event, u"expandedOnce", CComVariant(false)), false)) return;
  if (vltbase::VariantToBool(Prop(node, u"IsRoot"), false)) {
    root_ = node;
    tree_ = QueryDispatchIn(Prop(node, u"TreeView"));
    Put(node, u"TabName", Var(guid_));
    BuildRootChildren();
  } else {
    LoadChildren(node);
  }
}

void CPolicyCatalog::BuildRootChildren() {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  bool groups = FireAsk(kRootBefore, e);
  CComPtr<IDispatch> select = GetObj(e, u"treeNode");
  if (groups) {
    recent_ = CreateLogNode(u"recent", titles_[0]);
    if (!select) select = recent_;
    hot_ = CreateLogNode(u"hot", titles_[1]);
    flagGroup_ = CreateFlagNode(root_, -1, titles_[2], u"vlt://images/flag/1.ico");
    SubscribeFlagEvents();
    filterGroup_ = CreateFilterNode(root_, u"", titles_[3], u"vlt://images/filter.ico", kRootCatalog);
    if (filterGroup_) SubscribeFilterEvents();
  }
  catalogRoot_ = CreateCatalogNode(root_, kRootCatalog, nullptr);
  Call(select ? select.p : catalogRoot_.p, u"Select");
}

CComPtr<IDispatch> CPolicyCatalog::CreateCatalogNode(IDispatch* parent, const std::u16string& id, IDispatch* record) {
  bool isRoot = id == kRootCatalog;
  std::u16string text = isRoot ? rootText_ : Text(Field(record, u"CatalogName", CComVariant(u"")));
  bool system = isRoot || vltbase::VariantToBool(Field(record, u"IsSystem", CComVariant(false)), false);
  bool children = isRoot || vltbase::VariantToBool(Field(record, u"HasChildren", CComVariant(true)), true);
  CComPtr<IDispatch> n = NewNode();
  SetNodeAttr(n, u"catalogId", Var(id));
  Put(n, u"text", Var(text));
  SetNodeAttr(n, u"isSystem", CComVariant(system));
  SetNodeAttr(n, u"isRoot", CComVariant(isRoot));
  SetNodeAttr(n, u"groupType", CComVariant(u"catalog"));
  Put(n, u"CheckBox", CComVariant(true));
  Put(n, u"expandable", CComVariant(u"checkOnce"));
  // A catalog with nothing below it is opened at once: it finds nothing and shows no expander.
  // A tree of items asks whether it holds any, so an empty catalog shows none either.
  if (isRoot || (!children && (!useItem_ || !HasItems(id)))) Put(n, u"expanded", CComVariant(true));
  Put(n, u"NavigateUrl", Var(ListUrl(pages_, u"catalogId", id, u"groupType", u"catalog")));
  Call(parent, u"AppendChild", {Var(n.p)});
  catalogNodes_[id] = Text(Prop(n, u"id"));
  if (system && !isRoot) Put(QueryDispatchIn(Prop(n, u"style")), u"color", CComVariant(u"gray"));
  FireNodeCreate(n, record);
  return n;
}

CComPtr<IDispatch> CPolicyCatalog::CreateItemNode(IDispatch* parent, const std::u16string& id, IDispatch* record) {
  CComPtr<IDispatch> n = NewNode();
  SetNodeAttr(n, u"itemId", Var(id));
  Put(n, u"text", Field(record, u"ItemTitle", CComVariant(u"")));
  SetNodeAttr(n, u"groupType", CComVariant(u"item"));
  std::u16string image = ItemImage(record);
  if (!image.empty()) Put(n, u"ImageUrl", Var(image));
  Call(parent, u"AppendChild", {Var(n.p)});
  itemNodes_[id].insert(Text(Prop(n, u"id")));
  FireNodeCreate(n, record);
  return n;
}

std::u16string CPolicyCatalog::ItemImage(IDispatch* record) {
  if (!record) return {};
  std::u16string plugin = Text(Field(record, u"PluginGuid", CComVariant(u"")));
  LONG index = vltbase::VariantToLong(Field(record, u"EntityIndex", CComVariant(-1L)), -1);
  std::u16string key = vlt::to_upper(plugin) + u":" + vlt::from_utf8(std::to_string(index));
  auto found = itemImages_.find(key);
  if (found != itemImages_.end()) return found->second;
  std::u16string url;
  CComPtr<IDispatch> node;
  if (!plugin.empty()) node = QueryDispatchIn(Call(Member(u"VLTTools"), u"GetPluginXMLNode", {Var(plugin)}));
  CComPtr<IDispatch> entity;
  if (node)
    entity = QueryDispatchIn(Call(node, u"selectSingleNode",
                           {Var(u"entities/entity[@index=\"" + vlt::from_utf8(std::to_string(index)) + u"\"]")}));
  if (entity) {
    CComVariant v = Call(entity, u"getAttribute", {CComVariant(u"imageUrl")});
    if (v.vt == VT_BSTR) url = Text(v);
  }
  return itemImages_[key] = url;
}

void CPolicyCatalog::FireNodeCreate(IDispatch* node, IDispatch* record) {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(node));
  if (record) SetAttr(e, u"entity", Var(record));
  Fire(Pkg().OMSite(), cookies_[kNodeCreate], e);
}

CComPtr<IDispatch> CPolicyCatalog::CreateLogNode(const std::u16string& type, const std::u16string& title) {
  CComPtr<IDispatch> n = NewNode();
  Put(n, u"text", Var(title));
  SetNodeAttr(n, u"groupType", CComVariant(u"log"));
  SetNodeAttr(n, u"logType", Var(type));
  Put(n, u"NavigateUrl", Var(ListUrl(GroupPages(), u"logType", type, u"groupType", u"log")));
  Put(n, u"ImageUrl", CComVariant(u"vlt://images/recent.ico"));
  Call(root_, u"AppendChild", {Var(n.p)});
  return n;
}

CComPtr<IDispatch> CPolicyCatalog::CreateFlagNode(IDispatch* parent, LONG flag, const std::u16string& title, const std::u16string& image) {
  CComPtr<IDispatch> n = NewNode();
  SetNodeAttr(n, u"flagId", CComVariant(flag));
  Put(n, u"text", Var(title));
  SetNodeAttr(n, u"groupType", CComVariant(u"flag"));
  Put(n, u"NavigateUrl", Var(ListUrl(GroupPages(), u"groupType", u"flag", u"flagId", vlt::from_utf8(std::to_string(flag)))));
  Put(n, u"ImageUrl", Var(image));
  if (flag == -1) Put(n, u"expandable", CComVariant(u"checkOnce"));
  Call(parent, u"AppendChild", {Var(n.p)});
  return n;
}

CComPtr<IDispatch> CPolicyCatalog::CreateFilterNode(IDispatch* parent, const std::u16string& id, const std::u16string& title,
                                                    const std::u16string& image, const std::u16string& filterPlugin) {
  if (vlt::iequals(pluginGuid_, kFilterPlugin)) return nullptr;
  CComPtr<IDispatch> n = NewNode();
  SetNodeAttr(n, u"filterId", Var(id));
  Put(n, u"text", Var(title));
  if (id.empty()) {
    SetNodeAttr(n, u"groupType", CComVariant(u"filter"));
    Put(n, u"ImageUrl", Var(image));
    Put(n, u"expandable", CComVariant(u"checkOnce"));
  } else {
    SetNodeAttr(n, u"groupType", CComVariant(u"filterItem"));
  }
  Call(parent, u"AppendChild", {Var(n.p)});
  if (filterPlugin == kRootCatalog && !id.empty()) Put(QueryDispatchIn(Prop(n, u"style")), u"color", CComVariant(u"gray"));
  return n;
}

void CPolicyCatalog::LoadChildren(IDispatch* node) {
  std::u16string id = NodeText(node, u"catalogId"), kind = NodeText(node, u"groupType");
  if (kind == u"catalog") {
    CComPtr<IDispatch> subs = QueryDispatchIn(Call(DataRead(), u"subCatalogs", {Var(id), Var(pluginGuid_), I4(entityIndex_)}));
    ForEach(subs, [&](IDispatch* r) { CreateCatalogNode(node, Text(Field(r, u"CatalogId", CComVariant(u""))), r); });
    if (useItem_) {
      CComPtr<IDispatch> items = QueryDispatchIn(Call(DataRead(), u"items", {Var(CatalogItemsQuery(id).p)}));
      ForEach(items, [&](IDispatch* r) { CreateItemNode(node, Text(Field(r, u"ItemId", CComVariant(u""))), r); });
    }
  } else if (kind == u"flag") {
    CComPtr<IDispatch> flags = QueryDispatchIn(Call(DataRead(), u"getAllFlags"));
    ForEach(flags, [&](IDispatch* r) {
      CreateFlagNode(node, vltbase::VariantToLong(Field(r, u"FlagId", CComVariant(0L)), 0),
                     Text(Field(r, u"FlagTitle", CComVariant(u""))), Text(Field(r, u"RealFlagIcon", CComVariant(u""))));
    });
  } else if (kind == u"filter") {
    CComPtr<IDispatch> filters = QueryDispatchIn(Call(DataRead(), u"items", {Var(FilterQuery().p)}));
    ForEach(filters, [&](IDispatch* r) {
      CreateFilterNode(node, Text(Field(r, u"ItemId", CComVariant(u""))), Text(Field(r, u"ItemTitle", CComVariant(u""))),
                       u"", Text(Field(r, u"FilterPluginGuid", CComVariant(u""))));
    });
  }
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(node));
  Fire(Pkg().OMSite(), cookies_[kNodeChildren], e);
}

CComPtr<IDispatch> CPolicyCatalog::CatalogItemsQuery(const std::u16string& catalog) {
  CComPtr<IDispatch> q = NewEntity();
  SetField(q, u"pluginGuid", Var(pluginGuid_));
  SetField(q, u"entityIndex", I4(ItemKindIndex()));
  SetField(q, u"useCatalog", CComVariant(true));
  SetField(q, u"showHidden", CComVariant(showHidden_));
  SetField(q, u"order", CComVariant(u"a.ItemTitle"));
  SetField(q, u"where", Var(u"CatalogId=" + vltbase::sql::SqlGuid(catalog, u"The catalog id")));
  return q;
}

bool CPolicyCatalog::HasItems(const std::u16string& catalog) {
  CComPtr<IDispatch> q = CatalogItemsQuery(catalog);
  SetField(q, u"pageIndex", I4(1));
  SetField(q, u"pageSize", I4(1));
  bool any = false;
  ForEach(QueryDispatchIn(Call(DataRead(), u"items", {Var(q.p)})), [&](IDispatch*) { any = true; });
  return any;
}

CComPtr<IDispatch> CPolicyCatalog::FilterQuery() {
  CComPtr<IDispatch> q = NewEntity();
  SetField(q, u"pluginGuid", CComVariant(kFilterPlugin));
  SetField(q, u"entityIndex", I4(0));
  SetField(q, u"useContent", CComVariant(false));
  std::u16string own = pluginGuid_.empty() ? vltbase::sql::SqlGuid(kRootCatalog) : vltbase::sql::SqlGuid(pluginGuid_);
  SetField(q, u"where", Var(u"x.FilterPluginGuid=" + vltbase::sql::SqlGuid(kRootCatalog) + u" or (x.FilterPluginGuid=" +
                             own + u" and x.FilterEntityIndex=" + vlt::from_utf8(std::to_string(ListEntityIndex())) + u")"));
  SetField(q, u"order", CComVariant(u"x.FilterPluginGuid desc,a.ItemTitle"));
  return q;
}

CComPtr<IDispatch> CPolicyCatalog::NewEntity() {
  CComPtr<IDispatch> e = QueryDispatchIn(Prop(Pkg().Sys(), u"Entity"));
  if (!e) throw atl::com_error(E_FAIL, u"no entity for a property record");
  return e;
}

CComPtr<IDispatch> CPolicyCatalog::FindCatalogNode(const std::u16string& id) {
  auto it = catalogNodes_.find(id);
  if (it == catalogNodes_.end() || !tree_) return nullptr;
  return QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(it->second)}));
}

void CPolicyCatalog::UpdateCatalogNodeText(IDispatch* node, const std::u16string& id) {
  CComPtr<IDispatch> es = QueryDispatchIn(Call(DataRead(), u"CatalogById", {Var(id)}));
  if (!es || vltbase::VariantToBool(Prop(es, u"End"), false)) return;
  CComPtr<IHTMLEventObj> pre = NewEventObject();
  SetAttr(pre, u"entity", Var(es.p));
  SetAttr(pre, u"catalogId", Var(id));
  Fire(Pkg().OMSite(), cookies_[kNodeUpdatePre], pre);
  Put(node, u"text", id == kRootCatalog ? Var(rootText_) : Field(es, u"CatalogName", CComVariant(u"")));
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"entity", Var(es.p));
  SetAttr(e, u"catalogId", Var(id));
  SetAttr(e, u"treeNode", Var(node));
  Fire(Pkg().OMSite(), cookies_[kNodeUpdate], e);
}

void CPolicyCatalog::OnNodeChange(IDispatch* event) {
  clearingChecks_ = true;
  try {
    EachNode([&](IDispatch* n) {
      if (vltbase::VariantToBool(Prop(n, u"Checked"), false)) Put(n, u"Checked", CComVariant(false));
    });
  } catch (...) {
    clearingChecks_ = false;
    throw;
  }
  clearingChecks_ = false;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  CComPtr<IDispatch> next = GetObj(event, u"treeNodeNew"), old = GetObj(event, u"treeNodeOld");
  SetAttr(e, u"treeNodeNew", Var(next.p));
  SetAttr(e, u"treeNodeOld", Var(old.p));
  if (!FireAsk(kNodeChange, e)) return Cancel(event);
  if (!next) return;
  std::u16string kind = NodeText(next, u"groupType"), item = NodeText(next, u"itemId");
  if (kind == u"filterItem") {
    Cancel(event);
    GotoItem(u"do", NodeText(next, u"filterId"));
  } else if (!item.empty() && !itemViewType_.empty()) {
    // A node that stands for an item opens it, by a click as by the arrows, whoever made it: a
    // page's own kinds of item node (the feed view's unread feeds) carry the item id as well.
    Cancel(event);
    ShowDetailsWith(item);
    GotoItem(itemViewType_, item);
  } else if (reopening_) {
    SetAttr(event, u"returnValue", CComVariant(true));  // the tree view opens the node's list
  }
}

void CPolicyCatalog::OnNodeDblClick(IDispatch* event) {
  CComPtr<IDispatch> node = GetObj(event, u"treeNode");
  if (!node || NodeText(node, u"groupType") != u"item") return;
  Cancel(event);
  OpenItem(NodeText(node, u"itemId"));
}

void CPolicyCatalog::OpenItem(const std::u16string& id) {
  Call(Member(u"VLTTools"), u"gotoitem", {CComVariant(u"do"), Var(id), CComVariant(false), CComVariant(true), Var(guid_),
                                          MissingVariant(), MissingVariant()});
}

// The details pane goes with the item's page, as for a row chosen in a list: asked before the page
// opens, for the tab it opens in, the frame shows them as that tab comes to the front.
void CPolicyCatalog::ShowDetailsWith(const std::u16string& id) {
  CComPtr<IDispatch> root = As<IDispatch>(Pkg().Root());
  if (OptionalBool(root, u"CanShowDetail")) Call(root, u"ShowDetails", {Var(id), MissingVariant(), Var(guid_)});
}

void CPolicyCatalog::GotoItem(const std::u16string& view, const std::u16string& id) {
  Call(Member(u"VLTTools"), u"gotoitem", {Var(view), Var(id), MissingVariant(), MissingVariant(), Var(guid_),
                                          MissingVariant(), MissingVariant()});
}

void CPolicyCatalog::OnNodeCheck(IDispatch*) {
  if (clearingChecks_) return;
  std::u16string ids;
  EachNode([&](IDispatch* n) {
    if (!vltbase::VariantToBool(Prop(n, u"Checked"), false)) return;
    std::u16string id = NodeText(n, u"catalogId");
    if (id.empty()) return;
    ids += (ids.empty() ? u"" : u",") + id;
  });
  std::u16string url = ListUrl(pages_, u"catalogId", ids, u"groupType", u"catalog");
  Call(Pkg().Root(), u"newTab", {Var(url), Var(guid_)});
}

}  // namespace vlt::policy
