// What fills the page frame: the sidebar bands (one at a time, made from the band's description
// on first showing and kept), the details pane's one inline frame, and the start menu with its
// recent and most-used lists.
#include <algorithm>
#include <utility>
#include "pageframe.h"

#include "VeltraneCore.h"
#include "vltbase/entity_item_helper.h"
#include "vltbase/url_policy.h"

namespace vlt::behaviors {

namespace {

CComPtr<IDispatch> ElementOfControl(IVeskControl* c) {
  CComPtr<IDispatch> e;
  if (c) atl::check(c->get_Element(&e));
  return e;
}
// A band's relative URL made plug-in absolute; a URL with a scheme or an absolute path stays.
std::u16string ResolveBandUrl(std::u16string_view url, std::u16string_view guid) {
  if (!guid.empty() && vltbase::url::Parse(url).relative() && !(url.size() && (url[0] == u'/' || url[0] == u'\\')))
    return u"vlt://" + std::u16string(guid) + u"/" + std::u16string(url);
  return std::u16string(url);
}
CComVariant Field(IDispatch* set, const char16_t* name, const CComVariant& def) {
  return vltbase::InvokeMemberByName(set, u"Item", {CComVariant(name), def}, vltbase::kInvokeGet);
}
std::u16string FieldText(IDispatch* set, const char16_t* name) { return Text(Field(set, name, CComVariant(u""))); }
bool AtEnd(IDispatch* set) { return vltbase::VariantToBool(Prop(set, u"End"), true); }

}  // namespace

// ---- bands ----------------------------------------------------------------------------------------

void CPageFrame::ShowBandByGuid(const std::u16string& guid, bool force) {
  Package p = pkg();
  // A band chosen outright is the latest choice: a tab's band still due gives way to it.
  if (force) tabPages_.ForgetDueZone();
  if (bandXml_.empty()) {
    CComPtr<IDispatch> bands = QueryDispatchIn(Call(p.Member(u"VLTTools"), u"GetBandItems"));
    if (bands) {
      Call(bands, u"MoveFirst");
      while (!AtEnd(bands)) {
        bandXml_[FieldText(bands, u"guid")] = FieldText(bands, u"__item");
        Call(bands, u"MoveNext");
      }
    }
  }
  // Band GUIDs are compared without regard to case, as GUIDs are.
  const std::u16string* text = nullptr;
  for (auto& [g, xml] : bandXml_)
    if (vlt::iequals(g, guid)) text = &xml;
  if (!text || text->empty()) return;
  CComPtr<IDispatch> node = QueryDispatchIn(Call(p.Tools(), u"NodeFromXML", {Var(*text), Var(p.Window())}));
  if (node) ShowBandByNode(node, force);
}

void CPageFrame::ShowBandByNode(IDispatch* band, bool force) {
  Package p = pkg();
  std::u16string guid = p.AttrText(band, u"guid");
  CComPtr<IVeskControl> content;
  for (auto& [g, c] : bandContent_)
    if (vlt::iequals(g, guid)) content = c;
  if (!content) content = MakeBandContent(band);
  if (!content) return;
  CComPtr<IDispatch> element = ElementOfControl(content);
  if (!SameObject(element, currentBandElement_)) {
    CComPtr<IAjaxDomElement> dom = p.Dom();
    atl::check(dom->SetVisible(element, VARIANT_TRUE));
    if (currentBandElement_) {
      atl::check(dom->SetVisible(currentBandElement_, VARIANT_FALSE));
      atl::check(dom->SetSize(currentBandElement_, I4(1), I4(1)));
    }
    currentBandElement_ = element;
    currentBand_ = band;
    LayoutBand();
    WriteBandHeader(band);
  }
  // Chosen outright, the band's tab comes to the front. A band that is a page of its own (a list)
  // has no tree to reopen: its page, the list asked for, opens in that tab, in front of whatever
  // the content pane showed. The tree's current list opens only where the content pane would stay
  // empty: a page already shown stays in front (a feed chosen again in the other band then finds
  // its tab).
  if (force && !tabPages_.ActivateTab(guid)) {
    auto page = bandPages_.find(guid);
    if (page != bandPages_.end()) tabPages_.OpenTab(page->second, guid);
    else if (!tabPages_.HasPages()) CallIfAny(content, u"ReOpenCurrent");
    // A catalog tree with nothing to reopen (the Filters band's groups list nothing of their own)
    // would leave the content pane empty and the window named by the frame alone: the organize
    // page stands there instead, as when the last tab closes.
    if (!tabPages_.HasPages() && IsCatalogTreeBand(band)) tabPages_.OpenTab(kOrganizeFirstUrl, u"_organizefirst");
  }
}

bool CPageFrame::IsCatalogTreeBand(IDispatch* band) {
  CComPtr<IDispatch> action = QueryDispatchIn(Call(band, u"selectSingleNode", {CComVariant(u"action")}));
  return action && pkg().AttrText(action, u"type") == u"general";
}

CComPtr<IVeskControl> CPageFrame::MakeBandContent(IDispatch* band) {
  Package p = pkg();
  CComPtr<IDispatch> page = p.page();
  CComPtr<IDispatch> action = QueryDispatchIn(Call(band, u"selectSingleNode", {CComVariant(u"action")}));
  if (!action) throw atl::com_error(E_FAIL, u"the band has no action");
  std::u16string type = p.AttrText(action, u"type"), guid = p.AttrText(band, u"guid");
  if (type.empty() || guid.empty()) throw atl::com_error(E_FAIL, u"the band has no type or no GUID");
  CComPtr<IVeskControl> content;
  auto hiddenDiv = [&] {
    content = Package::Need<IVeskControl>(QueryDispatchIn(Call(page, u"CreateElement", {CComVariant(u"<div style=\"display:none;\" />")})));
    atl::check(sidebarBodyControl_->AppendChild(content));
  };
  CComBSTR cookie;
  if (type == u"general") {
    hiddenDiv();
    CComBSTR url(u"#VeltranePolicy#PolicyCatalog");
    atl::check(content->AddBehavior(url, MissingVariant(), MissingVariant(), &cookie));
    Call(content, u"Initialize", {Var(band)});
  } else if (type == u"behavior") {
    hiddenDiv();
    std::u16string ns = p.AttrText(action, u"behaviorNamespace"), factory = p.AttrText(action, u"behaviorFactoryClass"),
                   name = p.AttrText(action, u"behaviorName");
    if (!ns.empty() && !factory.empty()) Call(page, u"AddBehaviorFactory", {Var(ns), Var(factory)});
    if (!name.empty()) {
      CComBSTR url((u"#" + ns + u"#" + name).c_str());
      atl::check(content->AddBehavior(url, MissingVariant(), MissingVariant(), &cookie));
      Call(content, u"Initialize", {Var(band)});
    }
  } else if (type == u"iframe") {
    std::u16string src = p.AttrText(action, u"iframeSrc");
    if (src.empty() || src[0] != u'/') src = ResolveBandUrl(src, p.AttrText(action, u"pluginGuid"));
    else src = ResolveBandUrl(src, u"");
    std::u16string absolute = Text(Call(page, u"CombineUrl", {Var(src)}));
    // A band's frame is part of the trusted frame page: never script or files.
    auto address = vltbase::url::Check(absolute.empty() ? src : absolute, vltbase::url::Use::kFrame, vltbase::url::Trust::kTrusted);
    if (!address || address.relative())
      throw atl::com_error(E_FAIL, u"a band's page must be an address of " +
                                       vltbase::url::AllowedSchemes(vltbase::url::Use::kFrame, vltbase::url::Trust::kTrusted));
    // The source is set as a property: nothing of the description is spliced into markup.
    content = Package::Need<IVeskControl>(
        QueryDispatchIn(Call(page, u"CreateElement", {CComVariant(u"<iframe style=\"display:none;\" frameBorder=\"0\" />")})));
    Put(ElementOfControl(content), u"src", Var(address.url));
    bandPages_[guid] = address.url;
    atl::check(sidebarBodyControl_->AppendChild(content));
  } else {
    throw atl::com_error(E_FAIL, u"the band's type '" + type + u"' is not known");
  }
  bandContent_[guid] = content;
  return content;
}

void CPageFrame::LayoutBand() {
  if (!currentBandElement_ || !sidebarBody_) return;
  CComPtr<IAjaxDomElement> dom = pkg().Dom();
  CComPtr<IDispatch> b;
  atl::check(dom->GetClientBounds(Var(sidebarBody_), &b));
  LONG width = PropLong(b, u"width") - 4, height = PropLong(b, u"height") - 4;
  if (width <= 0 || height <= 0) return;  // a body not laid out yet: its next resize places the band
  // Inside the body, which positions it, from the body's corner: the same place as the body's page
  // position would give, without reading two page positions that a resize may have updated apart.
  atl::check(dom->SetBounds(currentBandElement_, I4(2), I4(2), I4(width), I4(height), CComVariant(false)));
}

// The header: the band's title and icon on the start menu's button and in the folded strip's
// caption, set as text and properties, so that nothing of the description becomes markup.
void CPageFrame::WriteBandHeader(IDispatch* band) {
  Package p = pkg();
  std::u16string plugin = p.AttrText(band, u"pluginGuid"), text = p.AttrText(band, u"text"),
                 image = p.AttrText(band, u"imageUrl");
  if (!(image.size() && image[0] == u'/') && image != u"default") image = ResolveBandUrl(image, plugin);
  CComPtr<IDispatch> start = sidebarTitleElement_ ? QueryDispatchIn(CallIfAny(sidebarTitleElement_, u"getButton", {CComVariant(u"start")}))
                                                  : nullptr;
  if (start) {
    Put(start, u"text", Var(text));
    Put(start, u"ImageUrl", Var(image));
  }
  sidebarCaption_ = text;
  if (sidebarCaptionElement_) Put(sidebarCaptionElement_, u"innerText", Var(text));
}

// ---- the details pane ----------------------------------------------------------------------------

void CPageFrame::ShowDetailsContent(const VARIANT& params, bool force) {
  Reposition(true, false, false, force);
  if (!detailsFrameControl_) {
    detailsFrameControl_ =
        Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg().page(), u"CreateElement", {CComVariant(u"<iframe frameBorder=0 />")})));
    atl::check(detailsBodyControl_->AppendChild(detailsFrameControl_));
  }
  LayoutDetails();
  detailsClosed_ = detailsEmptyFolded_ = false;  // raised or not as the request says
  CComVariant p = params.vt == (VT_BYREF | VT_VARIANT) ? CComVariant(*params.pvarVal) : CComVariant(params);
  // The tab in front when the person asked: asking for the address serves other calls meanwhile.
  std::u16string tab = tabPages_.current();
  unsigned asked = ++detailsAsked_;
  detailsDue_ = {};
  std::u16string url = Text(Call(pkg().Member(u"VLTTools"), u"ParseDetailFrameUrl", {p}));
  if (url.empty()) url = kBlankUrl;
  // A later request answered first has the pane: this late answer would put back the older item.
  if (asked != detailsAsked_) return;
  url = BesideTab(tab, url);
  if (!tab.empty()) tabDetails_[tab] = {url, true};
  // Another tab came to the front meanwhile and shows its own; this tab shows it when it is back.
  if (tab != tabPages_.current()) return;
  ShowDetailsAddress(url);
}

// The details of a page about to open in the tab (an item the tree opens there): asked for now,
// before that page is sent for, and shown once the page goes into its tab, as the tab comes to
// the front. Navigating the pane after the tab's page was sent for would race that page's load.
// A pane not in use is neither made nor raised for them.
void CPageFrame::ShowDetailsForTab(const VARIANT& params, const std::u16string& tab) {
  detailsDue_ = {};
  if (!detailsFrameControl_ || detailsPending_ || detailsClosed_) return;
  CComVariant p = params.vt == (VT_BYREF | VT_VARIANT) ? CComVariant(*params.pvarVal) : CComVariant(params);
  unsigned asked = ++detailsAsked_;
  std::u16string url = Text(Call(pkg().Member(u"VLTTools"), u"ParseDetailFrameUrl", {p}));
  if (url.empty()) url = kBlankUrl;
  if (asked != detailsAsked_) return;  // a later request answered first has the pane
  detailsDue_ = {tab, url};
}

bool CPageFrame::TakeDueDetails(const std::u16string& asked, const std::u16string& shown, const std::u16string& page) {
  DueDetails due = std::exchange(detailsDue_, {});
  if (due.url.empty() || due.tab != asked) return false;
  // The tree's feed asks for its articles, the page it opens in the tab: nothing for the pane.
  if (SameAddress(due.url, page)) due.url = kBlankUrl;
  tabDetails_[shown] = {due.url, true};
  if (shown == tabPages_.current() && detailsFrameControl_ && !detailsClosed_) ShowDetailsAddress(due.url);
  return true;
}

// What the pane shows already is left as it is: a click that asks for it twice (a title in its row)
// loads it once. A pane in use with nothing to show folds and gives the content pane its room;
// a pinned one is raised again with the next thing it shows, one folded otherwise stays folded.
void CPageFrame::ShowDetailsAddress(const std::u16string& url) {
  detailsShown_ = url;
  CComPtr<IDispatch> frame = ElementOfControl(detailsFrameControl_);
  if (Text(Prop(frame, u"src")) != url) Put(frame, u"src", Var(url));
  if (detailsClosed_) return;
  if (url == kBlankUrl) {
    if (!DetailsRaised()) return;
    detailsEmptyFolded_ = !detailsAutoHide_;
    SetDetailsRaised(false);
  } else if (detailsEmptyFolded_) {
    detailsEmptyFolded_ = false;
    SetDetailsRaised(true);
  }
}

// The pane never shows a second copy of the page the tab itself shows (a feed's articles): for
// that tab it has nothing to show.
std::u16string CPageFrame::BesideTab(const std::u16string& tab, const std::u16string& url) {
  return !tab.empty() && tabPages_.ShowsAddress(tab, url) ? std::u16string(kBlankUrl) : url;
}

// The addresses were asked for when they were shown: a tab comes to the front without waiting on
// anyone, so nothing else runs while the strip, the content and the pane disagree.
void CPageFrame::FollowTab(const std::u16string& name) {
  if (!detailsFrameControl_ || detailsPending_ || detailsClosed_ || detailsShown_.empty()) return;
  auto it = tabDetails_.find(name);
  if (it == tabDetails_.end()) it = tabDetails_.emplace(name, TabDetails{BesideTab(name, detailsShown_), false}).first;
  // Raised or folded, the pane stays as it is; only what it shows changes (and a pane with
  // nothing to show for the tab folds until it has).
  ShowDetailsAddress(BesideTab(name, it->second.url));
}

void CPageFrame::TabPageReplaced(const std::u16string& name) {
  auto it = tabDetails_.find(name);
  if (it == tabDetails_.end()) return;
  bool own = it->second.own;
  tabDetails_.erase(it);
  // The tab in front goes on to another page (another feed chosen in its tree): an article its old
  // page showed does not stay beside the new one. What it took from another tab stays.
  if (!own || name != tabPages_.current() || !detailsFrameControl_ || detailsClosed_) return;
  tabDetails_[name] = {kBlankUrl, false};
  ShowDetailsAddress(kBlankUrl);
}

// The frame fills the pane's body by its style: bounds measured when the pane was just raised
// were those of a pane of no size yet, and left the frame 0x0, an empty pane.
void CPageFrame::LayoutDetails() {
  if (!detailsFrameControl_ || !detailsBody_) return;
  CComPtr<IDispatch> style = QueryDispatchIn(Prop(ElementOfControl(detailsFrameControl_), u"style"));
  Put(style, u"cssText", CComVariant(u"display:block;box-sizing:border-box;width:100%;height:100%;padding:2px;border:0"));
}

// ---- the start menu -------------------------------------------------------------------------------

void CPageFrame::OnPopupPreshow(IDispatch* event) {
  Package p = pkg();
  CComPtr<IDispatch> popup = p.AttrObject(event, u"popupToolbar");
  if (!popup) return;
  std::u16string name = Text(PropIfAny(popup, u"Name"));
  CComPtr<IDispatch> tools;
  auto vlttools = [&] {
    if (!tools) tools = p.Member(u"VLTTools");
    return tools;
  };
  auto again = [&] { Put(event, u"returnValue", CComVariant(true)); };
  if (name == u"language" || name == u"theme") {
    bool language = name == u"language";
    Call(popup, u"DeleteAllButtons");
    CComPtr<IDispatch> set = QueryDispatchIn(Call(vlttools(), language ? u"GetLanguageItems" : u"GetThemeItems"));
    if (set) {
      Call(set, u"MoveFirst");
      while (!AtEnd(set)) {
        CComPtr<IDispatch> b = QueryDispatchIn(Call(popup, u"newButton"));
        Put(b, u"Name", CComVariant(language ? u"language_item" : u"theme_item"));
        CComVariant title = Field(set, u"title", CComVariant(u""));
        if (!language) title = Call(p.Tools(), u"TranslateString", {Var(p.Member(u"Language")), title});
        Put(b, u"text", title);
        Put(b, u"Value", Field(set, u"name", CComVariant(u"")));
        Put(b, u"GroupName", CComVariant(language ? u"languages" : u"themes"));
        Put(b, u"Checked", CComVariant(vltbase::VariantToBool(Field(set, u"current", CComVariant(false)), false)));
        Call(set, u"MoveNext");
      }
      CallIfAny(set, u"Dispose");
    }
    again();
  } else if (name == u"go") {
    CComPtr<IDispatch> set = QueryDispatchIn(Call(vlttools(), u"GetMenuItems"));
    for (Call(set, u"MoveFirst"); set && !AtEnd(set); Call(set, u"MoveNext")) {
      if (!vltbase::VariantToBool(Field(set, u"visible", CComVariant(true)), true)) continue;
      CComPtr<IDispatch> b = QueryDispatchIn(Call(popup, u"NewButton", {MissingVariant(), MissingVariant()}));
      Put(b, u"text", Field(set, u"text", CComVariant(u"")));
      Put(b, u"title", Field(set, u"title", CComVariant(u"")));
      Call(b, u"setAttribute", {CComVariant(u"_type"), CComVariant(u"plugin-go")});
      Put(b, u"ImageUrl", Field(set, u"imageUrl", CComVariant(u"")));
      Put(b, u"Value", Field(set, u"guid", CComVariant(u"")));
    }
  } else if (name == u"new") {
    CComPtr<IDispatch> set = QueryDispatchIn(Call(vlttools(), u"GetNewItems"));
    for (Call(set, u"MoveFirst"); set && !AtEnd(set); Call(set, u"MoveNext")) {
      CComPtr<IDispatch> b = QueryDispatchIn(Call(popup, u"NewButton", {MissingVariant(), MissingVariant()}));
      Put(b, u"text", Field(set, u"text", CComVariant(u"")));
      Put(b, u"title", Field(set, u"title", CComVariant(u"")));
      Call(b, u"setAttribute", {CComVariant(u"_type"), CComVariant(u"plugin-new")});
      Put(b, u"ImageUrl", Field(set, u"imageUrl", CComVariant(u"")));
      Put(b, u"NavigateUrl", Field(set, u"navigateUrl", CComVariant(u"")));
      Put(b, u"TabNew", CComVariant(vltbase::VariantToBool(Field(set, u"tabNew", CComVariant(false)), false)));
      Put(b, u"TabNewActive", CComVariant(vltbase::VariantToBool(Field(set, u"tabNewActive", CComVariant(true)), true)));
      Put(b, u"TabName", Field(set, u"tabName", CComVariant(u"")));
      Put(b, u"Target", Field(set, u"target", CComVariant(u"")));
      Call(b, u"setAttribute", {CComVariant(u"useDialog"), Field(set, u"useDialog", CComVariant(false))});
      Call(b, u"setAttribute", {CComVariant(u"dialogFeatures"), Field(set, u"dialogFeatures", CComVariant(u""))});
    }
  } else if (name == u"recent" || name == u"hot") {
    RefreshList(popup, name == u"recent");
    again();
  }
}

void CPageFrame::RefreshList(IDispatch* popup, bool recent) {
  bool& dirty = recent ? recentDirty_ : hotDirty_;
  if (!dirty) return;
  dirty = false;
  Package p = pkg();
  CComPtr<IDispatch> context = p.Member(u"ClientContext");
  CComPtr<IDispatch> query = QueryDispatchIn(Call(p.Sys(), u"Entity"));
  auto put = [&](const char16_t* n, const CComVariant& v) { vltbase::InvokeMemberByName(query, u"Item", {CComVariant(n), v}, vltbase::kInvokePut); };
  put(u"useContent", CComVariant(false));
  put(u"useBasic", CComVariant(true));
  put(u"useEntity", CComVariant(true));
  put(u"showHidden", CComVariant(false));
  put(u"order", CComVariant(recent ? u"a.AccessTime desc" : u"a.Times desc"));
  put(u"where", CComVariant(vltbase::kUsedItemsCondition));
  put(u"pageIndex", I4(1));
  CComPtr<IDispatch> options = QueryDispatchIn(Prop(context, u"Options"));
  LONG count = vltbase::VariantToLong(
      vltbase::InvokeMemberByName(options, u"item", {CComVariant(u"General.RecentCount"), MissingVariant(), I4(20)}, vltbase::kInvokeGet), 20);
  put(u"pageSize", I4(count));
  CComPtr<IDispatch> items = QueryDispatchIn(Call(QueryDispatchIn(Prop(context, u"DataRead")), u"items", {Var(query)}));
  while (PropLong(popup, u"length") > 2) Call(popup, u"DeleteButton", {I4(2)});
  for (Call(items, u"MoveFirst"); items && !AtEnd(items); Call(items, u"MoveNext")) {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(popup, u"newButton"));
    Put(b, u"Name", CComVariant(u"recent_item"));
    Put(b, u"ImageUrl", Field(items, u"EntityIcon", CComVariant(u"")));
    Put(b, u"text", Field(items, u"ItemTitle", CComVariant(u"")));
    Put(b, u"Value", Field(items, u"ItemId", CComVariant(u"")));
  }
}

void CPageFrame::OnStartMenuClick(IDispatch* event) {
  Package p = pkg();
  CComPtr<IDispatch> button = p.AttrObject(event, u"toolbarButton");
  if (!button) return;
  std::u16string name = Text(PropIfAny(button, u"Name"));
  CComPtr<IDispatch> remote = QueryDispatchIn(PropIfAny(p.Member(u"ClientContext"), u"RemoteObject"));
  // Asked in the page's window (the person answers it where the page is shown).
  auto ask = [&](const char16_t* key) {
    CComVariant text = Call(p.Member(u"Language"), u"getValue", {CComVariant(key), CComVariant(u"{00000000-0000-0000-0001-000000000000}")});
    return vltbase::VariantToBool(Call(p.Window(), u"confirm", {text}), false);
  };
  auto reload = [&](const char16_t* key) {
    bool yes = ask(key);
    if (yes) Call(QueryDispatchIn(Prop(p.Window(), u"location")), u"reload", {CComVariant(true)});
    return yes;
  };
  if (name == u"mypage") {
    Call(p.Member(u"VLTTools"), u"ShowStartPage");
  } else if (name == u"maximize") {
    Call(p.Member(u"VLTTools"), u"ShowBand", {MissingVariant(), CComVariant(static_cast<IDispatch*>(nullptr))});
  } else if (name == u"tipOfDay") {
    CComPtr<IDispatch> tip = QueryDispatchIn(Call(remote, u"create", {CComVariant(u"VeltraneSystem.TipOfDay")}));
    Call(tip, u"showTip", {Var(p.get())});
  } else if (name == u"language_item") {
    CComPtr<IDispatch> language = QueryDispatchIn(Call(remote, u"create", {CComVariant(u"VeltraneSystem.Language")}));
    std::u16string current = Text(Prop(language, u"current")), value = Text(Prop(button, u"value"));
    if (current == value) return;
    // Verified first: a language that the person does not confirm is never set.
    CComVariant ok = Call(p.Window(), u"showModalDialog", {CComVariant(u"vlt://{system}/verifyLanguage.htm"), Var(value)});
    if (!vltbase::VariantToBool(ok, false)) return;
    Put(language, u"current", Var(value));
    reload(u"verifyLanguage.htm/confirmText");
  } else if (name == u"theme_item") {
    CComPtr<IDispatch> theme = QueryDispatchIn(Call(remote, u"create", {CComVariant(u"VeltraneSystem.Theme")}));
    std::u16string current = Text(Prop(theme, u"current")), value = Text(Prop(button, u"value"));
    if (current == value) return;
    // Asked first: a switch the person declines leaves the old theme.
    if (!ask(u"verifyTheme/confirmText")) return;
    Put(theme, u"current", Var(value));
    CComPtr<IDispatch> local = QueryDispatchIn(Call(p.page(), u"ActiveXObject", {CComVariant(u"VeltraneSystem.Theme"), MissingVariant()}));
    CallIfAny(local, u"ConfirmChanged");
    Call(QueryDispatchIn(Prop(p.Window(), u"location")), u"reload", {CComVariant(true)});
  } else if (name == u"import") {
    Call(p.Window(), u"showModalDialog", {CComVariant(u"vlt://{general}/import.htm")});
  } else if (name == u"dataFile") {
    // Where another data file is opened or a new one made, with a password of the person's choice:
    // asked in a dialog, so that the organiser, drawn again for the file opened, stays the one tab.
    CComVariant opened = Call(p.Window(), u"showModalDialog", {CComVariant(u"vlt://{system}/login.htm?close=true")});
    if (vltbase::VariantToBool(opened, false)) Call(QueryDispatchIn(Prop(p.Window(), u"location")), u"reload", {CComVariant(true)});
  } else if (name == u"recent_item") {
    Call(p.Member(u"VLTTools"), u"gotoitem", {CComVariant(u"do"), Prop(button, u"Value")});
  } else {
    std::u16string type = Text(Call(button, u"getAttribute", {CComVariant(u"_type"), MissingVariant()}));
    if (type == u"plugin-go") {
      ChooseBand(Text(Prop(button, u"Value")));
    } else if (type == u"plugin-new") {
      if (!vltbase::VariantToBool(Call(button, u"getAttribute", {CComVariant(u"useDialog"), MissingVariant()}), false)) return;
      Put(event, u"returnValue", CComVariant(false));
      CComVariant features = Call(button, u"getAttribute", {CComVariant(u"dialogFeatures"), MissingVariant()});
      Call(p.Window(), u"showModalDialog", {Prop(button, u"NavigateUrl"), MissingVariant(), features});
    } else if (Text(CallIfAny(button, u"getProfileAttribute", {CComVariant(u"_type"), MissingVariant()})) == u"plugin-go") {
      ChooseBand(Text(CallIfAny(button, u"getProfileAttribute", {CComVariant(u"guid"), MissingVariant()})));
    }
  }
}

}  // namespace vlt::behaviors
