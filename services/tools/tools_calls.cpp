// The shell tools object's plug-in calls (Call_A, Call_A2 through the asynchronous method class),
// the system plug-in's service windows and the host identity.
#include <vector>

#include "com/strings.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace services {

namespace {

constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;
constexpr char16_t kPopupThread[] = u"{8814743C-D909-46af-B9EC-C43DBDB027A8}";

CComVariant Copy(const VARIANT& v) {
  CComVariant c;
  atl::check(VariantCopyInd(&c, &v));
  return c;
}


}  // namespace

HRESULT CVLTTools::CallPluginAsync(DISPPARAMS* params, VARIANT* result, bool threadFlagLeads) {
  UINT n = params ? params->cArgs : 0;
  UINT fixed = threadFlagLeads ? 4 : 3;
  // Too few arguments are refused before anything is read: the array holds only n of them.
  if (n < fixed || (params && params->cNamedArgs))
    return atl::SetErrorInfoText(E_INVALIDARG, threadFlagLeads
                                                   ? u"Call_A2 needs a thread flag, a callback, a plug-in and a method name."
                                                   : u"Call_A needs a callback, a plug-in and a method name.");
  // The array holds the script's arguments last first.
  auto arg = [&](UINT i) -> const VARIANT& { return params->rgvarg[n - 1 - i]; };
  CComVariant flag = threadFlagLeads ? Copy(arg(0)) : CComVariant(0L);
  UINT first = threadFlagLeads ? 1 : 0;
  CComVariant callback = Copy(arg(first));
  std::vector<CComVariant> args;  // thread GUID, method name, further arguments
  for (UINT i = first + 1; i < n; ++i) args.push_back(Copy(arg(i)));
  CComPtr<IDispatch> events;
  if (IsHostProcess(m_checkAgent)) {
    atl::check(CoCreateInstance(kEventService, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&events)));
  } else {
    events = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(PackageMember(u"ClientContext"), u"Event"));
  }
  std::vector<VARIANT> raw(args.begin(), args.end());
  CComVariant cookie;
  atl::check(vltbase::QueuePluginCall(events, flag, callback, raw.data(), raw.size(), &cookie));
  if (result) {
    VariantClear(result);
    cookie.Detach(result);
  }
  return S_OK;
}

namespace {

// The typed entries' arguments as Invoke would receive them (last first), for the one path.
HRESULT CallTyped(CVLTTools& tools, std::vector<CComVariant> leading, SAFEARRAY* more, LONG* pnCookie, bool threadFlagLeads) {
  if (pnCookie) *pnCookie = 0;
  return atl::guard([&] {
    if (more) {
      LONG lo = 0, hi = -1;
      atl::check(SafeArrayGetLBound(more, 1, &lo));
      atl::check(SafeArrayGetUBound(more, 1, &hi));
      for (LONG i = lo; i <= hi; ++i) {
        CComVariant v;
        atl::check(SafeArrayGetElement(more, &i, &v));
        leading.push_back(v);
      }
    }
    std::vector<VARIANT> reversed(leading.rbegin(), leading.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    CComVariant cookie;
    atl::check(tools.CallPluginAsync(&params, &cookie, threadFlagLeads));
    if (pnCookie && SUCCEEDED(cookie.ChangeType(VT_I4))) *pnCookie = cookie.lVal;
  });
}

}  // namespace

HRESULT CVLTTools::Call_A(VARIANT vCallback, BSTR bstrThreadGuid, BSTR bstrMethodName, SAFEARRAY* vArgs, LONG* pnCookie) {
  return CallTyped(*this, {CComVariant(vCallback), CComVariant(bstrThreadGuid), CComVariant(bstrMethodName)}, vArgs,
                   pnCookie, false);
}

HRESULT CVLTTools::Call_A2(VARIANT vThreadFlag, VARIANT vCallback, BSTR bstrThreadGuid, BSTR bstrMethodName,
                           SAFEARRAY* vArgs, LONG* pnCookie) {
  return CallTyped(*this,
                   {CComVariant(vThreadFlag), CComVariant(vCallback), CComVariant(bstrThreadGuid), CComVariant(bstrMethodName)},
                   vArgs, pnCookie, true);
}

namespace {

// A window request to the window service published on the system plug-in's popup thread.
HRESULT WindowServiceCall(CVLTTools& tools, const char16_t* member, BSTR url, const VARIANT& title,
                          const VARIANT& argIn, const VARIANT& params, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  return atl::guard([&] {
    CComVariant proxy;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &proxy, tools.PackageMember(u"ClientContext"),
                                             u"Plugin", {CComVariant(kPopupThread)}));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, vltbase::NeedDispatchIn(proxy), member,
                                             {CComVariant(url ? url : u""), Copy(title), Copy(argIn), Copy(params)}));
  });
}

}  // namespace

HRESULT CVLTTools::WindowService_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                            VARIANT* pvResult) {
  return WindowServiceCall(*this, u"WindowService_OpenDialog", bstrURL, vTitle, vArgIn, vParams, pvResult);
}

HRESULT CVLTTools::WindowService_OpenWindow(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                            VARIANT* pvResult) {
  return WindowServiceCall(*this, u"WindowService_OpenWindow", bstrURL, vTitle, vArgIn, vParams, pvResult);
}

HRESULT CVLTTools::Local_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams, VARIANT* pvResult) {
  if (!pvResult) return E_POINTER;
  VariantInit(pvResult);
  return atl::guard([&] {
    CComPtr<IDispatch> package = Package();
    CComPtr<IDispatch> service;
    atl::check(service.CoCreateInstance(u"VeltraneSystem.WindowService", nullptr, CLSCTX_ALL));
    CComPtr<IDispatch> context;
    atl::check(CoCreateInstance(kCoreObjectEx, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&context)));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, context, u"_item",
                                             {CComVariant(u"o"), CComVariant(package)}));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, service, u"OnStartPage",
                                             {CComVariant(context.p)}));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, pvResult, service,
                                             u"WindowService_OpenDialog",
                                             {CComVariant(bstrURL ? bstrURL : u""), Copy(vTitle), Copy(vArgIn),
                                              Copy(vParams)}));
  });
}

HRESULT CVLTTools::get_InVeltraneAgent(VARIANT_BOOL* pbValue) {
  return atl::SetOut(pbValue, IsHostProcess(m_checkAgent) ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVLTTools::get_InVeltrane(VARIANT_BOOL* pbValue) {
  return atl::SetOut(pbValue, IsHostProcess(m_checkShell) ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVLTTools::GetClientId(BSTR* pbstrId) {
  if (!pbstrId) return E_POINTER;
  *pbstrId = nullptr;
  return atl::guard([&] {
    std::u16string id;
    if (m_spPackage) {
      // Any failure to learn the data file's GUID gives the empty id: no data file is known.
      CComVariant context = vltbase::GetPropertyByName(m_spPackage, u"ClientContext"), options, guid;
      if (context.vt == VT_DISPATCH && context.pdispVal &&
          SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &options, context.pdispVal, u"Options")) &&
          options.vt == VT_DISPATCH && options.pdispVal &&
          SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &guid, options.pdispVal, u"DataFileGUID")))
        id = vltbase::VariantToString(guid);
      SetErrorInfo(0, nullptr);
    }
    if (!id.empty()) {
      CComVariant md5;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &md5, PackageMember(u"Tools"),
                                               u"CreateMD5", {CComVariant(id.c_str())}));
      id = vltbase::VariantToString(md5);
    }
    *pbstrId = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
  });
}

}  // namespace services
