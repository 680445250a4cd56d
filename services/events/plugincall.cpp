// The asynchronous plug-in call: the shell tools' Call_A queues it, a pool worker makes the call
// through the plug-in's proxy.
#include <vector>

#include "atl/module.h"
#include "com/strings.h"
#include "directcall.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
}  // namespace

PageHelper::PageHelper(const char16_t* logo, const VARIANT& session) {
  atl::check(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper_)));
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper_, u"Initialize",
                                           {CComVariant(logo), vltbase::MissingVariant(), vltbase::MissingVariant(),
                                            session}));
}

PageHelper::~PageHelper() {
  if (helper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper_, u"Dispose");
}

CComPtr<IDispatch> PageHelper::Member(IDispatch* object, const char16_t* name) {
  CComVariant v = vltbase::GetPropertyByName(object, name);
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_FAIL);
  return CComPtr<IDispatch>(v.pdispVal);
}

CComPtr<IDispatch> PageHelper::Package() { return Member(helper_, u"o"); }

namespace {

class CEventClassPluginCallA final
    : public CDirectCall<CEventClassPluginCallA, IEventClassPluginCallA, coclass_EventClassPluginCallA> {
 public:
  HRESULT Action(IDispatch* params, VARIANT* value) override {
    return atl::guard([&] { return Run(params, value); });
  }
  HRESULT Run(IDispatch* params, VARIANT* value) {
    CComPtr<IAjaxList> list = AsList(params);
    PageHelper helper(u"EventClassPluginCallA", vltbase::MissingVariant());
    CComVariant guid = TakeHead(list);
    CComVariant proxy;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &proxy, helper.get(), u"Plugin", {guid}));
    if (proxy.vt != VT_DISPATCH || !proxy.pdispVal)
      return atl::SetErrorInfoText(E_FAIL, u"The plug-in '" + vltbase::VariantToString(guid) + u"' is not available.");
    LONG n = 0;
    atl::check(list->get_Count(&n));
    std::vector<CComVariant> args;  // in call order
    for (LONG i = 0; i < n; ++i) args.push_back(TakeHead(list));
    std::vector<VARIANT> raw(args.begin(), args.end());
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByNameV(vltbase::kInvokeMethod, false, &r, proxy.pdispVal, u"call",
                                                static_cast<UINT>(raw.size()), raw.data());
    if (SUCCEEDED(hr) && value) {
      VariantClear(value);
      r.Detach(value);
    }
    return hr;
  }
};

}  // namespace

LONG QueuePluginCall(IDispatch* events, const VARIANT& threadFlag, const std::u16string& guid,
                     const std::u16string& method, const std::vector<CComVariant>& args, const VARIANT& callback) {
  std::vector<CComVariant> all{CComVariant(guid.c_str()), CComVariant(method.c_str())};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<VARIANT> raw(all.begin(), all.end());
  CComVariant cookie;
  atl::check(vltbase::QueuePluginCall(events, threadFlag, callback, raw.data(), raw.size(), &cookie));
  return vltbase::VariantToLong(cookie, 0);
}

}  // namespace services

VLT_OBJECT_ENTRY_AUTO(EventClassPluginCallA, services::CEventClassPluginCallA)
