// The event classes' common frame: the IEventClass face, the callback convention, reading the
// parameter lists, and the dispatch of the direct-call classes.
//
// A class serves one publication: ActionBegin, Action for every matching subscription, ActionEnd,
// all on one pool thread. Lists are read from the head (RemoveHead), so a class consumes what it
// is given; every list it builds for a callee is a new script list.
#pragma once

#include <functional>
#include <string>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "VeltraneGeneral2.h"
#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/object.h"

namespace services {

// The script object library's system object (IsObject, EventCallback, new lists).
CComPtr<IAjaxSystem> NewAjaxSystem();
// A new script list; AsDCOM set when asked.
CComPtr<IAjaxList> NewList(IAjaxSystem* sys, bool asDcom);
// The subscription or publication parameters as a script list; E_INVALIDARG when they are not one.
CComPtr<IAjaxList> AsList(IDispatch* params);
// RemoveHead of the list, raising its failure (an empty list included).
CComVariant TakeHead(IAjaxList* list);
// Calls a callback with one argument, the list (a null list passes a null object).
void CallBack(IAjaxSystem* sys, const VARIANT& callback, IDispatch* list);

// The frame: ActionBegin and ActionEnd answer E_NOTIMPL; Action catches every failure of the
// class's DoAction(subscription, publication, cookie, needDiscard) and returns its HRESULT with its
// description (E_FAIL for anything that is not a COM error).
template <class Derived, class Itf, const atl::CoClassInfo& Info>
class CEventClassFrame : public atl::Object<Derived, atl::IDispatchImpl<Itf>, IEventClass,
                                            atl::IProvideClassInfo2Impl<Info>> {
 public:
  HRESULT Action(IDispatch* subscription, IDispatch* publication, VARIANT, LONG cookie,
                 VARIANT_BOOL* needDiscard) override {
    if (!needDiscard) return E_POINTER;
    *needDiscard = VARIANT_FALSE;
    // The guard sets a failure's description again: the delivery reports it.
    return atl::guard([&] { return static_cast<Derived*>(this)->DoAction(subscription, publication, cookie, needDiscard); });
  }
  HRESULT ActionBegin(IDispatch*, VARIANT) override { return E_NOTIMPL; }
  HRESULT ActionEnd(IDispatch*, VARIANT) override { return E_NOTIMPL; }

 protected:
  // One system object for all the Action calls of the publication this object serves.
  IAjaxSystem* System() {
    if (!sys_) sys_ = NewAjaxSystem();
    return sys_;
  }

 private:
  CComPtr<IAjaxSystem> sys_;
};

// Dispatch of the direct-call classes, whose one member Action(pParamsDisp) has dispatch id 1.
HRESULT DirectCallGetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DirectCallInvoke(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                         const std::function<HRESULT(IDispatch*)>& action);

}  // namespace services

// An event class's registration beyond the standard keys: its description and the library's
// application id.
#define VLT_EVENT_CLASS_SCRIPT(clsid, name)                                                    \
  u"HKCR\n{\n  NoRemove CLSID\n  {\n    '" clsid u"' = s '" name u" Object'\n    {\n" \
  u"      val AppID = s '{6E4977D9-0569-428F-9873-64E92E50BF46}'\n    }\n  }\n}\n"
