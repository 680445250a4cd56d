// The page's own context menu: a popup toolbar made on first use from the language's toolbar
// description, with the standard page commands, the item's do, edit and view pages on pages that
// show one item, and the page's own buttons. The page's script sees every command first.
#include "pagebehavior.h"
#include "vltbase/html_text.h"

namespace vlt::behaviors {
namespace {

// Markup made from language text and item ids: both are escaped, so that neither can add
// attributes or elements to the button.
using vltbase::HtmlEscape;

// The menu of a page whose language has no menu description (no agent, a page of its own).
constexpr char16_t kDefaultMenu[] =
    u"<Toolbar name=\"pageContextMenu\"><buttons><button name=\"__back\" text=\"Back\"/>"
    u"<button name=\"__forward\" text=\"Forward\"/><button name=\"__refresh\" text=\"Refresh\"/>"
    u"<popup name=\"__item\" text=\"This item\"/><button name=\"__addBookmark\" text=\"Add to bookmarks\"/>"
    u"<button name=\"__addFavorite\" text=\"Add to favourites\"/><button name=\"__showFrame\" text=\"Show the frame\"/>"
    u"<button name=\"__resetLayout\" text=\"Reset the layout\"/><button name=\"__showPageHelp\" text=\"Page help\"/>"
    u"</buttons></Toolbar>";

std::u16string ItemButton(const char16_t* name, const std::u16string& text, const std::u16string& value, const char16_t* image) {
  std::u16string b = u"<button name=\"" + std::u16string(name) + u"\" text=\"" + HtmlEscape(text) + u"\" value=\"" +
                     HtmlEscape(value) + u"\"";
  if (image) b += u" imageUrl=\"" + std::u16string(image) + u"\"";
  return b + u" />";
}

std::u16string LanguageText(const Package& pkg, const char16_t* key) {
  CComPtr<IDispatch> lang = PageLanguage(pkg);
  if (!lang) return {};
  return Text(Call(lang, u"getValue", {CComVariant(key)}));
}

bool CommandEnabled(IDispatch* document, const char16_t* command) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &v, document, u"queryCommandEnabled",
                                           {CComVariant(command)})))
    return false;
  return vltbase::VariantToBool(v);
}

bool IsEditableOrLink(IDispatch* e) {
  std::u16string tag = Text(Prop(e, u"tagName"));
  if (vlt::iequals(tag, u"textarea")) return true;
  if (vlt::iequals(tag, u"a") && !Text(Prop(e, u"href")).empty()) return true;
  if (vlt::iequals(tag, u"input")) {
    std::u16string type = Text(Prop(e, u"type"));
    return type.empty() || vlt::iequals(type, u"text") || vlt::iequals(type, u"password");
  }
  return false;
}

// Whether the page may show its own menu: not over text fields and links, and not while the
// document can copy or paste (the browser's menu does that).
bool CustomMenuAllowed(const Package& pkg, IDispatch* event) {
  CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
  if (src && IsEditableOrLink(src)) return false;
  CComPtr<IDispatch> document = pkg.Document();
  CComVariant at;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &at, document, u"elementFromPoint",
                                {I4(PropLong(event, u"clientX")), I4(PropLong(event, u"clientY"))});
  for (CComPtr<IDispatch> e = QueryDispatchIn(at); e; e = QueryDispatchIn(Prop(e, u"parentElement")))
    if (IsEditableOrLink(e)) return false;
  return !CommandEnabled(document, u"Copy") && !CommandEnabled(document, u"Paste");
}

CComPtr<IDispatch> BehaviorOf(IVeskControl* c, const char16_t* name) {
  CComBSTR n(name);
  CComPtr<IDispatch> b;
  if (c && SUCCEEDED(c->GetBehavior(n, &b))) return b;
  return nullptr;
}

}  // namespace

CComPtr<IDispatch> PageHelpNode(const Package& pkg) {
  CComPtr<IDispatch> profile = PackageMember(pkg, u"Profile");
  CComPtr<IDispatch> xml = profile ? QueryDispatchIn(Prop(profile, u"xmlNode")) : nullptr;
  if (!xml) return nullptr;
  CComPtr<IDispatch> helps = QueryDispatchIn(Call(xml, u"selectSingleNode", {CComVariant(u"helps")}));
  if (!helps || Text(Prop(helps, u"nodeName")) != u"helps") return nullptr;
  return helps;
}

void ShowPageHelp(const Package& pkg) {
  CComPtr<IDispatch> helps = PageHelpNode(pkg);
  if (!helps) return;
  CComPtr<IDispatch> tools = pkg.Tools(), vlttools = pkg.Member(u"VLTTools"), sys = pkg.Sys();
  static constexpr char16_t kHelp[] = u"{00000000-0000-0000-0001-000000000003}";
  CComPtr<IDispatch> lang = PageLanguage(pkg);
  auto text = [&](const char16_t* key) {
    return lang ? Text(Call(lang, u"getValue", {CComVariant(key), CComVariant(kHelp)})) : std::u16string();
  };
  for (CComPtr<IDispatch> n = QueryDispatchIn(Prop(helps, u"firstChild")); n; n = QueryDispatchIn(Prop(n, u"nextSibling"))) {
    if (Text(Prop(n, u"baseName")) != u"help") continue;
    std::u16string url = pkg.AttrText(n, u"url");
    CComVariant link = Call(tools, u"AppendQueryStringValue",
                            {CComVariant(u"vlt://{help}/pagehelp.htm"), CComVariant(u"url"), Var(url)});
    CComPtr<IDispatch> record = QueryDispatchIn(Prop(sys, u"EventParamEntity"));
    if (!record) throw atl::com_error(E_FAIL, u"no record was made");
    auto put = [&](const char16_t* name, const VARIANT& v) {
      vltbase::InvokeMemberByName(record, u"Item", {CComVariant(name), MissingVariant(), v}, vltbase::kInvokePut);
    };
    put(u"type", I4(0));
    put(u"title", Var(text(u"pagehelp.htm/title")));
    put(u"Source", Var(text(u"pagehelp.htm/system")));
    put(u"link", link);
    put(u"contentType", I4(1));
    put(u"iframeSrc", link);
    Call(vlttools, u"PublishTrayMessage", {Var(record)});
  }
}

void ShowBookmarkDialog(IDispatch* document) {
  if (!document) return;
  static constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
  static constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
  CComPtr<IDispatch> record, tools;
  atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&record)));
  atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
  auto put = [&](const char16_t* name, const VARIANT& v) {
    vltbase::InvokeMemberByName(record, u"Item", {CComVariant(name), MissingVariant(), v}, vltbase::kInvokePut);
  };
  put(u"title", Prop(document, u"title"));
  put(u"link", Prop(document, u"URL"));
  put(u"description", CComVariant(u""));
  Call(tools, u"ShowHTMLDialog", {CComVariant(u"vlt://{bookmark}/add.htm"), Var(record), MissingVariant(), MissingVariant()});
}

void CPageBehavior::OnContextMenu(IDispatch* event) {
  Package pkg(package());
  CComVariant enabled = pkg.Attr(GetProfileNode(), u"enableContextMenu", MissingVariant());
  if (vltbase::IsVariantEmpty(enabled) || enabled.vt == VT_ERROR || enabled.vt == VT_NULL)
    enabled = pkg.Attr(pkg.Element(), u"enableContextMenu", CComVariant(true));
  if (!vltbase::VariantToBool(enabled, true)) return;
  // A page that is not the system's own (a web page, a file) keeps no menu of its own: its
  // right-click is the browser's, whose window menu offers the plug-ins' entries for the page.
  if (PageRestricted(pkg.page())) return;
  if (!CustomMenuAllowed(pkg, event)) return;
  // A handler before this one that refused the menu (an element's own menu) keeps this one shut.
  CComVariant refused;
  if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &refused, event, u"returnValue", {})) &&
      refused.vt == VT_BOOL && refused.boolVal == VARIANT_FALSE)
    return;
  // The browser's own menu is suppressed even when no menu can be made.
  struct Suppress {
    IDispatch* e;
    ~Suppress() {
      try {
        Put(e, u"returnValue", CComVariant(false));
        Put(e, u"cancelBubble", CComVariant(true));
      } catch (...) {
      }
    }
  } suppress{event};
  CComPtr<IVeskControl> root = pkg.Root();
  if (!contextMenuControl_) {
    contextMenuControl_ = As<IVeskControl>(QueryDispatchIn(Call(root, u"CreatePopup")));
    if (!contextMenuControl_) return;
    CComPtr<IDispatch> tools = pkg.Tools();
    CComPtr<IDispatch> lang = PageLanguage(pkg);
    CComVariant raw = lang ? Call(lang, u"getValue", {CComVariant(u"pageFrame/contextMenu/toolbar"), MissingVariant(), CComVariant(true)})
                           : CComVariant(u"");
    CComVariant xml = lang ? Call(tools, u"TranslateString", {Var(lang), raw}) : raw;
    // A page whose language has no menu of this kind (a web page's answers the key) gets the default.
    CComPtr<IDispatch> node;
    CComVariant parsed;
    if (!Text(xml).empty() && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &parsed, tools, u"NodeFromXML", {xml})))
      node = QueryDispatchIn(parsed);
    if (!node) node = ParseXmlNode(kDefaultMenu);
    Call(node, u"setAttribute", {CComVariant(u"forPopupMenu"), CComVariant(u"true")});
    CComBSTR url(u"##Toolbar"), cookie;
    atl::check(contextMenuControl_->AddBehavior(url, Var(node), MissingVariant(), &cookie));
    VARIANT_BOOL ok;
    for (const char16_t* n : {u"onbuttonclick", u"onpopuppreshow"}) {
      CComBSTR name(n);
      atl::check(contextMenuControl_->AttachEvent(name, eventDelegate_, &ok));
    }
  }
  if (BehaviorOf(contextMenuControl_, u"Toolbar")) UpdateStandardButtons(pkg);
  if (CComPtr<IDispatch> popup = BehaviorOf(contextMenuControl_, u"Popup")) {
    CComVariant point = Call(root, u"getCursorPos");
    Call(popup, u"Show", {point, MissingVariant()});
  }
}

void CPageBehavior::UpdateStandardButtons(const Package& pkg) {
  CComPtr<IDispatch> toolbar = BehaviorOf(contextMenuControl_, u"Toolbar");
  CComPtr<IDispatch> profile = PackageMember(pkg, u"Profile");
  bool profileEnabled = profile && vltbase::VariantToBool(Prop(profile, u"enabled"));
  auto enable = [&](const char16_t* name, bool on) {
    CComVariant b;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &b, toolbar, u"GetButton", {CComVariant(name)});
    if (CComPtr<IDispatch> button = QueryDispatchIn(b)) Put(button, u"Enabled", CComVariant(on));
  };
  enable(u"__resetLayout", profileEnabled);
  enable(u"__showPageHelp", PageHelpNode(pkg) != nullptr);
}

void CPageBehavior::OnPopupPreShow(IDispatch* event) {
  Package pkg(package());
  Put(event, u"returnValue", CComVariant(true));
  CComPtr<IDispatch> toolbar = pkg.AttrObject(event, u"popupToolbar");
  if (!toolbar) return;
  Call(toolbar, u"DeleteAllButtons");
  AddItemButtons(pkg, toolbar);
  if (CComPtr<IDispatch> action = PageActionFunction(pkg)) {
    CComVariant buttons = vltbase::InvokeMemberByName(action, nullptr, {}, vltbase::kInvokeMethod);
    Call(toolbar, u"NewButtons", {buttons});
  }
}

void CPageBehavior::AddItemButtons(const Package& pkg, IDispatch* toolbar) {
  CComPtr<IDispatch> page = pkg.page();
  std::u16string itemId = PageItemText(page, u"ItemId"), viewType = PageItemText(page, u"ViewType");
  if (PageRestricted(page) || itemId.empty() || viewType.empty()) return;
  itemHelper_.Reset();
  itemHelper_.LoadItem(itemId, pkg.get());
  if (!itemHelper_.HasEntity()) return;
  auto add = [&](const std::u16string& xml) {
    CComVariant ignored;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ignored, toolbar, u"NewButton", {Var(xml)});
  };
  if (itemHelper_.HasDoAction()) add(ItemButton(u"__do", LanguageText(pkg, u"listView/do"), itemId, u"/images/go.gif"));
  if (!vlt::iequals(viewType, u"edit") && !itemHelper_.GetEditUrl().empty())
    add(ItemButton(u"__edit", LanguageText(pkg, u"listView/edit"), itemId, u"/images/edit.gif"));
  if (!vlt::iequals(viewType, u"view") && !itemHelper_.GetViewUrl().empty())
    add(ItemButton(u"__view", LanguageText(pkg, u"listView/view"), itemId, nullptr));
}

CComPtr<IDispatch> CPageBehavior::PageActionFunction(const Package& pkg) {
  if (contextMenuAction_) return contextMenuAction_;
  CComPtr<IDispatch> profile = PackageMember(pkg, u"Profile");
  CComPtr<IDispatch> xml = profile ? QueryDispatchIn(Prop(profile, u"xmlNode")) : nullptr;
  CComPtr<IDispatch> buttons = xml ? QueryDispatchIn(Call(xml, u"selectSingleNode", {CComVariant(u"action/buttons")})) : nullptr;
  if (!buttons) return nullptr;
  std::u16string source = Text(Prop(buttons, u"xml"));
  CComPtr<IDispatch> stock = QueryDispatchIn(Prop(profile, u"xmlNodeStock"));
  CComPtr<IDispatch> stockButtons = stock ? QueryDispatchIn(Call(stock, u"selectSingleNode", {CComVariant(u"action/buttons")})) : nullptr;
  if (!TemplateMayRunCode(source, stockButtons && Text(Prop(stockButtons, u"xml")) == source)) return nullptr;
  CComVariant code = Call(pkg.Member(u"String"), u"CompileCode",
                          {Var(source), CComVariant(u"page"), CComVariant(u"__page_contextmenu_action()"), CComVariant(false)});
  Call(pkg.Window(), u"execScript", {code, CComVariant(u"javascript")});
  contextMenuAction_ = pkg.AttrObject(pkg.Window(), u"__page_contextmenu_action");
  return contextMenuAction_;
}

void CPageBehavior::OnButtonClick(IDispatch* event) {
  Package pkg(package());
  CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
  if (!button) return;
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg.SetAttr(e, u"toolbarButton", Var(button));
  Fire(om, cookies_[kContextMenuClick], e);
  if (!pkg.AttrBool(e, u"returnValue", true)) {
    Put(event, u"returnValue", CComVariant(false));
    return;
  }
  RunContextCommand(pkg, button);
}

void CPageBehavior::RunContextCommand(const Package& pkg, IDispatch* button) {
  std::u16string name = Text(Prop(button, u"Name"));
  CComPtr<IDispatch> window = pkg.Window();
  CComPtr<IVeskControl> root = pkg.Root();
  CComPtr<IDispatch> profile = PackageMember(pkg, u"Profile");
  if (name == u"__back") {
    Call(QueryDispatchIn(Prop(window, u"history")), u"back");
  } else if (name == u"__forward") {
    Call(QueryDispatchIn(Prop(window, u"history")), u"forward");
  } else if (name == u"__refresh") {
    Call(QueryDispatchIn(Prop(window, u"location")), u"reload", {CComVariant(true)});
  } else if (name == u"__addBookmark") {
    ShowBookmarkDialog(pkg.Document());
  } else if (name == u"__addFavorite") {
    Call(root, u"AddFavorite");
  } else if (name == u"__showFrame") {
    Call(root, u"showFrame", {CComVariant(true)});
  } else if (name == u"__resetLayout") {
    if (profile && vltbase::VariantToBool(Prop(profile, u"enabled"))) {
      Call(profile, u"Clear");
      Call(QueryDispatchIn(Prop(window, u"location")), u"reload", {CComVariant(true)});
    }
  } else if (name == u"__showPageHelp") {
    ShowPageHelp(pkg);
  } else if (name == u"__do" || name == u"__edit" || name == u"__view") {
    Call(pkg.Member(u"VLTTools"), u"GotoItem",
         {Var(name.substr(2)), Prop(button, u"Value"), CComVariant(false), MissingVariant(), MissingVariant(), CComVariant(u"_self")});
  }
}

void CPageBehavior::DisposeContextMenu() {
  if (!contextMenuControl_) return;
  CComPtr<IVeskControl> c = std::move(contextMenuControl_);
  contextMenuControl_.Release();
  if (eventDelegate_) {
    for (const char16_t* n : {u"onbuttonclick", u"onpopuppreshow"}) {
      CComBSTR name(n);
      c->DetachEvent(name, eventDelegate_);
    }
  }
  c->RemoveNode(CComVariant(true));
}

}  // namespace vlt::behaviors
