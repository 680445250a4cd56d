// What the item editor, the catalog field, the item list and the options page reach through their
// object package: the client context's proxies, language texts, new script records, and the link
// that the event service holds in place of a behaviour.
#pragma once

#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "behaviors/services.h"
#include "vltbase/sql.h"

namespace vlt::policy {

using vltbase::QueryDispatchIn;
using behaviors::Package;

// A proxy of the page's client context ("DataRead", "General", "Event").
inline CComPtr<IDispatch> ClientObject(const Package& pkg, const char16_t* name) {
  CComPtr<IDispatch> d = QueryDispatchIn(behaviors::Prop(pkg.Member(u"ClientContext"), name));
  if (!d) throw atl::com_error(E_POINTER, std::u16string(u"the client context has no ") + name);
  return d;
}
inline std::u16string LanguageText(const Package& pkg, const char16_t* key) {
  return behaviors::Text(behaviors::Call(pkg.Member(u"Language"), u"getValue", {CComVariant(key)}));
}
// A new record of the script objects' kind (Sys.Entity, Sys.EventParamEntity, Sys.EventParamList...).
inline CComPtr<IDispatch> NewSysObject(const Package& pkg, const char16_t* kind) {
  CComPtr<IDispatch> o = QueryDispatchIn(behaviors::Prop(pkg.Sys(), kind));
  if (!o) throw atl::com_error(E_FAIL, std::u16string(u"no new ") + kind);
  return o;
}
// A property read by name that an object may not have (a page without a frame has no details pane).
inline bool OptionalBool(IDispatch* target, const char16_t* name) {
  CComVariant v;
  if (!target || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, target, name))) return false;
  return vltbase::VariantToBool(v, false);
}
// The first item of a delivered list (the change records, or an asynchronous call's answer).
inline CComPtr<IDispatch> HeadOf(IDispatch* list) {
  if (!list) return nullptr;
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {CComVariant(0L)}))) return nullptr;
  return QueryDispatchIn(v);
}

// What the event service holds for a behaviour's subscriptions and asynchronous calls: a link
// that dispose cuts, so that an answer arriving late reaches no disposed behaviour and the
// service keeps no page alive.
class CBehaviorLink final : public atl::Object<CBehaviorLink, IDispatch> {
 public:
  using Forward = HRESULT (*)(IUnknown* owner, IDispatch* arg, const VARIANT& context);
  IUnknown* owner = nullptr;  // not counted: cut at the owner's dispose
  Forward forward = nullptr;

  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  static HRESULT Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&]() -> HRESULT {
      auto* link = static_cast<CBehaviorLink*>(static_cast<IDispatch*>(instance));
      if (!link || !link->owner || !link->forward) return S_OK;
      CComPtr<IUnknown> keep = link->owner;
      return link->forward(link->owner, QueryDispatchIn(arg), context);
    });
  }
  // A delegate around this link with the given context.
  CComPtr<IDispatch> Delegate(const Package& pkg, const VARIANT& context) {
    return pkg.Delegate(static_cast<IDispatch*>(this), &Callback, context);
  }
};

// Catalog subscriptions select with their "source" as a list of SQL literals: every id is a
// checked GUID, quoted; anything else is refused.
// Ids joined by ",", bare or each in single quotes (as pages and the catalog tree write them).
inline std::vector<std::u16string> IdsOf(const std::u16string& text) {
  std::vector<std::u16string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(u',', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string id = text.substr(at, end - at);
    while (!id.empty() && (id.front() == u' ' || id.front() == u'\'')) id.erase(0, 1);
    while (!id.empty() && (id.back() == u' ' || id.back() == u'\'')) id.pop_back();
    if (!id.empty()) out.push_back(id);
    at = end + 1;
  }
  return out;
}
inline std::u16string SourceOf(const std::u16string& id) { return id.empty() ? std::u16string() : vltbase::sql::SqlGuid(id); }

}  // namespace vlt::policy
