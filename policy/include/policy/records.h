// What the policy behaviours read and write on the records of the catalog service (entity sets,
// walked from the first record) and on tree nodes (their attributes, missing ones read empty).
#pragma once

#include <string>

#include "behaviors/services.h"
#include "vltbase/sql.h"

namespace vlt::policy {

inline constexpr char16_t kRootCatalog[] = u"{00000000-0000-0000-0000-000000000000}";
inline constexpr char16_t kFilterPlugin[] = u"{00000000-0000-0000-0002-000000000007}";
inline constexpr char16_t kGeneralPlugin[] = u"{00000000-0000-0000-0001-000000000001}";

// A field of the current record, or the default.
inline CComVariant Field(IDispatch* record, const char16_t* name, const VARIANT& def) {
  if (!record) return CComVariant(def);
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, record, u"Item", {CComVariant(name), def})) ||
      v.vt == VT_EMPTY || v.vt == VT_ERROR)
    return CComVariant(def);
  return v;
}
inline void SetField(IDispatch* record, const char16_t* name, const VARIANT& value) {
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record, u"Item", {CComVariant(name), value}));
}
// Each record from the first, then the set is disposed of (unless it is someone else's);
// nothing for a null or empty set.
template <class F>
void ForEach(IDispatch* es, F f, bool dispose = true) {
  if (!es) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"MoveFirst");
  while (!vltbase::VariantToBool(behaviors::Prop(es, u"End"), true)) {
    f(es);
    behaviors::Call(es, u"MoveNext");
  }
  if (dispose) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"Dispose");
}

inline CComVariant NodeAttr(IDispatch* node, const char16_t* name) {
  if (!node) return CComVariant();
  return behaviors::Call(node, u"getAttribute", {CComVariant(name), CComVariant(u"")});
}
inline std::u16string NodeText(IDispatch* node, const char16_t* name) { return behaviors::Text(NodeAttr(node, name)); }
inline bool NodeBool(IDispatch* node, const char16_t* name) { return vltbase::VariantToBool(NodeAttr(node, name), false); }
inline void SetNodeAttr(IDispatch* node, const char16_t* name, const VARIANT& value) {
  behaviors::Call(node, u"setAttribute", {CComVariant(name), value});
}

}  // namespace vlt::policy
