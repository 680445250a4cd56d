// The toolbar's context and customize menu: a right-click goes to the button under the mouse, then
// to the bar, and may end in a popup menu of the stock's buttons (checked when shown) and a reset
// entry. Entries are made as XML elements with their texts as attribute values, never spliced
// into markup, so a stock label cannot add attributes to its entry.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {
msxml::Node MenuEntry(std::u16string_view name,
                      std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> attrs) {
  msxml::Document d;
  msxml::Node e = d.create_element(name);
  for (auto& [k, v] : attrs) e.set_attribute(k, v);
  d.append_child(e);
  return e;
}
}  // namespace

void CToolbar::OnContextMenu(IDispatch* event) {
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  if (CComPtr<CToolbarButton> b = GetEnabledButtonAtCursor()) {
    b->HandleContextMenu(e);
    if (!vltbase::VariantToBool(pkg.Attr(e, u"returnValue", CComVariant(true)), true)) {
      Put(event, u"returnValue", CComVariant(false));
      return;
    }
  }
  pkg.SetAttr(e, u"toolbar", Var(static_cast<IToolbar*>(this)));
  Fire(om, cookies_.barContextMenu, e);
  if (vltbase::VariantToBool(pkg.Attr(e, u"returnValue", CComVariant(true)), true)) {
    if (!ShowCustomizeMenu(event)) {
      Put(event, u"returnValue", CComVariant(false));
      // The menu is open: the event goes no further, or a zone's own menu would close it at once.
      Put(event, u"cancelBubble", CComVariant(true));
    }
  } else {
    Put(event, u"returnValue", CComVariant(false));
  }
}

bool CToolbar::ShowCustomizeMenu(IDispatch*) {
  if (!CanProfiling() || !enableCustomOnContextMenu_) return true;
  Package pkg(package());
  CComPtr<IVeskControl> root = pkg.Root();
  if (!customizePopup_) {
    customizePopup_ = As<IVeskControl>(QueryDispatchIn(Call(root, u"CreatePopup")));
    if (!customizePopup_) return false;
    CComBSTR cookie;
    atl::check(customizePopup_->AddBehavior(Bstr(u"##Toolbar"), CComVariant(u"<Toolbar forPopupMenu=\"true\" />"),
                                            MissingVariant(), &cookie));
    VARIANT_BOOL ok;
    atl::check(customizePopup_->AttachEvent(Bstr(u"onbuttonclick"), domDelegate_, &ok));
  }
  CComPtr<IDispatch> menu;
  atl::check(customizePopup_->GetBehavior(Bstr(u"Toolbar"), &menu));
  if (CComPtr<IToolbar> t = As<IToolbar>(menu)) FillCustomizeMenu(static_cast<CToolbar*>(t.p));
  CComPtr<IDispatch> popup;
  atl::check(customizePopup_->GetBehavior(Bstr(u"Popup"), &popup));
  if (CComPtr<IPopup> p = As<IPopup>(popup)) {
    CComPtr<IDispatch> pos = QueryDispatchIn(Call(root, u"getCursorPos"));
    atl::check(p->Show(Var(pos), MissingVariant()));
  }
  return false;
}

void CToolbar::FillCustomizeMenu(CToolbar* menu) {
  atl::check(menu->DeleteAllButtons());
  LONG count = GetExternalCount();
  msxml::Node stock = GetStockButtonsNode();
  if (!stock) throw atl::com_error(E_FAIL, u"the toolbar has no stock buttons");
  Package pkg(package());
  for (msxml::Node c = stock.first_child(); c; c = c.next_sibling()) {
    if (!IsButtonNode(c)) continue;
    auto locked = c.attribute(u"locked");
    if (locked && vltbase::VariantToBool(CComVariant(std::u16string_view(*locked)), false)) continue;
    std::u16string base = c.base_name();
    if (vlt::iequals(base, u"leader") || vlt::iequals(base, u"tailer")) continue;
    CComPtr<CToolbarButton> made;
    if (vlt::iequals(base, u"separator")) {
      atl::check(menu->NewButtonNode(MenuEntry(u"separator", {}), -1, made));
      continue;
    }
    std::u16string label = c.attribute(u"text").value_or(u"");
    if (label.empty()) label = c.attribute(u"title").value_or(u"");
    std::u16string name = c.attribute(u"name").value_or(u"");
    bool shown = static_cast<bool>(SelectButtonNodeByName(name));
    atl::check(menu->NewButtonNode(MenuEntry(u"button", {{u"name", u"addButton"},
                                                          {u"text", label},
                                                          {u"value", name},
                                                          {u"checked", shown ? u"true" : u"false"},
                                                          {u"enabled", shown && count == 1 ? u"false" : u"true"}}),
                                   -1, made));
  }
  CComPtr<IDispatch> sep;
  atl::check(menu->NewSeparator(MissingVariant(), &sep));
  std::u16string reset = Text(Call(pkg.Member(u"Language"), u"getValue", {CComVariant(u"toolbar/tailerMenu/resetToolbar")}));
  CComPtr<CToolbarButton> made;
  atl::check(menu->NewButtonNode(MenuEntry(u"button", {{u"name", u"resetToolbar"}, {u"text", reset}}), -1, made));
}

void CToolbar::OnCustomizeMenuClick(IDispatch* event) {
  Package pkg(package());
  CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
  if (!button) return;
  std::u16string name = Text(Prop(button, u"Name"));
  if (name == u"addButton") {
    std::u16string value = Text(Prop(button, u"Value"));
    if (vltbase::VariantToBool(Prop(button, u"Checked"), false)) {
      if (CComPtr<CToolbarButton> b = GetButtonByName(value)) {
        atl::check(b->Delete());
        FireProfileChange(u"deleteButton", nullptr, value);
      }
    } else {
      CComPtr<IDispatch> made;
      atl::check(AppendButtonFromStock(Var(value), MissingVariant(), &made));
      if (CComPtr<IToolbarButton> b = As<IToolbarButton>(made)) FireProfileChange(u"newButton", static_cast<CToolbarButton*>(b.p), {});
    }
  } else if (name == u"resetToolbar") {
    ScheduleReset(true);
  }
}

}  // namespace vlt::behaviors
