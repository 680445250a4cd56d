#include "common/data_events.h"

#include "VeltraneCoreSysObj.h"
#include "atl/object.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::system {

namespace {

constexpr LONG kDataEventClass = 4;  // the event bus's class of the data file's events

CComPtr<IDispatch> EventsOf(IDispatch* package) {
  CComPtr<IDispatch> client = package ? vltbase::DispatchProperty(package, u"ClientContext") : nullptr;
  return client ? vltbase::DispatchProperty(client, u"Event") : nullptr;
}

// What the delegate holds: the subscriber's handler until it stops.
struct Link : atl::Object<Link, IUnknown> {
  using Heard = DataFileEvents::Heard;
  Heard heard;
  // The publication is [state, data file, cookie].
  static HRESULT OnEvent(VARIANT publication, VARIANT, VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<Link> self = static_cast<Link*>(instance);
      if (!self->heard) return;
      std::u16string state;
      if (CComQIPtr<IAjaxList> list{vltbase::DispatchIn(publication)}) {
        CComVariant first;
        if (SUCCEEDED(list->get_Item(CComVariant(0L), &first))) state = vltbase::VariantToString(first);
      }
      Heard heard = self->heard;  // the handler may stop the subscription
      heard(state);
    });
  }
};

}  // namespace

bool DataFileEvents::Start(IDispatch* package, Heard heard) {
  Stop();
  CComPtr<IDispatch> events = EventsOf(package);
  if (!events) return false;
  CComVariant sys2 = vltbase::GetPropertyByName(package, u"Sys2");
  CComQIPtr<IAjaxSystem_helper> helper((sys2.vt == VT_UNKNOWN || sys2.vt == VT_DISPATCH) ? sys2.punkVal : nullptr);
  if (!helper) atl::check(E_POINTER);
  CComPtr<Link> link = atl::make<Link>();
  if (!link) atl::check(E_OUTOFMEMORY);
  link->heard = std::move(heard);
  CComPtr<IDispatch> delegate;
  atl::check(helper->CreateDelegateVC3(static_cast<IUnknown*>(link.p), reinterpret_cast<LONGLONG>(&Link::OnEvent),
                                       CComVariant(), &delegate));
  CComPtr<IDispatch> list = vltbase::DispatchProperty(vltbase::DispatchProperty(package, u"Sys"), u"EventParamList");
  if (!list) atl::check(E_POINTER);
  vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(delegate.p)});
  cookie_ = vltbase::VariantToLong(
      vltbase::InvokeMemberByName(events, u"addSubscription", {CComVariant(kDataEventClass), CComVariant(list.p)}), 0);
  package_ = package;
  link_ = static_cast<IUnknown*>(link.p);
  return true;
}

void DataFileEvents::Stop() {
  if (link_) static_cast<Link*>(link_.p)->heard = nullptr;
  link_.Release();
  LONG cookie = cookie_;
  cookie_ = 0;
  CComPtr<IDispatch> package = std::move(package_);
  if (!cookie || !package) return;
  try {
    if (CComPtr<IDispatch> events = EventsOf(package))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, events, u"deleteSubscription", {CComVariant(cookie)});
  } catch (const atl::com_error&) {
    // The bus is gone with its context: nothing is left to end.
  }
}

}  // namespace vlt::system
