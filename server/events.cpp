#include "events.h"

#include "VeltraneCore.h"
#include "VeltraneServer.h"
#include "vltbase/invoke.h"

namespace server {

CComPtr<IDispatch> EventService(IUnknown* owner) {
  CComPtr<IDispatch> ev;
  if (CComQIPtr<IAgentContext> ctx(owner); ctx) {
    if (FAILED(ctx->get_Event(&ev))) ev.Release();
  } else if (CComQIPtr<IPluginContext> pc(owner); pc) {
    // A plug-in's thread publishes through its context's own front of the event service.
    if (FAILED(pc->get_Event(&ev))) ev.Release();
  }
  return ev;
}

void Publish(IUnknown* agentContext, const char16_t* eventClass, const VARIANT& data, const VARIANT& type,
             const VARIANT& threadFlag) {
  CComPtr<IDispatch> ev = EventService(agentContext);
  if (!ev) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, ev, u"Publish",
                                {CComVariant(eventClass), data, type, threadFlag});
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
