// The plug-in side of autorun, for the services that plug-ins run on the agent's "AutoRun" thread
// (headers only: plug-ins reach the data server through COM, never by linking it).
//
// A data item asks for the data events and, while a data file is open, keeps an object package
// bound to the autorun page and a service of its own started with it:
//
//   class CNoteService final
//       : public server::autorun::DataItem<CNoteService, CNoteWorker, atl::IDispatchImpl<INoteService>> {};
//
// where CNoteWorker has Start(package) and Stop(). The helpers below are what such services use
// of the package: delegates that call a native handler, and subscriptions to the simple class.
#pragma once

#include <string>

#include "VeltraneCoreSysObj.h"
#include "VltBase.h"
#include "atl/module.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace server::autorun {

inline constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
inline constexpr LONG kSimpleEventClass = 2;

inline CComPtr<IDispatch> Member(IDispatch* from, const char16_t* name, const char16_t* who) {
  CComVariant v = from ? vltbase::GetPropertyByName(from, name) : CComVariant();
  if (v.vt != VT_DISPATCH || !v.pdispVal) throw atl::com_error(E_POINTER, std::u16string(who) + u" has no " + name + u".");
  return CComPtr<IDispatch>(v.pdispVal);
}

// A delegate of the package's Sys2 whose native handler gets target as its instance (arity 1 or 3).
inline CComPtr<IDispatch> MakeDelegate(IDispatch* package, IDispatch* target, void* handler, const VARIANT& context,
                                       const char16_t* who, int arity = 1) {
  CComQIPtr<IAjaxSystem_helper> helper(vltbase::UnknownIn(vltbase::GetPropertyByName(package, u"Sys2")));
  if (!helper) throw atl::com_error(E_NOINTERFACE, std::u16string(who) + u" has no delegates.");
  CComPtr<IDispatch> d;
  LONGLONG fn = reinterpret_cast<LONGLONG>(handler);
  atl::check(arity == 1 ? helper->CreateDelegateVC1(target, fn, context, &d) : helper->CreateDelegateVC3(target, fn, context, &d));
  return d;
}

// Subscribes the delegate to an event type of the simple class through the package's client
// context: the delegate heads the subscription's parameter list. Answers the cookie.
inline LONG SubscribeSimpleEvent(IDispatch* package, IDispatch* delegate, const char16_t* type, const char16_t* who) {
  CComVariant l = vltbase::GetPropertyByName(Member(package, u"Sys", who), u"EventParamList");
  if (l.vt != VT_DISPATCH || !l.pdispVal) throw atl::com_error(E_POINTER, std::u16string(who) + u" has no parameter list.");
  CComPtr<IDispatch> list(l.pdispVal);
  vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(delegate)}, vltbase::kInvokeMethod);
  CComVariant cookie = vltbase::InvokeMemberByName(Member(Member(package, u"ClientContext", who), u"Event", who),
                                                   u"addSubscription",
                                                   {CComVariant(kSimpleEventClass), CComVariant(list.p), CComVariant(type)},
                                                   vltbase::kInvokeMethod);
  return vltbase::VariantToLong(cookie, 0);
}

// Ends the subscription of cookie, which is cleared first; a client context gone meanwhile is no error.
inline void Unsubscribe(IDispatch* client, LONG& cookie) {
  if (!cookie || !client) return;
  LONG c = cookie;
  cookie = 0;
  CComVariant events = vltbase::GetPropertyByName(client, u"Event");
  if (events.vt == VT_DISPATCH && events.pdispVal)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, events.pdispVal, u"deleteSubscription",
                                  {CComVariant(c)});
}

template <class Derived, class Service, class... Interfaces>
class DataItem : public atl::Object<Derived, Interfaces..., IRunEvents> {
 public:
  void FinalRelease() { Close(); }

  HRESULT OnRunStart(IDispatch*, VARIANT_BOOL* useData) override {
    if (!useData) return E_POINTER;
    *useData = VARIANT_TRUE;  // asks for the data events
    return S_OK;
  }
  HRESULT OnRunStop() override { return S_OK; }

  HRESULT OnDataOpen(IDispatch* page) override {
    HRESULT hr = atl::guard([&] {
      Close();
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                  reinterpret_cast<void**>(&package_)));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, package_, u"page", {CComVariant(page)}));
      atl::check(atl::CreateInstance(service_));
      service_->Start(package_);
    });
    // A service that could not start keeps nothing of this file.
    if (FAILED(hr)) Close();
    return hr;
  }
  // Before the file goes: the service may still write into it while it stops.
  HRESULT OnDataClose() override {
    return atl::guard([&] { Close(); });
  }

 private:
  void Close() {
    if (service_) service_->Stop();
    service_.Release();
    package_.Release();
  }

  CComPtr<IDispatch> package_;
  CComPtr<Service> service_;
};

}  // namespace server::autorun
