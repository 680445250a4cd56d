// The catalog tree's drag and drop: what may be dragged, where it may be dropped, and what a drop
// writes.
//
// Invariants: only items and the catalogs that are neither the root nor a system catalog can be
// dragged. Onto a catalog anything may be dropped but a catalog onto itself or one below it
// (its subtree would be cut off); onto any other node the page decides (onpolicynodecandrop).
// The tree view moves nothing itself: a catalog dropped on a catalog moves there, an item joins
// the catalog it is dropped on and leaves only the one it was dragged from, and every other drop
// goes to the page (onpolicynodedrop). The nodes move when the change records arrive. A row of an
// item list (another page's drag, handed over to this tree) may be dropped on a catalog only,
// and moves the item there ("MoveItemToCatalogs").
// Threading: the page's thread.
#include "catalogtree/policycatalog.h"

namespace vlt::policy {

void CPolicyCatalog::OnNodeDragStart(IDispatch* event) {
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

// The item an item list's row drag carries; empty for any other drag.
std::u16string CPolicyCatalog::DraggedRowItem(IDispatch* event) {
  if (Text(Pkg().Attr(event, u"dragContext", CComVariant(u""))) != behaviors::kItemRowDragContext ||
      Text(Pkg().Attr(event, u"dragDataType", CComVariant(u""))) != behaviors::kItemDragDataType)
    return {};
  return Text(Pkg().Attr(event, u"dragData", CComVariant(u"")));
}

void CPolicyCatalog::OnNodeCanDrop(IDispatch* event) {
  CComPtr<IDispatch> source = GetObj(event, u"treeNodeSource"), target = GetObj(event, u"treeNodeTarget");
  if (!source) {
    bool catalog = NodeText(target, u"groupType") == u"catalog" && !NodeText(target, u"catalogId").empty();
    Put(event, u"returnValue", CComVariant(catalog && !DraggedRowItem(event).empty()));
    return;
  }
  if (NodeText(target, u"groupType") == u"catalog") {
    Put(event, u"returnValue", CComVariant(!IsCatalogInside(source, target)));
    return;
  }
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNodeTarget", Var(target.p));
  Fire(Pkg().OMSite(), cookies_[kCanDrop], e);
  Put(event, u"returnValue", Prop(e, u"returnValue"));
}

bool CPolicyCatalog::IsCatalogInside(IDispatch* source, IDispatch* target) {
  if (!source || NodeText(source, u"groupType") != u"catalog") return false;
  for (CComPtr<IDispatch> n = target; n; n = NodeParent(n))
    if (vltbase::VariantToBool(Call(n, u"IsEqual", {Var(source)}), false)) return true;
  return false;
}

void CPolicyCatalog::OnNodeDrop(IDispatch* event) {
  CComPtr<IDispatch> source = GetObj(event, u"treeNodeSource"), target = GetObj(event, u"treeNodeTarget");
  if (!source) {
    std::u16string item = DraggedRowItem(event), into = NodeText(target, u"catalogId");
    if (!item.empty() && NodeText(target, u"groupType") == u"catalog" && !into.empty())
      Call(General(), u"MoveItemToCatalogs", {Var(item), Var(into)});
    return;
  }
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

void CPolicyCatalog::FireDrop(IDispatch* source, IDispatch* target) {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNodeSource", Var(source));
  SetAttr(e, u"treeNodeTarget", Var(target));
  Fire(Pkg().OMSite(), cookies_[kDrop], e);
}

CComPtr<IDispatch> CPolicyCatalog::NewList() {
  CComPtr<IDispatch> l = QueryDispatchIn(Prop(Pkg().Sys(), u"List"));
  if (!l) throw atl::com_error(E_FAIL, u"no list");
  return l;
}

void CPolicyCatalog::OnNodeDragEnd(IDispatch* event) {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNodeSource", Var(GetObj(event, u"treeNodeSource").p));
  Fire(Pkg().OMSite(), cookies_[kDragEnd], e);
}

}  // namespace vlt::policy
