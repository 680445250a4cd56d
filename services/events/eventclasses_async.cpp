// The one-shot classes that run work later on a pool thread: an asynchronous method call with an
// optional completion call, and an asynchronous script run by a private script engine.
#include <vector>

#include "atl/module.h"
#include "com/strings.h"
#include "eventclasses.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace services {

namespace {

constexpr CLSID kScriptEngineForAsync = "732CA459-8D0C-4C1B-9C2F-D1A31051B13B"_guid;

// The system's own targets of asynchronous methods: thread events, plug-in calls, the client check.
constexpr CLSID kBuiltInTargets[] = {
    "0B02AB7B-1386-4DAC-A133-E866ABF95889"_guid,
    "C615B207-744C-4138-B8CD-41092BCFEB84"_guid,
    "11470FAD-C884-45E5-9DBA-43213387BD35"_guid,
};

// A class the registry knows; one it does not is no target at all, as a name of no class.
bool Registered(REFCLSID clsid) {
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(clsid, &text))) return false;
  std::u16string path = u"CLSID\\" + std::u16string(text);
  CoTaskMemFree(text);
  return vlt::reg::key_exists(HKEY_CLASSES_ROOT, path);
}

// Pages build these lists: a target named by text is created only when it is one of the system's
// own classes or one a plug-in description declares, so that a page cannot create any class.
bool TargetAllowed(REFCLSID clsid) {
  for (const CLSID& c : kBuiltInTargets)
    if (c == clsid) return true;
  return vltbase::ClassDeclaredByPlugins(clsid, {u"plugin/handler/@progid", u"plugin/autorun/item/@progid"});
}

// The target at the head: an object as it is, else the class its text names. An empty text gives
// a null target; a text that names no creatable class gives a null target too.
CComPtr<IDispatch> TakeTarget(IAjaxSystem* sys, IAjaxList* list, bool& emptyText) {
  CComVariant head = TakeHead(list);
  VARIANT_BOOL isObject = VARIANT_FALSE;
  atl::check(sys->IsObject(head, vltbase::MissingVariant(), &isObject));
  emptyText = false;
  if (isObject) {
    CComPtr<IDispatch> d;
    if (head.vt == VT_DISPATCH) d = head.pdispVal;
    else if (head.vt == VT_UNKNOWN && head.punkVal)
      head.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  std::u16string text = vltbase::VariantToString(head);
  if (text.empty()) {
    emptyText = true;
    return nullptr;
  }
  CLSID clsid;
  if (!vltbase::ClsidOfText(text, clsid) || !Registered(clsid)) return nullptr;
  if (!TargetAllowed(clsid))
    throw atl::com_error(atl::SetErrorInfoText(E_ACCESSDENIED, u"The class " + text + u" may not be called asynchronously"));
  CComPtr<IDispatch> d;
  CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}

CComVariant Call(IAjaxSystem* sys, IDispatch* target, const std::u16string& method, IAjaxList* args) {
  CComVariant result;
  atl::check(sys->EventCallback(target, CComBSTR(method.c_str()), CComVariant(static_cast<IDispatch*>(args)),
                                vltbase::MissingVariant(), &result));
  return result;
}

class CEventClassAsync final
    : public CEventClassFrame<CEventClassAsync, IEventClassAsync, coclass_EventClassAsync> {
 public:
  HRESULT DoAction(IDispatch* subscription, IDispatch*, LONG cookie, VARIANT_BOOL* needDiscard) {
    *needDiscard = VARIANT_TRUE;
    IAjaxSystem* sys = this->System();
    auto list = AsList(subscription);
    bool empty = false;
    CComPtr<IDispatch> target = TakeTarget(sys, list, empty);
    if (empty) return atl::SetErrorInfoText(E_INVALIDARG, u"The asynchronous method names no target");
    std::u16string method = vltbase::VariantToString(TakeHead(list));
    LONG n = vltbase::VariantToLong(TakeHead(list));
    auto args = NewList(sys, true);
    LONGLONG pos = 0;
    for (LONG i = 0; i < n; ++i) atl::check(args->AddTail(TakeHead(list), &pos));
    CComVariant result = Call(sys, target, method, args);

    LONG left = 0;
    atl::check(list->get_Count(&left));
    if (left == 0) return S_OK;
    CComPtr<IDispatch> completion = TakeTarget(sys, list, empty);
    if (!completion) return S_OK;
    std::u16string completionMethod = vltbase::VariantToString(TakeHead(list));
    LONG m = vltbase::VariantToLong(TakeHead(list));
    auto done = NewList(sys, true);
    atl::check(done->AddTail(result, &pos));
    for (LONG i = 0; i < m; ++i) atl::check(done->AddTail(TakeHead(list), &pos));
    atl::check(done->AddTail(CComVariant(cookie), &pos));
    Call(sys, completion, completionMethod, done);
    return S_OK;
  }
};

class CEventClassAsyncScript final
    : public CEventClassFrame<CEventClassAsyncScript, IEventClassAsyncScript, coclass_EventClassAsyncScript> {
 public:
  HRESULT DoAction(IDispatch* subscription, IDispatch*, LONG, VARIANT_BOOL* needDiscard) {
    *needDiscard = VARIANT_TRUE;
    CComPtr<IDispatch> engine;
    if (FAILED(CoCreateInstance(kScriptEngineForAsync, nullptr, CLSCTX_ALL, IDispatch::iid,
                                reinterpret_cast<void**>(&engine))) ||
        !engine)
      return E_FAIL;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"Init",
                                               {vltbase::MissingVariant()});
    if (SUCCEEDED(hr))
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, engine, u"InvokeScript",
                                         {CComVariant(subscription)});
    CComQIPtr<IDisposable> disposable(engine);
    if (disposable) disposable->Dispose();
    return hr;
  }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassAsync, services::CEventClassAsync, VLT_EVENT_CLASS_SCRIPT(u"{EF7CD0AF-53F3-4586-B331-01A1A3895C89}", u"CEventClassAsync"))
VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassAsyncScript, services::CEventClassAsyncScript, VLT_EVENT_CLASS_SCRIPT(u"{2E33F3BE-73E7-493F-8992-24CDDCC938BB}", u"CEventClassAsyncScript"))
