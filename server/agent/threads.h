// The data server's threads: named single-threaded-apartment workers that create objects on
// themselves and hand them back marshalled, the plug-in threads, and the event service's pool.
//
// A worker is started with an optional parameter block: inputs (dispatch references the starter
// hands in) and class ids (objects to create on the new thread). Inputs cross to the thread and
// created objects cross back as marshal streams; the starter then reads the results.
//
// Every wait here is bounded: a thread that does not report ready, a proxy thread that does not
// answer and a pool worker that cannot start end with an error instead of blocking the caller.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atl/ptr.h"
#include "vltbase/agent.h"
#include "win32/message.h"

namespace server {

// Thread messages, all posted with a null window.
inline constexpr UINT kMsgCreateProxy = 1025;   // to a plug-in thread: build a proxy
inline constexpr UINT kMsgPoolWork = 1025;      // to the pool dispatcher (item or 0) and to a worker
inline constexpr UINT kMsgPoolDone = 1026;      // a pool worker finished its item
inline constexpr UINT kMsgPurgeRequest = 1034;  // to the agent's main thread: the event service
inline constexpr UINT kMsgPurge = 1035;
inline constexpr UINT kMsgFirstClient = 1036;  // to the agent's main thread: its first outside client attached
inline constexpr UINT kMsgAutorunStart = 1044;  // to "AutoRun"; to "SubscriptionParams": cache request
inline constexpr UINT kMsgDataState = 1045;     // to "AutoRun": the data file's state may have changed
inline constexpr UINT kMsgDataClosing = 1046;   // to "AutoRun": the data file is about to close

// How long a starter waits for a new thread to report ready, and a poster for a thread's answer.
inline constexpr DWORD kThreadStartTimeoutMs = 30000;
inline constexpr DWORD kThreadCallTimeoutMs = 60000;

// The trace entry of a failure inside a worker: section "VeltraneServer:Thread", key the thread's
// name, value "<context>:%08X,<text>".
void TraceThreadError(std::u16string_view threadName, std::u16string_view context, HRESULT hr);
void TraceThreadUnknown(std::u16string_view threadName, std::u16string_view value);
// The text of an HRESULT as the traces give it ("IDispatch error #n", "Unknown error 0x...").
std::u16string ComErrorText(HRESULT hr);

// What the agent context stops and watches: every worker thread and the event service.
class IActiveThread {
 public:
  virtual ~IActiveThread() = default;
  virtual bool Start(class CComThreadParam* params = nullptr) = 0;
  virtual bool Stop(bool wait) = 0;
  virtual bool Finished() = 0;
};

class CComThreadParam {
 public:
  virtual ~CComThreadParam() = default;
  void AddInput(IDispatch* input) { inputs.emplace_back(input); }
  void AddClassId(REFCLSID clsid) { classIds.push_back(clsid); }
  // Entry i as IDispatch; an empty or missing entry gives S_OK with null.
  HRESULT GetThreadInput(size_t i, IDispatch** out) const { return Entry(threadInputs, i, out); }
  HRESULT GetCreatedObject(size_t i, IDispatch** out) const { return Entry(createdObjects, i, out); }
  HRESULT GetResult(size_t i, IDispatch** out) const { return Entry(results, i, out); }

  std::vector<CComPtr<IDispatch>> inputs;          // starter side
  std::vector<CLSID> classIds;                     // starter side
  std::vector<CComPtr<IStream>> inputStreams;      // crossing
  std::vector<CComPtr<IDispatch>> threadInputs;    // worker side
  std::vector<CComPtr<IDispatch>> createdObjects;  // worker side
  std::vector<CComPtr<IStream>> resultStreams;     // crossing
  std::vector<CComPtr<IDispatch>> results;         // starter side

 private:
  static HRESULT Entry(const std::vector<CComPtr<IDispatch>>& v, size_t i, IDispatch** out);
};

// A named worker: a single-threaded apartment with a COM message loop and the core library's
// message filter. Subclasses name the classes created on the thread and add hooks.
class CComThread : public IActiveThread {
 public:
  explicit CComThread(std::u16string name);
  ~CComThread() override;  // owners stop the thread first; one still running is waited for
  CComThread(const CComThread&) = delete;
  CComThread& operator=(const CComThread&) = delete;

  bool Start(CComThreadParam* params = nullptr) override;
  bool Stop(bool wait) override;
  bool Finished() override;

  HRESULT GetThreadInput(size_t i, IDispatch** out) const;
  HRESULT GetCreatedObject(size_t i, IDispatch** out) const;
  HRESULT GetResult(size_t i, IDispatch** out) const;

  const std::u16string& Name() const { return name_; }
  DWORD ThreadId() const { return tid_; }
  bool HasHandle() const { return handle_ != nullptr; }
  bool PostMessage(UINT msg, WPARAM w, LPARAM l) const { return tid_ && PostThreadMessageW(tid_, msg, w, l); }

 protected:
  // Class ids to create on the thread, ended by GUID_NULL; null for none.
  virtual const CLSID* GetClassIds() { return nullptr; }
  // Whether a new call is served while the thread waits on one of its own outgoing calls.
  virtual bool ServesCallsWhileWaiting() const { return false; }
  virtual bool OnInit() { return true; }
  virtual bool Dispose() { return true; }
  // Nonzero when handled (the message is then neither translated nor dispatched).
  virtual int HandleMessage(const MSG& msg) { return 0; }
  CComThreadParam* Params() const { return params_.get(); }

 private:
  static unsigned Main(void* self);
  void Run();
  void CleanUp();

  std::unique_ptr<CComThreadParam> params_;
  std::atomic<bool> stopRequested_{false};
  HANDLE handle_ = nullptr;
  DWORD tid_ = 0;
  std::atomic<DWORD> ownTid_{0};
  HANDLE ready_ = nullptr;
  std::u16string name_;
};

// The thread of plug-ins of one thread key: builds their proxies on itself (message 1025) and
// disposes them when it ends.
class CProxyThread : public CComThread {
 public:
  // What the thread builds; runs on the proxy thread.
  class Request {
   public:
    virtual ~Request() = default;
    virtual HRESULT Build(IUnknown** proxy) = 0;
  };
  // One build in flight: the poster and every later waiter of the same thread share it.
  struct Exchange;
  CProxyThread() : CComThread(u"PluginProxy") {}
  // Poster side: has the thread build the proxy and hands it over as riid; object (optional)
  // receives the proxy object's own address. E_FAIL when the thread is not running;
  // RPC_E_TIMEOUT when it does not answer in time (the request is then abandoned).
  HRESULT Create(std::shared_ptr<Request> request, REFIID riid, void** out, IUnknown** object = nullptr);
  // Create in three steps, for a starter that serves calls meanwhile: Post queues the build
  // (null and the error when the thread is not running); Await waits for it while serving the
  // calls of the waiting thread, so a request arriving meanwhile can wait for the same build
  // instead of being turned away; Take hands the built proxy over, once.
  std::shared_ptr<Exchange> Post(std::shared_ptr<Request> request, HRESULT* hr);
  static HRESULT Await(const std::shared_ptr<Exchange>& ex);
  static HRESULT Take(const std::shared_ptr<Exchange>& ex, REFIID riid, void** out, IUnknown** object = nullptr);
  size_t ProxyCount() const { return proxies_.size(); }

 protected:
  int HandleMessage(const MSG& msg) override;
  bool Dispose() override;

 private:
  std::vector<CComPtr<IUnknown>> proxies_;
};

// Workers that create one object on themselves; the object is result 0.
class CThreadRemoteObject : public CComThread {
 public:
  CThreadRemoteObject() : CComThread(u"RemoteObject") {}

 protected:
  const CLSID* GetClassIds() override;
};
class CThreadEvent : public CComThread {
 public:
  CThreadEvent() : CComThread(u"Event") {}

 protected:
  const CLSID* GetClassIds() override;
  // Deliveries reach their subscribers through this thread while the subscribers call it to drop
  // or add subscriptions: a page that drops one while a delivery to it waits would otherwise be
  // turned away until the delivery gives up (both sides asking the other to retry).
  bool ServesCallsWhileWaiting() const override { return true; }
};

using vltbase::ThreadMessageFilter;

// The event service's pool: one dispatcher thread and up to a maximum of workers, a few kept idle.
// Items with selector 0..254 run one at a time in order on the dedicated worker of that selector;
// items with selector -1 on any free worker of their own kind.
class CThreadPool {
 public:
  // The record handed to a work item's routine; destroyed when the item is done or discarded.
  class IWorkItemParam {
   public:
    virtual ~IWorkItemParam() = default;
  };
  using Routine = void (*)(IWorkItemParam* record);

  CThreadPool();
  ~CThreadPool();  // Stop(true)
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  void SetMaximumWorkers(LONG n) { maxWorkers_.exchange(n); }
  void SetMinimumIdle(LONG n) { minIdle_.exchange(n); }
  bool Start();
  void Stop(bool wait);
  bool Finished();
  // False (and nothing queued; the caller keeps the record) when the pool is not running.
  bool QueueWork(Routine routine, IWorkItemParam* record, LONG_PTR third, int apartment, int selector);
  LONG PendingWork(int selector) const;

  // For tests: the workers started so far, and the selectors they were given in start order.
  LONG WorkerCount() const { return workerCount_.load(); }
  std::vector<int> WorkerSelectors() const;

 private:
  struct Item;
  struct Worker;
  static unsigned DispatcherMain(void* self);
  static unsigned WorkerMain(void* arg);
  void DispatcherLoop();
  void Dispatch(Item* item);
  void WorkerDone(DWORD workerTid);
  Worker* StartWorker(int apartment, int selector);
  void Shutdown();

  std::atomic<bool> running_{false};
  std::atomic<LONG> maxWorkers_{10};
  std::atomic<LONG> workerCount_{0};
  std::atomic<LONG> counters_[255] = {};
  std::atomic<LONG> minIdle_{2};
  HANDLE dispatcher_ = nullptr;
  std::atomic<DWORD> dispatcherTid_{0};
  std::atomic<bool> stopRequested_{false};
  std::atomic<DWORD> ownerTid_{0};
  std::deque<Item*> queue_;
  std::map<DWORD, Worker*> busy_;
  std::map<DWORD, Worker*> idle_;
  mutable std::mutex selectorsLock_;
  std::vector<int> selectors_;
  // After a worker failed to start, growth waits for the next dispatch instead of spinning.
  bool growthFailed_ = false;
};

}  // namespace server
