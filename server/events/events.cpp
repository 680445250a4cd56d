#include "events.h"

#include "VeltraneCore.h"
#include "vltbase/invoke.h"

namespace server {

CComPtr<IDispatch> EventService(IUnknown* owner) {
  CComPtr<IDispatch> ev;
  // By name: the agent context and a plug-in's context (whose thread publishes through its own
  // front of the event service) both answer Event.
  CComVariant v;
  CComQIPtr<IDispatch> ctx(owner);
  if (ctx && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, ctx, u"Event")) &&
      v.vt == VT_DISPATCH)
    ev = v.pdispVal;
  return ev;
}

void Publish(IUnknown* agentContext, const char16_t* eventClass, const VARIANT& data, const VARIANT& type,
             const VARIANT& threadFlag) {
  CComPtr<IDispatch> ev = EventService(agentContext);
  if (!ev) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, ev, u"Publish",
                                {CComVariant(eventClass), data, type, threadFlag});
}

void QueueThreadEvent(IDispatch* eventService, const char16_t* name, const char16_t* extra) {
  if (!eventService) return;
  CComPtr<IDispatch> list = MakeList({CComVariant(u"VeltraneGeneral2.EventClassThreadEvents"), CComVariant(u"Action"),
                                      CComVariant(2), CComVariant(name), CComVariant(extra)},
                                     true);
  if (!list) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, eventService, u"AsyncMethod",
                                {CComVariant(list), CComVariant(1)});
}

CComPtr<IDispatch> MakeList(std::initializer_list<VARIANT> items, bool asDcom) {
  CComPtr<IAjaxList> list;
  if (FAILED(CoCreateInstance(CLSID_AjaxList, nullptr, CLSCTX_INPROC_SERVER, IAjaxList::iid,
                              reinterpret_cast<void**>(&list))))
    return nullptr;
  if (asDcom) list->put_AsDCOM(VARIANT_TRUE);
  for (const VARIANT& v : items) {
    LONGLONG pos = 0;
    list->AddTail(v, &pos);
  }
  return CComPtr<IDispatch>(list);
}

}  // namespace server
