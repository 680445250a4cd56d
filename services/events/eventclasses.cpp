// The event classes that call a script callback directly: simple (the publication as it is),
// data (the publication with the subscription's cookie appended) and delay (a one-shot call with
// the subscription's own arguments); and the helpers every event class shares.
#include "eventclasses.h"

#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
}  // namespace

CComPtr<IAjaxSystem> NewAjaxSystem() {
  CComPtr<IAjaxSystem> sys;
  atl::check(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IAjaxSystem::iid, reinterpret_cast<void**>(&sys)));
  return sys;
}

CComPtr<IAjaxList> NewList(IAjaxSystem* sys, bool asDcom) {
  CComPtr<IDispatch> d;
  atl::check(sys->get_List(&d));
  CComQIPtr<IAjaxList> list(d);
  if (!list) throw atl::com_error(E_NOINTERFACE);
  if (asDcom) atl::check(list->put_AsDCOM(VARIANT_TRUE));
  return list;
}

CComPtr<IAjaxList> AsList(IDispatch* params) {
  if (!params) throw atl::com_error(E_POINTER);
  CComQIPtr<IAjaxList> list(params);
  if (!list) throw atl::com_error(atl::SetErrorInfoText(E_INVALIDARG, u"The event parameters are not a list"));
  return list;
}

CComVariant TakeHead(IAjaxList* list) {
  CComVariant v;
  atl::check(list->RemoveHead(&v));
  return v;
}

void CallBack(IAjaxSystem* sys, const VARIANT& callback, IDispatch* list) {
  IDispatch* target = (callback.vt == VT_DISPATCH) ? callback.pdispVal : nullptr;
  CComVariant arg(list);  // VT_DISPATCH, null when there is no list
  CComVariant result;
  atl::check(sys->EventCallback(target, CComBSTR(u""), arg, vltbase::MissingVariant(), &result));
}

HRESULT DirectCallGetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    std::u16string_view n = vlt::view(names[i]);
    if (vlt::iequals(n, u"Action")) ids[i] = 1;
    else if (vlt::iequals(n, u"pParamsDisp")) ids[i] = 0;
    else ids[i] = DISPID_UNKNOWN, hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DirectCallInvoke(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                         const std::function<HRESULT(IDispatch*)>& action) {
  if (result) VariantInit(result);
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs > 2) return DISP_E_BADPARAMCOUNT;
  if (id != 1) return DISP_E_MEMBERNOTFOUND;
  if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  CComVariant arg;
  if (FAILED(VariantChangeType(&arg, &params->rgvarg[0], 0, VT_DISPATCH))) return DISP_E_TYPEMISMATCH;
  HRESULT hr = atl::guard([&] { return action(arg.pdispVal); });
  if (FAILED(hr)) atl::FillExcepInfo(excep, hr);
  return hr;
}

namespace {

class CEventClassSimple final
    : public CEventClassFrame<CEventClassSimple, IEventClassSimple, coclass_EventClassSimple> {
 public:
  HRESULT DoAction(IDispatch* subscription, IDispatch* publication, LONG, VARIANT_BOOL*) {
    IAjaxSystem* sys = this->System();
    CComVariant callback = TakeHead(AsList(subscription));
    CallBack(sys, callback, publication);
    return S_OK;
  }
};

class CEventClassData final : public CEventClassFrame<CEventClassData, IEventClassData, coclass_EventClassData> {
 public:
  HRESULT DoAction(IDispatch* subscription, IDispatch* publication, LONG cookie, VARIANT_BOOL*) {
    IAjaxSystem* sys = this->System();
    CComVariant callback = TakeHead(AsList(subscription));
    if (!publication) return E_POINTER;
    // Appended to the publication itself: later subscribers of the same publication see it too.
    LONGLONG pos = 0;
    atl::check(AsList(publication)->AddTail(CComVariant(cookie), &pos));
    CallBack(sys, callback, publication);
    return S_OK;
  }
};

class CEventClassDelay final
    : public CEventClassFrame<CEventClassDelay, IEventClassDelay, coclass_EventClassDelay> {
 public:
  HRESULT DoAction(IDispatch* subscription, IDispatch*, LONG cookie, VARIANT_BOOL* needDiscard) {
    *needDiscard = VARIANT_TRUE;
    IAjaxSystem* sys = this->System();
    auto list = AsList(subscription);
    CComVariant callback = TakeHead(list);
    LONGLONG pos = 0;
    atl::check(list->AddTail(CComVariant(cookie), &pos));
    CallBack(sys, callback, subscription);
    return S_OK;
  }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassSimple, services::CEventClassSimple, VLT_EVENT_CLASS_SCRIPT(u"{6389F404-3E57-4F39-83D3-CEBC04C6BA70}", u"CEventClassSimple"))
VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassData, services::CEventClassData, VLT_EVENT_CLASS_SCRIPT(u"{6B06CC4C-EC90-403A-B0C8-61859EF1B91A}", u"CEventClassData"))
VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassDelay, services::CEventClassDelay, VLT_EVENT_CLASS_SCRIPT(u"{F9841D62-22B6-41DD-928E-D4854831B881}", u"CEventClassDelay"))
