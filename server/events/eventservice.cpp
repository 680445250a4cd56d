// The event service: subscriptions, matching, publishing, one-shot calls and the purge of
// discarded subscriptions; the COM fronts that forward to it; and two small classes of the
// library (Noop, which carries the event type numbers to script, and the do-nothing client check).
#include "eventservice.h"

#include <map>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace server {

namespace {

constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;

constexpr const char16_t* kEventClasses[] = {
    u"VeltraneGeneral2.EventClassDelay",       u"VeltraneGeneral2.EventClassAsync",
    u"VeltraneGeneral2.EventClassSimple",      u"VeltraneGeneral2.EventClassAsyncScript",
    u"VeltraneGeneral2.EventClassData",        u"VeltraneGeneral2.EventClassCatalog",
};

// The event class named by a VARIANT: a text is the ProgID itself, anything else a class number.
HRESULT ResolveEventClass(const VARIANT& v, std::u16string& progId) {
  const VARIANT* p = &v;
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  if (p->vt == VT_BSTR) {
    size_t n = SysStringLen(p->bstrVal);
    if (n == 0) return atl::SetErrorInfoText(E_INVALIDARG, u"No event class was named");
    // The subscription and the work record keep at most 259 characters of a class name.
    if (n > kMaxProgIdChars)
      return atl::SetErrorInfoText(E_INVALIDARG, u"The event class name is longer than 259 characters");
    progId.assign(vlt::view(p->bstrVal));
    return S_OK;
  }
  CComVariant n;
  if (FAILED(VariantChangeType(&n, p, 0, VT_I4)) || !EventClassProgId(n.lVal))
    return atl::SetErrorInfoText(E_INVALIDARG, u"Unknown event class");
  progId = EventClassProgId(n.lVal);
  return S_OK;
}

// The pool runs selectors -1 (any worker), 0 and 1 (a dedicated worker each).
HRESULT ThreadSelector(const VARIANT& flag, int& selector) {
  selector = -1;
  if (vltbase::IsVariantEmpty(flag)) return S_OK;
  CComVariant n;
  if (FAILED(VariantChangeType(&n, &flag, 0, VT_I4))) return S_OK;
  // Other selectors would be queued and never run: refused instead of answering S_OK.
  if (n.lVal < -1 || n.lVal > 1)
    return atl::SetErrorInfoText(E_INVALIDARG, u"The thread flag must be -1, 0 or 1");
  selector = static_cast<int>(n.lVal);
  return S_OK;
}

// Params must be a script list or an entity set; marshalled for use on other threads.
HRESULT MarshalParams(IDispatch* params, IStream** stream) {
  *stream = nullptr;
  if (!params) return atl::SetErrorInfoText(E_INVALIDARG, u"Event parameters are missing");
  CComPtr<IUnknown> kind;
  if (FAILED(params->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&kind))) &&
      FAILED(params->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&kind))))
    return atl::SetErrorInfoText(E_INVALIDARG, u"Event parameters must be a list or an entity set");
  return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, params, stream);
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR; }

class CEventSubscription final
    : public atl::Object<CEventSubscription, atl::IDispatchImpl<IEventSubscription>,
                         atl::IProvideClassInfo2Impl<coclass_EventSubscription>> {
 public:
  CEventSubscription() : cachedEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    InitializeCriticalSection(&streamLock_);
  }
  ~CEventSubscription() override {
    ReleaseStreamReferences(stream_);
    DeleteCriticalSection(&streamLock_);
    if (cachedEvent_) CloseHandle(cachedEvent_);
  }

  void Init(LONG cookie, std::u16string progId, CComPtr<IStream> stream, const VARIANT& eventType, DWORD serviceThread) {
    cookie_ = cookie;
    progId_ = std::move(progId);
    stream_ = std::move(stream);
    if (!IsMissing(eventType)) eventType_ = eventType;
    else eventType_ = vltbase::MissingVariant();
    serviceThread_ = serviceThread;
  }

  bool Matches(std::u16string_view progId, const VARIANT& eventType) const {
    if (!vlt::iequals(progId, progId_)) return false;
    if (IsMissing(eventType) || IsMissing(eventType_)) return true;
    return VarCmp(&eventType, &eventType_, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  }

  bool WaitUntilCached(DWORD ms) {
    if (cached_ > 0 || discarded_ > 0) return true;
    return cachedEvent_ && WaitForSingleObject(cachedEvent_, ms) == WAIT_OBJECT_0;
  }

  HRESULT Suspend() override { return ++suspended_, S_OK; }
  HRESULT Resume() override { return --suspended_, S_OK; }
  HRESULT Discard() override {
    if (++discarded_ == 1) {
      if (cachedEvent_) SetEvent(cachedEvent_);  // waiting deliveries go on
      if (serviceThread_) PostThreadMessageW(serviceThread_, kMsgPurgeRequest, 0, 0);
    }
    return S_OK;
  }
  HRESULT Cache() override {
    ++cached_;
    if (cachedEvent_) SetEvent(cachedEvent_);
    return S_OK;
  }
  HRESULT get_Suspended(LONG* v) override { return v ? (*v = suspended_, S_OK) : E_POINTER; }
  HRESULT get_Discarded(LONG* v) override { return v ? (*v = discarded_, S_OK) : E_POINTER; }
  HRESULT get_Cached(LONG* v) override { return v ? (*v = cached_, S_OK) : E_POINTER; }
  HRESULT get_CookieId(LONG* v) override { return v ? (*v = cookie_, S_OK) : E_POINTER; }

  HRESULT get_Params(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&]() -> HRESULT {
      EnterCriticalSection(&streamLock_);
      struct Leave {
        CRITICAL_SECTION* cs;
        ~Leave() { LeaveCriticalSection(cs); }
      } leave{&streamLock_};
      if (!stream_) return S_OK;
      LARGE_INTEGER zero{};
      HRESULT hr = stream_->Seek(zero, STREAM_SEEK_SET, nullptr);
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> params;
      hr = CoUnmarshalInterface(stream_, IDispatch::iid, reinterpret_cast<void**>(&params));
      if (FAILED(hr)) return hr;
      // Reading a stream uses up the references it carries: it is written again from the copy
      // just made, so that every later reader finds the objects still held.
      CComPtr<IStream> again;
      if (SUCCEEDED(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, params, &again))) stream_ = again;
      else stream_.Release();
      *out = params.Detach();
      return S_OK;
    });
  }

 private:
  LONG cookie_ = 0;
  std::u16string progId_;
  CComPtr<IStream> stream_;
  CRITICAL_SECTION streamLock_;
  CComVariant eventType_;
  DWORD serviceThread_ = 0;
  std::atomic<LONG> suspended_{0}, discarded_{0}, cached_{0};
  HANDLE cachedEvent_;
};

CEventSubscription* Impl(IEventSubscription* s) { return static_cast<CEventSubscription*>(s); }

struct Lock {
  explicit Lock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Lock() { LeaveCriticalSection(cs_); }
  CRITICAL_SECTION* cs_;
};

}  // namespace

void ReleaseStreamReferences(CComPtr<IStream>& stream) {
  if (!stream) return;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IUnknown> unk;
  CoUnmarshalInterface(stream, IUnknown::iid, reinterpret_cast<void**>(&unk));
  stream.Release();
}

const char16_t* EventClassProgId(LONG number) {
  if (number < 0 || number >= static_cast<LONG>(std::size(kEventClasses))) return nullptr;
  return kEventClasses[number];
}

bool WaitUntilCached(IEventSubscription* s, DWORD ms) { return Impl(s)->WaitUntilCached(ms); }

struct CVeskEventAssist::State {
  std::map<LONG, CComPtr<IEventSubscription>> subscriptions;  // by cookie: the order of delivery
  LONG lastCookie = 0;
  bool stopped = true;
  LONG lastOneShot = 0;
  std::unique_ptr<CCacheThread_SubscriptionParams> cache;
  CThreadPool pool;
};

CVeskEventAssist::CVeskEventAssist() : state_(new State) { InitializeCriticalSection(&lock_); }

CVeskEventAssist& CVeskEventAssist::Instance() {
  // Never destroyed: fronts and pool threads may still reach it while the process ends.
  static CVeskEventAssist* service = new CVeskEventAssist;
  return *service;
}

bool CVeskEventAssist::Start(CComThreadParam* params) {
  delete params;
  Lock hold(&lock_);
  if (!state_->stopped) return true;
  serviceThread_ = GetCurrentThreadId();
  if (!state_->cache) {
    state_->cache = std::make_unique<CCacheThread_SubscriptionParams>();
    state_->cache->Start();  // when it does not start, deliveries unmarshal on their own thread
  }
  state_->pool.SetMaximumWorkers(10);
  state_->pool.SetMinimumIdle(2);
  state_->pool.Start();
  state_->stopped = false;
  return true;
}

bool CVeskEventAssist::Stop(bool wait) {
  CCacheThread_SubscriptionParams* cache = nullptr;
  {
    Lock hold(&lock_);
    if (state_->stopped) return true;
    state_->stopped = true;
    for (auto& [cookie, s] : state_->subscriptions) ReleaseSubscription(s);
    state_->subscriptions.clear();
    cache = state_->cache.get();
  }
  // Not under the lock: a delivery still running may call the service while the pool waits for it.
  if (cache) cache->Stop(wait);
  state_->pool.Stop(wait);
  if (wait) {
    Lock hold(&lock_);
    state_->cache.reset();
  }
  return false;
}

bool CVeskEventAssist::Finished() {
  Lock hold(&lock_);
  if (state_->cache && state_->cache->Finished()) state_->cache.reset();
  bool poolDone = state_->pool.Finished();
  return !state_->cache && poolDone;
}

bool CVeskEventAssist::Running() {
  Lock hold(&lock_);
  return !state_->stopped;
}

size_t CVeskEventAssist::SubscriptionCount() {
  Lock hold(&lock_);
  return state_->subscriptions.size();
}

void CVeskEventAssist::ReleaseSubscription(IEventSubscription* s) {
  s->Discard();
  if (state_->cache) state_->cache->PostRequest(s, CCacheThread_SubscriptionParams::kDrop);
  s->Suspend();
}

HRESULT CVeskEventAssist::AddSubscription(const VARIANT& eventClass, IDispatch* params, const VARIANT& eventType,
                                          LONG* cookie) {
  Lock hold(&lock_);
  return AddLocked(eventClass, params, eventType, cookie);
}

HRESULT CVeskEventAssist::AddLocked(const VARIANT& eventClass, IDispatch* params, const VARIANT& eventType,
                                    LONG* cookie) {
  if (cookie) *cookie = 0;
  std::u16string progId;
  HRESULT hr = ResolveEventClass(eventClass, progId);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> stream;
  hr = MarshalParams(params, &stream);
  if (FAILED(hr)) return hr;
  if (state_->stopped) {
    ReleaseStreamReferences(stream);
    return S_OK;
  }
  CComPtr<CEventSubscription> s;
  hr = atl::CreateInstance(s);
  if (FAILED(hr)) {
    ReleaseStreamReferences(stream);
    return hr;
  }
  LONG id = ++state_->lastCookie;
  s->Init(id, std::move(progId), std::move(stream), eventType, serviceThread_);
  CComPtr<IEventSubscription> itf(static_cast<IEventSubscription*>(s.p));
  state_->subscriptions[id] = itf;
  if (state_->cache) state_->cache->PostRequest(itf, CCacheThread_SubscriptionParams::kCache);
  if (cookie) *cookie = id;
  return S_OK;
}

HRESULT CVeskEventAssist::DeleteSubscription(LONG cookie) {
  Lock hold(&lock_);
  if (state_->stopped) return S_OK;
  auto it = state_->subscriptions.find(cookie);
  if (it == state_->subscriptions.end()) return S_OK;
  ReleaseSubscription(it->second);
  state_->subscriptions.erase(it);
  return S_OK;
}

HRESULT CVeskEventAssist::SuspendSubscription(LONG cookie) { return Pause(cookie, true); }

HRESULT CVeskEventAssist::ResumeSubscription(LONG cookie) { return Pause(cookie, false); }

// An unknown cookie, or a stopped service, changes nothing.
HRESULT CVeskEventAssist::Pause(LONG cookie, bool suspend) {
  Lock hold(&lock_);
  if (state_->stopped) return S_OK;
  auto it = state_->subscriptions.find(cookie);
  if (it == state_->subscriptions.end()) return S_OK;
  if (suspend)
    it->second->Suspend();
  else
    it->second->Resume();
  return S_OK;
}

HRESULT CVeskEventAssist::Publish(const VARIANT& eventClass, const VARIANT& params, const VARIANT& eventType,
                                  const VARIANT& threadFlag) {
  Lock hold(&lock_);
  return PublishLocked(eventClass, params, eventType, threadFlag);
}

HRESULT CVeskEventAssist::PublishLocked(const VARIANT& eventClass, const VARIANT& paramsArg, const VARIANT& eventType,
                                        const VARIANT& threadFlag) {
  const VARIANT* params = &paramsArg;
  if (params->vt == (VT_VARIANT | VT_BYREF) && params->pvarVal) params = params->pvarVal;
  std::u16string progId;
  HRESULT hr = ResolveEventClass(eventClass, progId);
  if (FAILED(hr)) return hr;
  int selector = -1;
  hr = ThreadSelector(threadFlag, selector);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> stream;
  if (params->vt == VT_DISPATCH || params->vt == (VT_DISPATCH | VT_BYREF)) {
    IDispatch* d = params->vt == VT_DISPATCH ? params->pdispVal : (params->ppdispVal ? *params->ppdispVal : nullptr);
    if (d && FAILED(hr = MarshalParams(d, &stream))) return hr;
  } else if (!vltbase::IsVariantEmpty(*params)) {
    return atl::SetErrorInfoText(E_INVALIDARG, u"Event parameters must be a list or an entity set");
  }
  if (state_->stopped) {
    ReleaseStreamReferences(stream);
    return S_OK;
  }
  auto record = std::make_unique<CParam_EventThread>();
  for (auto it = state_->subscriptions.begin(); it != state_->subscriptions.end();) {
    LONG discarded = 0;
    it->second->get_Discarded(&discarded);
    if (discarded > 0) {
      ReleaseSubscription(it->second);
      it = state_->subscriptions.erase(it);
      continue;
    }
    if (Impl(it->second)->Matches(progId, eventType)) record->deliveryList.push_back(it->second);
    ++it;
  }
  record->params = std::move(stream);
  record->progId = std::move(progId);
  record->eventType = IsMissing(eventType) ? vltbase::MissingVariant() : CComVariant(eventType);
  // Queued even with nobody to serve, so that the class still sees ActionBegin and ActionEnd.
  if (!state_->pool.QueueWork(&DeliverEvent, record.get(), 0, 1, selector))
    return atl::SetErrorInfoText(E_FAIL, u"The event service's threads are not running");
  record.release();
  return S_OK;
}

HRESULT CVeskEventAssist::OneShot(LONG kind, IDispatch* params, const VARIANT& threadFlag, LONG* cookie) {
  if (cookie) *cookie = 0;
  int selector = -1;
  HRESULT hr = ThreadSelector(threadFlag, selector);
  if (FAILED(hr)) return hr;
  // Added and published under one hold of the lock; the one-shot number as the event type makes
  // the publication reach this one subscription only.
  Lock hold(&lock_);
  LONG n = ++state_->lastOneShot;
  CComVariant cls(kind), type(n);
  LONG id = 0;
  hr = AddLocked(cls, params, type, &id);
  if (FAILED(hr)) return hr;
  if (id == 0) return S_OK;  // stopped
  hr = PublishLocked(cls, vltbase::MissingVariant(), type, threadFlag);
  if (FAILED(hr)) {
    auto it = state_->subscriptions.find(id);
    if (it != state_->subscriptions.end()) {
      ReleaseSubscription(it->second);
      state_->subscriptions.erase(it);
    }
    return hr;
  }
  if (cookie) *cookie = id;
  return S_OK;
}

HRESULT CVeskEventAssist::DelayMethod(IDispatch* params, const VARIANT& threadFlag, LONG* cookie) {
  return OneShot(0, params, threadFlag, cookie);
}

HRESULT CVeskEventAssist::AsyncMethod(IDispatch* params, const VARIANT& threadFlag, LONG* cookie) {
  return OneShot(1, params, threadFlag, cookie);
}

HRESULT CVeskEventAssist::AsyncScript(BSTR code, const VARIANT& scriptParams, const VARIANT& callback,
                                      const VARIANT& threadFlag, LONG* cookie) {
  if (cookie) *cookie = 0;
  CComPtr<IAjaxSystem> sys;
  CComPtr<IDispatch> list;
  if (FAILED(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IAjaxSystem::iid, reinterpret_cast<void**>(&sys))) ||
      FAILED(sys->get_EventParamList(&list)) || !list)
    return atl::SetErrorInfoText(E_FAIL, u"The script list could not be made");
  CComQIPtr<IAjaxList> l(list);
  if (!l) return E_FAIL;
  LONGLONG pos = 0;
  CComVariant text(code ? code : u"");
  HRESULT hr = l->AddTail(text, &pos);
  if (SUCCEEDED(hr)) hr = l->AddTail(scriptParams, &pos);
  if (SUCCEEDED(hr)) hr = l->AddTail(callback, &pos);
  if (FAILED(hr)) return hr;
  // One subscription per script and a publication for it alone: the script runs exactly once.
  return OneShot(3, list, threadFlag, cookie);
}

void CVeskEventAssist::RequestPurge() {
  if (!serviceThread_ || purgeRequested_.exchange(true)) return;
  if (!PostThreadMessageW(serviceThread_, kMsgPurge, 0, 0)) purgeRequested_ = false;
}

void CVeskEventAssist::Purge() {
  purgeRequested_ = false;
  Lock hold(&lock_);
  if (state_->stopped) return;
  for (auto it = state_->subscriptions.begin(); it != state_->subscriptions.end();) {
    LONG discarded = 0;
    it->second->get_Discarded(&discarded);
    if (discarded > 0) {
      ReleaseSubscription(it->second);
      it = state_->subscriptions.erase(it);
    } else {
      ++it;
    }
  }
}

bool HandleEventServiceMessage(const MSG& msg) {
  if (msg.hwnd) return false;
  if (msg.message == kMsgPurgeRequest) return CVeskEventAssist::Instance().RequestPurge(), true;
  if (msg.message == kMsgPurge) return CVeskEventAssist::Instance().Purge(), true;
  return false;
}

namespace {

class CVeskEvent final : public atl::Object<CVeskEvent, atl::IDispatchImpl<IVeskEvent>,
                                              atl::IProvideClassInfo2Impl<coclass_VeskEvent>, ISupportErrorInfo> {
 public:
  HRESULT AddSubscription(VARIANT eventClass, IDispatch* params, VARIANT eventType, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    return atl::guard([&] { return Service().AddSubscription(eventClass, params, eventType, cookie); });
  }
  HRESULT DeleteSubscription(LONG cookie) override {
    return atl::guard([&] { return Service().DeleteSubscription(cookie); });
  }
  HRESULT SuspendSubscription(LONG cookie) override {
    return atl::guard([&] { return Service().SuspendSubscription(cookie); });
  }
  HRESULT ResumeSubscription(LONG cookie) override {
    return atl::guard([&] { return Service().ResumeSubscription(cookie); });
  }
  HRESULT Publish(VARIANT eventClass, VARIANT params, VARIANT eventType, VARIANT threadFlag) override {
    return atl::guard([&] { return Service().Publish(eventClass, params, eventType, threadFlag); });
  }
  HRESULT DelayMethod(IDispatch* params, VARIANT threadFlag, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    return atl::guard([&] { return Service().DelayMethod(params, threadFlag, cookie); });
  }
  HRESULT AsyncMethod(IDispatch* params, VARIANT threadFlag, LONG* cookie) override {
    return atl::guard([&] { return Service().AsyncMethod(params, threadFlag, cookie); });
  }
  HRESULT AsyncScript(BSTR code, VARIANT scriptParams, VARIANT callback, VARIANT threadFlag, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    return atl::guard([&] { return Service().AsyncScript(code, scriptParams, callback, threadFlag, cookie); });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IVeskEvent::iid ? S_OK : S_FALSE; }

 private:
  static CVeskEventAssist& Service() { return CVeskEventAssist::Instance(); }
};

class CNoop final
    : public atl::Object<CNoop, atl::IDispatchImpl<INoop>, atl::IProvideClassInfo2Impl<coclass_Noop>> {
 public:
  HRESULT Noop1(VeskEventType) override { return E_NOTIMPL; }
};

class CEventClassCheckClient final
    : public atl::Object<CEventClassCheckClient, atl::IDispatchImpl<IEventClassCheckClient>,
                         atl::IProvideClassInfo2Impl<coclass_EventClassCheckClient>> {
 public:
  HRESULT Action(IDispatch*) override { return S_OK; }
};

}  // namespace
}  // namespace server

VLT_OBJECT_ENTRY_AUTO(VeskEvent, server::CVeskEvent)
VLT_OBJECT_ENTRY_AUTO(EventSubscription, server::CEventSubscription)
VLT_OBJECT_ENTRY_AUTO(Noop, server::CNoop)
VLT_OBJECT_ENTRY_AUTO(EventClassCheckClient, server::CEventClassCheckClient)
