// The toolbar: a bar of buttons drawn as a table inside its element, built from its profile node.
// The node's attributes are its settings; the children of its buttons node (default "buttons")
// are its buttons, one object of the kind their type names. Every change of the buttons changes
// the node in the same step, so the node always describes the bar and a rebuild from it gives the
// same bar; user changes are reported with "onprofilechange". A toolbar stands alone (its own
// site and events), in a zone (the zone's package, events and defaults) or in a popup (a popup
// button's menu, with the parent toolbar's package and events).
#include "behaviors/toolbar.h"

#include "behaviors/library.h"
#include "atl/setout.h"

namespace vlt::behaviors {

namespace {

constexpr const char16_t* kDragEvents[] = {u"ondragstart", u"ondrag",  u"ondragend",
                                           u"oncandrop",   u"ondragleave", u"ondragenter",
                                           u"ondragover",  u"ondrop",  u"ondroptargetelement"};
constexpr const char16_t* kDomEvents[] = {u"ondblclick", u"onclick", u"oncontextmenu", u"onmousedown"};
// The keyboard's, and a menu's popup opening and closing (the popup is the menu's own element).
constexpr const char16_t* kKeyEvents[] = {u"onkeydown", u"onshow", u"onhide"};
constexpr LONG kContextUpdate = 1;
constexpr char16_t kResetContext[] = u"__resetToolbar";

bool IsElement(const msxml::Node& n) { return n && n.type() == msxml::NodeType::Element; }
}  // namespace

// ---- helpers shared by the family ---------------------------------------------------------------

msxml::Node ChildWithAttribute(const msxml::Node& parent, std::u16string_view attr, std::u16string_view value) {
  if (!parent) return {};
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (IsElement(c))
      if (auto v = c.attribute(attr); v && *v == value) return c;
  return {};
}

std::vector<msxml::Node> ChildrenWithAttribute(const msxml::Node& parent, std::u16string_view attr,
                                               std::u16string_view value, bool orMissing) {
  std::vector<msxml::Node> out;
  if (!parent) return out;
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    auto v = c.attribute(attr);
    if ((v && *v == value) || (!v && orMissing)) out.push_back(c);
  }
  return out;
}

msxml::Node NewXmlElement(const msxml::Node& inDocumentOf, std::u16string_view name,
                          std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> attributes) {
  msxml::Document d = inDocumentOf.owner_document();
  msxml::Node e = d.create_element(name);
  for (auto& [k, v] : attributes) e.set_attribute(k, v);
  return e;
}

// ---- construction, settings and layout ----------------------------------------------------------

HRESULT CToolbar::FinalConstruct() {
  splash_ = atl::make<CVisualSplash>();
  return splash_ ? S_OK : E_OUTOFMEMORY;
}

bool CToolbar::CanProfiling() {
  if (zone_) return zone_->CanProfiling();
  if (parent_) return false;
  return CBehaviorImpl::CanProfiling();
}

IDispatch* CToolbar::GetProfileNodeStock() {
  if (parent_) return nullptr;
  if (zone_) {
    msxml::Node n = zone_->GetStockToolbarNodeByName(TextOf(u"name"));
    zoneStock_ = n ? DispOf(n) : nullptr;
    return zoneStock_;
  }
  return CBehaviorImpl::GetProfileNodeStock();
}

void CToolbar::InitAsChild(CToolbarButtonPopup* owner, CToolbar* parent, ToolbarZoneLink* zone, IDispatch* node,
                           IVeskControl* control, IDispatch* package) {
  owner_ = owner;
  parent_ = parent;
  zone_ = zone;
  control_ = control;
  package_ = package;
  node_ = node;
  stock_.Release();
  profile_.Release();
  atl::check(OnInit());
  atl::check(OnAddMarkup(node));
  atl::check(OnAddInit(node));
  atl::check(OnAddReady());
}

HRESULT CToolbar::OnInit() {
  return atl::guard([&] {
    enableButtonUpdate_ = false;
    updateInterval_ = updateTimerId_ = popupMenuWidth_ = 0;
    if (zone_) {
      cookies_ = zone_->ToolbarEvents();
      cookies_.buttonUpdate = -1;
      style_ = zone_->ToolbarDefaults();
    } else if (parent_) {
      cookies_ = parent_->cookies_;
      cookies_.buttonUpdate = -1;
      style_ = parent_->style_;
      style_.showText = true;
    } else {
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      const char16_t* names[] = {u"onbuttondblclick", u"onbuttonclick",      u"onbuttonupdate",  u"onpopuppreshow",
                                 u"onpopupcreate",    u"onbuttonhover",      u"onbuttonunhover", u"onbarcontextmenu",
                                 u"onbuttoncontextmenu", u"onprofilechange"};
      LONG* slots[] = {&cookies_.buttonDblClick, &cookies_.buttonClick,      &cookies_.buttonUpdate,
                       &cookies_.popupPreShow,   &cookies_.popupCreate,      &cookies_.buttonHover,
                       &cookies_.buttonUnhover,  &cookies_.barContextMenu,   &cookies_.buttonContextMenu,
                       &cookies_.profileChange};
      for (size_t i = 0; i < std::size(names); ++i) *slots[i] = RegisterEvent(om, names[i]);
      style_ = ToolbarStyle();
      style_.systemImagesPath = Text(Call(Package(package()).page(), u"ParseThemeUrl", {CComVariant(u"images/")}));
    }
    enableCustomOnContextMenu_ = false;
  });
}

HRESULT CToolbar::OnAddReady() {
  return atl::guard([&] {
    Package pkg(package());
    if (!control_) control_ = pkg.Control();
    CComPtr<IDispatch> e;
    atl::check(control_->get_Element(&e));
    if (!e) throw atl::com_error(E_FAIL, u"the toolbar has no element");
    element_ = e;
    ReadAttributes(XmlOf(GetProfileNode()));
    Build();
    if (!zone_ && enableButtonUpdate_) StartUpdateTimer(true);
    AttachEvents(true);
  });
}

void CToolbar::AppendCssSuffix(std::u16string& cls, std::u16string_view suffix) {
  auto drop = [&](std::u16string_view s) {
    if (cls.size() >= s.size() && std::u16string_view(cls).substr(cls.size() - s.size()) == s) cls.resize(cls.size() - s.size());
  };
  drop(u"_v");
  drop(u"_popup");
  cls += suffix;
}

void CToolbar::ReadAttributes(const msxml::Node& node) {
  Package pkg(package());
  CComPtr<IDispatch> n = DispOf(node);
  auto text = [&](const char16_t* name, std::u16string& member) { member = pkg.AttrText(n, name, member); };
  auto flag = [&](const char16_t* name, bool& member) { member = pkg.AttrBool(n, name, member); };
  popupMenu_ = pkg.AttrBool(n, u"forPopupMenu", false);
  maxWidthOnLastButton_ = pkg.AttrBool(n, u"maxWidthOnLastButton", false);
  text(u"containerCssClass", style_.container);
  text(u"separatorCssClass", style_.separator);
  text(u"imageCssClass", style_.image);
  text(u"buttonNormalCssClass", style_.buttonNormal);
  text(u"buttonHoverCssClass", style_.buttonHover);
  text(u"buttonCheckCssClass", style_.buttonCheck);
  text(u"buttonBodyCssClass", style_.buttonBody);
  text(u"target", style_.target);
  flag(u"enableBarMove", style_.enableBarMove);
  flag(u"enableButtonMove", style_.enableButtonMove);
  flag(u"enableButtonResize", style_.enableButtonResize);
  flag(u"enableButtonHover", style_.enableButtonHover);
  flag(u"showText", style_.showText);
  flag(u"enableTailerCustom", style_.enableTailerCustom);
  flag(u"enableCustomOnContextMenu", enableCustomOnContextMenu_);
  text(u"systemImagesPath", style_.systemImagesPath);
  buttonsName_ = pkg.AttrText(n, u"buttonsName", u"buttons");
  if (popupMenu_) {
    for (std::u16string* c : {&style_.container, &style_.separator, &style_.image, &style_.buttonNormal,
                              &style_.buttonHover, &style_.buttonCheck, &style_.buttonBody})
      AppendCssSuffix(*c, u"_popup");
    popupMenuWidth_ = pkg.AttrLong(n, u"popupMenuWidth", 180);
    style_.showLeader = style_.showTailer = enableButtonUpdate_ = false;
    updateInterval_ = 0;
    return;
  }
  text(u"leaderCssClass", style_.leader);
  text(u"tailerCssClass", style_.tailer);
  text(u"leaderHoverCssClass", style_.leaderHover);
  text(u"tailerHoverCssClass", style_.tailerHover);
  flag(u"showLeader", style_.showLeader);
  flag(u"showTailer", style_.showTailer);
  if (!zone_) {
    updateInterval_ = pkg.AttrLong(n, u"interval", 600);
    enableButtonUpdate_ = pkg.AttrBool(n, u"enableButtonUpdate", true);
  }
  orientation_ = pkg.AttrText(n, u"orientation", u"horizontal");
  if (IsVertical())
    for (std::u16string* c : {&style_.container, &style_.leader, &style_.tailer, &style_.leaderHover,
                              &style_.tailerHover, &style_.separator, &style_.image, &style_.buttonNormal,
                              &style_.buttonHover, &style_.buttonCheck, &style_.buttonBody})
      AppendCssSuffix(*c, u"_v");
}

void CToolbar::Build() {
  Package pkg(package());
  CComPtr<IDispatch> doc = pkg.Document();
  Call(element_, u"setAttribute", {CComVariant(u"UNSELECTABLE"), CComVariant(u"on")});
  table_ = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"<TABLE UNSELECTABLE=on />")}));
  for (const char16_t* p : {u"border", u"cellPadding", u"cellSpacing"}) Put(table_, p, I4(0));
  Call(element_, u"appendChild", {Var(table_)});
  tbody_ = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"<TBODY UNSELECTABLE=on />")}));
  Call(table_, u"appendChild", {Var(tbody_)});
  container_ = IsHorizontal() ? QueryDispatchIn(Call(tbody_, u"insertRow", {I4(-1)})) : tbody_;
  atl::check(pkg.Dom()->AddCssClass(table_, Bstr(style_.container)));
  LoadButtons();
  if (IsPopupMenu()) {
    if (!HasBehavior(u"Panel")) {
      CComBSTR cookie;
      atl::check(control_->AddBehavior(Bstr(u"##Panel"), MissingVariant(), MissingVariant(), &cookie));
    }
  } else if (style_.enableBarMove || style_.enableButtonMove) {
    CComBSTR c1, c2;
    atl::check(control_->AddBehavior(Bstr(u"##DragSource"), CComVariant(u"<DragSource useProxy=\"true\" />"),
                                     MissingVariant(), &c1));
    atl::check(control_->AddBehavior(Bstr(u"##DropTarget"), MissingVariant(), MissingVariant(), &c2));
  }
  atl::check(put_Width(nullptr));
  if (zone_) zone_->ResetWidths(this);
}

bool CToolbar::HasBehavior(const char16_t* name) {
  CComPtr<IDispatch> b;
  return control_ && SUCCEEDED(control_->GetBehavior(Bstr(name), &b)) && b;
}

// ---- events of the bar --------------------------------------------------------------------------

void CToolbar::StartUpdateTimer(bool start) {
  Package pkg(package());
  if (start) {
    if (!enableButtonUpdate_) return;
    updateDelegate_ = pkg.Delegate(delegate_instance(), &Callback, I4(kContextUpdate));
    updateTimerId_ = vltbase::VariantToLong(
        Call(pkg.Member(u"Timer"), u"setInterval", {Var(updateDelegate_), I4(updateInterval_)}));
    CComVariant ctx = I4(kContextUpdate);
    OnEvent(nullptr, ctx);
    return;
  }
  if (updateTimerId_) Call(pkg.Member(u"Timer"), u"clearInterval", {I4(updateTimerId_)});
  updateTimerId_ = 0;
  updateDelegate_.Release();
}

void CToolbar::AttachEvents(bool attach) {
  if (attach) {
    domDelegate_ = Package(package()).Delegate(delegate_instance(), &Callback);
    VARIANT_BOOL ok;
    for (const char16_t* n : kDomEvents) atl::check(control_->AttachEvent(Bstr(n), domDelegate_, &ok));
    for (const char16_t* n : kKeyEvents) atl::check(control_->AttachEvent(Bstr(n), domDelegate_, &ok));
    dragAttached_ = HasBehavior(u"DragSource");
    if (dragAttached_)
      for (const char16_t* n : kDragEvents) atl::check(control_->AttachEvent(Bstr(n), domDelegate_, &ok));
    return;
  }
  if (!domDelegate_ || !control_) return;
  for (const char16_t* n : kDomEvents) control_->DetachEvent(Bstr(n), domDelegate_);
  for (const char16_t* n : kKeyEvents) control_->DetachEvent(Bstr(n), domDelegate_);
  focusBefore_.Release();
  if (dragAttached_)
    for (const char16_t* n : kDragEvents) control_->DetachEvent(Bstr(n), domDelegate_);
  dragAttached_ = false;
  domDelegate_.Release();
}

HRESULT CToolbar::OnEvent(IDispatch* event, const VARIANT& context) {
  if (disposed_) return S_OK;
  if (context.vt == VT_I4 && context.lVal == kContextUpdate) {
    CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    Package(package()).SetAttr(e, u"toolbar", Var(static_cast<IToolbar*>(this)));
    Fire(om, cookies_.buttonUpdate, e);
    return S_OK;
  }
  if (context.vt == VT_BSTR) {
    // The deferred reset; only its own context acts.
    if (vlt::bstr_view(context.bstrVal) == kResetContext) {
      resetTimeoutId_ = 0;
      resetDelegate_.Release();
      DoReset();
    }
    return S_OK;
  }
  if (!event) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"click") OnClick(event, false);
  else if (type == u"dblclick") OnClick(event, true);
  else if (type == u"buttonclick") OnCustomizeMenuClick(event);
  else if (type == u"contextmenu") OnContextMenu(event);
  else if (type == u"mousedown") OnMouseDown(event);
  else if (type == u"keydown") OnKeyDown(event);
  else if (type == u"show" && IsPopupMenu()) OnMenuShown();
  else if (type == u"hide" && IsPopupMenu()) OnMenuHidden();
  else if (type == u"dragstart") OnDragStart(event);
  else if (type == u"candrop") OnCanDrop(event);
  else if (type == u"dragover") OnDragOver(event);
  else if (type == u"dragleave") OnDragLeave(event);
  else if (type == u"drop") OnDrop(event);
  else if (type == u"dragend") PlaceDropIndicator(false, 0, 0);  // a drop that ends elsewhere leaves no indicator
  else if (type == u"droptargetelement") OnDropTargetElement(event);
  return S_OK;
}

CComPtr<IDispatch> CToolbar::CursorPos() { return QueryDispatchIn(Call(Package(package()).Root(), u"getCursorPos")); }

CToolbarButton* CToolbar::HitTestButton(IDispatch* point) {
  if (!point) return nullptr;
  CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
  auto hit = [&](CToolbarButton* b) -> bool {
    if (!b || !b->element()) return false;
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (FAILED(b->get_Visible(&visible)) || !visible) return false;
    CComPtr<IDispatch> bounds;
    atl::check(dom->GetClientBounds(Var(b->element()), &bounds));
    VARIANT_BOOL in = VARIANT_FALSE;
    atl::check(dom->PointInBounds(point, bounds, &in));
    return in != VARIANT_FALSE;
  };
  if (style_.showLeader && hit(GetLeaderButton())) return GetLeaderButton();
  if (style_.showTailer && hit(GetTailerButton())) return GetTailerButton();
  for (LONG i = 0, n = GetExternalCount(); i < n; ++i)
    if (CToolbarButton* b = GetButtonAt(i); hit(b)) return b;
  return nullptr;
}

CToolbarButton* CToolbar::GetButtonAtCursor() { return HitTestButton(CursorPos()); }

CToolbarButton* CToolbar::ButtonOfEventSource(IDispatch* event) {
  for (CComPtr<IDispatch> e = QueryDispatchIn(Prop(event, u"srcElement")); e; e = QueryDispatchIn(Prop(e, u"parentElement"))) {
    if (SameObject(e, element_)) break;
    if (CToolbarButton* b = FindButtonById(Text(Prop(e, u"id")))) {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      return SameObject(b->element(), e) && SUCCEEDED(b->get_Enabled(&enabled)) && enabled ? b : nullptr;
    }
  }
  return nullptr;
}

bool CToolbar::InMenuWithin(IDispatch* event) {
  CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
  if (!src || !element_) return false;
  CComPtr<IVeskControl> root = Package(package()).Root();
  auto holder = [&](IDispatch* e) { return QueryDispatchIn(Call(root, u"getPopupHolder", {Var(e)})); };
  return !SameObject(holder(src), holder(element_));
}

CToolbarButton* CToolbar::GetEnabledButtonAtCursor() {
  CToolbarButton* b = GetButtonAtCursor();
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (!b || FAILED(b->get_Enabled(&enabled)) || !enabled) return nullptr;
  return b;
}

namespace {
void CopyEventResult(IDispatch* from, IDispatch* to) {
  CComVariant rv = Prop(from, u"returnValue");
  if (!vltbase::IsVariantEmpty(rv)) Put(to, u"returnValue", rv);
  CComVariant cb = Prop(from, u"cancelBubble");
  if (vltbase::VariantToBool(cb, false)) Put(to, u"cancelBubble", CComVariant(true));
}
}  // namespace

void CToolbar::OnClick(IDispatch* event, bool dbl) {
  // A click in a menu shown from this bar bubbles on to it once the menu has run its entry: it is
  // the menu's, and the bar acts neither on the entry again nor on a button lying under the menu.
  if (InMenuWithin(event)) return;
  CComPtr<IHTMLEventObj> e = NewEvent(Package(package()).OMSite());
  // A menu's popup hides itself on the very click the menu is to handle, before the menu sees
  // it, so a menu takes the button from the event's source element instead of the cursor. A bar
  // does too where it can: the browser that shows the page lays it out, and the cursor is tested
  // against this document's own layout, which may place the buttons elsewhere.
  CComPtr<CToolbarButton> b = ButtonOfEventSource(event);
  if (!b && !IsPopupMenu()) b = GetEnabledButtonAtCursor();
  if (!b) return;
  if (dbl) b->HandleDblClick(e);
  else b->HandleClick(e);
  CopyEventResult(e, event);
}

void CToolbar::OnMouseDown(IDispatch* event) {
  CToolbarButton* b = GetButtonAtCursor();
  if (!b) return;
  const std::u16string& t = b->type();
  if (!t.empty() && t != u"leader" && t != u"tailer") Put(event, u"cancelBubble", CComVariant(true));
}

void CToolbar::FireProfileChange(const std::u16string& changeType, CToolbarButton* button,
                                 const std::u16string& buttonName) {
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg.SetAttr(e, u"changeType", Var(changeType));
  pkg.SetAttr(e, u"toolbar", Var(static_cast<IToolbar*>(this)));
  if (button) pkg.SetAttr(e, u"toolbarButton", Var(static_cast<IToolbarButton*>(button)));
  if (!buttonName.empty()) pkg.SetAttr(e, u"buttonName", Var(buttonName));
  Fire(om, cookies_.profileChange, e);
}

// ---- zone services ----------------------------------------------------------------------------

LONG CToolbar::GetIndexInZone() { return zone_ ? zone_->GetToolbarIndexById(GetElementId()) : -1; }
LONG CToolbar::GetBandIndex() { return zone_ ? zone_->GetBandIndexOfToolbar(this) : -1; }
void CToolbar::SetBreak(bool on) {
  if (msxml::Node n = XmlOf(GetProfileNode())) n.set_attribute(u"break", on ? u"true" : u"false");
}
std::u16string CToolbar::GetElementId() { return element_ ? Text(Prop(element_, u"id")) : std::u16string(); }

// ---- tear-down ----------------------------------------------------------------------------------

HRESULT CToolbar::OnDispose() {
  return atl::guard([&] {
    if (disposed_) return;
    disposed_ = true;
    if (package()) ScheduleReset(false);
    if (customizePopup_) {
      if (domDelegate_) customizePopup_->DetachEvent(Bstr(u"onbuttonclick"), domDelegate_);
      customizePopup_->RemoveNode(CComVariant(true));
      customizePopup_.Release();
    }
    if (package()) {
      PlaceDropIndicator(false, 0, 0);
      AttachEvents(false);
      if (!zone_) StartUpdateTimer(false);
    }
    ClearButtons();
    if (splash_) splash_->Dispose();
    table_.Release();
    tbody_.Release();
    container_.Release();
    element_.Release();
    control_.Release();
    zoneStock_.Release();
    zone_ = nullptr;
    parent_ = nullptr;
    owner_ = nullptr;
    ReleaseReferences();
  });
}

void CToolbar::ClearButtons() {
  auto ids = std::move(ids_);
  ids_.clear();
  for (auto& [id, b] : ids) b->Shutdown();
}

// ---- IToolbar: the bar -------------------------------------------------------------------------

HRESULT CToolbar::get_Length(LONG* r) { return atl::SetOut(r, GetExternalCount()); }
HRESULT CToolbar::get_Index(LONG* r) {
  if (!r) return E_POINTER;
  return atl::guard([&] { *r = GetIndexInZone(); });
}
HRESULT CToolbar::get_Name(BSTR* r) { return OutText(TextOf(u"name"), r); }
HRESULT CToolbar::put_Name(BSTR v) {
  return atl::guard([&] {
    if (msxml::Node n = XmlOf(GetProfileNode())) n.set_attribute(u"name", vlt::bstr_view(v));
  });
}
HRESULT CToolbar::get_ToolbarZone(IDispatch** r) { return OutObject(zone_ ? zone_->ZoneDispatch() : nullptr, r); }
HRESULT CToolbar::Delete() {
  return atl::guard([&] {
    if (zone_) zone_->RemoveToolbar(this);
  });
}
HRESULT CToolbar::get_Width(BSTR* r) {
  std::u16string w = TextOf(u"width");
  return OutText(w.empty() ? u"auto" : w, r);
}
HRESULT CToolbar::put_Width(BSTR v) {
  return atl::guard([&] {
    std::u16string value;
    if (v) {
      value = vlt::bstr_view(v);
      if (msxml::Node n = XmlOf(GetProfileNode())) n.set_attribute(u"width", value);
    } else {
      value = TextOf(u"width");
      if (value.empty()) value = u"auto";
    }
    if (zone_ && zone_->IsLastInBand(this)) value = u"100%";
    ApplyMaxWidthOnLastButton(nullptr);
    ApplyWidth(value);
  });
}
HRESULT CToolbar::get_SystemImagesPath(BSTR* r) { return OutText(style_.systemImagesPath, r); }
HRESULT CToolbar::put_SystemImagesPath(BSTR v) {
  style_.systemImagesPath = vlt::bstr_view(v);
  return S_OK;
}
HRESULT CToolbar::IndexValid(LONG n, VARIANT_BOOL* r) {
  return atl::SetOut(r, n >= 0 && n < GetExternalCount() ? VARIANT_TRUE : VARIANT_FALSE);
}

void CToolbar::ApplyWidth(const std::u16string& value) {
  if (IsPopupMenu() || !element_) return;
  Package pkg(package());
  bool horizontal = !IsVertical();
  if (value.empty() || vlt::iequals(value, u"auto")) {
    CComPtr<IDispatch> style = QueryDispatchIn(Prop(element_, u"style"));
    Call(style, u"removeAttribute", {CComVariant(horizontal ? u"width" : u"height")});
    return;
  }
  if (horizontal) atl::check(pkg.Dom()->SetWidth(element_, Var(value)));
  else atl::check(pkg.Dom()->SetHeight(element_, Var(value)));
}

bool CToolbar::IsLastButton(CToolbarButton* b) {
  if (!b) return false;
  LONG i = b->GetIndex();
  return i >= 0 && i == GetExternalCount() - 1;
}

void CToolbar::ApplyMaxWidthOnLastButton(CToolbarButton* b) {
  if (!maxWidthOnLastButton_) return;
  auto reapply = [](CToolbarButton* x) {
    if (x) atl::check(x->put_width(nullptr));
  };
  if (b) {
    reapply(b);
    LONG i = b->GetIndex();
    if (i > 0) reapply(GetButtonAt(i - 1));
    return;
  }
  LONG n = GetExternalCount();
  if (n > 0) {
    reapply(GetButtonAt(n - 1));
    if (n > 1) reapply(GetButtonAt(n - 2));  // it may have been the last one before
  }
}

}  // namespace vlt::behaviors

namespace vlt::behaviors {
HRESULT CreateToolbar(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CToolbar>(outer, riid, ppv); }
}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Toolbar, vlt::behaviors::CToolbar)
