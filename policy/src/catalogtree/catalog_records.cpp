// The catalog tree's change records: three bus subscriptions (catalogs and items, flags,
// filters) and what each delivery changes in the tree.
//
// Invariants: every change reaches the tree through these records, its own writes included; a
// record that arrives while a load of nodes is in progress waits for it, and the waiting ones
// are handled in order, a failing one keeping none of the later ones waiting. A refresh keeps
// the tree's index of catalog and item nodes in step with the nodes that show. A subscription
// the event service fails to drop at dispose does not stop the tear-down.
// Threading: deliveries come on the page's thread through the bus sink, which dispose cuts.
#include "catalogtree/policycatalog.h"

namespace vlt::policy {

namespace {

constexpr LONG kCatalogEventClass = 5, kSimpleEventClass = 2;

}  // namespace

void CPolicyCatalog::SubscribeCatalogEvents() {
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

void CPolicyCatalog::SubscribeFlagEvents() {
  if (flagCookie_) return;
  flagCookie_ = Subscribe(kSimpleEventClass, nullptr, u"flagChangedEvent", u"flagInfoChanged");
}

void CPolicyCatalog::SubscribeFilterEvents() {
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

LONG CPolicyCatalog::Subscribe(LONG eventClass, IDispatch* params, const char16_t* context, const char16_t* type) {
  Package pkg = Pkg();
  if (!sink_) {
    sink_ = atl::make<CBusSink>();
    sink_->owner = this;
  }
  CComPtr<IDispatch> target;
  {
    CComVariant v = Prop(pkg.get(), u"Sys2");
    CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(vltbase::UnknownIn(v));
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

void CPolicyCatalog::Unsubscribe(LONG& cookie) {
  if (!cookie) return;
  LONG c = cookie;
  cookie = 0;
  try {
    Call(ClientMember(u"Event"), u"deleteSubscription", {I4(c)});
  } catch (const atl::com_error&) {
  }
}

HRESULT CPolicyCatalog::OnBusEvent(IDispatch* arg, const std::u16string& context) {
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

void CPolicyCatalog::OnCatalogEvent(IDispatch* es) {
  pendingEvents_.emplace_back(es);
  DrainCatalogEvents();
}

void CPolicyCatalog::DrainCatalogEvents() {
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

void CPolicyCatalog::HandleCatalogEvent(IDispatch* es) {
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

// The catalog's children are made again; those of its catalogs the person had unfolded are
// unfolded again, so that a change does not fold the tree up.
void CPolicyCatalog::RefreshCatalog(IDispatch* node) {
  std::vector<std::u16string> unfolded;
  EachNode([&](IDispatch* n) {
    if (NodeText(n, u"groupType") == u"catalog" && vltbase::VariantToBool(Prop(n, u"expanded"), false))
      unfolded.push_back(NodeText(n, u"catalogId"));
  });
  Call(node, u"Refresh");
  for (const auto& id : unfolded) {
    CComPtr<IDispatch> again = FindCatalogNode(id);
    if (again && !vltbase::VariantToBool(Prop(again, u"expanded"), false)) Put(again, u"expanded", CComVariant(true));
  }
  Call(Var(Pkg().Root().p).pdispVal, u"HoverInSidebar");
}

void CPolicyCatalog::RefreshGroupNode(IDispatch* node) {
  if (!node || !vltbase::VariantToBool(Prop(node, u"ExpandedOnce"), false)) return;
  CComVariant expanded = Prop(node, u"expanded");
  Call(node, u"Refresh");
  Put(node, u"expanded", expanded);
}

void CPolicyCatalog::UpdateItemNodes(const std::u16string& id) {
  CComPtr<IDispatch> item = QueryDispatchIn(Call(DataRead(), u"itemById", {Var(id)}));
  if (!item) return;
  // An item hidden since it was shown leaves the tree as it would not have entered it.
  if (!showHidden_ && vltbase::VariantToBool(Field(item, u"IsHidden", CComVariant(false)), false)) {
    DeleteItemNodes(id);
    return;
  }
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

void CPolicyCatalog::DeleteItemNodes(const std::u16string& id) {
  auto it = itemNodes_.find(id);
  if (it == itemNodes_.end() || !tree_) return;
  std::set<std::u16string> nodes = it->second;
  for (const auto& nid : nodes)
    if (CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetTreeNode", {Var(nid)}))) Call(n, u"Delete");
}

void CPolicyCatalog::OnNodeDestroy(IDispatch* event) {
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

}  // namespace vlt::policy
