// The flag web part: the items that carry one flag (or any), newest change first.
#include "VeltraneWebParts.h"
#include "itemlist/itemlist.h"

namespace vlt::webparts {
namespace {

// A flag id; a missing, empty or non-numeric value stands for any flag (-1), so that a list
// whose property has no value yet still shows the flagged items.
LONG FlagIdOf(const VARIANT& value) {
  CComVariant id;
  if (value.vt != VT_EMPTY && value.vt != VT_NULL && value.vt != VT_ERROR &&
      SUCCEEDED(VariantChangeType(&id, const_cast<VARIANT*>(&value), 0, VT_I4)))
    return id.lVal;
  return -1;
}

class CFlag final : public WebPart<CFlag, IFlag, ItemListPart> {
 private:
  const char16_t* ModeProperty() const override { return u"flagMode"; }
  const char16_t* ShortName() const override { return u"flag"; }
  void ModeOptions(const Package&, IDispatch* options) override {
    Call(options, u"SetAttribute", {CComVariant(u"groupType"), CComVariant(u"flag")});
    Call(options, u"SetAttribute", {CComVariant(u"flagId"), I4(FlagIdOf(PropertyValue(u"flagMode")))});
  }
  void ApplyMode(const VARIANT& value) override { Put(policy_, u"FlagId", I4(FlagIdOf(value))); }
  bool ModeItems(VARIANT* value) override {
    Package p = Pkg();
    CComPtr<IDispatch> items = QueryDispatchIn(Prop(p.Sys(), u"Entityset"));
    auto set = [&](const char16_t* field, const VARIANT& v) { Call(items, u"SetAttribute", {CComVariant(field), v}); };
    Call(items, u"AddNew");
    set(u"text", Var(LanguageText(u"webpart/flag/allFlags")));
    set(u"value", I4(-1));
    CComPtr<IDispatch> data = QueryDispatchIn(Prop(p.Member(u"ClientContext"), u"DataRead"));
    if (!data) throw atl::com_error(E_FAIL, u"the page reads no data");
    CComPtr<IDispatch> flags = QueryDispatchIn(Call(data, u"GetAllFlags"));
    if (!flags) throw atl::com_error(E_POINTER);
    for (; !vltbase::VariantToBool(Prop(flags, u"End"), true); Call(flags, u"MoveNext")) {
      Call(items, u"AddNew");
      set(u"text", Call(flags, u"GetAttribute", {CComVariant(u"FlagTitle"), CComVariant(u"")}));
      set(u"value", Call(flags, u"GetAttribute", {CComVariant(u"FlagId"), CComVariant()}));
      set(u"icon", Call(flags, u"GetAttribute", {CComVariant(u"RealFlagIcon"), CComVariant(u"")}));
    }
    VariantClear(value);
    Var(items).Detach(value);
    return true;
  }
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(Flag, vlt::webparts::CFlag)
