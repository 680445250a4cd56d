// The client check: the agent queues it with itself and its attached clients; clients whose
// object no longer answers are detached, so that a killed page process does not keep the agent.
#include "atl/module.h"
#include "directcall.h"
#include "vltbase/invoke.h"

namespace services {
namespace {

constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

class CEventClassCheckClient final
    : public CDirectCall<CEventClassCheckClient, IEventClassCheckClient, coclass_EventClassCheckClient> {
 public:
  HRESULT Action(IDispatch* params) override {
    return atl::guard([&] { return Run(params, nullptr); });
  }
  HRESULT Run(IDispatch* params, VARIANT*) {
    CComPtr<IAjaxList> list = AsList(params);
    CComVariant agent = TakeHead(list);
    if (agent.vt != VT_DISPATCH || !agent.pdispVal) return atl::SetErrorInfoText(E_INVALIDARG, u"The check needs the agent.");
    CComPtr<IDispatch> tools;
    atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
    LONG count = 0;
    atl::check(list->get_Count(&count));
    for (LONG i = 0; i < count / 2; ++i) {
      CComVariant cookie, client, valid;
      atl::check(list->get_Item(CComVariant(static_cast<int>(2 * i)), &cookie));
      atl::check(list->get_Item(CComVariant(static_cast<int>(2 * i + 1)), &client));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &valid, tools, u"IsObjectValid", {client}));
      if (valid.vt == VT_BOOL && valid.boolVal) continue;
      atl::check(cookie.ChangeType(VT_I4));
      // By name: across processes only the agent's dispatch face travels.
      HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent.pdispVal, u"DetachOnly",
                                                 {cookie});
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(EventClassCheckClient, services::CEventClassCheckClient)
