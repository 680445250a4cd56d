// The toolbar button base: one button of a toolbar, made by the toolbar for one element of its
// buttons node and driven by it. It owns the button's table cell, the body anchor inside it, the
// common attributes, the embedded hover, the optional tooltip and resize handle, the width rule,
// and raises the toolbar's click, double-click and context-menu events. The kinds build on it.
#include "behaviors/toolbar.h"

#include "win32/files.h"
#include "atl/setout.h"

namespace vlt::behaviors {

CComPtr<CToolbarButton> MakeNormalButton();
CComPtr<CToolbarButton> MakePopupButton();
CComPtr<CToolbarButton> MakeFontNameButton();
CComPtr<CToolbarButton> MakeFontSizeButton();
CComPtr<CToolbarButton> MakeBlockFormatButton();
CComPtr<CToolbarButton> MakeColorButton();
CComPtr<CToolbarButton> MakeFaceButton();
CComPtr<CToolbarButton> MakeSymbolButton();
CComPtr<CToolbarButton> MakeTailerButton();
CComPtr<CToolbarButton> MakeLeaderButton();
CComPtr<CToolbarButton> MakeSeparatorButton();
CComPtr<CToolbarButton> MakeTextBoxButton();
CComPtr<CToolbarButton> MakeCheckBoxButton();

namespace {

struct Kind {
  const char16_t* name;
  CComPtr<CToolbarButton> (*make)();
};
const Kind kKinds[] = {
    {u"leader", &MakeLeaderButton},       {u"tailer", &MakeTailerButton},     {u"separator", &MakeSeparatorButton},
    {u"button", &MakeNormalButton},       {u"popup", &MakePopupButton},       {u"textbox", &MakeTextBoxButton},
    {u"checkbox", &MakeCheckBoxButton},   {u"color", &MakeColorButton},       {u"fontname", &MakeFontNameButton},
    {u"fontsize", &MakeFontSizeButton},   {u"blockformat", &MakeBlockFormatButton}, {u"symbol", &MakeSymbolButton},
    {u"face", &MakeFaceButton},
};

// Resolves "." and ".." of a slash path; none when ".." would climb above its start.
std::optional<std::u16string> NormalisePath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of(u"/\\", i);
    if (j == std::u16string_view::npos) j = path.size();
    std::u16string_view seg = path.substr(i, j - i);
    if (seg == u"..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (seg != u"." && !(seg.empty() && j < path.size() && !parts.empty())) {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::u16string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += u'/';
    out += parts[k];
  }
  return out;
}

}  // namespace

CComPtr<CToolbarButton> CreateToolbarButtonOfKind(const std::u16string& kind) {
  for (const Kind& k : kKinds)
    if (kind == k.name) return k.make();
  return nullptr;
}
bool IsToolbarButtonKind(const std::u16string& kind) {
  for (const Kind& k : kKinds)
    if (kind == k.name) return true;
  return false;
}

std::u16string ResolveImageUrl(std::u16string_view basePath, std::u16string_view url) {
  std::u16string u(url);
  if (!u.empty() && u[0] == u'/') {
    // "/x/y.gif" names plug-in x: the path may not climb above the plug-in's folder.
    auto n = NormalisePath(std::u16string_view(u).substr(1));
    return n ? u"vlt://" + *n : std::u16string();
  }
  if (!basePath.empty() && !PathIsURLW(u.c_str()) && PathIsRelativeW(u.c_str())) {
    auto n = NormalisePath(u);
    // Relative images stay inside the base folder.
    return n ? std::u16string(basePath) + *n : std::u16string();
  }
  return u;
}

// ---- life cycle ---------------------------------------------------------------------------------

bool CToolbarButton::CanProfiling() { return toolbar_ && toolbar_->CanProfiling(); }

void CToolbarButton::Initialize(CToolbar* toolbar, IDispatch* node, IVeskControl* control, IDispatch* package) {
  toolbar_ = toolbar;
  control_ = control;
  CComPtr<IDispatch> e;
  atl::check(control->get_Element(&e));
  element_ = e;
  package_ = package;
  node_ = node;
  stock_.Release();
  profile_.Release();
  splash_ = atl::make<CVisualSplash>();
  splash_->Initialize(false, package);
  LoadAttributes();
  Render();
  atl::check(put_width(nullptr));
}

void CToolbarButton::Shutdown() {
  Dispose();
  if (splash_) splash_->Dispose();
  splash_.Release();
}

void CToolbarButton::Dispose() {
  if (package()) AttachEvents(false);
  if (hover_) {
    if (CComPtr<IBehaviorNotify> n = As<IBehaviorNotify>(hover_)) n->OnDispose();
    hover_.Release();
  }
  body_.Release();
  element_.Release();
  control_.Release();
  toolbar_ = nullptr;
  ReleaseReferences();
}

void CToolbarButton::SetToolbar(CToolbar* toolbar) {
  if (toolbar == toolbar_ || !toolbar) return;
  std::u16string id = GetElementId();
  CComPtr<CToolbarButton> keep = this;
  toolbar->ids_[id] = this;
  CToolbar* old = toolbar_;
  toolbar_ = toolbar;
  if (old) old->ids_.erase(id);
}

std::u16string CToolbarButton::GetElementId() { return element_ ? Text(Prop(element_, u"id")) : std::u16string(); }

LONG CToolbarButton::GetIndex() { return toolbar_ ? toolbar_->ExternalIndexOfButtonId(GetElementId()) : -1; }

// ---- attributes and rendering -------------------------------------------------------------------

CComVariant CToolbarButton::ProfileAttr(const char16_t* name, const VARIANT& def) {
  CComVariant r;
  atl::check(getProfileAttribute(Bstr(name), def, &r));
  return r;
}
std::u16string CToolbarButton::TextAttr(const char16_t* name, std::u16string_view def) {
  return Text(ProfileAttr(name, CComVariant(def)), def);
}
bool CToolbarButton::BoolAttr(const char16_t* name, bool def) {
  return vltbase::VariantToBool(ProfileAttr(name, CComVariant(def)), def);
}
void CToolbarButton::SetProfileAttr(const char16_t* name, const std::u16string& value) {
  atl::check(setProfileAttribute(Bstr(name), Var(value)));
}
std::u16string CToolbarButton::ThemeUrl(const char16_t* relative) {
  return Text(Call(pkg().page(), u"ParseThemeUrl", {CComVariant(relative)}));
}
CComPtr<IDispatch> CToolbarButton::CreateHtml(const std::u16string& markup) {
  CComPtr<IDispatch> e = QueryDispatchIn(Call(pkg().Document(), u"createElement", {Var(markup)}));
  if (!e) throw atl::com_error(E_FAIL, u"the element could not be made");
  return e;
}

void CToolbarButton::LoadAttributes() {
  const ToolbarStyle& s = toolbar_->style();
  CComVariant v = ProfileAttr(u"value", CComVariant());
  value_ = v;
  title_ = TextAttr(u"title");
  tooltipText_ = TextAttr(u"tooltipText");
  tooltipzIndex_ = vltbase::VariantToLong(ProfileAttr(u"tooltipzIndex", I4(0)), 0);
  enableFocus_ = BoolAttr(u"enableFocus", false);
  hoverCssClass_ = TextAttr(u"hoverCssClass", s.buttonHover);
  normalCssClass_ = TextAttr(u"normalCssClass", s.buttonNormal);
  bodyCssClass_ = TextAttr(u"bodyCssClass", s.buttonBody);
  enableHover_ = BoolAttr(u"enableHover", s.enableButtonHover);
  enableResize_ = BoolAttr(u"enableResize", s.enableButtonResize);
  showText_ = BoolAttr(u"showText", s.showText);
  imageUrl_ = TextAttr(u"imageUrl");
}

CComPtr<IDispatch> CToolbarButton::CreateBody() { return CreateHtml(u"<a UNSELECTABLE=on />"); }

void CToolbarButton::Render() {
  Package p = pkg();
  CComPtr<IAjaxDomElement> dom = p.Dom();
  body_ = CreateBody();
  Call(element_, u"appendChild", {Var(body_)});
  if (!bodyCssClass_.empty()) atl::check(dom->AddCssClass(body_, Bstr(bodyCssClass_)));
  if (toolbar_->IsPopupMenu()) {
    atl::check(dom->AddCssClass(body_, Bstr(u"ellipsis")));
    // The menu's width is the least it takes: a longer entry widens it, up to the page's width
    // (the popup keeps inside the page), and only past that ends in an ellipsis. A page narrower
    // than that least width (a list's menu in a narrow band, whose frame the popup cannot leave)
    // narrows it too: a minimum above the maximum would win and cut the menu's far side.
    CComPtr<IDispatch> style = QueryDispatchIn(Prop(body_, u"style"));
    constexpr char16_t kRoom[] = u"100vw - 64px";
    Put(style, u"minWidth", Var(u"min(" + vlt::from_utf8(std::to_string(toolbar_->popupMenuWidth())) + u"px, " + kRoom + u")"));
    Put(style, u"maxWidth", Var(u"calc(" + std::u16string(kRoom) + u")"));
  } else {
    atl::check(dom->AddCssClass(body_, Bstr(u"clip")));
    if (toolbar_->IsVertical()) Put(QueryDispatchIn(Prop(body_, u"style")), u"writingMode", CComVariant(u"tb-rl"));
  }
  if (tooltipText_.empty()) {
    atl::check(put_title(Bstr(title_)));
  } else {
    CComBSTR cookie;
    std::u16string params = u"<Tooltip zIndex=\"" + vlt::from_utf8(std::to_string(tooltipzIndex_)) + u"\"  />";
    atl::check(control_->AddBehavior(Bstr(u"##Tooltip"), Var(params), MissingVariant(), &cookie));
    atl::check(put_title(Bstr(tooltipText_)));
  }
  if (!CreateHover() && !normalCssClass_.empty()) atl::check(dom->AddCssClass(element_, Bstr(normalCssClass_)));
  if (enableResize_ && !toolbar_->IsPopupMenu()) {
    const char16_t* params = toolbar_->IsVertical()
                                 ? u"<Resizable useProxy=\"true\" resizeW=\"false\" resizeE=\"false\" resizeN=\"false\" />"
                                 : u"<Resizable useProxy=\"true\" resizeN=\"false\" resizeS=\"false\" resizeW=\"false\" />";
    CComBSTR cookie;
    atl::check(control_->AddBehavior(Bstr(u"##Resizable"), CComVariant(params), MissingVariant(), &cookie));
  }
  AttachEvents(true);
}

bool CToolbarButton::CreateHover() {
  if (hover_) return true;
  if (!enableHover_) return false;
  EmbeddedHoverSettings s;
  s.hoverClass = hoverCssClass_;
  s.unhoverClass = normalCssClass_;
  s.enableFocus = enableFocus_;
  s.enableFixWidth = false;
  atl::check(CreateEmbeddedHover(this, s, package(), control_, &hover_));
  return true;
}

bool CToolbarButton::OnHoverIn(IDispatch*, IDispatch*) {
  if (!toolbar_) return false;
  CComPtr<IElementBehaviorSiteOM> om = pkg().OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg().SetAttr(e, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
  Fire(om, toolbar_->cookies().buttonHover, e);
  return false;
}
bool CToolbarButton::OnHoverOut(IDispatch*, IDispatch*) {
  if (!toolbar_) return false;
  CComPtr<IElementBehaviorSiteOM> om = pkg().OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg().SetAttr(e, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
  Fire(om, toolbar_->cookies().buttonUnhover, e);
  return false;
}

void CToolbarButton::AttachEvents(bool attach) {
  if (attach) {
    eventDelegate_ = pkg().Delegate(delegate_instance(), &Callback);
    VARIANT_BOOL ok;
    if (enableResize_) atl::check(control_->AttachEvent(Bstr(u"onclientresize"), eventDelegate_, &ok));
    return;
  }
  if (!eventDelegate_) return;
  if (enableResize_ && control_) control_->DetachEvent(Bstr(u"onclientresize"), eventDelegate_);
  eventDelegate_.Release();
}

HRESULT CToolbarButton::OnEvent(IDispatch* event, const VARIANT& context) {
  if (!toolbar_) return S_OK;
  if (Text(Prop(event, u"type")) == u"clientresize") OnClientResize(event);
  OnControlEvent(event, context);
  return S_OK;
}

void CToolbarButton::OnClientResize(IDispatch* event) {
  bool horizontal = toolbar_->IsHorizontal();
  LONG size = pkg().AttrLong(event, horizontal ? u"proxyWidth" : u"proxyHeight", 0);
  atl::check(put_width(Bstr(vlt::from_utf8(std::to_string(size)))));
  toolbar_->FireProfileChange(u"resizeButton", this, {});
}

// ---- events -------------------------------------------------------------------------------------

void CToolbarButton::FireToolbarEvent(LONG cookie, IHTMLEventObj* event) { Fire(pkg().OMSite(), cookie, event); }

CComPtr<IHTMLEventObj> CToolbarButton::RaiseClick(bool dbl) {
  CComPtr<IHTMLEventObj> e = NewEvent(pkg().OMSite());
  if (dbl ? CanRaiseDblClick(this, e) : CanRaiseClick(this, e)) {
    pkg().SetAttr(e, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
    FireToolbarEvent(dbl ? toolbar_->cookies().buttonDblClick : toolbar_->cookies().buttonClick, e);
  }
  return e;
}

bool CToolbarButton::CanRaiseClick(CToolbarButton* source, IDispatch* event) {
  CToolbarButton* owner = toolbar_ ? static_cast<CToolbarButton*>(toolbar_->ownerButton()) : nullptr;
  return owner ? owner->CanRaiseClick(source, event) : true;
}
bool CToolbarButton::CanRaiseDblClick(CToolbarButton* source, IDispatch* event) {
  CToolbarButton* owner = toolbar_ ? static_cast<CToolbarButton*>(toolbar_->ownerButton()) : nullptr;
  return owner ? owner->CanRaiseDblClick(source, event) : true;
}

namespace {
void CopyBack(IDispatch* from, IDispatch* to) {
  CComVariant rv = Prop(from, u"returnValue");
  if (!vltbase::IsVariantEmpty(rv)) Put(to, u"returnValue", rv);
  CComVariant cb = Prop(from, u"cancelBubble");
  if (!vltbase::IsVariantEmpty(cb)) Put(to, u"cancelBubble", cb);
}
}  // namespace

void CToolbarButton::HandleClick(IDispatch* event) {
  if (splash_) splash_->Flash(nullptr, false);
  OnClick(event);
}
void CToolbarButton::OnClick(IDispatch* event) { CopyBack(RaiseClick(false), event); }
void CToolbarButton::OnDblClick(IDispatch* event) { CopyBack(RaiseClick(true), event); }

void CToolbarButton::OnContextMenu(IDispatch* event) {
  Package p = pkg();
  CComPtr<IHTMLEventObj> e = NewEvent(p.OMSite());
  p.SetAttr(e, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
  FireToolbarEvent(toolbar_->cookies().buttonContextMenu, e);
  if (!vltbase::VariantToBool(p.Attr(e, u"returnValue", CComVariant(true)), true)) {
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
  }
}

// ---- width --------------------------------------------------------------------------------------

void CToolbarButton::ApplyWidth(const std::u16string& width) {
  if (!toolbar_ || toolbar_->IsPopupMenu()) return;
  CComPtr<IAjaxDomElement> dom = pkg().Dom();
  bool horizontal = !toolbar_->IsVertical();
  const char16_t* prop = horizontal ? u"width" : u"height";
  if (width.empty() || vlt::iequals(width, u"auto")) {
    for (IDispatch* e : {body_.p, element_.p})
      if (e) Call(QueryDispatchIn(Prop(e, u"style")), u"removeAttribute", {CComVariant(prop)});
    return;
  }
  auto set = [&](IDispatch* e, const VARIANT& v) {
    atl::check(horizontal ? dom->SetWidth(e, v) : dom->SetHeight(e, v));
  };
  if (width == u"100%") {
    set(body_, CComVariant(u"100%"));
    set(element_, Var(width));
    return;
  }
  // A width is the button's outer size, its cell's padding and borders included (read from the
  // styles: a layout pass per button would make building a bar quadratic); the engine lays boxes
  // out content-box.
  LONG extra = FrameOf(dom, element_, horizontal ? u"Horizontal" : u"Vertical");
  LONG n = vltbase::VariantToLong(Call(pkg().Sys(), u"ParseInt", {Var(width)}), 0);
  set(body_, I4(std::max<LONG>(0, n - extra)));
  set(element_, I4(std::max<LONG>(0, n - extra)));
}

HRESULT CToolbarButton::get_width(BSTR* r) { return atl::guard([&] { atl::check(OutText(TextAttr(u"width", u"auto"), r)); }); }

HRESULT CToolbarButton::put_width(BSTR value) {
  return atl::guard([&] {
    if (!toolbar_) return;
    std::u16string width;
    if (value) {
      width = vlt::bstr_view(value);
      SetProfileAttr(u"width", width);
    } else {
      width = TextAttr(u"width", u"auto");
    }
    if (!toolbar_->loading() && toolbar_->maxWidthOnLastButton() && toolbar_->IsLastButton(this) &&
        toolbar_->IsLastInBand())
      width = u"100%";
    ApplyWidth(width);
  });
}

// ---- IToolbarButton -----------------------------------------------------------------------------

HRESULT CToolbarButton::get_Index(LONG* r) {
  if (!r) return E_POINTER;
  return atl::guard([&] { *r = GetIndex(); });
}
HRESULT CToolbarButton::get_type(BSTR* r) { return OutText(type_, r); }
HRESULT CToolbarButton::get_Toolbar(IDispatch** r) { return OutObject(toolbar_ ? static_cast<IToolbar*>(toolbar_) : nullptr, r); }
HRESULT CToolbarButton::get_Name(BSTR* r) { return atl::guard([&] { atl::check(OutText(TextAttr(u"name"), r)); }); }
HRESULT CToolbarButton::put_Name(BSTR v) { return setProfileAttribute(Bstr(u"name"), CComVariant(vlt::bstr_view(v))); }
HRESULT CToolbarButton::get_Value(VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return VariantCopy(r, &value_);
}
HRESULT CToolbarButton::put_Value(VARIANT v) { return value_.Copy(&v); }
HRESULT CToolbarButton::get_GroupName(BSTR* r) { return atl::guard([&] { atl::check(OutText(TextAttr(u"groupName"), r)); }); }
HRESULT CToolbarButton::put_GroupName(BSTR v) { return setProfileAttribute(Bstr(u"groupName"), CComVariant(vlt::bstr_view(v))); }
HRESULT CToolbarButton::get_title(BSTR* r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] {
    if (!control_) return;
    CComPtr<IDispatch> tip;
    control_->GetBehavior(Bstr(u"Tooltip"), &tip);
    if (CComPtr<ITooltip> t = As<ITooltip>(tip)) atl::check(t->get_TooltipText(r));
    else *r = SysAllocString(Text(Prop(element_, u"title")).c_str());
  });
}
HRESULT CToolbarButton::put_title(BSTR v) {
  return atl::guard([&] {
    if (!control_) return;
    CComPtr<IDispatch> tip;
    control_->GetBehavior(Bstr(u"Tooltip"), &tip);
    if (CComPtr<ITooltip> t = As<ITooltip>(tip)) atl::check(t->put_TooltipText(v));
    else Put(element_, u"title", CComVariant(vlt::bstr_view(v)));
  });
}
HRESULT CToolbarButton::get_Enabled(VARIANT_BOOL* r) { return atl::SetOut(r, VARIANT_TRUE); }
IDispatch* CToolbarButton::RowOrCell() {
  if (toolbar_ && !toolbar_->IsHorizontal()) return QueryDispatchIn(Prop(element_, u"parentElement")).Detach();
  if (element_) element_.p->AddRef();
  return element_;
}
HRESULT CToolbarButton::get_Visible(VARIANT_BOOL* r) {
  if (!r) return E_POINTER;
  *r = VARIANT_FALSE;
  return atl::guard([&] {
    CComPtr<IDispatch> e;
    e.Attach(RowOrCell());
    if (e) atl::check(pkg().Dom()->GetVisible(e, r));
  });
}
bool CToolbarButton::HiddenOnItsOwn() {
  CComPtr<IDispatch> e;
  e.Attach(RowOrCell());
  if (!e) return true;
  // Display is not inherited: a closed menu leaves its entries' own display as it is.
  return Text(Prop(QueryDispatchIn(Prop(e, u"currentStyle")), u"display")) == u"none";
}

HRESULT CToolbarButton::put_Visible(VARIANT_BOOL v) {
  return atl::guard([&] {
    CComPtr<IDispatch> e;
    e.Attach(RowOrCell());
    if (e) atl::check(pkg().Dom()->SetVisible(e, v));
  });
}
HRESULT CToolbarButton::get_RealWidth(BSTR* r) {
  return atl::guard([&] {
    const char16_t* prop = toolbar_ && toolbar_->IsVertical() ? u"height" : u"width";
    atl::check(OutText(Text(Prop(QueryDispatchIn(Prop(element_, u"style")), prop)), r));
  });
}
HRESULT CToolbarButton::get_RealBodyWidth(BSTR* r) {
  return atl::guard([&] {
    const char16_t* prop = toolbar_ && toolbar_->IsVertical() ? u"height" : u"width";
    atl::check(OutText(Text(Prop(QueryDispatchIn(Prop(body_, u"style")), prop)), r));
  });
}
HRESULT CToolbarButton::get_Control(IDispatch** r) { return OutObject(control_, r); }
HRESULT CToolbarButton::Delete() {
  return atl::guard([&] {
    if (toolbar_) toolbar_->DeleteButtonObject(this);
  });
}
HRESULT CToolbarButton::getAttribute(BSTR name, VARIANT vDefault, VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  if (!element_) return E_FAIL;
  return atl::guard([&] {
    CComVariant v = pkg().Attr(element_, std::u16string(vlt::bstr_view(name)).c_str(), vDefault);
    atl::check(VariantCopy(r, &v));
  });
}
HRESULT CToolbarButton::setAttribute(BSTR name, VARIANT value) {
  if (!element_) return E_FAIL;
  return atl::guard([&] { pkg().SetAttr(element_, std::u16string(vlt::bstr_view(name)).c_str(), value); });
}
HRESULT CToolbarButton::Flash() {
  return atl::guard([&] {
    if (splash_ && element_) splash_->Flash(element_, true);
  });
}

}  // namespace vlt::behaviors

namespace vlt::behaviors {

std::u16string CToolbarButton::GetResolvedImageUrl() {
  if (imageUrl_.empty()) return {};
  if (vlt::iequals(imageUrl_, u"default")) return ThemeUrl(u"images/itemlead.gif");
  return ResolveImageUrl(toolbar_ ? toolbar_->style().systemImagesPath : std::u16string(), imageUrl_);
}

}  // namespace vlt::behaviors
