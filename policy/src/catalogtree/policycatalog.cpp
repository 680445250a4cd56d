// The catalog tree: a "##TreeView" on its own element fed lazily from the general plug-in's
// catalog service, with the recent, hot, flag and filter groups above the root catalog, node
// menus with their catalog, item, flag and filter commands, drag and drop, and three bus
// subscriptions through which every change (the tree's own writes included) reaches the tree.
// Commands only write: the tree changes when the change records arrive.
#include <deque>
#include <map>
#include <set>
#include <string>

#include "VeltranePolicy.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/records.h"
#include "factory/library.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::policy {

using namespace vlt::behaviors;

namespace {

// The seventeen script events, in registration order.
enum Ev {
  kRootBefore, kNodeCreate, kNodeDestroy, kNodeChildren, kContextMenu, kContextMenuClick, kContextMenuPreshow,
  kDragStart, kDragEnd, kCanDrop, kDrop, kCatalogEventRegister, kCatalogEvent, kNodeUpdatePre, kNodeUpdate,
  kNodeChange, kNodeExpand, kEventCount
};
constexpr const char16_t* kEventNames[kEventCount] = {
    u"onpolicynoderootbefore",       u"onpolicynodecreate",      u"onpolicynodedestroy",
    u"onpolicynodechildren",         u"onpolicynodecontextmenu", u"onpolicynodecontextmenuclick",
    u"onpolicynodecontextmenupreshow", u"onpolicynodedragstart", u"onpolicynodedragend",
    u"onpolicynodecandrop",          u"onpolicynodedrop",        u"onpolicycatalogeventregister",
    u"onpolicycatalogevent",         u"onpolicynodeupdatepre",   u"onpolicynodeupdate",
    u"onpolicynodechange",           u"onpolicynodeexpand"};
constexpr const char16_t* kTreeEvents[] = {u"onexpand",        u"onchange",       u"oncheck",     u"oncontextmenu",
                                           u"onnodedragstart", u"onnodecandrop",  u"onnodedrop",  u"onnodedragend",
                                           u"onnodecreate",    u"onnodedestroy"};
constexpr LONG kCatalogEventClass = 5, kSimpleEventClass = 2;
constexpr char16_t kFlagOptionsGuid[] = u"{11E2B1DB-B595-4d52-8C87-0E4D7A6142A7}";

enum Menu { kCatalogMenu, kItemMenu, kFlagMenu, kFilterMenu, kMenuCount };
constexpr const char16_t* kMenuKeys[kMenuCount] = {
    u"policyCatalog/contextmenu/catalog", u"policyCatalog/contextmenu/item", u"policyCatalog/contextmenu/flag",
    u"policyCatalog/contextmenu/filter"};

}  // namespace

class CPolicyCatalog;

// What the event service holds for the tree's subscriptions: a link to the tree that dispose
// cuts, so that a subscription the agent lets go of late keeps no page alive and reaches no
// disposed tree.
class CBusSink final : public atl::Object<CBusSink, IDispatch> {
 public:
  CPolicyCatalog* owner = nullptr;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  static HRESULT Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*);
};

class CPolicyCatalog : public CBehaviorImpl<CPolicyCatalog, IPolicyCatalog>,
                       public DelegateTarget<CPolicyCatalog, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PolicyCatalog";

  HRESULT OnInit() override {
    return atl::guard([&] {
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      for (int i = 0; i < kEventCount; ++i) cookies_[i] = RegisterEvent(om, kEventNames[i]);
    });
  }

  HRESULT OnDispose() override {
    return atl::guard([&] {
      Package pkg(package());
      if (sink_) sink_->owner = nullptr;
      Unsubscribe(filterCookie_);
      Unsubscribe(flagCookie_);
      Unsubscribe(catalogCookie_);
      if (delegate_) {
        CComPtr<IVeskControl> own = pkg.Control();
        for (const char16_t* n : kTreeEvents) own->DetachEvent(CComBSTR(n), delegate_);
        for (auto& m : menus_)
          if (m) m->DetachEvent(CComBSTR(u"onbuttonclick"), delegate_);
        delegate_.Release();
      }
      catalogNodes_.clear();
      itemNodes_.clear();
      for (auto& m : menus_) {
        if (m) m->RemoveNode(CComVariant(true));
        m.Release();
      }
      recent_.Release();
      hot_.Release();
      flagGroup_.Release();
      filterGroup_.Release();
      catalogRoot_.Release();
      root_.Release();
      tree_.Release();
      pages_.Reset();
      pages2_.Reset();
    });
  }

  // ---- script interface

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&] {
      Package pkg(package());
      std::u16string plugin = pkg.AttrText(params, u"pluginGuid");
      // The GUID reaches the subscription's and the filter group's SQL: only a GUID is taken.
      if (!plugin.empty() && vltbase::sql::CanonicalGuid(plugin).empty())
        throw atl::com_error(E_INVALIDARG, u"pluginGuid is not a GUID: " + plugin);
      pluginGuid_ = plugin;
      entityIndex_ = pkg.AttrLong(params, u"entityIndex", -1);
      guid_ = pkg.AttrText(params, u"guid");
      entityIndex2_ = pkg.AttrLong(params, u"entityIndex2", -1);
      behaviorXml_ = pkg.AttrText(params, u"behaviorXML");
      useItem_ = pkg.AttrBool(params, u"useItem", false);
      itemViewType_ = pkg.AttrText(params, u"itemViewType");
      if (behaviorXml_.empty()) {
        // An XML node of parameters may carry the tree's settings as a child element.
        CComVariant child;
        if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &child, params, u"selectSingleNode",
                                                    {CComVariant(u"behaviorXML")})))
          if (CComPtr<IDispatch> c = QueryDispatchIn(child)) behaviorXml_ = Text(Prop(c, u"text"));
      }
      rootText_ = LanguageText(u"catalog/root");
      LoadPages(pages_, entityIndex_);
      if (entityIndex2_ != -1) LoadPages(pages2_, entityIndex2_);
      static constexpr const char16_t* kTitles[] = {u"policyCatalog/recent", u"policyCatalog/hot",
                                                    u"policyCatalog/flag", u"policyCatalog/filter"};
      for (int i = 0; i < 4; ++i) titles_[i] = LanguageText(kTitles[i]);
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IDispatch> sys = pkg.Sys();
      CComPtr<IDispatch> events = QueryDispatchIn(Prop(sys, u"Entityset"));
      CComPtr<IDispatch> extras = QueryDispatchIn(Prop(sys, u"Entityset"));
      if (!events || !extras) throw atl::com_error(E_FAIL, u"no entity set for the tree's events");
      for (const char16_t* n : kTreeEvents) SetField(events, n, Var(delegate_.p));
      SetField(extras, u"Events", Var(events.p));
      CComBSTR cookie;
      atl::check(pkg.Control()->AddBehavior(CComBSTR(u"##TreeView"), Var(behaviorXml_), Var(extras.p), &cookie));
      SubscribeCatalogEvents();
    });
  }

  HRESULT UpdateCatalogNode(BSTR id) override {
    return atl::guard([&] {
      std::u16string c(vlt::view(id));
      if (CComPtr<IDispatch> n = FindCatalogNode(c)) UpdateCatalogNodeText(n, c);
    });
  }
  HRESULT UpdateItemNode(BSTR id) override {
    return atl::guard([&] { UpdateItemNodes(std::u16string(vlt::view(id))); });
  }
  HRESULT ReOpenCurrent() override {
    return atl::guard([&] {
      if (!tree_) return;
      if (CComPtr<IDispatch> n = QueryDispatchIn(Prop(tree_, u"SelectedNode"))) Call(n, u"Select");
    });
  }
  HRESULT GetSpecialNode(VARIANT vType, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      std::u16string t = Text(vType);
      IDispatch* n = nullptr;
      if (vlt::iequals(t, u"recent")) n = recent_;
      else if (vlt::iequals(t, u"hot")) n = hot_;
      else if (vlt::iequals(t, u"flag")) n = flagGroup_;
      else if (vlt::iequals(t, u"filter")) n = filterGroup_;
      else if (vlt::iequals(t, u"root")) n = catalogRoot_;
      if (n) (*result = n)->AddRef();
    });
  }

  // ---- the tree view's events, the menus' clicks and the bus deliveries

  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    std::u16string ctx = context.vt == VT_BSTR ? Text(context) : std::u16string();
    if (!ctx.empty()) return OnBusEvent(event, ctx);
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"expand") {
      {
        Busy busy(*this);
        OnNodeExpand(event);
      }
      DrainCatalogEvents();
    }
    else if (type == u"change") OnNodeChange(event);
    else if (type == u"check") OnNodeCheck(event);
    else if (type == u"contextmenu") OnNodeContextMenu(event);
    else if (type == u"buttonclick") OnMenuClick(event);
    else if (type == u"nodedragstart") OnNodeDragStart(event);
    else if (type == u"nodecandrop") OnNodeCanDrop(event);
    else if (type == u"nodedrop") OnNodeDrop(event);
    else if (type == u"nodedragend") OnNodeDragEnd(event);
    else if (type == u"nodedestroy") OnNodeDestroy(event);
    return S_OK;
  }

 private:
  // ---- small helpers

  Package Pkg() const { return Package(package()); }
  CComPtr<IDispatch> Member(const char16_t* name) const { return Pkg().Member(name); }
  CComPtr<IDispatch> ClientMember(const char16_t* name) const {
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(Member(u"ClientContext"), name));
    if (!d) throw atl::com_error(E_POINTER, std::u16string(u"the client context has no ") + name);
    return d;
  }
  CComPtr<IDispatch> DataRead() const { return ClientMember(u"DataRead"); }
  CComPtr<IDispatch> General() const { return ClientMember(u"General"); }
  std::u16string LanguageText(const char16_t* key) const { return Text(Call(Member(u"Language"), u"getValue", {CComVariant(key)})); }

  void LoadPages(vltbase::CEntityItemHelper& pages, LONG index) {
    pages.Reset();
    if (pluginGuid_.empty() || index == -1) return;
    // An entity without pages still shows its tree; its nodes then open nothing.
    try {
      pages.SetEntity(pluginGuid_, index, package());
    } catch (const atl::com_error&) {
      pages.Reset();
    }
  }
  std::u16string ListUrl(vltbase::CEntityItemHelper& pages, const std::u16string& n1, const std::u16string& v1,
                         const std::u16string& n2, const std::u16string& v2) {
    std::u16string list = pages.HasEntity() ? pages.GetListUrl() : std::u16string();
    if (list.empty()) return {};
    CComPtr<IDispatch> tools = Member(u"Tools");
    CComVariant u = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue", {Var(list), Var(pluginGuid_), Var(n1), Var(v1)});
    return Text(Call(tools, u"AppendQueryStringValue", {u, Var(n2), Var(v2)}));
  }
  // The general plug-in has no item kind of its own: its catalogs show the items of every kind.
  LONG ItemKindIndex() const { return vlt::iequals(pluginGuid_, kGeneralPlugin) ? -1 : entityIndex_; }
  vltbase::CEntityItemHelper& GroupPages() { return entityIndex2_ != -1 ? pages2_ : pages_; }
  LONG ListEntityIndex() const { return entityIndex2_ != -1 ? entityIndex2_ : entityIndex_; }

  CComPtr<IHTMLEventObj> NewEventObject() { return NewEvent(Pkg().OMSite()); }
  void SetAttr(IDispatch* o, const char16_t* name, const VARIANT& v) { Pkg().SetAttr(o, name, v); }
  CComVariant GetAttr(IDispatch* o, const char16_t* name, const VARIANT& def) { return Pkg().Attr(o, name, def); }
  CComPtr<IDispatch> GetObj(IDispatch* o, const char16_t* name) { return Pkg().AttrObject(o, name); }
  // Fires the event; its returnValue with true as the default (only an explicit false cancels).
  bool FireAsk(Ev which, IHTMLEventObj* e) {
    Fire(Pkg().OMSite(), cookies_[which], e);
    CComVariant r = Prop(e, u"returnValue");
    return r.vt == VT_EMPTY || r.vt == VT_NULL ? true : vltbase::VariantToBool(r, true);
  }
  void Cancel(IDispatch* treeEvent) { Put(treeEvent, u"returnValue", CComVariant(false)); }

  // ---- building nodes

  CComPtr<IDispatch> NewNode() {
    CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"CreateTreeNode"));
    if (!n) throw atl::com_error(E_FAIL, u"the tree view made no node");
    return n;
  }

  void OnNodeExpand(IDispatch* event) {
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

  void BuildRootChildren() {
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

  CComPtr<IDispatch> CreateCatalogNode(IDispatch* parent, const std::u16string& id, IDispatch* record) {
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
    if (isRoot || (!children && !useItem_)) Put(n, u"expanded", CComVariant(true));
    Put(n, u"NavigateUrl", Var(ListUrl(pages_, u"catalogId", id, u"groupType", u"catalog")));
    Call(parent, u"AppendChild", {Var(n.p)});
    catalogNodes_[id] = Text(Prop(n, u"id"));
    if (system && !isRoot) Put(QueryDispatchIn(Prop(n, u"style")), u"color", CComVariant(u"gray"));
    FireNodeCreate(n, record);
    return n;
  }

  CComPtr<IDispatch> CreateItemNode(IDispatch* parent, const std::u16string& id, IDispatch* record) {
    CComPtr<IDispatch> n = NewNode();
    SetNodeAttr(n, u"itemId", Var(id));
    Put(n, u"text", Field(record, u"ItemTitle", CComVariant(u"")));
    SetNodeAttr(n, u"groupType", CComVariant(u"item"));
    Call(parent, u"AppendChild", {Var(n.p)});
    itemNodes_[id].insert(Text(Prop(n, u"id")));
    FireNodeCreate(n, record);
    return n;
  }

  void FireNodeCreate(IDispatch* node, IDispatch* record) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNode", Var(node));
    if (record) SetAttr(e, u"entity", Var(record));
    Fire(Pkg().OMSite(), cookies_[kNodeCreate], e);
  }

  CComPtr<IDispatch> CreateLogNode(const std::u16string& type, const std::u16string& title) {
    CComPtr<IDispatch> n = NewNode();
    Put(n, u"text", Var(title));
    SetNodeAttr(n, u"groupType", CComVariant(u"log"));
    SetNodeAttr(n, u"logType", Var(type));
    Put(n, u"NavigateUrl", Var(ListUrl(GroupPages(), u"logType", type, u"groupType", u"log")));
    Put(n, u"ImageUrl", CComVariant(u"vlt://images/recent.ico"));
    Call(root_, u"AppendChild", {Var(n.p)});
    return n;
  }

  CComPtr<IDispatch> CreateFlagNode(IDispatch* parent, LONG flag, const std::u16string& title, const std::u16string& image) {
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

  CComPtr<IDispatch> CreateFilterNode(IDispatch* parent, const std::u16string& id, const std::u16string& title,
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

  void LoadChildren(IDispatch* node) {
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

  // The catalog's items. The id is a checked GUID: it can only ever be a literal of the query.
  CComPtr<IDispatch> CatalogItemsQuery(const std::u16string& catalog) {
    CComPtr<IDispatch> q = NewEntity();
    SetField(q, u"pluginGuid", Var(pluginGuid_));
    SetField(q, u"entityIndex", I4(ItemKindIndex()));
    SetField(q, u"useCatalog", CComVariant(true));
    SetField(q, u"order", CComVariant(u"a.ItemTitle"));
    SetField(q, u"where", Var(u"CatalogId=" + vltbase::sql::SqlGuid(catalog, u"The catalog id")));
    return q;
  }
  // The filters of this entity and of all plug-ins, the GUIDs as checked, quoted literals.
  CComPtr<IDispatch> FilterQuery() {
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
  CComPtr<IDispatch> NewEntity() {
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(Pkg().Sys(), u"Entity"));
    if (!e) throw atl::com_error(E_FAIL, u"no entity for a property record");
    return e;
  }

  CComPtr<IDispatch> FindCatalogNode(const std::u16string& id) {
    auto it = catalogNodes_.find(id);
    if (it == catalogNodes_.end() || !tree_) return nullptr;
    return QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(it->second)}));
  }

  void UpdateCatalogNodeText(IDispatch* node, const std::u16string& id) {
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

  // ---- selection and check boxes

  void OnNodeChange(IDispatch* event) {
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
    std::u16string kind = NodeText(next, u"groupType");
    if (kind == u"item" && !itemViewType_.empty()) {
      Cancel(event);
      GotoItem(itemViewType_, NodeText(next, u"itemId"));
    } else if (kind == u"filterItem") {
      Cancel(event);
      GotoItem(u"do", NodeText(next, u"filterId"));
    }
  }
  void GotoItem(const std::u16string& view, const std::u16string& id) {
    Call(Member(u"VLTTools"), u"gotoitem", {Var(view), Var(id), MissingVariant(), MissingVariant(), Var(guid_),
                                            MissingVariant(), MissingVariant()});
  }

  void OnNodeCheck(IDispatch*) {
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

  // Every node below the tree's root, depth first, in display order.
  template <class F>
  void EachNode(F f) {
    if (!tree_) return;
    for (CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetFirstNode")); n;
         n = QueryDispatchIn(Call(tree_, u"GetNextNode", {Var(n.p)})))
      f(n);
  }

  // ---- menus

  void OnNodeContextMenu(IDispatch* event) {
    CComPtr<IDispatch> node = GetObj(event, u"treeNode");
    if (!node) return;
    std::u16string kind = NodeText(node, u"groupType");
    if (kind == u"catalog") {
      Cancel(event);
      ShowMenu(kCatalogMenu, node, true);
    } else if (kind == u"item") {
      Cancel(event);
      ShowMenu(kItemMenu, node, true);
    } else if (kind == u"flag") {
      Cancel(event);
      ShowMenu(kFlagMenu, node, false);
    } else if (kind == u"filter" || kind == u"filterItem") {
      Cancel(event);
      ShowMenu(kFilterMenu, node, false);
    } else if (!kind.empty()) {
      CComVariant r = FireContextMenuEvent(node, nullptr);
      Put(event, u"returnValue", r);
    }
  }

  CComVariant FireContextMenuEvent(IDispatch* node, IVeskControl* menu) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNode", Var(node));
    if (menu) SetAttr(e, u"toolbar", Var(MenuToolbar(menu).p));
    Fire(Pkg().OMSite(), cookies_[kContextMenu], e);
    return Prop(e, u"returnValue");
  }

  CComPtr<IDispatch> MenuToolbar(IVeskControl* menu) {
    CComPtr<IDispatch> t;
    if (menu) menu->GetBehavior(CComBSTR(u"##Toolbar"), &t);
    return t;
  }

  void CreateNodeMenu(Menu which, IDispatch* node, bool announce) {
    if (menus_[which]) return;
    Package pkg = Pkg();
    CComPtr<IVeskControl> popup = As<IVeskControl>(QueryDispatchIn(Call(pkg.Root(), u"CreatePopup")));
    if (!popup) return;
    menus_[which] = popup;
    CComPtr<IDispatch> lang = Member(u"Language"), tools = Member(u"Tools");
    CComVariant xml = Call(lang, u"getValue", {CComVariant(kMenuKeys[which]), MissingVariant(), MissingVariant(), CComVariant(true)});
    CComVariant text = Call(tools, u"TranslateString", {Var(lang.p), xml});
    CComPtr<IDispatch> root = QueryDispatchIn(Call(tools, u"NodeFromXML", {text, Var(Member(u"Window").p)}));
    if (!root) throw atl::com_error(E_FAIL, std::u16string(u"the menu has no toolbar XML: ") + kMenuKeys[which]);
    Call(root, u"setAttribute", {CComVariant(u"forPopupMenu"), CComVariant(u"true")});
    CComBSTR cookie;
    atl::check(popup->AddBehavior(CComBSTR(u"##Toolbar"), Var(root.p), MissingVariant(), &cookie));
    if (announce) FireContextMenuEvent(node, popup);
    VARIANT_BOOL ok;
    atl::check(popup->AttachEvent(CComBSTR(u"onbuttonclick"), delegate_, &ok));
  }

  void ShowMenu(Menu which, IDispatch* node, bool announce) {
    CreateNodeMenu(which, node, announce);
    if (which == kCatalogMenu) PrepareCatalogMenu(node);
    if (which == kFilterMenu) PrepareFilterMenu(node);
    IVeskControl* menu = menus_[which];
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNode", Var(node));
    if (menu) SetAttr(e, u"toolbar", Var(MenuToolbar(menu).p));
    Fire(Pkg().OMSite(), cookies_[kContextMenuPreshow], e);
    if (!menu) throw atl::com_error(E_FAIL, u"the menu could not be made");
    CComPtr<IDispatch> popup;
    menu->GetBehavior(CComBSTR(u"##Popup"), &popup);
    if (!popup) return;
    CComVariant pos = Call(Pkg().Root(), u"getCursorPos");
    Call(popup, u"Show", {pos, MissingVariant()});
  }

  void SetButtonVisible(IDispatch* toolbar, const char16_t* name, bool visible) {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"GetButton", {CComVariant(name)}));
    if (!b) throw atl::com_error(E_FAIL, std::u16string(u"the menu has no button ") + name);
    Put(b, u"Visible", CComVariant(visible));
  }
  void PrepareCatalogMenu(IDispatch* node) {
    CComPtr<IDispatch> t = MenuToolbar(menus_[kCatalogMenu]);
    if (!t) return;
    bool system = NodeBool(node, u"isSystem"), isRoot = NodeBool(node, u"isRoot");
    SetButtonVisible(t, u"separator1", !isRoot);
    SetButtonVisible(t, u"rename", !isRoot);
    SetButtonVisible(t, u"delete", !isRoot && !system);
    SetButtonVisible(t, u"move", !isRoot && !system);
  }
  void PrepareFilterMenu(IDispatch* node) {
    CComPtr<IDispatch> t = MenuToolbar(menus_[kFilterMenu]);
    if (!t) return;
    bool item = NodeText(node, u"groupType") != u"filter";
    SetButtonVisible(t, u"editFilter", item);
    SetButtonVisible(t, u"deleteFilter", item);
  }

  void OnMenuClick(IDispatch* event) {
    CComPtr<IDispatch> button = GetObj(event, u"toolbarButton");
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"toolbarButton", Var(button.p));
    if (!FireAsk(kContextMenuClick, e)) return;
    CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
    std::u16string from = src ? Text(Prop(src, u"id")) : std::u16string();
    for (int i = 0; i < kMenuCount; ++i) {
      if (!menus_[i]) continue;
      CComBSTR id;
      menus_[i]->get_Id(&id);
      if (from != vlt::view(id)) continue;
      CComPtr<IDispatch> node = tree_ ? QueryDispatchIn(Prop(tree_, u"PopupNode")) : nullptr;
      if (!node || !button) return;
      std::u16string name = Text(Prop(button, u"Name"));
      if (i == kCatalogMenu) DoCatalogCommand(name, node);
      else if (i == kItemMenu) DoItemCommand(name, node);
      else if (i == kFlagMenu) DoFlagCommand(name);
      else DoFilterCommand(name, node);
      return;
    }
  }

  // Keeps the auto-hiding sidebar in place while a dialog of the tree is open.
  class SidebarPin {
   public:
    explicit SidebarPin(IDispatch* root) : root_(root) {
      Call(root_, u"AttachSidebar");
      attached_ = true;
    }
    ~SidebarPin() {
      try {
        Detach();
      } catch (...) {
      }
    }
    void Detach() {
      if (!attached_) return;
      attached_ = false;
      Call(root_, u"DetachSidebar");
    }

   private:
    CComPtr<IDispatch> root_;
    bool attached_ = false;
  };
  // A dialog inside the sidebar frame: attach, hover out, the dialog, detach, hover in.
  template <class F>
  auto InDialogFrame(F dialog) {
    CComPtr<IDispatch> root = Var(Pkg().Root().p).pdispVal;
    SidebarPin pin(root);
    Call(root, u"HoverOutSidebar");
    auto r = dialog();
    pin.Detach();
    Call(root, u"HoverInSidebar");
    return r;
  }

  std::u16string PromptCatalogName(const std::u16string& def) {
    return InDialogFrame([&] {
      CComVariant answer = Call(Member(u"Window"), u"prompt", {Var(LanguageText(u"policyCatalog/inputCatalogName")), Var(def)});
      return answer.vt == VT_NULL ? std::u16string() : Text(answer);
    });
  }
  bool Confirm(const char16_t* key) {
    return InDialogFrame([&] {
      CComVariant r = Call(Member(u"page"), u"MsgBox", {Var(LanguageText(key)), I4(1)});
      return vltbase::VariantToLong(r, 0) == 1;
    });
  }

  void DoCatalogCommand(const std::u16string& name, IDispatch* node) {
    std::u16string id = NodeText(node, u"catalogId");
    if (name == u"new") {
      std::u16string text = PromptCatalogName(u"");
      if (text.empty()) return;
      CComPtr<IDispatch> record = QueryDispatchIn(Call(DataRead(), u"CatalogNew", {Var(pluginGuid_), I4(entityIndex_), Var(id)}));
      if (!record) throw atl::com_error(E_FAIL, u"no new catalog record");
      SetField(record, u"CatalogName", Var(text));
      Call(General(), u"CatalogUpdate", {Var(record.p)});
    } else if (name == u"rename") {
      CComPtr<IDispatch> record = QueryDispatchIn(Call(DataRead(), u"CatalogById", {Var(id)}));
      if (!record) return;
      std::u16string text = PromptCatalogName(Text(Field(record, u"CatalogName", CComVariant(u""))));
      if (text.empty()) return;
      SetField(record, u"CatalogName", Var(text));
      Call(General(), u"CatalogUpdate", {Var(record.p)});
    } else if (name == u"delete") {
      if (Confirm(u"policyCatalog/promptDelete")) Call(General(), u"CatalogDelete", {Var(id)});
    } else if (name == u"refresh") {
      Call(node, u"Refresh");
      Call(Var(Pkg().Root().p).pdispVal, u"HoverInSidebar");
    } else if (name == u"move") {
      CComPtr<IDispatch> record = QueryDispatchIn(Call(DataRead(), u"CatalogById", {Var(id)}));
      std::u16string parent = record ? Text(Field(record, u"CatalogIdParent", CComVariant(u""))) : std::u16string();
      CComPtr<IDispatch> choice = NewEntity();
      SetField(choice, u"pluginGuid", Var(pluginGuid_));
      SetField(choice, u"entityIndex", I4(entityIndex_));
      SetField(choice, u"catalogs", Var(parent));
      SetField(choice, u"catalogMoveSource", Var(id));
      SetField(choice, u"multiSelect", CComVariant(false));
      std::u16string target = InDialogFrame([&] { return Text(Call(Member(u"VLTTools"), u"SelectCatalog", {Var(choice.p)})); });
      if (target.empty()) return;
      Call(General(), u"CatalogMove", {Var(id), Var(target)});
    } else if (name == u"export" || name == u"export2email") {
      CComPtr<IDispatch> r = NewEntity();
      SetField(r, u"type", CComVariant(u"catalog"));
      SetField(r, u"source", Var(id));
      SetField(r, u"pluginGuid", Var(pluginGuid_));
      SetField(r, u"entityIndex", I4(entityIndex_));
      SetField(r, u"targetType", CComVariant(name == u"export" ? u"file" : u"email"));
      Call(Member(u"VLTTools"), u"ExportAndEmail", {Var(r.p)});
    }
  }

  // The chosen catalogs as a list of ids; null when the choice was cancelled or empty.
  CComPtr<IDispatch> ChooseCatalogs() {
    CComPtr<IDispatch> r = NewEntity();
    SetField(r, u"pluginGuid", Var(pluginGuid_));
    SetField(r, u"entityIndex", I4(entityIndex_));
    SetField(r, u"multiSelect", CComVariant(true));
    SetField(r, u"returnString", CComVariant(false));
    CComVariant chosen = InDialogFrame([&] { return Call(Member(u"VLTTools"), u"SelectCatalog", {Var(r.p)}); });
    CComPtr<IDispatch> list = QueryDispatchIn(chosen);
    if (!list || vltbase::VariantToLong(Prop(list, u"Count"), 0) == 0) return nullptr;
    return list;
  }

  void DoItemCommand(const std::u16string& name, IDispatch* node) {
    std::u16string id = NodeText(node, u"itemId");
    if (name == u"edit") {
      std::u16string url = pages_.HasEntity() ? pages_.GetEditUrl(id) : std::u16string();
      // An entity without an edit page has nothing to open.
      if (url.empty()) return;
      InDialogFrame([&] { return Call(Member(u"Window"), u"showModalDialog", {Var(url)}); });
    } else if (name == u"moveTo" || name == u"attachTo" || name == u"detachFrom" || name == u"copy") {
      const char16_t* op = name == u"moveTo"     ? u"MoveItemsToCatalogs"
                           : name == u"attachTo" ? u"AttachItemsToCatalogs"
                           : name == u"detachFrom" ? u"DetachItemsFromCatalogs"
                                                 : u"CopyAndMoveItemsToCatalogs";
      if (CComPtr<IDispatch> list = ChooseCatalogs()) Call(General(), op, {Var(id), Var(list.p)});
    } else if (name == u"delete") {
      DeleteItemConfirmed(id);
    } else if (name == u"export" || name == u"export2email") {
      CComPtr<IDispatch> r = NewEntity();
      SetField(r, u"type", CComVariant(u"item"));
      SetField(r, u"source", Var(id));
      SetField(r, u"targetType", CComVariant(name == u"export" ? u"file" : u"email"));
      // The exporter needs the entity the item belongs to.
      SetField(r, u"pluginGuid", Var(pluginGuid_));
      SetField(r, u"entityIndex", I4(entityIndex_));
      InDialogFrame([&] { return Call(Member(u"VLTTools"), u"ExportAndEmail", {Var(r.p)}); });
    }
  }
  void DeleteItemConfirmed(const std::u16string& id) {
    if (Confirm(u"policyList/promptDelete")) Call(General(), u"ItemDelete", {Var(id)});
  }

  void OpenInNewTab(const std::u16string& url) {
    Call(Member(u"Tools"), u"OpenUrl", {Var(url), CComVariant(true), CComVariant(true)});
  }
  void DoFlagCommand(const std::u16string& name) {
    if (name != u"manageAllFlags") return;
    CComVariant url = Call(Member(u"Tools"), u"ConfirmFullUrlAndAppendQueryStringValue",
                           {CComVariant(u"vlt://{general}/options.htm"), CComVariant(u""), CComVariant(u"guid"),
                            CComVariant(kFlagOptionsGuid)});
    OpenInNewTab(Text(url));
  }
  void DoFilterCommand(const std::u16string& name, IDispatch* node) {
    std::u16string id = NodeText(node, u"filterId");
    if (name == u"newFilter") {
      OpenInNewTab(u"vlt://{filter}/edit.htm");
    } else if (name == u"editFilter") {
      OpenInNewTab(Text(Call(Member(u"Tools"), u"AppendQueryStringValue",
                             {CComVariant(u"vlt://{filter}/edit.htm"), CComVariant(u"ItemId"), Var(id)})));
    } else if (name == u"deleteFilter") {
      DeleteItemConfirmed(id);
    }
  }

  // ---- drag and drop

  void OnNodeDragStart(IDispatch* event) {
    CComPtr<IDispatch> source = GetObj(event, u"treeNodeSource");
    std::u16string kind = NodeText(source, u"groupType");
    if ((kind == u"catalog" && !NodeBool(source, u"isSystem") && !NodeBool(source, u"isRoot")) || kind == u"item") {
      Put(event, u"returnValue", CComVariant(true));
      return;
    }
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNodeSource", Var(source.p));
    Fire(Pkg().OMSite(), cookies_[kDragStart], e);
    // Only a page that says yes drags a root, system or group node.
    Put(event, u"returnValue", CComVariant(vltbase::VariantToBool(Prop(e, u"returnValue"), false)));
  }

  void OnNodeCanDrop(IDispatch* event) {
    CComPtr<IDispatch> source = GetObj(event, u"treeNodeSource"), target = GetObj(event, u"treeNodeTarget");
    if (NodeText(target, u"groupType") == u"catalog") {
      Put(event, u"returnValue", CComVariant(!IsCatalogInside(source, target)));
      return;
    }
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNodeTarget", Var(target.p));
    Fire(Pkg().OMSite(), cookies_[kCanDrop], e);
    Put(event, u"returnValue", Prop(e, u"returnValue"));
  }

  // A catalog dropped on itself or on a catalog below it would leave its subtree cut off.
  bool IsCatalogInside(IDispatch* source, IDispatch* target) {
    if (!source || NodeText(source, u"groupType") != u"catalog") return false;
    for (CComPtr<IDispatch> n = target; n; n = NodeParent(n))
      if (vltbase::VariantToBool(Call(n, u"IsEqual", {Var(source)}), false)) return true;
    return false;
  }
  static CComPtr<IDispatch> NodeParent(IDispatch* node) { return QueryDispatchIn(Prop(node, u"ParentNode")); }

  void OnNodeDrop(IDispatch* event) {
    CComPtr<IDispatch> source = GetObj(event, u"treeNodeSource"), target = GetObj(event, u"treeNodeTarget");
    std::u16string from = NodeText(source, u"groupType"), to = NodeText(target, u"groupType");
    // The tree view moves nothing itself: the change records move the nodes.
    Put(event, u"returnValue", CComVariant(false));
    if (from == u"catalog" && to == u"catalog") {
      if (IsCatalogInside(source, target)) return;
      Call(General(), u"CatalogMove", {Var(NodeText(source, u"catalogId")), Var(NodeText(target, u"catalogId"))});
    } else if (from == u"item" && to == u"item") {
      FireDrop(source, target);
    } else if (from == u"item" && to == u"catalog") {
      std::u16string item = NodeText(source, u"itemId"), into = NodeText(target, u"catalogId");
      // Dropped from one catalog onto another, the item moves out of the catalog it was dragged
      // from only; its other memberships stay.
      CComPtr<IDispatch> fromNode = NodeParent(source);
      std::u16string out = fromNode ? NodeText(fromNode, u"catalogId") : std::u16string();
      CComPtr<IDispatch> in = NewList(), gone = NewList();
      Call(in, u"AddTail", {Var(into)});
      Call(General(), u"AttachItemsToCatalogs", {Var(item), Var(in.p)});
      if (!out.empty() && !vlt::iequals(out, into)) {
        Call(gone, u"AddTail", {Var(out)});
        Call(General(), u"DetachItemsFromCatalogs", {Var(item), Var(gone.p)});
      }
    } else {
      FireDrop(source, target);
    }
  }
  void FireDrop(IDispatch* source, IDispatch* target) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNodeSource", Var(source));
    SetAttr(e, u"treeNodeTarget", Var(target));
    Fire(Pkg().OMSite(), cookies_[kDrop], e);
  }
  CComPtr<IDispatch> NewList() {
    CComPtr<IDispatch> l = QueryDispatchIn(Prop(Pkg().Sys(), u"List"));
    if (!l) throw atl::com_error(E_FAIL, u"no list");
    return l;
  }

  void OnNodeDragEnd(IDispatch* event) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNodeSource", Var(GetObj(event, u"treeNodeSource").p));
    Fire(Pkg().OMSite(), cookies_[kDragEnd], e);
  }

  // ---- change records

  void SubscribeCatalogEvents() {
    CComPtr<IDispatch> sys = Pkg().Sys();
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(sys, u"EventParamEntity"));
    if (!params) throw atl::com_error(E_FAIL, u"no subscription parameters");
    Call(params, u"AddNew");
    SetField(params, u"pluginGuid", Var(pluginGuid_));
    SetField(params, u"entityIndex", I4(ItemKindIndex()));
    SetField(params, u"name", CComVariant(u"catalog"));
    // The event class selects with the source as a list of SQL literals.
    SetField(params, u"source", Var(vltbase::sql::SqlGuid(kRootCatalog)));
    SetField(params, u"all", CComVariant(true));
    if (useItem_) {
      Call(params, u"AddNew");
      SetField(params, u"pluginGuid", Var(pluginGuid_));
      SetField(params, u"entityIndex", I4(ItemKindIndex()));
      SetField(params, u"name", CComVariant(u"item"));
      SetField(params, u"source", CComVariant(u""));
      SetField(params, u"all", CComVariant(true));
    }
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"entityset", Var(params.p));
    Fire(Pkg().OMSite(), cookies_[kCatalogEventRegister], e);
    catalogCookie_ = Subscribe(kCatalogEventClass, params, u"catalogEvent", nullptr);
  }
  void SubscribeFlagEvents() {
    if (flagCookie_) return;
    flagCookie_ = Subscribe(kSimpleEventClass, nullptr, u"flagChangedEvent", u"flagInfoChanged");
  }
  void SubscribeFilterEvents() {
    if (filterCookie_) return;
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(Pkg().Sys(), u"EventParamEntity"));
    if (!params) throw atl::com_error(E_FAIL, u"no subscription parameters");
    Call(params, u"AddNew");
    SetField(params, u"pluginGuid", CComVariant(kFilterPlugin));
    SetField(params, u"entityIndex", I4(0));
    SetField(params, u"name", CComVariant(u"item"));
    SetField(params, u"all", CComVariant(true));
    filterCookie_ = Subscribe(kCatalogEventClass, params, u"filterChangedEvent", nullptr);
  }
  LONG Subscribe(LONG eventClass, IDispatch* params, const char16_t* context, const char16_t* type) {
    Package pkg = Pkg();
    if (!sink_) {
      sink_ = atl::make<CBusSink>();
      sink_->owner = this;
    }
    CComPtr<IDispatch> target;
    {
      CComVariant v = Prop(pkg.get(), u"Sys2");
      CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
      if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
      atl::check(sys2->CreateDelegateVC1(static_cast<IDispatch*>(sink_.p), reinterpret_cast<LONGLONG>(&CBusSink::Callback),
                                         CComVariant(context), &target));
    }
    CComPtr<IDispatch> list = QueryDispatchIn(Prop(pkg.Sys(), u"EventParamList"));
    if (!list) throw atl::com_error(E_FAIL, u"no subscription list");
    if (params) Call(list, u"AddTail", {Var(params)});
    Call(list, u"AddTail", {Var(target.p)});
    CComPtr<IDispatch> events = ClientMember(u"Event");
    CComVariant cookie = type ? Call(events, u"addSubscription", {I4(eventClass), Var(list.p), CComVariant(type)})
                              : Call(events, u"addSubscription", {I4(eventClass), Var(list.p)});
    return vltbase::VariantToLong(cookie, 0);
  }
  // At dispose: a subscription the event service fails to drop must not stop the tear-down
  // (the tree's delegates would keep the page alive).
  void Unsubscribe(LONG& cookie) {
    if (!cookie) return;
    LONG c = cookie;
    cookie = 0;
    try {
      Call(ClientMember(u"Event"), u"deleteSubscription", {I4(c)});
    } catch (const atl::com_error&) {
    }
  }

  HRESULT OnBusEvent(IDispatch* arg, const std::u16string& context) {
    if (!arg) return S_OK;
    if (context == u"catalogEvent") {
      if (CComPtr<IDispatch> es = QueryDispatchIn(vltbase::InvokeMemberByName(arg, u"Item", {I4(0)}, vltbase::kInvokeGet)))
        OnCatalogEvent(es);
    } else if (context == u"flagChangedEvent") {
      if (Text(Field(arg, u"type", CComVariant(u""))) == u"itemschange") RefreshGroupNode(flagGroup_);
    } else if (context == u"filterChangedEvent") {
      CComPtr<IDispatch> es = QueryDispatchIn(vltbase::InvokeMemberByName(arg, u"Item", {I4(0)}, vltbase::kInvokeGet));
      if (es && vltbase::VariantToLong(Prop(es, u"RecordCount"), 0) > 0) RefreshGroupNode(filterGroup_);
    }
    return S_OK;
  }

  // A node's children are read from the agent, and the thread serves other calls while it waits:
  // a change record arriving then would refresh nodes under the load's feet (children lost or
  // added to a node already gone). It waits for the load, and so does the next record.
  struct Busy {
    explicit Busy(CPolicyCatalog& t) : tree(t) { ++tree.busy_; }
    ~Busy() { --tree.busy_; }
    CPolicyCatalog& tree;
  };
  void OnCatalogEvent(IDispatch* es) {
    pendingEvents_.emplace_back(es);
    DrainCatalogEvents();
  }
  void DrainCatalogEvents() {
    if (busy_) return;
    while (!pendingEvents_.empty()) {
      CComPtr<IDispatch> next = std::move(pendingEvents_.front());
      pendingEvents_.pop_front();
      Busy busy(*this);
      // One record's failure (its node gone meanwhile) keeps none of the later ones waiting.
      try {
        HandleCatalogEvent(next);
      } catch (const atl::com_error&) {
      }
    }
  }
  void HandleCatalogEvent(IDispatch* es) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"entityset", Var(es));
    if (!FireAsk(kCatalogEvent, e)) return;
    ForEach(es, [&](IDispatch* r) {
      std::u16string name = Text(Field(r, u"Name", CComVariant(u""))), source = Text(Field(r, u"Source", CComVariant(u"")));
      std::u16string type = Text(Field(r, u"type", CComVariant(u"")));
      auto has = [&](const char16_t* kind) { return type.find(kind) != std::u16string::npos; };
      if (name == u"catalog") {
        CComPtr<IDispatch> node = FindCatalogNode(source);
        if (!node) return;
        if (has(u",update,")) UpdateCatalogNodeText(node, source);
        else if (has(u",subchange,")) RefreshCatalog(node);
        else if (has(u",delete,")) Call(node, u"Delete");
        else if (has(u",itemchange,") && useItem_) RefreshCatalog(node);
      } else if (name == u"item") {
        if (has(u",update,") && itemNodes_.count(source)) UpdateItemNodes(source);
        // A deleted item's nodes go, so that none of them opens the item again.
        else if (has(u",delete,")) DeleteItemNodes(source);
      }
    }, false);
  }
  void RefreshCatalog(IDispatch* node) {
    Call(node, u"Refresh");
    Call(Var(Pkg().Root().p).pdispVal, u"HoverInSidebar");
  }
  void RefreshGroupNode(IDispatch* node) {
    if (!node || !vltbase::VariantToBool(Prop(node, u"ExpandedOnce"), false)) return;
    CComVariant expanded = Prop(node, u"expanded");
    Call(node, u"Refresh");
    Put(node, u"expanded", expanded);
  }

  void UpdateItemNodes(const std::u16string& id) {
    CComPtr<IDispatch> item = QueryDispatchIn(Call(DataRead(), u"itemById", {Var(id)}));
    if (!item) return;
    CComPtr<IHTMLEventObj> pre = NewEventObject();
    SetAttr(pre, u"entity", Var(item.p));
    SetAttr(pre, u"itemId", Var(id));
    Fire(Pkg().OMSite(), cookies_[kNodeUpdatePre], pre);
    auto it = itemNodes_.find(id);
    if (it == itemNodes_.end() || !tree_) return;
    std::set<std::u16string> nodes = it->second;
    for (const auto& nid : nodes) {
      CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(nid)}));
      if (!n) continue;
      Put(n, u"text", Field(item, u"ItemTitle", CComVariant(u"")));
      CComPtr<IHTMLEventObj> e = NewEventObject();
      SetAttr(e, u"entity", Var(item.p));
      SetAttr(e, u"itemId", Var(id));
      SetAttr(e, u"treeNode", Var(n.p));
      Fire(Pkg().OMSite(), cookies_[kNodeUpdate], e);
    }
  }
  void DeleteItemNodes(const std::u16string& id) {
    auto it = itemNodes_.find(id);
    if (it == itemNodes_.end() || !tree_) return;
    std::set<std::u16string> nodes = it->second;
    for (const auto& nid : nodes)
      if (CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(nid)}))) Call(n, u"Delete");
  }

  void OnNodeDestroy(IDispatch* event) {
    Fire(Pkg().OMSite(), cookies_[kNodeDestroy], NewEventObject());
    CComPtr<IDispatch> node = GetObj(event, u"treeNode");
    if (!node) return;
    std::u16string kind = NodeText(node, u"groupType");
    if (kind == u"catalog") {
      auto it = catalogNodes_.find(NodeText(node, u"catalogId"));
      if (it != catalogNodes_.end() && it->second == Text(Prop(node, u"id"))) catalogNodes_.erase(it);
    } else if (kind == u"item") {
      auto it = itemNodes_.find(NodeText(node, u"itemId"));
      if (it == itemNodes_.end()) return;
      it->second.erase(Text(Prop(node, u"id")));
      if (it->second.empty()) itemNodes_.erase(it);
    }
  }

  LONG cookies_[kEventCount] = {};
  std::u16string pluginGuid_, guid_, behaviorXml_, itemViewType_, rootText_, titles_[4];
  LONG entityIndex_ = -1, entityIndex2_ = -1;
  bool useItem_ = false, clearingChecks_ = false;
  CComPtr<IDispatch> tree_, root_, recent_, hot_, flagGroup_, filterGroup_, catalogRoot_;
  vltbase::CEntityItemHelper pages_, pages2_;
  CComPtr<IVeskControl> menus_[kMenuCount];
  std::map<std::u16string, std::u16string> catalogNodes_;
  int busy_ = 0;
  std::deque<CComPtr<IDispatch>> pendingEvents_;
  std::map<std::u16string, std::set<std::u16string>> itemNodes_;
  LONG catalogCookie_ = 0, flagCookie_ = 0, filterCookie_ = 0;
  CComPtr<IDispatch> delegate_;
  CComPtr<CBusSink> sink_;
};

HRESULT CBusSink::Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    auto* sink = static_cast<CBusSink*>(static_cast<IDispatch*>(instance));
    if (!sink || !sink->owner) return S_OK;
    CComPtr<IElementBehavior> keep = static_cast<IElementBehavior*>(sink->owner);
    return sink->owner->OnEvent(QueryDispatchIn(arg), context);
  });
}

HRESULT CreatePolicyCatalog(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPolicyCatalog>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CPolicyCatalog, vlt::policy::CPolicyCatalog)
