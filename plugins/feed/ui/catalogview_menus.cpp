// The feed catalog view's menus and commands: the feed entries of the catalog and feed menus,
// their labels kept right for the node at hand, the Unread node's own menu, and the commands.
#include "catalogview.h"
#include "policy/records.h"
#include "library.h"

namespace vlt::feed::ui {

using policy::NodeText;

namespace {

bool IsAllFeeds(const std::u16string& catalogId) {
  return catalogId.empty() || vlt::iequals(catalogId, u"{00000000-0000-0000-0000-000000000000}");
}

CComPtr<IDispatch> Button(IDispatch* toolbar, const char16_t* name) {
  CComVariant b;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &b, toolbar, u"GetButton", {CComVariant(name)})))
    return nullptr;
  return QueryDispatchIn(b);
}

void DeleteButtons(IDispatch* toolbar, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names)
    if (CComPtr<IDispatch> b = Button(toolbar, n)) Call(b, u"Delete");
}

}  // namespace

void CBhvr_CatalogView::CatalogLabels(IDispatch* toolbar, const std::u16string& catalogId) {
  bool all = IsAllFeeds(catalogId);
  if (CComPtr<IDispatch> b = Button(toolbar, u"refreshAllFeeds"))
    Put(b, u"text", Var(LanguageValue(all ? u"catalogView/refreshAllFeeds" : u"catalogView/refreshCatalog")));
  if (CComPtr<IDispatch> b = Button(toolbar, u"markCatalogAsRead"))
    Put(b, u"text", Var(LanguageValue(all ? u"itemlist.htm/toolbar/markAllAsRead" : u"itemlist.htm/toolbar/markCatalogAsRead")));
}

void CBhvr_CatalogView::OnContextMenu(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> node = pkg.AttrObject(event, u"treeNode");
  if (!node) return;
  std::u16string kind = NodeText(node, u"groupType");
  if (kind == u"unread") {
    Put(event, u"returnValue", CComVariant(false));
    ShowUnreadMenu();
    return;
  }
  CComPtr<IDispatch> toolbar = pkg.AttrObject(event, u"toolbar");
  if (!toolbar) return;
  auto insert = [&](const char16_t* name, const char16_t* image) {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"NewButton", {MissingVariant(), I4(0)}));
    if (!b) return;
    Put(b, u"Name", CComVariant(name));
    Put(b, u"ImageUrl", CComVariant(image));
    return;
  };
  if (kind == u"catalog") {
    DeleteButtons(toolbar, {u"separator3", u"export", u"export2email"});
    Call(toolbar, u"NewButtons", {Var(MenuXml(u"catalogView/contextmenu/catalog"))});
    insert(u"newFeed", u"vlt://images/rssfeednew.ico");
    if (CComPtr<IDispatch> b = Button(toolbar, u"newFeed")) Put(b, u"text", Var(LanguageValue(u"webpart/feed/newFeed")));
    Call(toolbar, u"NewSeparator", {I4(0)});
    insert(u"refreshAllFeeds", u"vlt://images/update.ico");
    insert(u"markCatalogAsRead", u"vlt://images/read.ico");
    CatalogLabels(toolbar, NodeText(node, u"catalogId"));
  } else if (kind == u"item") {
    DeleteButtons(toolbar, {u"separator2", u"export", u"export2email"});
    Call(toolbar, u"NewButtons", {Var(MenuXml(u"catalogView/contextmenu/feed"))});
    Call(toolbar, u"NewSeparator", {I4(0)});
    insert(u"refreshFeed", u"vlt://images/update.ico");
    if (CComPtr<IDispatch> b = Button(toolbar, u"refreshFeed")) Put(b, u"text", Var(LanguageValue(u"catalogView/refreshFeed")));
    insert(u"markFeedAsRead", u"vlt://images/read.ico");
    if (CComPtr<IDispatch> b = Button(toolbar, u"markFeedAsRead"))
      Put(b, u"text", Var(LanguageValue(u"itemlist.htm/toolbar/markFeedAsRead")));
  }
}

void CBhvr_CatalogView::OnContextMenuPreshow(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> node = pkg.AttrObject(event, u"treeNode");
  if (!node || NodeText(node, u"groupType") != u"catalog") return;
  CComPtr<IDispatch> toolbar = pkg.AttrObject(event, u"toolbar");
  if (toolbar) CatalogLabels(toolbar, NodeText(node, u"catalogId"));
}

void CBhvr_CatalogView::ShowUnreadMenu() {
  Package pkg = Pkg();
  if (!unreadMenu_) {
    CComPtr<IDispatch> popup = QueryDispatchIn(Call(QueryDispatchIn(Var(pkg.Root())), u"CreatePopup"));
    unreadMenu_ = As<IVeskControl>(popup);
    if (!unreadMenu_) return;
    CComVariant node = Call(Member(u"Tools"), u"NodeFromXML", {Var(MenuXml(u"catalogView/contextmenu/unread")), Var(Member(u"Window").p)});
    if (CComPtr<IDispatch> n = QueryDispatchIn(node)) Call(n, u"setAttribute", {CComVariant(u"forPopupMenu"), CComVariant(u"true")});
    CComBSTR cookie;
    atl::check(unreadMenu_->AddBehavior(CComBSTR(u"##Toolbar"), node, MissingVariant(), &cookie));
    VARIANT_BOOL done = VARIANT_FALSE;
    atl::check(unreadMenu_->AttachEvent(CComBSTR(u"onbuttonclick"), delegate_, &done));
  }
  CComPtr<IDispatch> popup;
  unreadMenu_->GetBehavior(CComBSTR(u"##Popup"), &popup);
  if (!popup) unreadMenu_->GetBehavior(CComBSTR(u"Popup"), &popup);
  if (!popup) return;
  CComVariant at = Call(QueryDispatchIn(Var(pkg.Root())), u"getCursorPos");
  Call(popup, u"Show", {at, MissingVariant()});
}

void CBhvr_CatalogView::OnCommand(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
  if (!button || !tree_) return;
  std::u16string name = Text(Prop(button, u"Name"));
  CComPtr<IDispatch> node = QueryDispatchIn(Prop(tree_, u"PopupNode"));
  if (!node) return;
  std::u16string catalogId = NodeText(node, u"catalogId"), itemId = NodeText(node, u"itemId");
  CComPtr<IDispatch> window = Member(u"Window"), tools = Member(u"Tools");
  CComPtr<IDispatch> vlt = name.rfind(u"mark", 0) == 0 ? Member(u"VLTTools") : nullptr;
  if (name == u"importOPML") {
    Call(window, u"showModalDialog", {CComVariant(u"vlt://{feed}/importopml.htm")});
  } else if (name == u"exportOPML") {
    CComVariant url = Call(tools, u"AppendQueryStringValue",
                           {CComVariant(u"vlt://{feed}/exportopml.htm"), CComVariant(u"catalogId"), Var(catalogId)});
    Call(window, u"showModalDialog", {url});
  } else if (name == u"refreshFeed") {
    Call(FeedObject(), u"RefreshFeed", {Var(itemId)});
  } else if (name == u"refreshAllFeeds") {
    Call(FeedObject(), u"RefreshAllFeeds", {Var(catalogId)});
  } else if (name == u"appendArticle") {
    CComVariant url(u"vlt://{feed}/appendarticle.htm");
    if (!itemId.empty()) {
      CComPtr<IDispatch> params, request;
      atl::check(params.CoCreateInstance(u"VeltraneCore.Entityset"));
      atl::check(request.CoCreateInstance(u"VeltraneCore.Entityset"));
      Call(params, u"AddNew");
      for (const char16_t* f : {u"title", u"link", u"content"}) policy::SetField(params, f, CComVariant(u""));
      policy::SetField(params, u"feedId", Var(itemId));
      Call(request, u"AddNew");
      policy::SetField(request, u"method", CComVariant(u"appendArticle"));
      policy::SetField(request, u"params", Var(params.p));
      CComPtr<IDispatch> system = QueryDispatchIn(Prop(Member(u"ClientContext"), u"System"));
      if (!system) throw atl::com_error(E_POINTER, u"the system plug-in is not available");
      // The system plug-in's session values take the value first, then the address.
      url = Call(system, u"CreateSessionValueAndCombineURL", {Var(request.p), CComVariant(u"vlt://{feed}/appendarticle.htm")});
    }
    Call(tools, u"OpenUrl", {url, CComVariant(true), CComVariant(true)});
  } else if (name == u"newFeed") {
    // The id is a catalog node's own, put in as it stands.
    Call(window, u"showModalDialog", {Var(u"vlt://{feed}/edit.htm?CatalogId=" + catalogId)});
  } else if (name == u"markAllAsRead") {
    Call(vlt, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"markAllAsRead")});
  } else if (name == u"markCatalogAsRead") {
    Call(vlt, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"markCatalogAsRead"), Var(catalogId)});
  } else if (name == u"markFeedAsRead") {
    Call(vlt, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"markFeedAsRead"), Var(itemId)});
  }
}

}  // namespace vlt::feed::ui
