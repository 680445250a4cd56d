// The event service's pool of worker threads: a dispatcher that owns the queue and the worker
// maps, and workers that run one item at a time and report back.
#include <cstring>

#include "atl/object.h"
#include "threads.h"
#include "win32/thread.h"

namespace server {

struct CThreadPool::Item {
  Routine routine;
  IWorkItemParam* record;
  LONG_PTR third;
  int apartment;
  int selector;
};

struct CThreadPool::Worker {
  Item* current = nullptr;
  HANDLE handle = nullptr;
  DWORD tid = 0;
  HANDLE started = nullptr;
  int apartment = 1;
  int selector = -1;
  DWORD owner = 0;
};

namespace {
void DestroyItemRecord(CThreadPool::IWorkItemParam* record) { delete record; }
}  // namespace

CThreadPool::CThreadPool() = default;

CThreadPool::~CThreadPool() {
  Stop(true);
  if (dispatcher_) {
    WaitForSingleObject(dispatcher_, INFINITE);
    CloseHandle(dispatcher_);
    dispatcher_ = nullptr;
  }
}

bool CThreadPool::Start() {
  if (running_ || dispatcher_) return running_;
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) return false;
  struct Boot {
    CThreadPool* pool;
    HANDLE ev;
  };
  auto* boot = new Boot{this, ev};
  unsigned tid = 0;
  auto h = _beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        auto* b = static_cast<Boot*>(arg);
        CThreadPool* pool = b->pool;
        HANDLE ev = b->ev;
        delete b;
        CoInitialize(nullptr);
        MSG m;
        PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        pool->ownerTid_ = GetCurrentThreadId();
        SetEvent(ev);
        pool->DispatcherLoop();
        CoUninitialize();
        return 0;
      },
      boot, 0, &tid);
  if (!h) {
    delete boot;
    CloseHandle(ev);
    return false;
  }
  dispatcher_ = reinterpret_cast<HANDLE>(h);
  dispatcherTid_ = tid;
  // The dispatcher only makes its queue before it reports, so this wait ends promptly; bounded
  // all the same.
  bool ok = WaitForSingleObject(ev, kThreadStartTimeoutMs) == WAIT_OBJECT_0;
  CloseHandle(ev);
  if (!ok) return false;
  stopRequested_ = false;
  running_ = true;
  return true;
}

void CThreadPool::DispatcherLoop() {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (!msg.hwnd && msg.message == kMsgPoolWork) {
      Dispatch(reinterpret_cast<Item*>(msg.wParam));
    } else if (!msg.hwnd && msg.message == kMsgPoolDone) {
      WorkerDone(static_cast<DWORD>(msg.wParam));
    } else {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  Shutdown();
}

bool CThreadPool::QueueWork(Routine routine, IWorkItemParam* record, LONG_PTR third, int apartment, int selector) {
  if (!running_) return false;
  if (selector < -1 || selector > 254) return false;  // no counter for it: refused, not run out of bounds
  auto* item = new Item{routine, record, third, apartment, selector};
  if (!PostThreadMessageW(dispatcherTid_, kMsgPoolWork, reinterpret_cast<WPARAM>(item), 0)) {
    item->record = nullptr;  // the caller keeps the record
    delete item;
    return false;
  }
  return true;
}

LONG CThreadPool::PendingWork(int selector) const {
  if (selector < 0 || selector > 254) return 0;
  return counters_[selector].load();
}

std::vector<int> CThreadPool::WorkerSelectors() const {
  std::lock_guard<std::mutex> hold(selectorsLock_);
  return selectors_;
}

void CThreadPool::Dispatch(Item* item) {
  if (item) {
    if (item->selector != -1) ++counters_[item->selector];
    queue_.push_back(item);
  }
  // Grow while few workers are idle. A worker that cannot start ends this round of growth; the
  // next dispatch tries again, so the pool works on with the workers it has instead of spinning.
  growthFailed_ = false;
  while (!growthFailed_ && static_cast<LONG>(idle_.size()) <= minIdle_ && workerCount_ < maxWorkers_) {
    LONG count = workerCount_;
    int selector = count < minIdle_ ? static_cast<int>(count) : -1;
    Worker* w = StartWorker(1, selector);
    if (!w) {
      growthFailed_ = true;
      TraceThreadUnknown(u"ThreadPool_HandleMessage", u"ThreadPool_StartWorker:failed");
      break;
    }
    idle_[w->tid] = w;
    ++workerCount_;
    std::lock_guard<std::mutex> hold(selectorsLock_);
    selectors_.push_back(selector);
  }
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    Item* q = *it;
    for (auto w = idle_.begin(); w != idle_.end(); ++w) {
      Worker* worker = w->second;
      if (worker->apartment != q->apartment || worker->selector != q->selector) continue;
      if (!PostThreadMessageW(worker->tid, kMsgPoolWork, reinterpret_cast<WPARAM>(q), 0)) continue;
      worker->current = q;
      busy_[worker->tid] = worker;
      idle_.erase(w);
      queue_.erase(it);
      return;  // one item per message
    }
  }
}

void CThreadPool::WorkerDone(DWORD workerTid) {
  auto it = busy_.find(workerTid);
  if (it == busy_.end()) return;
  Worker* w = it->second;
  busy_.erase(it);
  if (Item* item = w->current) {
    if (item->selector != -1) --counters_[item->selector];
    DestroyItemRecord(item->record);
    delete item;
  }
  w->current = nullptr;
  idle_[w->tid] = w;
  PostThreadMessageW(GetCurrentThreadId(), kMsgPoolWork, 0, 0);
}

unsigned CThreadPool::WorkerMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  if (w->apartment == 1) CoInitialize(nullptr);
  else CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    std::unique_ptr<ThreadMessageFilter> filter;
    if (w->apartment == 1) filter = std::make_unique<ThreadMessageFilter>();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    DWORD self = GetCurrentThreadId();
    DWORD owner = w->owner;
    SetEvent(w->started);  // w belongs to the dispatcher from here on
    for (;;) {
      BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == 0 || r == -1) break;
      if (!msg.hwnd && msg.message == kMsgPoolWork && msg.wParam) {
        Item* item = reinterpret_cast<Item*>(msg.wParam);
        try {
          if (item->routine) item->routine(item->record);
        } catch (const atl::com_error& e) {
          TraceThreadError(u"ThreadPool_HandleMessage", {}, e.Error());
        } catch (...) {
          TraceThreadUnknown(u"ThreadPool_HandleMessage", u"Thread_HandleMessage:unknown");
        }
        PostThreadMessageW(owner, kMsgPoolDone, self, 0);
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  CoUninitialize();
  return 0;
}

CThreadPool::Worker* CThreadPool::StartWorker(int apartment, int selector) {
  auto w = std::make_unique<Worker>();
  w->apartment = apartment;
  w->selector = selector;
  w->owner = ownerTid_;
  w->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!w->started) return nullptr;
  unsigned tid = 0;
  auto h = _beginthreadex(nullptr, 0, &CThreadPool::WorkerMain, w.get(), 0, &tid);
  if (!h) {
    CloseHandle(w->started);
    return nullptr;
  }
  w->handle = reinterpret_cast<HANDLE>(h);
  w->tid = tid;
  if (WaitForSingleObject(w->started, kThreadStartTimeoutMs) != WAIT_OBJECT_0) {
    // Never reported: told to quit once it has a queue, and left to end on its own.
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    CloseHandle(w->handle);
    w.release();  // the thread may still read it; a few bytes kept rather than a use after free
    return nullptr;
  }
  CloseHandle(w->started);
  w->started = nullptr;
  return w.release();
}

void CThreadPool::Shutdown() {
  auto queueItem = [&](const MSG& m) {
    if (m.wParam) {
      Item* item = reinterpret_cast<Item*>(m.wParam);
      if (item->selector != -1) ++counters_[item->selector];
      queue_.push_back(item);
    }
  };
  for (;;) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!msg.hwnd && msg.message == kMsgPoolWork) queueItem(msg);
      else if (!msg.hwnd && msg.message == kMsgPoolDone) WorkerDone(static_cast<DWORD>(msg.wParam));
      else if (msg.message != WM_QUIT) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    if (busy_.empty()) break;
    // Busy workers report with 1026; wait for the next message instead of polling.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
  }
  for (auto& [tid, w] : idle_) PostThreadMessageW(tid, WM_QUIT, 0, 0);
  for (auto& [tid, w] : idle_) {
    WaitForSingleObject(w->handle, INFINITE);
    CloseHandle(w->handle);
    delete w;
  }
  idle_.clear();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, kMsgPoolWork, kMsgPoolWork, PM_REMOVE)) queueItem(msg);
  for (Item* item : queue_) {
    DestroyItemRecord(item->record);
    delete item;
  }
  queue_.clear();
}

void CThreadPool::Stop(bool wait) {
  if (!running_) return;
  running_ = false;
  PostThreadMessageW(dispatcherTid_, WM_QUIT, 0, 0);
  stopRequested_ = true;
  if (wait && dispatcher_) {
    WaitForSingleObject(dispatcher_, INFINITE);
    CloseHandle(dispatcher_);
    dispatcher_ = nullptr;
    dispatcherTid_ = 0;
    workerCount_ = 0;
    for (auto& c : counters_) c = 0;
  }
}

bool CThreadPool::Finished() {
  if (!dispatcher_) return true;
  // Asked once: a caller polling this in a loop would otherwise keep the dispatcher's queue full of
  // quits, and its shutdown drains that queue before it looks at its workers.
  if (dispatcherTid_ && !stopRequested_.exchange(true)) PostThreadMessageW(dispatcherTid_, WM_QUIT, 0, 0);
  if (WaitForSingleObject(dispatcher_, 0) != WAIT_OBJECT_0) return false;
  running_ = false;
  CloseHandle(dispatcher_);
  dispatcher_ = nullptr;
  dispatcherTid_ = 0;
  workerCount_ = 0;
  for (auto& c : counters_) c = 0;
  return true;
}

}  // namespace server
