// The catalog tree's node menus and their commands: catalogs (new, rename, delete, move, ...),
// items (open, edit, delete, copy to catalogs, ...), flags and filters.
//
// Invariants: a menu is made once per kind from its toolbar XML and shown for the node it was
// opened on; the page may change it first (onpolicynodecontextmenupreshow) and handle a click
// itself (onpolicynodecontextmenuclick returning false). Commands write through the general
// plug-in's services or open pages; deleting asks first, and a dialog keeps the sidebar in place
// while it is open. Nothing here changes the tree: the change records do.
// Threading: the page's thread; a dialog runs a nested message loop on it.
#include "catalogtree/policycatalog.h"

namespace vlt::policy {

namespace {

constexpr const char16_t* kMenuKeys[CPolicyCatalog::kMenuCount] = {
    u"policyCatalog/contextmenu/catalog", u"policyCatalog/contextmenu/item", u"policyCatalog/contextmenu/flag",
    u"policyCatalog/contextmenu/filter"};
constexpr char16_t kFlagOptionsGuid[] = u"{11E2B1DB-B595-4d52-8C87-0E4D7A6142A7}";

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

}  // namespace

void CPolicyCatalog::OnNodeContextMenu(IDispatch* event) {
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

CComVariant CPolicyCatalog::FireContextMenuEvent(IDispatch* node, IVeskControl* menu) {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(node));
  if (menu) SetAttr(e, u"toolbar", Var(MenuToolbar(menu).p));
  Fire(Pkg().OMSite(), cookies_[kContextMenu], e);
  return Prop(e, u"returnValue");
}

CComPtr<IDispatch> CPolicyCatalog::MenuToolbar(IVeskControl* menu) {
  CComPtr<IDispatch> t;
  if (menu) menu->GetBehavior(CComBSTR(u"##Toolbar"), &t);
  return t;
}

void CPolicyCatalog::CreateNodeMenu(Menu which, IDispatch* node, bool announce) {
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

void CPolicyCatalog::ShowMenu(Menu which, IDispatch* node, bool announce) {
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

void CPolicyCatalog::SetButtonVisible(IDispatch* toolbar, const char16_t* name, bool visible) {
  CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"GetButton", {CComVariant(name)}));
  if (!b) throw atl::com_error(E_FAIL, std::u16string(u"the menu has no button ") + name);
  Put(b, u"Visible", CComVariant(visible));
}

void CPolicyCatalog::PrepareCatalogMenu(IDispatch* node) {
  CComPtr<IDispatch> t = MenuToolbar(menus_[kCatalogMenu]);
  if (!t) return;
  bool system = NodeBool(node, u"isSystem"), isRoot = NodeBool(node, u"isRoot");
  SetButtonVisible(t, u"separator1", !isRoot);
  SetButtonVisible(t, u"rename", !isRoot);
  SetButtonVisible(t, u"delete", !isRoot && !system);
  SetButtonVisible(t, u"move", !isRoot && !system);
}

void CPolicyCatalog::PrepareFilterMenu(IDispatch* node) {
  CComPtr<IDispatch> t = MenuToolbar(menus_[kFilterMenu]);
  if (!t) return;
  bool item = NodeText(node, u"groupType") != u"filter";
  SetButtonVisible(t, u"editFilter", item);
  SetButtonVisible(t, u"deleteFilter", item);
}

void CPolicyCatalog::OnMenuClick(IDispatch* event) {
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

template <class F>
auto CPolicyCatalog::InDialogFrame(F dialog) {
  CComPtr<IDispatch> root = Var(Pkg().Root().p).pdispVal;
  SidebarPin pin(root);
  Call(root, u"HoverOutSidebar");
  auto r = dialog();
  pin.Detach();
  Call(root, u"HoverInSidebar");
  return r;
}

// The name a person answers; empty when cancelled. A name that is empty or only blanks is
// refused in words: a catalog without a name could not be found in the tree again.
std::u16string CPolicyCatalog::PromptCatalogName(const std::u16string& def) {
  return InDialogFrame([&] {
    CComVariant answer = Call(Member(u"Window"), u"prompt", {Var(LanguageText(u"policyCatalog/inputCatalogName")), Var(def)});
    if (answer.vt == VT_NULL) return std::u16string();
    std::u16string name = Text(answer);
    if (name.find_first_not_of(u" \t\r\n") == std::u16string::npos) {
      Call(Member(u"Window"), u"alert", {Var(LanguageText(u"policyCatalog/emptyCatalogName"))});
      return std::u16string();
    }
    return name;
  });
}

bool CPolicyCatalog::Confirm(const char16_t* key) {
  return InDialogFrame([&] {
    CComVariant r = Call(Member(u"page"), u"MsgBox", {Var(LanguageText(key)), I4(1)});
    return vltbase::VariantToLong(r, 0) == 1;
  });
}

// The item's own editor: a tree files items of every plug-in, and each kind has its own; the
// tree's entity gives one only for an item whose own cannot be read.
std::u16string CPolicyCatalog::ItemEditUrl(const std::u16string& id) {
  vltbase::CEntityItemHelper item;
  try {
    item.LoadItem(id, package());
    if (item.HasEntity())
      if (std::u16string url = item.GetEditUrl(id); !url.empty()) return url;
  } catch (const atl::com_error&) {
  }
  return pages_.HasEntity() ? pages_.GetEditUrl(id) : std::u16string();
}

void CPolicyCatalog::DoCatalogCommand(const std::u16string& name, IDispatch* node) {
  std::u16string id = NodeText(node, u"catalogId");
  // A name the catalogs refuse (a character a catalog's name may not hold) is said in their words:
  // the prompt has closed, and nothing changed.
  auto update = [&](IDispatch* record) {
    try {
      Call(General(), u"CatalogUpdate", {Var(record)});
    } catch (const atl::com_error& e) {
      if (e.Error() != E_INVALIDARG || e.Description().empty()) throw;
      InDialogFrame([&] { return Call(Member(u"Window"), u"alert", {Var(e.Description() + u" Nothing was changed.")}); });
    }
  };
  if (name == u"new") {
    std::u16string text = PromptCatalogName(u"");
    if (text.empty()) return;
    CComPtr<IDispatch> record = QueryDispatchIn(Call(DataRead(), u"CatalogNew", {Var(pluginGuid_), I4(entityIndex_), Var(id)}));
    if (!record) throw atl::com_error(E_FAIL, u"no new catalog record");
    SetField(record, u"CatalogName", Var(text));
    update(record);
  } else if (name == u"rename") {
    CComPtr<IDispatch> record = QueryDispatchIn(Call(DataRead(), u"CatalogById", {Var(id)}));
    if (!record) return;
    std::u16string text = PromptCatalogName(Text(Field(record, u"CatalogName", CComVariant(u""))));
    if (text.empty()) return;
    SetField(record, u"CatalogName", Var(text));
    update(record);
  } else if (name == u"delete") {
    if (Confirm(u"policyCatalog/promptDelete")) Call(General(), u"CatalogDelete", {Var(id), Var(Pkg().WindowContext())});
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

CComPtr<IDispatch> CPolicyCatalog::ChooseCatalogs() {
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

void CPolicyCatalog::DoItemCommand(const std::u16string& name, IDispatch* node) {
  std::u16string id = NodeText(node, u"itemId");
  if (name == u"open") {
    OpenItem(id);
  } else if (name == u"edit") {
    std::u16string url = ItemEditUrl(id);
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

void CPolicyCatalog::DeleteItemConfirmed(const std::u16string& id) {
  if (Confirm(u"policyList/promptDelete")) Call(General(), u"ItemDelete", {Var(id), Var(Pkg().WindowContext())});
}

void CPolicyCatalog::OpenInNewTab(const std::u16string& url) {
  Call(Member(u"Tools"), u"OpenUrl", {Var(url), CComVariant(true), CComVariant(true)});
}

void CPolicyCatalog::DoFlagCommand(const std::u16string& name) {
  if (name != u"manageAllFlags") return;
  CComVariant url = Call(Member(u"Tools"), u"ConfirmFullUrlAndAppendQueryStringValue",
                         {CComVariant(u"vlt://{general}/options.htm"), CComVariant(u""), CComVariant(u"guid"),
                          CComVariant(kFlagOptionsGuid)});
  OpenInNewTab(Text(url));
}

void CPolicyCatalog::DoFilterCommand(const std::u16string& name, IDispatch* node) {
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

}  // namespace vlt::policy
