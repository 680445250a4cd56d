// The normal button kind: a push button with a label and an icon, an optional drop arrow (for the
// kinds that own a popup, optionally split from the main part), a checked and an enabled state,
// navigation on click through Tools.OpenUrl, and the popup interplay of menu bars and menus.
#include "behaviors/toolbar.h"
#include "vltbase/url_policy.h"
#include "atl/setout.h"

namespace vlt::behaviors {

CComPtr<CToolbarButton> MakeNormalButton() { return atl::make<CToolbarButtonNormal>().p; }

void CToolbarButtonNormal::Dispose() {
  arrowElement_.Release();
  CToolbarButton::Dispose();
}

void CToolbarButtonNormal::LoadAttributes() {
  CToolbarButton::LoadAttributes();
  const ToolbarStyle& s = toolbar_->style();
  popupOnHover_ = TextAttr(u"popupOnHover", toolbar_->IsPopupMenu() ? u"on" : u"off");
  forPopup_ = BoolAttr(u"forPopup", true);
  asButton_ = BoolAttr(u"asButton", true);
  arrowSplit_ = BoolAttr(u"arrowSplit", false);
  checkCssClass_ = TextAttr(u"checkCssClass", s.buttonCheck);
  imageCssClass_ = TextAttr(u"imageCssClass", s.image);
  arrowDirection_.clear();
  if (hasPopup_) arrowDirection_ = toolbar_->IsPopupMenu() ? u"Right" : toolbar_->IsVertical() ? u"Left" : u"Down";
}

void CToolbarButtonNormal::Render() {
  CToolbarButton::Render();
  if (asButton_) BuildContent();
}

void CToolbarButtonNormal::BuildContent() {
  Call(body_, u"appendChild", {Var(CreateHtml(u"<span UNSELECTABLE=on />"))});
  atl::check(put_text(Bstr(TextAttr(u"text"))));
  atl::check(put_NavigateUrl(Bstr(TextAttr(u"navigateUrl"))));
  atl::check(put_Target(Bstr(TextAttr(u"target", toolbar_->style().target))));
  atl::check(put_TabName(Bstr(TextAttr(u"tabName"))));
  atl::check(put_TabNew(BoolAttr(u"tabNew", false) ? VARIANT_TRUE : VARIANT_FALSE));
  atl::check(put_TabNewActive(BoolAttr(u"tabNewActive", true) ? VARIANT_TRUE : VARIANT_FALSE));
  if (!arrowDirection_.empty() || toolbar_->IsPopupMenu()) BuildArrow();
  atl::check(put_Checked(BoolAttr(u"checked", false) ? VARIANT_TRUE : VARIANT_FALSE));
  atl::check(put_Enabled(BoolAttr(u"enabled", true) ? VARIANT_TRUE : VARIANT_FALSE));
  atl::check(put_ImageUrl(Bstr(GetImageUrlValue())));
}

void CToolbarButtonNormal::BuildArrow() {
  std::u16string markup;
  if (toolbar_->IsPopupMenu()) {
    markup = arrowDirection_.empty()
                 ? std::u16string(u"<SPAN UNSELECTABLE=on class=\"toolbarButtonArrowNone_popup\">&nbsp;</SPAN>")
                 : u"<SPAN UNSELECTABLE=on buttonArrow=\"on\" class=\"toolbarButtonArrow_popup\" style=\"                    background-image:url(" +
                       ThemeUrl(u"images/popright.gif") + u")\">&nbsp;</SPAN>";
  } else if (toolbar_->IsVertical()) {
    markup = u"<SPAN UNSELECTABLE=on buttonArrow=\"on\" class=\"toolbarButtonArrow_v\" style=\"                background-image:url(" +
             ThemeUrl(u"images/popleft.gif") + u")\">&nbsp;</SPAN>";
  } else {
    markup = u"<SPAN UNSELECTABLE=on buttonArrow=\"on\" class=\"toolbarButtonArrow\" style=\"                background-image:url(" +
             ThemeUrl(u"images/popdown.gif") + u")\">&nbsp;</SPAN>";
  }
  CComPtr<IDispatch> arrow = CreateHtml(markup);
  Call(body_, u"appendChild", {Var(arrow)});
  Put(arrow, u"innerText", CComVariant(u" "));
  arrowElement_ = arrow;
}

CComPtr<IDispatch> CToolbarButtonNormal::LabelElement() {
  return body_ ? QueryDispatchIn(Prop(body_, u"firstChild")) : nullptr;
}

void CToolbarButtonNormal::SetImage(const std::u16string& url, bool force) {
  CComPtr<IAjaxDomElement> dom = pkg().Dom();
  if (toolbar_->IsPopupMenu()) {
    if (!force && checked_) return;
    if (!imageCssClass_.empty()) atl::check(dom->AddCssClass(body_, Bstr(imageCssClass_)));
  } else if (!imageCssClass_.empty()) {
    atl::check(url.empty() ? dom->RemoveCssClass(body_, Bstr(imageCssClass_)) : dom->AddCssClass(body_, Bstr(imageCssClass_)));
  }
  Put(QueryDispatchIn(Prop(body_, u"style")), u"backgroundImage", CComVariant(u"url(" + url + u")"));
}

// ---- members ------------------------------------------------------------------------------------

HRESULT CToolbarButtonNormal::get_ImageUrl(BSTR* r) { return OutText(GetImageUrlValue(), r); }
HRESULT CToolbarButtonNormal::put_ImageUrl(BSTR v) {
  return atl::guard([&] {
    SetImageUrlValue(std::u16string(vlt::bstr_view(v)));
    if (body_) SetImage(GetResolvedImageUrl(), false);
  });
}
HRESULT CToolbarButtonNormal::get_text(BSTR* r) { return OutText(text_, r); }
HRESULT CToolbarButtonNormal::put_text(BSTR v) {
  return atl::guard([&] {
    std::u16string_view now = vlt::bstr_view(v);
    bool changed = now != text_;
    text_ = now;
    if (showText_) {
      CComPtr<IDispatch> label = LabelElement();
      if (!label) throw atl::com_error(E_FAIL, u"the button has no label");
      Put(label, u"innerText", Var(text_));
    }
    if (changed && toolbar_) toolbar_->TextChanged(this);
  });
}
HRESULT CToolbarButtonNormal::get_html(BSTR* r) {
  return atl::guard([&] {
    CComPtr<IDispatch> label = LabelElement();
    if (!label) throw atl::com_error(E_FAIL, u"the button has no label");
    atl::check(OutText(Text(Prop(label, u"innerHTML")), r));
  });
}
HRESULT CToolbarButtonNormal::put_html(BSTR v) {
  return atl::guard([&] {
    CComPtr<IDispatch> label = LabelElement();
    if (!label) throw atl::com_error(E_FAIL, u"the button has no label");
    Put(label, u"innerHTML", CComVariant(vlt::bstr_view(v)));
  });
}
HRESULT CToolbarButtonNormal::get_Label(IDispatch** r) { return atl::guard([&] { atl::check(OutObject(LabelElement(), r)); }); }

HRESULT CToolbarButtonNormal::get_Enabled(VARIANT_BOOL* r) {
  if (!r) return E_POINTER;
  *r = VARIANT_TRUE;
  return atl::guard([&] {
    if (!control_) return;
    CComPtr<IDispatch> d;
    control_->GetBehavior(Bstr(u"Disable"), &d);
    if (CComPtr<IDisable> dis = As<IDisable>(d)) {
      VARIANT_BOOL v = VARIANT_FALSE;
      atl::check(dis->get_disabled(&v));
      *r = v ? VARIANT_FALSE : VARIANT_TRUE;
    }
  });
}
HRESULT CToolbarButtonNormal::put_Enabled(VARIANT_BOOL value) {
  return atl::guard([&] {
    if (!control_) return;  // a disposed button: its page was taken down
    // An enabled button of a bar is a tab stop; a menu's entries are reached by the arrows.
    if (asButton_ && toolbar_) Put(element_, u"tabIndex", I4(value && !toolbar_->IsPopupMenu() ? 0 : -1));
    CComPtr<IDispatch> d;
    control_->GetBehavior(Bstr(u"Disable"), &d);
    if (!d) {
      if (value) return;
      // A button whose page is being taken down (a state update that came while it unloads)
      // has nothing left to cover.
      CComPtr<IDispatch> page;
      if (FAILED(control_->get_page(&page)) || !page) return;
      CComBSTR cookie;
      atl::check(control_->AddBehavior(Bstr(u"##Disable"), MissingVariant(), MissingVariant(), &cookie));
      atl::check(control_->GetBehavior(Bstr(u"Disable"), &d));
    }
    if (CComPtr<IDisable> dis = As<IDisable>(d)) atl::check(dis->put_disabled(value ? VARIANT_FALSE : VARIANT_TRUE));
  });
}

HRESULT CToolbarButtonNormal::get_Checked(VARIANT_BOOL* r) {
  return atl::SetOut(r, checked_ ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CToolbarButtonNormal::put_Checked(VARIANT_BOOL value) {
  return atl::guard([&] {
    checked_ = value != VARIANT_FALSE;
    std::u16string group = TextAttr(u"groupName");
    if (checked_ && !group.empty()) toolbar_->UncheckGroup(GetElementId(), group);
    CComPtr<IAjaxDomElement> dom = pkg().Dom();
    if (!toolbar_->IsPopupMenu()) {
      if (!checkCssClass_.empty())
        atl::check(checked_ ? dom->AddCssClass(element_, Bstr(checkCssClass_)) : dom->RemoveCssClass(element_, Bstr(checkCssClass_)));
    } else if (body_) {
      if (checked_) SetImage(ThemeUrl(group.empty() ? u"images/yes.gif" : u"images/checked.gif"), true);
      else SetImage(GetResolvedImageUrl(), true);
      // The mark is only a picture: an entry of a group, or one once checked, also says its state
      // to assistive tools.
      if (element_ && (checked_ || !group.empty() || !Text(Call(element_, u"getAttribute", {CComVariant(u"aria-checked")})).empty())) {
        Call(element_, u"setAttribute", {CComVariant(u"role"), CComVariant(group.empty() ? u"menuitemcheckbox" : u"menuitemradio")});
        Call(element_, u"setAttribute", {CComVariant(u"aria-checked"), CComVariant(checked_ ? u"true" : u"false")});
      }
    }
  });
}

HRESULT CToolbarButtonNormal::get_NavigateUrl(BSTR* r) { return OutText(navigateUrl_, r); }
HRESULT CToolbarButtonNormal::put_NavigateUrl(BSTR v) {
  return atl::guard([&] {
    navigateUrl_ = vlt::bstr_view(v);
    if (!body_) return;
    // The anchor never carries a script or file address from a profile.
    auto address = vltbase::url::Check(navigateUrl_, vltbase::url::Use::kNavigate, vltbase::url::Trust::kTrusted);
    if (!address || address.url.empty()) Call(body_, u"removeAttribute", {CComVariant(u"href")});
    else Call(body_, u"setAttribute", {CComVariant(u"href"), Var(address.url)});
  });
}
HRESULT CToolbarButtonNormal::get_Target(BSTR* r) { return OutText(target_, r); }
HRESULT CToolbarButtonNormal::put_Target(BSTR v) {
  return atl::guard([&] {
    target_ = vlt::bstr_view(v);
    if (body_) Call(body_, u"setAttribute", {CComVariant(u"target"), Var(target_.empty() ? u"_self" : target_)});
  });
}
HRESULT CToolbarButtonNormal::get_TabName(BSTR* r) { return OutText(tabName_, r); }
HRESULT CToolbarButtonNormal::put_TabName(BSTR v) {
  tabName_ = vlt::bstr_view(v);
  return S_OK;
}
HRESULT CToolbarButtonNormal::get_TabNew(VARIANT_BOOL* r) {
  return atl::SetOut(r, tabNew_ ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CToolbarButtonNormal::put_TabNew(VARIANT_BOOL v) {
  tabNew_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT CToolbarButtonNormal::get_TabNewActive(VARIANT_BOOL* r) {
  return atl::SetOut(r, tabNewActive_ ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CToolbarButtonNormal::put_TabNewActive(VARIANT_BOOL v) {
  tabNewActive_ = v != VARIANT_FALSE;
  return S_OK;
}

// ---- click and popups ---------------------------------------------------------------------------

void CToolbarButtonNormal::OnClick(IDispatch* event) {
  if (forPopup_ && popupOnHover_ == u"off") {
    Put(event, u"cancelBubble", CComVariant(true));
    TogglePopup();
  }
  bool act = !forPopup_ ? true : arrowSplit_ ? !IsCursorOverArrow() : arrowDirection_.empty();
  if (!act) {
    // A menu's entry with a submenu opens it on a click as on the hover, and keeps it open.
    if (toolbar_->IsPopupMenu() && popupOnHover_ != u"off") ShowPopup(true);
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
    return;
  }
  Package p = pkg();
  Call(p.Root(), u"hidePopup", {MissingVariant(), CComVariant(false)});
  CComPtr<IHTMLEventObj> e = RaiseClick(false);
  if (vltbase::VariantToBool(p.Attr(e, u"returnValue", CComVariant(true)), true)) {
    // Only addresses of the allowed schemes leave the page; a refused one goes nowhere.
    if (auto address = vltbase::url::Check(navigateUrl_, vltbase::url::Use::kNavigate, vltbase::url::Trust::kTrusted))
      Call(p.Tools(), u"OpenUrl",
           {Var(address.url), CComVariant(tabNew_), CComVariant(tabNewActive_), Var(tabName_), Var(target_)});
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
  } else {
    Put(event, u"returnValue", Prop(e, u"returnValue"));
    CComVariant cb = Prop(e, u"cancelBubble");
    if (!vltbase::IsVariantEmpty(cb)) Put(event, u"cancelBubble", cb);
  }
}

CComPtr<IDispatch> CToolbarButtonNormal::PopupSite() {
  CComPtr<IDispatch> site;
  if (control_) control_->GetBehavior(Bstr(u"PopupSite"), &site);
  return site;
}

void CToolbarButtonNormal::ShowPopup(bool force) {
  if (!forPopup_) return;
  CComPtr<IVeskControl> root = pkg().Root();
  CComPtr<IPopupSite> site = As<IPopupSite>(PopupSite());
  if (!site) {
    CComPtr<IDispatch> holder = QueryDispatchIn(Call(root, u"getPopupHolder", {Var(element_)}));
    Call(root, u"hidePopup", {Var(holder), CComVariant(false)});
    return;
  }
  CComPtr<IDispatch> current = QueryDispatchIn(Prop(root, u"popupCurrent"));
  if (popupOnHover_ != u"off" || force || current) {
    if (arrowSplit_ && !IsCursorOverArrow()) return;
    VARIANT_BOOL hidden = VARIANT_FALSE;
    atl::check(site->get_isPopupHidden(&hidden));
    if (hidden) atl::check(site->showPopup());
  }
}

bool CToolbarButtonNormal::OpenMenuByKey() {
  if (!hasPopup_ || !forPopup_) return false;
  ShowPopup(true);
  return true;
}

void CToolbarButtonNormal::TogglePopup() {
  CComPtr<IPopupSite> site = As<IPopupSite>(PopupSite());
  if (!site) return;
  VARIANT_BOOL hidden = VARIANT_FALSE;
  atl::check(site->get_isPopupHidden(&hidden));
  if (hidden) ShowPopup(true);
  else atl::check(site->hidePopup());
}

bool CToolbarButtonNormal::IsCursorOverArrow() {
  if (!arrowElement_) return false;
  Package p = pkg();
  CComPtr<IDispatch> cursor = QueryDispatchIn(Call(p.Root(), u"getCursorPos"));
  CComPtr<IDispatch> loc;
  atl::check(p.Dom()->GetLocation(arrowElement_, &loc));
  if (toolbar_->IsVertical()) return PropLong(cursor, u"y") >= PropLong(loc, u"y");
  return PropLong(cursor, u"x") >= PropLong(loc, u"x");
}

void CToolbarButtonNormal::ShowSplitLine(bool show) {
  if (!forPopup_ || !arrowSplit_ || !arrowElement_) return;
  CComPtr<IDispatch> rs = QueryDispatchIn(Prop(arrowElement_, u"runtimeStyle"));
  const char16_t* side = !toolbar_->IsPopupMenu() && toolbar_->IsVertical() ? u"borderTop" : u"borderLeft";
  Put(rs, side, CComVariant(show ? u"1px solid gray" : u""));
}

bool CToolbarButtonNormal::OnEventInPre(IDispatch*, const std::u16string& type, IDispatch*) {
  if (type == u"mouseover" && arrowSplit_ && IsCursorOverArrow()) ShowPopup(false);
  return true;
}
void CToolbarButtonNormal::OnEventInPost(IDispatch*, const std::u16string&, IDispatch*) {
  ShowSplitLine(true);
  // In a menu the focus follows the pointer, as a native menu's highlight does: Enter runs the
  // entry pointed at, the arrows go on from it.
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (toolbar_ && toolbar_->IsPopupMenu() && TakesKeys() && SUCCEEDED(get_Enabled(&enabled)) && enabled && element_)
    Call(element_, u"focus");
  struct Flag {
    bool& f;
    ~Flag() { f = false; }
  } reset{openingByHover_};
  openingByHover_ = true;
  ShowPopup(false);
}
void CToolbarButtonNormal::OnEventOutPost(IDispatch*, const std::u16string&, IDispatch*) { ShowSplitLine(false); }

}  // namespace vlt::behaviors
