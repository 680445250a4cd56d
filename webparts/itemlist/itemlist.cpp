#include "itemlist/itemlist.h"

namespace vlt::webparts {

void ItemListPart::CreateList() {
  list_ = BuildListView(ShortName(), false);
  Call(BodyControl(), u"AddBehavior", {CComVariant(u"#VeltranePolicy#PolicyList"), MissingVariant(), MissingVariant()});
  policy_ = QueryDispatchIn(Call(BodyControl(), u"GetBehavior", {CComVariant(u"#VeltranePolicy#PolicyList")}));
  if (!policy_) throw atl::com_error(E_FAIL, u"the body has no item list");
  Package p = Pkg();
  CComPtr<IDispatch> options = QueryDispatchIn(Prop(p.Sys(), u"Entity"));
  auto set = [&](const char16_t* field, const VARIANT& v) { Call(options, u"SetAttribute", {CComVariant(field), v}); };
  set(u"setPageTitle", CComVariant(false));
  set(u"refreshNow", CComVariant(true));
  ModeOptions(p, options);
  std::u16string guid;
  LONG index = ParseContentScope(Context(), guid);
  if (!guid.empty()) {
    set(u"pluginGuid", Var(guid));
    set(u"entityIndex", I4(index));
  }
  set(u"useBasic", CComVariant(true));
  set(u"useEntity", CComVariant(true));
  Call(policy_, u"Initialize", {Var(options)});
  ListenBookmarkChange(list_, true);
}

void ItemListPart::DestroyList() {
  if (list_) Call(list_, u"Dispose");
  ListenBookmarkChange(nullptr, false);
}

void ItemListPart::UpdateTitle() {
  CComPtr<IDispatch> mode = ContextObject(u"GetProperty", CComVariant(ModeProperty()));
  CComPtr<IDispatch> scope = ContextObject(u"GetProperty", CComVariant(u"contentScope"));
  std::u16string title = (mode ? Text(Prop(mode, u"ValueText")) : std::u16string()) + u" - " +
                         (scope ? Text(Prop(scope, u"ValueText")) : std::u16string());
  NotifyPropertyChanged(u"title", Var(title), CComVariant(true));
}

void ItemListPart::PropertyChanged(const std::u16string& name, const VARIANT& value, VARIANT_BOOL*) {
  if (name == u"gotoNext") {
    if (list_) Call(list_, u"GotoNextRow", {MissingVariant()});
  } else if (name == ModeProperty()) {
    if (policy_) ApplyMode(value);
    UpdateTitle();
  } else if (name == u"contentScope") {
    DestroyList();
    Call(BodyControl(), u"Clear");
    CreateList();
    UpdateTitle();
  }
}

void ItemListPart::AddCustomActions(IDispatch* toolbar, VARIANT_BOOL* pbReturnValue) {
  std::u16string name = Text(Prop(toolbar, u"Name"));
  std::u16string mode = ModeProperty();
  if (name == u"command") {
    auto popup = [&](const std::u16string& property, const std::u16string& key) {
      CComPtr<IDispatch> button = QueryDispatchIn(Call(toolbar, u"NewButton", {CComVariant(u"<popup />"), MissingVariant()}));
      if (!button) throw atl::com_error(E_POINTER);
      Put(button, u"Name", Var(property));
      Put(button, u"text", Var(LanguageText(key)));
    };
    popup(mode, u"webpart/" + std::u16string(ShortName()) + u"/" + mode);
    popup(u"contentScope", u"webpart/recent/contentScope");
  } else if (name == mode || name == u"contentScope") {
    FillValueModePopup(Context(), toolbar, name);
    if (pbReturnValue) *pbReturnValue = VARIANT_TRUE;
  }
}

void ItemListPart::Action(const std::u16string& name, IDispatch* button, VARIANT_BOOL*) {
  std::u16string mode = ModeProperty();
  if (name == mode + u"_item") ApplyValueModeChoice(Context(), button, mode);
  else if (name == u"contentScope_item") ApplyValueModeChoice(Context(), button, u"contentScope");
}

void ItemListPart::CustomValueMode(const std::u16string& property, const std::u16string& mode, VARIANT* value) {
  if (mode != u"listbox" || !value) return;
  if (property == u"contentScope") {
    CComVariant items = BuildContentScopeItems(Pkg(), LanguageText(u"webpart/recent/allItems"));
    VariantClear(value);
    items.Detach(value);
  } else if (property == ModeProperty()) {
    ModeItems(value);
  }
}

}  // namespace vlt::webparts
