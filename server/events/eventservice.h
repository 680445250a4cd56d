// The event service: the process's one event bus behind any number of CVeskEvent fronts.
//
// Subscribers register parameters (a script list or an entity set, usually holding a callback)
// under an event class and optionally an event type; a publication names a class and a type and
// has the matching subscriptions served by an object of that class on a pool thread. Parameters
// cross to the pool threads as marshal streams; the "SubscriptionParams" thread keeps an
// unmarshalled copy of every subscription's parameters while it lives, and a delivery waits for
// that copy (bounded). Discarded subscriptions leave the map at the next publication or purge;
// the purge is asked for with thread messages 1034 and 1035 to the thread that started the
// service (the agent's main thread, whose loop hands them to HandleEventServiceMessage).
#pragma once

#include <string>
#include <vector>

#include "VeltraneServer.h"
#include "threads.h"

namespace server {

// The event classes by their numbers (VeskEventType), and the limit on a class's ProgID.
inline constexpr size_t kMaxProgIdChars = 259;
const char16_t* EventClassProgId(LONG number);  // null for an unknown number

// How long a delivery waits for the cache thread to hold a subscription's parameters; after that it
// goes on with parameters unmarshalled on its own thread instead of hanging the worker.
inline constexpr DWORD kWaitUntilCachedMs = 10000;

// The work record of one publication, destroyed by the pool after DeliverEvent ran on it (or
// without delivery when the pool stops first).
class CParam_EventThread : public CThreadPool::IWorkItemParam {
 public:
  ~CParam_EventThread() override;
  std::vector<CComPtr<IEventSubscription>> deliveryList;
  CComPtr<IStream> params;  // the publisher's params marshalled for another thread; may be null
  std::u16string progId;
  CComVariant eventType;    // VT_ERROR when the publication gave none
};

// A marshal stream holds references to the objects it names until it is read: one never read is
// read here and dropped, so that those objects are not kept alive for good.
void ReleaseStreamReferences(CComPtr<IStream>& stream);

// Waits (at most ms) until the cache thread holds the subscription's parameters or it is
// discarded; false on time-out. Only for the service's own subscriptions.
bool WaitUntilCached(IEventSubscription* s, DWORD ms);

// The pool routine: creates the event class, ActionBegin, Action per live subscription, ActionEnd.
void DeliverEvent(CThreadPool::IWorkItemParam* record);
HRESULT DeliverEventRecord(CParam_EventThread& record);

// The thread that holds every live subscription's unmarshalled parameters.
class CCacheThread_SubscriptionParams : public CComThread {
 public:
  CCacheThread_SubscriptionParams() : CComThread(u"SubscriptionParams") {}
  enum Operation { kCache = 0, kDrop = 1 };
  // Posts a request (message 1044) when the thread has an id; otherwise nothing. Answers true.
  bool PostRequest(IEventSubscription* subscription, Operation op);

 protected:
  bool OnInit() override;
  bool Dispose() override;
  int HandleMessage(const MSG& msg) override;

 private:
  struct Map;
  Map* map_ = nullptr;  // lives on the thread: made by OnInit, emptied and deleted by Dispose
};

// The one service of the process (what every CVeskEvent forwards to).
class CVeskEventAssist : public IActiveThread {
 public:
  static CVeskEventAssist& Instance();

  bool Start(CComThreadParam* params = nullptr) override;  // true
  bool Stop(bool wait) override;  // false when it stopped the service, true when already stopped
  bool Finished() override;

  HRESULT AddSubscription(const VARIANT& eventClass, IDispatch* params, const VARIANT& eventType, LONG* cookie);
  HRESULT DeleteSubscription(LONG cookie);
  HRESULT SuspendSubscription(LONG cookie);
  HRESULT ResumeSubscription(LONG cookie);
  HRESULT Publish(const VARIANT& eventClass, const VARIANT& params, const VARIANT& eventType, const VARIANT& threadFlag);
  HRESULT DelayMethod(IDispatch* params, const VARIANT& threadFlag, LONG* cookie);
  HRESULT AsyncMethod(IDispatch* params, const VARIANT& threadFlag, LONG* cookie);
  HRESULT AsyncScript(BSTR code, const VARIANT& scriptParams, const VARIANT& callback, const VARIANT& threadFlag,
                      LONG* cookie);

  // Message 1034 on the service thread: posts 1035 unless a purge is on its way.
  void RequestPurge();
  // Message 1035: releases and removes every discarded subscription.
  void Purge();

  // For tests and the agent context: whether it runs, and how many subscriptions the map holds.
  bool Running();
  size_t SubscriptionCount();
  DWORD ServiceThreadId() const { return serviceThread_; }

 private:
  CVeskEventAssist();
  struct State;
  HRESULT OneShot(LONG kind, IDispatch* params, const VARIANT& threadFlag, LONG* cookie);
  HRESULT AddLocked(const VARIANT& eventClass, IDispatch* params, const VARIANT& eventType, LONG* cookie);
  HRESULT PublishLocked(const VARIANT& eventClass, const VARIANT& params, const VARIANT& eventType,
                        const VARIANT& threadFlag);
  void ReleaseSubscription(IEventSubscription* s);
  HRESULT Pause(LONG cookie, bool suspend);

  State* state_;
  CRITICAL_SECTION lock_;
  std::atomic<DWORD> serviceThread_{0};
  std::atomic<bool> purgeRequested_{false};
};

// Hands the service's thread messages (1034, 1035, without a window) to the service; true when
// the message was one of them.
bool HandleEventServiceMessage(const MSG& msg);

// E_FAIL when an object in a subscription's params is no longer reachable (its apartment or its
// process has gone); S_OK otherwise.
HRESULT SubscriptionParamsAlive(IDispatch* params);

}  // namespace server
