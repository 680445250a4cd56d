// The shell tools object's alert switches: in the open data file (a named value of the general
// plug-in, through the client context's Options) or, for alerts declared with useData false, in
// the current user's registry, written by a registry object made in the agent.
#include "com/strings.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

constexpr char16_t kAlertsKey[] = u"HKCU\\Software\\Veltrane\\alerts";


CComPtr<IDispatch> ContextMember(CVLTTools& t, const char16_t* name) {
  return vltbase::NeedDispatchIn(vltbase::GetPropertyByName(t.PackageMember(u"ClientContext"), name));
}

CComPtr<IDispatch> AgentRegistry(CVLTTools& t) {
  CComVariant reg;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &reg, ContextMember(t, u"RemoteObject"),
                                           u"create", {CComVariant(u"VeltraneCore.Reg")}));
  return vltbase::NeedDispatchIn(reg);
}

}  // namespace

HRESULT CVLTTools::get_AlertEnabled(BSTR bstrAlertGuid, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VariantInit(pvValue);
  return atl::guard([&] {
    std::u16string guid(vlt::bstr_view(bstrAlertGuid));
    bool useData = true;
    CComVariant def;
    GetAlertDefinition(guid, useData, def);  // only a declared alert's GUID goes on (into the registry path too)
    if (useData) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, pvValue, ContextMember(*this, u"Options"),
                                               u"item", {CComVariant(guid.c_str()), vltbase::MissingVariant(), def}));
    } else {
      std::u16string path = std::u16string(kAlertsKey) + u"\\" + guid;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, pvValue, AgentRegistry(*this), u"read",
                                               {CComVariant(path.c_str()), def}));
    }
  });
}

HRESULT CVLTTools::put_AlertEnabled(BSTR bstrAlertGuid, VARIANT vValue) {
  return atl::guard([&] {
    CComVariant on(vltbase::VariantToBool(vValue, true));
    std::u16string guid(vlt::bstr_view(bstrAlertGuid));
    bool useData = true;
    CComVariant def;
    GetAlertDefinition(guid, useData, def);  // only a declared alert's GUID goes on (into the registry path too)
    if (useData) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, ContextMember(*this, u"Options"),
                                               u"item", {CComVariant(guid.c_str()), on}));
    } else {
      std::u16string path = std::u16string(kAlertsKey) + u"\\" + guid;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, AgentRegistry(*this), u"write",
                                               {CComVariant(path.c_str()), on}));
    }
  });
}

}  // namespace services
