// The recent web part: the items opened last ("recent") or most often ("hot").
#include "VeltraneWebParts.h"
#include "itemlist/itemlist.h"

namespace vlt::webparts {
namespace {

// The access-log order; a value that is missing, empty or not text is the last-opened order, so
// that a list whose property has no value yet is still built.
std::u16string LogTypeOf(const VARIANT& value) {
  CComVariant s;
  if (value.vt != VT_EMPTY && value.vt != VT_NULL && value.vt != VT_ERROR &&
      SUCCEEDED(VariantChangeType(&s, const_cast<VARIANT*>(&value), 0, VT_BSTR)) && s.bstrVal && *s.bstrVal)
    return s.bstrVal;
  return u"recent";
}

class CRecent final : public WebPart<CRecent, IRecent, ItemListPart> {
 private:
  const char16_t* ModeProperty() const override { return u"contentMode"; }
  const char16_t* ShortName() const override { return u"recent"; }
  void ModeOptions(const Package&, IDispatch* options) override {
    std::u16string logType = LogTypeOf(PropertyValue(u"contentMode"));
    auto set = [&](const char16_t* field, const VARIANT& v) { Call(options, u"SetAttribute", {CComVariant(field), v}); };
    set(u"groupType", CComVariant(u"log"));
    set(u"logType", Var(logType));
    set(u"handleLogUpdate", CComVariant(false));
  }
  void ApplyMode(const VARIANT& value) override { Put(policy_, u"LogType", Var(LogTypeOf(value))); }
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(Recent, vlt::webparts::CRecent)
