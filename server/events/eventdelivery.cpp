// Delivery of one publication on a pool thread, and the thread that keeps every subscription's
// parameters unmarshalled while the subscription lives.
#include <cstdio>
#include <map>

#include "VeltraneCore.h"
#include "VeltraneCoreHost.h"
#include "VltBase.h"
#include "atl/object.h"
#include "com/strings.h"
#include "eventservice.h"
#include "vltbase/agent.h"
#include "vltbase/variant_util.h"
#include "win32/screen.h"
#include "win32/sync.h"
#include "vltbase/list_walk.h"

namespace server {

namespace {

constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

LONG Counter(IEventSubscription* s, HRESULT (IEventSubscription::*get)(LONG*)) {
  LONG v = 0;
  (s->*get)(&v);
  return v;
}

// A value of a subscription's list as the log shows it: texts quoted (cut when long), objects by
// the class they tell in process. Nothing here calls into another apartment or process: a proxy
// answers neither question itself.
std::string DescribeValue(const VARIANT& v) {
  if (v.vt == VT_BSTR) {
    std::string text = vlt::to_utf8(vltbase::VariantToString(v));
    return "\"" + (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "\"";
  }
  if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return vltbase::IsVariantEmpty(v) ? "nothing" : vlt::to_utf8(vltbase::VariantToString(v));
  if (!v.punkVal) return "a null object";
  CComBSTR name;
  if (CComQIPtr<IProvideClassInfo> info(v.punkVal); info) {
    CComPtr<ITypeInfo> type;
    if (SUCCEEDED(info->GetClassInfo(&type)) && type) type->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr);
  }
  if (!name.Length())
    if (CComQIPtr<IDispatch> d(v.punkVal); d) {
      CComPtr<ITypeInfo> type;
      if (SUCCEEDED(d->GetTypeInfo(0, 0, &type)) && type) type->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr);
    }
  return name.Length() ? "a " + vlt::to_utf8(name.view()) + " object" : "an object";
}

// The subscription as its list holds it (the callback or target first, then the method and the
// arguments): what tells one subscriber from another when it fails.
std::string DescribeSubscription(IDispatch* params) {
  CComQIPtr<IAjaxList> list(params);
  if (!list) return params ? "an entity set" : "nothing";
  std::string out;
  vltbase::ForEachListValue(list.p, [&](const CComVariant& v) { out += (out.empty() ? "" : ", ") + DescribeValue(v); });
  return "[" + out + "]";
}

std::string CodeAndText(HRESULT hr, const std::u16string& why) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::u16string text = why.empty() ? atl::ErrorMessage(hr) : why;
  return text.empty() ? std::string(code) : std::string(code) + " " + vlt::to_utf8(text);
}

// Nobody waits for a delivery's result: a failure that is not a gone subscriber is told where the
// agent's other errors go (its error output and, when windows are printed, the window log).
void ReportFailure(const CParam_EventThread& record, HRESULT hr, const std::u16string& why) {
  vlt::desktop::print_line("Veltrane: a delivery of " + vlt::to_utf8(record.progId) + " failed (" + CodeAndText(hr, why) + ")", true);
}

void ReportFailure(const CParam_EventThread& record, LONG cookie, IDispatch* params, HRESULT hr, const std::u16string& why) {
  std::string type = vltbase::IsVariantEmpty(record.eventType) ? std::string() : " (type " + DescribeValue(record.eventType) + ")";
  vlt::desktop::print_line("Veltrane: a delivery of " + vlt::to_utf8(record.progId) + type + " to subscription " +
                               std::to_string(cookie) + " " + DescribeSubscription(params) + " failed (" + CodeAndText(hr, why) + ")",
                           true);
}

void DeliverToSubscriptions(CParam_EventThread& record, IEventClass* cls, IDispatch* publishParams) {
  for (auto& s : record.deliveryList) {
    try {
      // Bounded: without the cache thread's copy the delivery goes on with its own.
      WaitUntilCached(s, kWaitUntilCachedMs);
      if (Counter(s, &IEventSubscription::get_Discarded) > 0 || Counter(s, &IEventSubscription::get_Suspended) >= 1)
        continue;
      CComPtr<IDispatch> params;
      if (FAILED(s->get_Params(&params))) {
        s->Discard();
        continue;
      }
      LONG cookie = 0;
      s->get_CookieId(&cookie);
      VARIANT_BOOL needDiscard = VARIANT_FALSE;
      HRESULT hr = cls->Action(params, publishParams, record.eventType, cookie, &needDiscard);
      if (FAILED(hr)) {
        std::u16string why = atl::TakeErrorDescription();
        // A subscriber that answers that it is gone (its page closed under a live program), or one
        // whose objects are no longer reachable, is dropped without a word. The class has consumed
        // the list it was given: the check looks at a fresh copy.
        CComPtr<IDispatch> fresh;
        if (vltbase::IsAgentGone(hr) || FAILED(s->get_Params(&fresh)) || FAILED(SubscriptionParamsAlive(fresh))) {
          s->Discard();
          continue;
        }
        // A page whose data file was replaced or closed refuses until it is shown anew: not a failure.
        if (!vltbase::IsDataFileRefusal(hr)) ReportFailure(record, cookie, fresh, hr, why);
      }
      if (needDiscard) s->Discard();
    } catch (...) {
      // One subscriber's failure does not stop delivery to the others.
    }
  }
}

}  // namespace

CParam_EventThread::~CParam_EventThread() { ReleaseStreamReferences(params); }

HRESULT DeliverEventRecord(CParam_EventThread& record) {
  CComPtr<IDispatch> publishParams;
  if (record.params) {
    LARGE_INTEGER zero{};
    record.params->Seek(zero, STREAM_SEEK_SET, nullptr);
    HRESULT hr = CoUnmarshalInterface(record.params, IDispatch::iid, reinterpret_cast<void**>(&publishParams));
    record.params.Release();
    if (FAILED(hr)) return hr;
  }
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(record.progId.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  CComPtr<IEventClass> cls;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IEventClass::iid, reinterpret_cast<void**>(&cls));
  if (FAILED(hr)) return hr;
  try {
    hr = cls->ActionBegin(publishParams, record.eventType);
    if (SUCCEEDED(hr) || hr == E_NOTIMPL) DeliverToSubscriptions(record, cls, publishParams);
  } catch (...) {
  }
  try {
    cls->ActionEnd(publishParams, record.eventType);
  } catch (...) {
  }
  return S_OK;
}

void DeliverEvent(CThreadPool::IWorkItemParam* record) {
  try {
    if (auto* r = dynamic_cast<CParam_EventThread*>(record))
      if (HRESULT hr = DeliverEventRecord(*r); FAILED(hr)) ReportFailure(*r, hr, atl::TakeErrorDescription());
  } catch (...) {
    // Errors never reach the publisher: publishing only queued the work.
  }
}

HRESULT SubscriptionParamsAlive(IDispatch* params) {
  if (!params) return S_OK;
  CComPtr<ITools> tools;
  HRESULT hr = CoCreateInstance(kTools, nullptr, CLSCTX_ALL, ITools::iid, reinterpret_cast<void**>(&tools));
  if (FAILED(hr)) return S_OK;  // nothing to check with: the subscription stays
  auto valid = [&](const VARIANT& v) {
    if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal) return true;
    VARIANT_BOOL ok = VARIANT_TRUE;
    tools->IsObjectValid(v, &ok);
    return ok != VARIANT_FALSE;
  };
  if (CComQIPtr<IAjaxList> list(params); list)
    return vltbase::ForEachListValue(list.p, [&](const CComVariant& item) { return valid(item) ? S_OK : E_FAIL; });
  if (CComQIPtr<IEntityset> set(params); set) {
    CComPtr<IUnknown> unk;
    if (FAILED(hr = set->get__NewEnum(&unk)) || !unk) return FAILED(hr) ? hr : S_OK;
    CComQIPtr<IEnumVARIANT> keys(unk);
    if (!keys) return S_OK;
    for (;;) {
      CComVariant key;
      ULONG got = 0;
      if (keys->Next(1, &key, &got) != S_OK || got == 0) break;
      CComVariant value;
      if (FAILED(set->get_Item(key, vltbase::MissingVariant(), &value))) continue;
      if (!valid(value)) return E_FAIL;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------- the cache thread

struct CCacheThread_SubscriptionParams::Map {
  std::map<LONG, CComPtr<IDispatch>> params;
};

namespace {
struct CacheRequest {
  CComPtr<IEventSubscription> subscription;
  CCacheThread_SubscriptionParams::Operation op;
};
}  // namespace

bool CCacheThread_SubscriptionParams::PostRequest(IEventSubscription* subscription, Operation op) {
  if (!subscription || !ThreadId()) return true;
  auto* request = new CacheRequest{subscription, op};
  if (!PostMessage(kMsgAutorunStart, reinterpret_cast<WPARAM>(request), 0)) delete request;
  return true;
}

bool CCacheThread_SubscriptionParams::OnInit() {
  map_ = new Map;
  return true;
}

bool CCacheThread_SubscriptionParams::Dispose() {
  // Requests still queued when the loop ended are answered, so that no delivery waits for them.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, kMsgAutorunStart, kMsgAutorunStart, PM_REMOVE)) {
    std::unique_ptr<CacheRequest> request(reinterpret_cast<CacheRequest*>(msg.wParam));
    if (request && request->op == kCache) request->subscription->Cache();
  }
  delete map_;
  map_ = nullptr;
  return true;
}

int CCacheThread_SubscriptionParams::HandleMessage(const MSG& msg) {
  if (msg.hwnd || msg.message != kMsgAutorunStart || !msg.wParam) return 0;
  std::unique_ptr<CacheRequest> request(reinterpret_cast<CacheRequest*>(msg.wParam));
  LONG cookie = 0;
  request->subscription->get_CookieId(&cookie);
  if (request->op == kCache) {
    if (map_ && !map_->params.count(cookie)) {
      CComPtr<IDispatch> params;
      if (SUCCEEDED(request->subscription->get_Params(&params))) map_->params[cookie] = params;
    }
    request->subscription->Cache();  // also when Params failed: waiting deliveries go on
  } else if (map_) {
    map_->params.erase(cookie);
  }
  return 1;
}

}  // namespace server
