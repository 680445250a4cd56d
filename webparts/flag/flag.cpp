// The flag web part: the items that carry one flag (or any), newest change first.
#include "itemlist/itemlist.h"

namespace vlt::webparts {
namespace {

// A strict conversion: a value that does not convert raises the conversion's error.
LONG StrictLong(const VARIANT& v) {
  if (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND) return 0;
  CComVariant out;
  atl::check(VariantChangeType(&out, &v, 0, VT_I4));
  return out.lVal;
}

class CFlag final : public WebPart<CFlag, IFlag, ItemListPart> {
 private:
  const char16_t* ModeProperty() const override { return u"flagMode"; }
  const char16_t* ShortName() const override { return u"flag"; }
  void ModeOptions(const Package&, IDispatch* options) override {
    Call(options, u"SetAttribute", {CComVariant(u"groupType"), CComVariant(u"flag")});
    Call(options, u"SetAttribute", {CComVariant(u"flagId"), I4(StrictLong(PropertyValue(u"flagMode")))});
  }
  void ApplyMode(const VARIANT& value) override {
    CComVariant id;
    LONG flag = -1;
    if (value.vt != VT_EMPTY && value.vt != VT_NULL && value.vt != VT_ERROR &&
        SUCCEEDED(VariantChangeType(&id, &value, 0, VT_I4)))
      flag = id.lVal;
    Put(policy_, u"FlagId", I4(flag));
  }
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
