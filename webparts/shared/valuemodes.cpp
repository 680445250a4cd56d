#include "shared/valuemodes.h"

#include <cwchar>

#include "VeltraneCore.h"

namespace vlt::webparts {

using namespace vlt::behaviors;

namespace {

CComPtr<IDispatch> NeedObject(const VARIANT& v) {
  CComPtr<IDispatch> d = QueryDispatchIn(v);
  if (!d) throw atl::com_error(E_POINTER);
  return d;
}
CComVariant Field(IDispatch* set, const char16_t* name, const VARIANT& def) {
  return Call(set, u"GetAttribute", {CComVariant(name), def});
}
bool AtEnd(IDispatch* set) { return vltbase::VariantToBool(Prop(set, u"End"), true); }

struct Owner {
  CComPtr<IDispatch> webPart, valueManager;
  std::u16string guid;
};
Owner OwnerOf(IDispatch* context) {
  Owner o;
  o.webPart = NeedObject(Call(context, u"GetWebPart", {MissingVariant()}));
  o.valueManager = NeedObject(Call(context, u"GetValueManager"));
  o.guid = Text(Prop(o.webPart, u"GUID"));
  return o;
}

}  // namespace

void FillValueModePopup(IDispatch* context, IDispatch* toolbar, const std::u16string& name) {
  Call(toolbar, u"DeleteAllButtons");
  std::u16string itemName = name + u"_item";
  Owner o = OwnerOf(context);
  CComPtr<IDispatch> description =
      NeedObject(Call(o.valueManager, u"GetWebPartPropertyValueModes", {Var(o.guid), Var(name)}));
  CComPtr<IDispatch> current = NeedObject(Call(description, u"Item", {CComVariant(u"currentMode")}));
  LONG index = vltbase::VariantToLong(Field(current, u"listboxIndex", I4(-1)), -1);
  if (index == -1) index = 0;
  CComPtr<IDispatch> modes = NeedObject(Call(description, u"Item", {CComVariant(u"modes")}));
  // The choices of every "listbox" record are counted on as they follow one another in the
  // popup: a choice is stored with its place there (its button's Index), so that is the place
  // that shows it again, and only it.
  LONG position = 0;
  for (; !AtEnd(modes); Call(modes, u"MoveNext")) {
    if (Text(Field(modes, u"name", CComVariant(u""))) != u"listbox") continue;
    CComPtr<IDispatch> items = NeedObject(Field(modes, u"items", CComVariant()));
    for (; !AtEnd(items); Call(items, u"MoveNext"), ++position) {
      CComPtr<IDispatch> button = NeedObject(Call(toolbar, u"NewButton", {MissingVariant(), MissingVariant()}));
      Put(button, u"Name", Var(itemName));
      Put(button, u"text", Field(items, u"text", CComVariant(u"")));
      Put(button, u"Value", Field(items, u"value", CComVariant(u"")));
      Put(button, u"ImageUrl", Field(items, u"icon", CComVariant(u"")));
      Put(button, u"GroupName", Var(itemName));
      if (position == index) Put(button, u"Checked", CComVariant(true));
    }
  }
}

void ApplyValueModeChoice(IDispatch* context, IDispatch* button, const std::u16string& name) {
  if (!button) return;
  CComPtr<IDispatch> choice;
  atl::check(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                              reinterpret_cast<void**>(&choice)));
  auto set = [&](const char16_t* field, const VARIANT& v) { Call(choice, u"SetAttribute", {CComVariant(field), v}); };
  set(u"mode1", CComVariant(u"value"));
  set(u"mode2", CComVariant(u"listbox"));
  set(u"value", Prop(button, u"Value"));
  set(u"valueText", Prop(button, u"text"));
  set(u"listboxIndex", I4(vltbase::VariantToLong(Prop(button, u"Index"), -1)));
  Owner o = OwnerOf(context);
  Call(o.valueManager, u"PutWebPartPropertyValueMode", {Var(o.guid), Var(name), Var(choice)});
}

CComVariant BuildContentScopeItems(const Package& package, const std::u16string& allItemsText) {
  CComPtr<IDispatch> items = NeedObject(Prop(package.Sys(), u"Entityset"));
  auto set = [&](const char16_t* field, const VARIANT& v) { Call(items, u"SetAttribute", {CComVariant(field), v}); };
  Call(items, u"AddNew");
  set(u"text", Var(allItemsText));
  set(u"value", CComVariant(u""));
  CComPtr<IDispatch> entities = NeedObject(Call(package.Member(u"VLTTools"), u"GetEntities"));
  for (; !AtEnd(entities); Call(entities, u"MoveNext")) {
    std::u16string text = Text(Field(entities, u"text", CComVariant(u"")));
    std::u16string guid = Text(Field(entities, u"pluginGuid", CComVariant(u"")));
    LONG index = vltbase::VariantToLong(Field(entities, u"index", I4(-1)), -1);
    std::u16string value = guid.empty() ? std::u16string() : guid + u":" + vlt::from_utf8(std::to_string(index));
    Call(items, u"AddNew");
    set(u"text", Var(text));
    set(u"value", Var(value));
    set(u"icon", Field(entities, u"icon", CComVariant(u"")));
  }
  return Var(items);
}

LONG ParseContentScopeText(const std::u16string& s, std::u16string& guid) {
  size_t colon = s.find(u':');
  if (s.empty() || colon == std::u16string::npos || colon < 1) {
    guid.clear();
    return -1;
  }
  guid = s.substr(0, colon);
  // As the C library reads a number: leading blanks and a sign, 0 when no digits follow.
  std::string rest = vlt::to_utf8(s.substr(colon + 1));
  return static_cast<LONG>(std::strtol(rest.c_str(), nullptr, 10));
}

LONG ParseContentScope(IDispatch* context, std::u16string& guid) {
  CComVariant v = Call(context, u"GetPropertyValue", {CComVariant(u"contentScope")});
  CComVariant s;
  atl::check(VariantChangeType(&s, &v, 0, VT_BSTR));
  return ParseContentScopeText(s.bstrVal ? std::u16string(s.bstrVal) : std::u16string(), guid);
}

}  // namespace vlt::webparts
