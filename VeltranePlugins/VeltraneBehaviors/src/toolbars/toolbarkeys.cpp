// The keyboard in toolbars and their menus: what a click reaches, a key reaches too. A bar's
// buttons are tab stops; arrows move between them along the bar (up and down in a menu), Home and
// End go to its ends, Enter and Space act as the click. A menu takes the focus on its first entry
// when it opens and gives it back to where it was when it closes; in a menu, Right (or Enter)
// opens an entry's own menu, Left and Escape close it again, back on its entry (Escape in a menu
// opened from a bar closes it, as the page's Escape closes every menu).
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

std::vector<CToolbarButton*> CToolbar::KeyButtons() {
  std::vector<CToolbarButton*> out;
  auto take = [&](CToolbarButton* b, bool evenHidden) {
    VARIANT_BOOL visible = VARIANT_FALSE, enabled = VARIANT_FALSE;
    if (!b || !b->TakesKeys() || FAILED(b->get_Visible(&visible)) || (!visible && !evenHidden)) return;
    if (FAILED(b->get_Enabled(&enabled)) || !enabled) return;
    out.push_back(b);
  };
  for (LONG i = 0, n = GetExternalCount(); i < n; ++i) take(GetButtonAt(i), static_cast<bool>(keyReveal_));
  // A tailer whose menu the owner fills (the tab strip's list of tabs) is one of the bar's stops.
  if (style_.enableTailerCustom && !IsPopupMenu()) take(GetTailerButton(), false);
  return out;
}

bool CToolbar::ShowsNoEntry() {
  for (LONG i = 0, n = GetExternalCount(); i < n; ++i)
    if (CToolbarButton* b = GetButtonAt(i); b && b->TakesKeys() && !b->HiddenOnItsOwn()) return false;
  return true;
}

void CToolbar::OnKeyDown(IDispatch* event) {
  if (vltbase::VariantToBool(Prop(event, u"altKey"), false) || vltbase::VariantToBool(Prop(event, u"ctrlKey"), false))
    return;
  CComPtr<CToolbarButton> current = ButtonOfEventSource(event);
  LONG key = PropLong(event, u"keyCode");
  if (!current || !current->TakesKeys()) {
    // Enter on a disabled button is nothing, not a click wherever the mouse happens to be.
    if (key == 13 && !current && Contains(element_, QueryDispatchIn(Prop(event, u"srcElement")))) Put(event, u"returnValue", CComVariant(false));
    return;
  }
  bool across = IsHorizontal();
  LONG back = across ? 37 : 38, ahead = across ? 39 : 40;
  bool menu = IsPopupMenu();
  if (key == 13 || key == 32 || (menu && key == 39)) {
    Put(event, u"returnValue", CComVariant(false));
    // In a menu an entry with a menu of its own opens it (the mouse opens it by hovering).
    if (menu && current->OpenMenuByKey()) return;
    if (key == 39) return;
    CComPtr<IHTMLEventObj> e = NewEvent(Package(package()).OMSite());
    current->HandleClick(e);
    return;
  }
  // Left and Escape in a menu opened from another menu's entry go back to that entry; the page
  // does not see that Escape, which would close every menu.
  bool nested = menu && parent_ && parent_->IsPopupMenu();
  if ((menu && key == 37) || (nested && key == 27)) {
    Put(event, u"returnValue", CComVariant(false));
    if (!nested) return;
    Put(event, u"cancelBubble", CComVariant(true));
    Call(Package(package()).Root(), u"hidePopup", {Var(control_.p), CComVariant(true)});
    // Opened by the mouse, the menu took the focus from elsewhere in its parent.
    if (owner_ && owner_->element()) Call(owner_->element(), u"focus");
    return;
  }
  if (key != back && key != ahead && key != 36 && key != 35) return;
  Put(event, u"returnValue", CComVariant(false));
  std::vector<CToolbarButton*> list = KeyButtons();
  if (list.empty()) return;
  auto at = std::find(list.begin(), list.end(), current.p);
  size_t i = at == list.end() ? 0 : static_cast<size_t>(at - list.begin()), n = list.size();
  if (key == 36) i = 0;
  else if (key == 35) i = n - 1;
  else i = key == ahead ? (i + 1) % n : (i + n - 1) % n;  // a menu's ends meet, as in native menus
  VARIANT_BOOL visible = VARIANT_TRUE;
  if (keyReveal_ && SUCCEEDED(list[i]->get_Visible(&visible)) && !visible) {
    CComPtr<CToolbarButton> keep = list[i];
    keyReveal_(keep);
  }
  Call(list[i]->element(), u"focus");
}

void CToolbar::OnMenuShown() {
  // A menu the pointer opened from another menu's entry leaves the focus on that entry.
  if (owner_ && owner_->OpeningByHover() && parent_ && parent_->IsPopupMenu()) return;
  std::vector<CToolbarButton*> list = KeyButtons();
  if (list.empty()) return;
  Package pkg(package());
  CComPtr<IDispatch> active = QueryDispatchIn(Prop(pkg.Document(), u"activeElement"));
  if (active && !Contains(element_, active)) focusBefore_ = active;
  Call(list.front()->element(), u"focus");
}

void CToolbar::OnMenuHidden() {
  CComPtr<IDispatch> before = std::move(focusBefore_);
  if (!before) return;
  Package pkg(package());
  CComPtr<IDispatch> active = QueryDispatchIn(Prop(pkg.Document(), u"activeElement"));
  // Only a focus the menu still holds goes back: a command may have moved it on purpose.
  if (active && !Contains(element_, active) && !SameObject(active, pkg.Body())) return;
  if (Contains(pkg.Body(), before)) Call(before, u"focus");
}

}  // namespace vlt::behaviors
