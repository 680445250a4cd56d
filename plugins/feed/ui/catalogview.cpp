// The feed catalog view: set-up and disposal, the event sink, the Unread node and its children,
// the decoration of catalog and feed nodes, the icon queue and the import reminder.
#include "catalogview.h"

#include "atl/module.h"
#include "policy/records.h"
#include "library.h"

namespace vlt::feed::ui {

using policy::Field;
using policy::ForEach;
using policy::NodeText;
using policy::SetField;
using policy::SetNodeAttr;

namespace {

constexpr char16_t kNullGuid[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr char16_t kPolicyCatalog[] = u"#VeltranePolicy#PolicyCatalog";
constexpr char16_t kItemIconHost[] = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";
constexpr const char16_t* kPolicyEvents[] = {
    u"onpolicynoderootbefore",   u"onpolicynodecreate",          u"onpolicynodechildren",
    u"onpolicynodecontextmenu",  u"onpolicynodecontextmenuclick", u"onpolicynodecontextmenupreshow",
    u"onpolicynodedragstart",    u"onpolicynodedragend",         u"onpolicynodecandrop",
    u"onpolicynodedrop",         u"onpolicycatalogeventregister", u"onpolicycatalogevent",
    u"onpolicynodeupdatepre",    u"onpolicynodeupdate",          u"onpolicynodechange"};
constexpr LONG kIconDelay = 6000, kIconInterval = 200, kReminderDelay = 1000, kIconsPerTick = 3;

}  // namespace

std::u16string IconSite(const std::u16string& icon) {
  size_t scheme = icon.find(u"://");
  size_t from = scheme == std::u16string::npos ? 0 : scheme + 3;
  size_t slash = icon.find(u'/', from);
  return slash == std::u16string::npos ? icon : icon.substr(0, slash);
}

// ---- set-up and disposal

HRESULT CBhvr_CatalogView::Initialize(VARIANT vParams) {
  CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
  if (!params) return E_INVALIDARG;
  return atl::guard([&] {
    Package pkg = Pkg();
    pluginGuid_ = pkg.AttrText(params, u"pluginGuid");
    entityIndex_ = pkg.AttrLong(params, u"entityIndex", -1);
    // A plug-in without article pages still shows its tree; its nodes then open nothing.
    pages_.Reset();
    try {
      pages_.SetEntity(pluginGuid_, 1, package());
    } catch (const atl::com_error&) {
      pages_.Reset();
    }
    unreadTexts_ = QueryDispatchIn(Call(Member(u"Language"), u"getValues", {CComVariant(u"catalogView/unread"), Var(pluginGuid_)}));
    CComPtr<IVeskControl> own = pkg.Control();
    CComBSTR cookie;
    atl::check(own->AddBehavior(CComBSTR(kPolicyCatalog), MissingVariant(), MissingVariant(), &cookie));
    atl::check(own->GetBehavior(CComBSTR(kPolicyCatalog), &policy_));
    if (!policy_) atl::check(own->GetBehavior(CComBSTR(u"PolicyCatalog"), &policy_));
    if (!policy_) throw atl::com_error(E_FAIL, u"the element has no catalog tree");
    // The catalog tree raises its first events while it builds: the sink listens before.
    delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    for (const char16_t* name : kPolicyEvents) {
      VARIANT_BOOL done = VARIANT_FALSE;
      atl::check(own->AttachEvent(CComBSTR(name), delegate_, &done));
    }
    pkg.SetAttr(params, u"useItem", CComVariant(true));
    // The system feed of posted comments is hidden only from the recent lists: it shows here.
    pkg.SetAttr(params, u"showHidden", CComVariant(true));
    pkg.SetAttr(params, u"entityIndex2", I4(1));
    StartCollecting();
    Call(policy_, u"Initialize", {Var(params.p)});
    // The tree builds its top level when its root first opens: that is the first build.
    CComPtr<IDispatch> tree;
    atl::check(own->GetBehavior(CComBSTR(u"TreeView"), &tree));
    if (tree) Call(QueryDispatchIn(Prop(tree, u"Root")), u"Expand");
    StopCollecting();
    RemoveGroups();
    if (!reminder_) reminder_ = SetTimer(false, kReminderDelay);
  });
}

HRESULT CBhvr_CatalogView::OnDispose() {
  return atl::guard([&] {
    ClearTimer(false, reminder_);
    CancelCountRequests();
    icons_.clear();
    ClearTimer(true, iconInterval_);
    ClearTimer(false, iconDelay_);
    if (delegate_) {
      CComPtr<IVeskControl> own = Pkg().Control();
      for (const char16_t* name : kPolicyEvents) {
        own->DetachEvent(CComBSTR(name), delegate_);
      }
      if (unreadMenu_) {
        unreadMenu_->DetachEvent(CComBSTR(u"onbuttonclick"), delegate_);
      }
      delegate_.Release();
    }
    if (unreadMenu_) {
      unreadMenu_->RemoveNode(CComVariant(true));
      unreadMenu_.Release();
    }
    timerDelegate_.Release();
    if (replyLink_) replyLink_->owner = nullptr;
    replyLink_.Release();
    unreadNode_.Release();
    feedObject_.Release();
    treeRoot_.Release();
    tree_.Release();
    policy_.Release();
    queued_.Release();
    unreadTexts_.Release();
    pages_.Reset();
  });
}

// ---- helpers

CComPtr<IDispatch> CBhvr_CatalogView::DataRead() const {
  CComPtr<IDispatch> d = QueryDispatchIn(Prop(Member(u"ClientContext"), u"DataRead"));
  if (!d) throw atl::com_error(E_POINTER, u"the client context has no DataRead");
  return d;
}

CComPtr<IDispatch> CBhvr_CatalogView::FeedObject() {
  if (!feedObject_) feedObject_ = FeedPluginObject(Member(u"ClientContext"));
  return feedObject_;
}

std::u16string CBhvr_CatalogView::LanguageValue(const char16_t* key, bool raw) const {
  if (!raw) return Text(Call(Member(u"Language"), u"getValue", {CComVariant(key), Var(pluginGuid_)}));
  return Text(Call(Member(u"Language"), u"getValue", {CComVariant(key), Var(pluginGuid_), MissingVariant(), CComVariant(true)}));
}

std::u16string CBhvr_CatalogView::MenuXml(const char16_t* key) const {
  std::u16string xml = LanguageValue(key, true);
  return Text(Call(Member(u"Tools"), u"TranslateString", {Var(Member(u"Language").p), Var(xml), Var(pluginGuid_), CComVariant(true)}));
}

std::u16string CBhvr_CatalogView::Link(const std::u16string& n1, const std::u16string& v1, const std::u16string& n2,
                                       const std::u16string& v2) {
  std::u16string list = pages_.HasEntity() ? pages_.GetListUrl() : std::u16string();
  if (list.empty()) return {};
  CComPtr<IDispatch> tools = Member(u"Tools");
  CComVariant url = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue", {Var(list), Var(pluginGuid_), Var(n1), Var(v1)});
  if (n2.empty()) return Text(url);
  return Text(Call(tools, u"AppendQueryStringValue", {url, Var(n2), Var(v2)}));
}

// ---- the event sink

HRESULT CBhvr_CatalogView::OnEvent(IDispatch* event, const VARIANT&) {
  if (!event) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"policynoderootbefore") OnRootBefore(event);
  else if (type == u"policynodecreate") OnNodeCreate(event);
  else if (type == u"policynodechildren") OnNodeChildren(event);
  else if (type == u"policynodecontextmenu") OnContextMenu(event);
  else if (type == u"policynodecontextmenupreshow") OnContextMenuPreshow(event);
  else if (type == u"policynodecontextmenuclick") OnCommand(event);
  else if (type == u"buttonclick") {
    // Only the Unread menu's own toolbar runs commands here.
    CComPtr<IDispatch> source = QueryDispatchIn(Prop(event, u"srcElement"));
    CComBSTR menuId;
    if (source && unreadMenu_ && SUCCEEDED(unreadMenu_->get_Id(&menuId)) && Text(Prop(source, u"id")) == vlt::view(menuId))
      OnCommand(event);
  } else if (type == u"policycatalogeventregister") OnCatalogEventRegister(event);
  else if (type == u"policycatalogevent") OnCatalogEvent(event);
  else if (type == u"policynodeupdate") OnNodeUpdate(event);
  return S_OK;
}

// ---- nodes

void CBhvr_CatalogView::OnRootBefore(IDispatch* event) {
  CComPtr<IVeskControl> own = Pkg().Control();
  tree_.Release();
  atl::check(own->GetBehavior(CComBSTR(u"##TreeView"), &tree_));
  if (!tree_) atl::check(own->GetBehavior(CComBSTR(u"TreeView"), &tree_));
  if (!tree_) throw atl::com_error(E_FAIL, u"the element has no tree view");
  treeRoot_ = QueryDispatchIn(Prop(tree_, u"Root"));
  CComPtr<IDispatch> node = QueryDispatchIn(Call(tree_, u"CreateTreeNode"));
  if (!node) throw atl::com_error(E_FAIL, u"the tree view made no node");
  SetNodeAttr(node, u"groupType", CComVariant(u"unread"));
  Put(node, u"NavigateUrl", Var(Link(u"groupType", u"unread")));
  Put(node, u"ImageUrl", CComVariant(u"vlt://images/unread.ico"));
  Put(node, u"expandable", CComVariant(u"checkOnce"));
  SetNodeAttr(node, u"catalogId", CComVariant(kNullGuid));
  Call(treeRoot_, u"AppendChild", {Var(node.p)});
  unreadNode_ = node;
  RefreshUnreadNode();
  Pkg().SetAttr(event, u"treeNode", Var(node.p));
}

// The recent, hot and filter groups of the catalog tree, each while the tree still holds it. The
// tree builds its top level again when its root catalog is refreshed: each build loses them.
void CBhvr_CatalogView::RemoveGroups() {
  if (!policy_ || !tree_) return;
  for (const char16_t* name : {u"recent", u"hot", u"filter"}) {
    CComVariant group;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &group, policy_, u"GetSpecialNode",
                                             {CComVariant(name)})) || !QueryDispatchIn(group))
      continue;
    CComVariant id, held;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &id, QueryDispatchIn(group), u"id")) ||
        FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &held, tree_, u"GetTreeNode", {id})) || !QueryDispatchIn(held))
      continue;  // gone with an earlier build
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, QueryDispatchIn(group), u"Delete");
  }
}

void CBhvr_CatalogView::RefreshUnreadNode() {
  if (!unreadNode_) return;
  CComVariant first;
  if (unreadTexts_)
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &first, unreadTexts_, u"Item", {I4(0)});
  Put(unreadNode_, u"text", CComVariant(Text(first).c_str()));
  ShowFeedCount(unreadNode_, {}, nullptr);
  if (vltbase::VariantToBool(Prop(unreadNode_, u"ExpandedOnce"), false)) {
    CComVariant expanded = Prop(unreadNode_, u"expanded");
    Call(unreadNode_, u"Refresh");
    Put(unreadNode_, u"expanded", expanded);
  }
}

void CBhvr_CatalogView::OnNodeCreate(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> node = pkg.AttrObject(event, u"treeNode");
  if (!node) return;
  std::u16string kind = NodeText(node, u"groupType");
  if (kind == u"catalog") {
    Put(node, u"type", CComVariant(u"folder"));
    Put(node, u"CheckBox", CComVariant(false));
    std::u16string id = NodeText(node, u"catalogId");
    Put(node, u"NavigateUrl", Var(Link(u"FeedCatalogId", id, u"groupType", u"feedCatalog")));
    ShowCatalogCount(node, id);
    // The root catalog comes last in a build of the top level, after the groups.
    if (policy::NodeBool(node, u"isRoot")) RemoveGroups();
  } else if (kind == u"item") {
    DecorateFeedNode(node, QueryDispatchIn(pkg.Attr(event, u"entity", CComVariant())));
  }
}

void CBhvr_CatalogView::DecorateFeedNode(IDispatch* node, IDispatch* record) {
  std::u16string id = NodeText(node, u"itemId");
  Put(node, u"ImageUrl", CComVariant(u"vlt://images/rssfeed.ico"));
  std::u16string site = IconSite(Text(Field(record, u"ItemIcon", CComVariant(u""))));
  CComPtr<IDispatch> tools = Member(u"Tools");
  CComVariant icon = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue",
                          {CComVariant(u"getitemicon.bin"), CComVariant(kItemIconHost), CComVariant(u"itemicon"), Var(site)});
  icon = Call(tools, u"AppendQueryStringValue", {icon, CComVariant(u"default"), CComVariant(u"//images/rssfeed.ico")});
  SetNodeAttr(node, u"__realImageUrl", icon);
  QueueIcon(Text(Prop(node, u"id")));
  Put(node, u"NavigateUrl", Var(Link(u"ItemId", id, u"groupType", u"feed")));
  ShowFeedCount(node, id, record);
}

void CBhvr_CatalogView::OnNodeChildren(IDispatch* event) {
  CComPtr<IDispatch> node = Pkg().AttrObject(event, u"treeNode");
  if (!node || NodeText(node, u"groupType") != u"unread") return;
  CComPtr<IDispatch> query = QueryDispatchIn(Prop(Pkg().Sys(), u"Entity"));
  if (!query) throw atl::com_error(E_FAIL, u"no entity for a property record");
  SetField(query, u"pluginGuid", Var(pluginGuid_));
  SetField(query, u"entityIndex", I4(entityIndex_));
  SetField(query, u"useContent", CComVariant(false));
  SetField(query, u"where", CComVariant(u"x.UnreadCount>0"));
  SetField(query, u"order", CComVariant(u"a.ItemTitle"));
  CComPtr<IDispatch> feeds = QueryDispatchIn(Call(DataRead(), u"items", {Var(query.p)}));
  ForEach(feeds, [&](IDispatch* r) {
    CComPtr<IDispatch> child = QueryDispatchIn(Call(tree_, u"CreateTreeNode"));
    if (!child) throw atl::com_error(E_FAIL, u"the tree view made no node");
    SetNodeAttr(child, u"groupType", CComVariant(u"unreadFeed"));
    SetNodeAttr(child, u"itemId", Field(r, u"ItemId", CComVariant(u"")));
    Put(child, u"text", Field(r, u"ItemTitle", CComVariant(u"")));
    Call(node, u"AppendChild", {Var(child.p)});
    DecorateFeedNode(child, r);
  });
}

// ---- timers: the icon queue and the import reminder

LONG CBhvr_CatalogView::SetTimer(bool interval, LONG ms, const VARIANT& context) {
  CComPtr<IDispatch> d;
  if (context.vt == VT_ERROR) {
    if (!timerDelegate_) timerDelegate_ = Pkg().Delegate(delegate_instance(), &TimerCallback);
    d = timerDelegate_;
  } else {
    d = Pkg().Delegate(delegate_instance(), &TimerCallback, context);
  }
  return vltbase::VariantToLong(Call(Member(u"Timer"), interval ? u"setInterval" : u"setTimeout", {Var(d.p), I4(ms)}), 0);
}

void CBhvr_CatalogView::ClearTimer(bool interval, LONG& id) {
  if (!id) return;
  LONG gone = id;
  id = 0;
  if (package()) Call(Member(u"Timer"), interval ? u"clearInterval" : u"clearTimeout", {I4(gone)});
}

HRESULT CBhvr_CatalogView::TimerCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CBhvr_CatalogView* self = static_cast<CBhvr_CatalogView*>(static_cast<IElementBehavior*>(instance));
    CComPtr<CBhvr_CatalogView> keep = self;
    if (self->package()) self->OnTimer(vltbase::VariantToLong(arg, 0), context);
  });
}

void CBhvr_CatalogView::OnTimer(LONG id, const VARIANT& context) {
  if (context.vt == VT_DISPATCH) {  // a count request's delay, carrying its list
    if (!countTimers_.erase(id)) return;
    SendBatches(context.pdispVal);
  } else if (id == iconDelay_) {
    iconDelay_ = 0;
    if (!iconInterval_) iconInterval_ = SetTimer(true, kIconInterval);
  } else if (id == iconInterval_) {
    IconTick();
  } else if (id == reminder_) {
    reminder_ = 0;
    Remind();
  }
}

void CBhvr_CatalogView::QueueIcon(const std::u16string& nodeId) {
  icons_.push_back(nodeId);
  if (collecting_) {
    ClearTimer(false, iconDelay_);
    iconDelay_ = SetTimer(false, kIconDelay);
  } else if (!iconInterval_) {
    iconInterval_ = SetTimer(true, kIconInterval);
  }
}

void CBhvr_CatalogView::IconTick() {
  for (int i = 0; i < kIconsPerTick && !icons_.empty(); ++i) {
    std::u16string id = icons_.front();
    icons_.pop_front();
    CComPtr<IDispatch> node = tree_ ? QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(id)})) : nullptr;
    if (!node) continue;
    std::u16string real = NodeText(node, u"__realImageUrl");
    if (!real.empty()) Put(node, u"ImageUrl", Var(real));
  }
  if (icons_.empty()) ClearTimer(true, iconInterval_);
}

void CBhvr_CatalogView::Remind() {
  CComPtr<IDispatch> options = QueryDispatchIn(Prop(Member(u"ClientContext"), u"Options"));
  bool remind = true;
  if (options) {
    // An option never stored reads empty: the reminder is on by default.
    CComVariant v;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, options, u"Item",
                                                {CComVariant(u"feed.importfeeds.remindMeLater")})) &&
        v.vt != VT_EMPTY && v.vt != VT_NULL)
      remind = vltbase::VariantToBool(v, true);
  }
  // The read waits on the agent: a band switched away meanwhile disposed this view, and its page
  // asks nothing any more.
  if (remind && timerDelegate_) Call(Member(u"Window"), u"showModalDialog", {CComVariant(u"vlt://{feed}/importfeeds.htm")});
}

// ---- creation

HRESULT CreateCatalogView(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CBhvr_CatalogView>(outer, riid, ppv);
}

}  // namespace vlt::feed::ui

VLT_OBJECT_ENTRY_AUTO(Bhvr_CatalogView, vlt::feed::ui::CBhvr_CatalogView)
