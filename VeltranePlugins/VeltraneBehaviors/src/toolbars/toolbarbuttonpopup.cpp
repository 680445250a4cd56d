// The popup button kind: a normal button that owns a popup through the popup site behaviour on
// its cell. Before the popup shows, page script may prepare it ("onpopupcreate", then
// "onpopuppreshow"), and the button builds a popup-menu toolbar from the entries written inside
// its own XML element. The buttons of that menu ask it first (the owner chain), which lets a
// split button adopt the entry chosen from its menu.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

CComPtr<CToolbarButton> MakePopupButton() { return atl::make<CToolbarButtonPopup>().p; }

void CToolbarButtonPopup::LoadAttributes() {
  CToolbarButtonNormal::LoadAttributes();
  positioningAlign_ = TextAttr(u"positioningAlign");
}

void CToolbarButtonPopup::Render() {
  CToolbarButtonNormal::Render();
  CComBSTR cookie;
  atl::check(control_->AddBehavior(Bstr(u"##PopupSite"), Var(GetProfileNode()), MissingVariant(), &cookie));
  VARIANT_BOOL ok;
  atl::check(control_->AttachEvent(Bstr(u"onpopuppreshow"), eventDelegate_, &ok));
  preShowAttached_ = true;
}

void CToolbarButtonPopup::Dispose() {
  if (preShowAttached_ && control_ && eventDelegate_) control_->DetachEvent(Bstr(u"onpopuppreshow"), eventDelegate_);
  preShowAttached_ = false;
  if (popupToolbar_) {
    CComPtr<CToolbar> t = std::move(popupToolbar_);
    popupToolbar_.Release();
    t->OnDispose();
  }
  CToolbarButtonNormal::Dispose();
}

void CToolbarButtonPopup::OnControlEvent(IDispatch* event, const VARIANT& context) {
  CToolbarButtonNormal::OnControlEvent(event, context);
  if (Text(Prop(event, u"type")) != u"popuppreshow") return;
  OnPopupPreShow();
  // Filled and still without an entry: its popup stays shut rather than show an empty box.
  if (popupToolbar_ && popupToolbar_->ShowsNoEntry()) pkg().SetAttr(event, u"popupEmpty", CComVariant(true));
}

CComPtr<IDispatch> CToolbarButtonPopup::PopupControlObject() {
  CComPtr<IPopupSite> site = As<IPopupSite>(PopupSite());
  CComPtr<IDispatch> control;
  if (site) site->get_popupControl(&control);
  return control;
}

void CToolbarButtonPopup::OnPopupPreShow() {
  CComPtr<IDispatch> popupControl = PopupControlObject();
  if (!popupControl || !toolbar_) return;
  Package p = pkg();
  CComPtr<IElementBehaviorSiteOM> om = p.OMSite();
  if (!popupCreated_) {
    CComPtr<IHTMLEventObj> ev = NewEvent(om);
    if (CanRaisePopupCreate(this, ev)) {
      p.SetAttr(ev, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
      p.SetAttr(ev, u"popupControl", Var(popupControl));
      Fire(om, toolbar_->cookies().popupCreate, ev);
    }
    if (!vltbase::VariantToBool(p.Attr(ev, u"returnValue", CComVariant(false)), false)) popupCreated_ = true;
  }
  if (popupCreated_) {
    BuildPopupToolbar(popupControl);
    if (!preShowDone_) {
      CComPtr<IHTMLEventObj> ev = NewEvent(om);
      if (CanRaisePopupPreShow(this, ev)) {
        p.SetAttr(ev, u"toolbarButton", Var(static_cast<IToolbarButton*>(this)));
        p.SetAttr(ev, u"popupToolbar", Var(static_cast<IToolbar*>(popupToolbar_.p)));
        Fire(om, toolbar_->cookies().popupPreShow, ev);
      }
      if (!vltbase::VariantToBool(p.Attr(ev, u"returnValue", CComVariant(false)), false)) preShowDone_ = true;
    }
  }
  PositionPopup(popupControl);
}

void CToolbarButtonPopup::BuildPopupToolbar(IDispatch* popupControl) {
  if (toolbarBuilt_) return;
  CComPtr<CToolbar> t = atl::make<CToolbar>();
  if (!t) throw atl::com_error(E_OUTOFMEMORY);
  msxml::Node node = XmlOf(GetProfileNode());
  // A kept profile is not changed by the menu: the menu works on a copy.
  if (toolbar_->CanProfiling()) node = node.clone(true);
  node.set_attribute(u"forPopupMenu", u"true");
  popupToolbar_ = t;
  try {
    t->InitAsChild(this, toolbar_, nullptr, DispOf(node), Package::Need<IVeskControl>(popupControl), package());
  } catch (...) {
    popupToolbar_.Release();
    t->OnDispose();
    throw;
  }
  toolbarBuilt_ = true;
}

void CToolbarButtonPopup::PositionPopup(IDispatch* popupControl) {
  if (!positioningAlign_.empty()) return;
  CComPtr<IDispatch> site = PopupSite();
  if (!site) return;
  std::u16string mode, align;
  if (toolbar_->IsPopupMenu()) {
    CComPtr<IVeskControl> root = pkg().Root();
    CComPtr<IDispatch> parent = QueryDispatchIn(Call(root, u"getParentPopup", {Var(popupControl)}));
    CComPtr<IDispatch> grand = parent ? QueryDispatchIn(Call(root, u"getParentPopup", {Var(parent)})) : nullptr;
    if (grand) {
      mode = Text(Prop(parent, u"realPositioningMode"));
      align = Text(Prop(parent, u"realPositioningAlign"));
    } else {
      mode = u"TopRight", align = u"Left";
    }
  } else if (toolbar_->IsVertical()) {
    mode = u"TopLeft", align = u"Right";
  } else {
    mode = u"BottomLeft", align = u"Left";
  }
  Put(site, u"positioningMode", Var(mode));
  Put(site, u"positioningAlign", Var(align));
}

bool CToolbarButtonPopup::OpenMenuByKey() {
  CComPtr<IPopupSite> site = As<IPopupSite>(PopupSite());
  VARIANT_BOOL hidden = VARIANT_TRUE;
  if (forPopup_ && site) atl::check(site->get_isPopupHidden(&hidden));
  // Opened already by the pointer resting on the entry: the keys move into it.
  if (!hidden && popupToolbar_) {
    popupToolbar_->OnMenuShown();
    return true;
  }
  return CToolbarButtonNormal::OpenMenuByKey();
}

bool CToolbarButtonPopup::CanRaiseClick(CToolbarButton* item, IDispatch* event) {
  if (arrowSplit_) AdoptItem(item);
  return CToolbarButton::CanRaiseClick(item, event);
}

bool CToolbarButtonPopup::AdoptItem(CToolbarButton* item) {
  if (!item || item == this || item->NameOf() != NameOf()) return true;
  value_ = item->value();
  CComBSTR text;
  if (SUCCEEDED(item->get_text(&text)) && text.Length()) atl::check(put_text(text));
  return true;
}

bool CToolbarButtonPopup::CanRaisePopupCreate(CToolbarButton* button, IDispatch* event) {
  CToolbarButtonPopup* owner = toolbar_ ? toolbar_->ownerButton() : nullptr;
  return owner ? owner->CanRaisePopupCreate(button, event) : true;
}
bool CToolbarButtonPopup::CanRaisePopupPreShow(CToolbarButton* button, IDispatch* event) {
  CToolbarButtonPopup* owner = toolbar_ ? toolbar_->ownerButton() : nullptr;
  return owner ? owner->CanRaisePopupPreShow(button, event) : true;
}

HRESULT CToolbarButtonPopup::get_PopupControl(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { *r = PopupControlObject().Detach(); });
}
HRESULT CToolbarButtonPopup::get_PopupToolbar(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] {
    if (!popupToolbar_) OnPopupPreShow();
    if (popupToolbar_) OutObject(static_cast<IToolbar*>(popupToolbar_.p), r);
  });
}

}  // namespace vlt::behaviors
