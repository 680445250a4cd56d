// The tailer: the narrow drop-down at the end of a toolbar with the toolbar's own menu: add a
// button (from the toolbar's stock, or in a zone from the stock of any of its toolbars), remove a
// button, add a separator, reset. It builds and handles the menu itself unless the toolbar hands
// customizing to page script. Entries are XML elements whose texts are attribute values, never
// spliced into markup, so a stock label cannot add attributes (an address) to its entry.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {
msxml::Node Entry(std::u16string_view name, std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> attrs) {
  msxml::Document d;
  msxml::Node e = d.create_element(name);
  for (auto& [k, v] : attrs) e.set_attribute(k, v);
  d.append_child(e);
  return e;
}
std::u16string Label(const msxml::Node& n) {
  std::u16string t = n.attribute(u"text").value_or(u"");
  return t.empty() ? n.attribute(u"title").value_or(u"") : t;
}
}  // namespace

class CToolbarButtonTailer : public CToolbarButtonPopup {
 protected:
  bool Customizable() { return toolbar_->style().enableTailerCustom || CanProfiling(); }

  void LoadAttributes() override {
    CToolbarButtonPopup::LoadAttributes();
    const ToolbarStyle& s = toolbar_->style();
    enableResize_ = false;
    arrowSplit_ = false;
    SetProfileAttr(u"width", u"14");
    normalCssClass_ = s.tailer;
    bodyCssClass_.clear();
    bool custom = Customizable();
    hoverCssClass_ = custom ? s.tailerHover : std::u16string();
    enableHover_ = custom;
  }
  void Render() override {
    CToolbarButtonPopup::Render();
    if (!enableHover_) Put(element_, u"className", Var(normalCssClass_));
    // The list of tabs a tab strip fills shows its arrow: it opens what the strip has no room for.
    if (arrowElement_ && !toolbar_->style().enableTailerCustom) atl::check(pkg().Dom()->SetVisible(arrowElement_, VARIANT_FALSE));
  }
  void OnClick(IDispatch* event) override {
    if (Customizable()) CToolbarButtonNormal::OnClick(event);
  }

 public:
  bool CanRaisePopupCreate(CToolbarButton*, IDispatch*) override { return toolbar_->style().enableTailerCustom; }

  bool CanRaisePopupPreShow(CToolbarButton* button, IDispatch* event) override {
    if (toolbar_->style().enableTailerCustom) return true;
    if (button == this) {
      BuildMenu();
      return false;
    }
    std::u16string value = Text(button->value());
    std::u16string name = button->NameOf();
    if (!value.empty()) {
      BuildStockButtonList(button);
    } else if (name == u"addButton") {
      if (toolbar_->zone()) BuildZoneToolbarList(button);
      else BuildStockButtonList(button);
    } else if (name == u"removeButton") {
      BuildRemoveList(button);
      Put(event, u"returnValue", CComVariant(true));
    }
    return false;
  }

  bool CanRaiseClick(CToolbarButton* item, IDispatch*) override {
    if (toolbar_->style().enableTailerCustom) return true;
    std::u16string name = item->NameOf(), value = Text(item->value());
    if (name == u"addButton") {
      size_t colon = value.find(u':');
      if (colon == std::u16string::npos) return false;
      std::u16string prefix = value.substr(0, colon), buttonName = value.substr(colon + 1);
      msxml::Node node = prefix.empty() ? toolbar_->SelectStockButtonNodeByName(buttonName)
                         : toolbar_->zone() ? toolbar_->zone()->GetStockButtonNodeOfToolbar(prefix, buttonName)
                                            : msxml::Node();
      if (!node) throw atl::com_error(E_FAIL, u"the stock has no button \"" + buttonName + u"\"");
      // A stock button kept out of sight is listed, so choosing it shows it (as AppendButtonFromStock does).
      msxml::Node copy = node.clone(true);
      copy.set_attribute(u"visible", u"true");
      CComPtr<CToolbarButton> made;
      atl::check(toolbar_->NewButtonNode(copy, -1, made));
      if (made) toolbar_->FireProfileChange(u"newButton", made, {});
    } else if (name == u"removeButton") {
      if (CComPtr<CToolbarButton> b = toolbar_->FindButtonById(value)) {
        std::u16string removed = b->NameOf();
        CComPtr<CToolbar> t = toolbar_;
        atl::check(b->Delete());
        t->FireProfileChange(u"deleteButton", nullptr, removed);
      }
    } else if (name == u"addSeparator") {
      CComPtr<IDispatch> made;
      atl::check(toolbar_->NewSeparator(MissingVariant(), &made));
      if (CComPtr<IToolbarButton> b = As<IToolbarButton>(made))
        toolbar_->FireProfileChange(u"newButton", static_cast<CToolbarButton*>(b.p), {});
    } else if (name == u"resetToolbar") {
      toolbar_->ScheduleReset(true);
    }
    return false;
  }

 private:
  static CToolbar* MenuOf(CToolbarButton* b) {
    auto* p = static_cast<CToolbarButtonPopup*>(b);
    return p->popupToolbar();
  }
  void Add(CToolbar* menu, const msxml::Node& entry) {
    CComPtr<CToolbarButton> made;
    atl::check(menu->NewButtonNode(entry, -1, made));
  }
  void BuildMenu() {
    CToolbar* menu = popupToolbar_;
    if (!menu) return;
    CComPtr<IDispatch> list = QueryDispatchIn(Call(pkg().Tools(), u"GetLanguageValues",
                                            {Var(pkg().Member(u"Language")),
                                             CComVariant(u"toolbar/tailerMenu/addButton,toolbar/tailerMenu/removeButton,"
                                                         u"toolbar/tailerMenu/addSeparator,toolbar/tailerMenu/resetToolbar"),
                                             MissingVariant(), MissingVariant()}));
    std::u16string texts[4];
    for (auto& t : texts) t = list ? Text(Call(list, u"RemoveHead")) : std::u16string();
    Add(menu, Entry(u"popup", {{u"name", u"addButton"}, {u"text", texts[0]}}));
    Add(menu, Entry(u"popup", {{u"name", u"removeButton"}, {u"text", texts[1]}}));
    Add(menu, Entry(u"button", {{u"name", u"addSeparator"}, {u"text", texts[2]}}));
    Add(menu, Entry(u"button", {{u"name", u"resetToolbar"}, {u"text", texts[3]}}));
  }
  void BuildStockButtonList(CToolbarButton* submenu) {
    CToolbar* target = MenuOf(submenu);
    if (!target) return;
    std::u16string prefix = Text(submenu->value());
    msxml::Node stock = prefix.empty() ? toolbar_->GetStockButtonsNode()
                        : toolbar_->zone() ? toolbar_->zone()->GetStockButtonsNode(prefix)
                                           : msxml::Node();
    if (!stock) return;
    for (msxml::Node c = stock.first_child(); c; c = c.next_sibling()) {
      if (!CToolbar::IsButtonNode(c)) continue;
      std::u16string base = c.base_name();
      if (vlt::iequals(base, u"leader") || vlt::iequals(base, u"tailer")) continue;
      if (vlt::iequals(base, u"separator")) {
        Add(target, Entry(u"separator", {}));
        continue;
      }
      Add(target, Entry(u"button", {{u"name", u"addButton"},
                                    {u"text", Label(c)},
                                    {u"value", prefix + u":" + c.attribute(u"name").value_or(u"")}}));
    }
  }
  void BuildZoneToolbarList(CToolbarButton* submenu) {
    CToolbar* target = MenuOf(submenu);
    ToolbarZoneLink* zone = toolbar_->zone();
    if (!target || !zone) return;
    msxml::Node toolbars = zone->GetStockToolbarsNode();
    if (!toolbars) return;
    for (msxml::Node c = toolbars.first_child(); c; c = c.next_sibling()) {
      if (!zone->IsToolbarNode(c)) continue;
      std::u16string name = c.attribute(u"name").value_or(u"");
      std::u16string text = c.attribute(u"text").value_or(u"");
      Add(target, Entry(u"popup", {{u"name", u"addButton"}, {u"text", text.empty() ? name : text}, {u"value", name}}));
    }
  }
  void BuildRemoveList(CToolbarButton* submenu) {
    CToolbar* target = MenuOf(submenu);
    if (!target) return;
    atl::check(target->DeleteAllButtons());
    msxml::Node buttons = toolbar_->GetButtonsNode();
    for (msxml::Node c = buttons.first_child(); c; c = c.next_sibling()) {
      if (!CToolbar::IsButtonNode(c)) continue;
      std::u16string base = c.base_name();
      if (vlt::iequals(base, u"leader") || vlt::iequals(base, u"tailer")) continue;
      std::u16string text = CToolbar::TypeNameOf(c) == u"separator" ? std::u16string(u"------") : Label(c);
      Add(target, Entry(u"button", {{u"name", u"removeButton"}, {u"text", text}, {u"value", c.attribute(u"id").value_or(u"")}}));
    }
  }
};

CComPtr<CToolbarButton> MakeTailerButton() { return atl::make<CToolbarButtonTailer>().p; }

}  // namespace vlt::behaviors
