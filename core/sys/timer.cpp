#include "timer.h"

#include <map>
#include <vector>

#include "VltBase.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "win32/message.h"

namespace vlt::core {

namespace {

struct TimerEntry {
  LONG interval;
  bool oneShot;
  CComPtr<IDispatch> callback;
  LONG elapsed = 0;
  LONG fireCount = 0;
  ULONG_PTR owner = 0;
};

struct Scheduler {
  UINT_PTR systemTimerId = 0;
  std::map<LONG, TimerEntry> entries;  // fired in id order
  LONG lastTimerId = 0;
};

// One scheduler per thread, made on the first AddTimer. A thread that ends with timers still set
// frees them with it (its thread timer ends with its message queue).
struct SchedulerSlot {
  Scheduler* s = nullptr;
  ~SchedulerSlot() {
    Scheduler* gone = s;
    s = nullptr;
    delete gone;
  }
};
thread_local SchedulerSlot t_slot;

void destroy_scheduler() {
  Scheduler* s = t_slot.s;
  if (!s) return;
  t_slot.s = nullptr;
  if (s->systemTimerId) KillTimer(nullptr, s->systemTimerId);
  delete s;
}

void CALLBACK_tick(HWND, UINT, UINT_PTR, DWORD) {
  Scheduler* s = t_slot.s;
  if (!s) return;
  std::vector<LONG> ids;
  ids.reserve(s->entries.size());
  for (auto& [id, e] : s->entries) ids.push_back(id);
  for (LONG id : ids) {
    if (t_slot.s != s) return;  // a callback ended the scheduler: the rest of the tick is gone
    auto it = s->entries.find(id);
    if (it == s->entries.end()) continue;
    TimerEntry& e = it->second;
    CComPtr<IDispatch> callback = e.callback;
    e.elapsed += 100;
    if (e.elapsed < e.interval) continue;
    e.elapsed -= e.interval > 0 ? e.interval : e.elapsed;
    if (e.elapsed > e.interval && e.interval > 0) e.elapsed = e.interval;  // short intervals fire every tick, bounded
    ++e.fireCount;
    if (e.oneShot) s->entries.erase(it);  // gone before its callback runs
    if (callback) {
      VARIANT arg;
      arg.vt = VT_I4;
      arg.lVal = id;
      DISPPARAMS dp{&arg, nullptr, 1, 0};
      CComVariant ignored;
      callback->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &dp, &ignored, nullptr, nullptr);
    }
  }
  // A scheduler whose last timer fired stops its thread timer too, rather than ticking forever.
  if (t_slot.s == s && s->entries.empty()) destroy_scheduler();
}

}  // namespace

LONG AddTimer(IDispatch* callback, LONG interval, bool oneShot, ULONG_PTR owner) {
  if (!t_slot.s) {
    auto* s = new Scheduler();
    s->systemTimerId = SetTimer(nullptr, 0, 100, &CALLBACK_tick);
    t_slot.s = s;
  }
  Scheduler* s = t_slot.s;
  LONG id = ++s->lastTimerId;
  TimerEntry e;
  e.interval = interval;
  e.oneShot = oneShot;
  e.callback = callback;
  e.owner = owner;
  s->entries.emplace(id, std::move(e));
  return id;
}

void RemoveTimer(LONG id) {
  Scheduler* s = t_slot.s;
  if (!s) return;
  CComPtr<IDispatch> gone;  // released after the table is consistent
  auto it = s->entries.find(id);
  if (it != s->entries.end()) {
    gone = it->second.callback;
    s->entries.erase(it);
  }
  if (s->entries.empty()) destroy_scheduler();
}

void RemoveTimerOf(LONG id, ULONG_PTR owner) {
  Scheduler* s = t_slot.s;
  if (!s) return;
  auto it = s->entries.find(id);
  if (it == s->entries.end() || it->second.owner != owner) return;
  RemoveTimer(id);
}

size_t TimerCount() { return t_slot.s ? t_slot.s->entries.size() : 0; }

namespace {

class CAjaxTimer final
    : public atl::Object<CAjaxTimer, atl::IDispatchImpl<IAjaxTimer>, IDisposable, atl::IProvideClassInfo2Impl<coclass_AjaxTimer>,
                         ISupportErrorInfo> {
 public:
  void FinalRelease() { Dispose(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxTimer::iid ? S_OK : S_FALSE; }

  HRESULT setInterval(IDispatch* method, LONG interval, LONG* id) override {
    return atl::guard([&]() -> HRESULT { return add(method, interval, false, id); });
  }
  HRESULT setTimeout(IDispatch* method, LONG interval, LONG* id) override {
    return atl::guard([&]() -> HRESULT { return add(method, interval, true, id); });
  }
  HRESULT clearInterval(LONG id) override {
    return atl::guard([&]() -> HRESULT {
      RemoveTimer(id);
      own_.erase(id);
      return S_OK;
    });
  }
  HRESULT clearTimeout(LONG id) override {
    return atl::guard([&]() -> HRESULT { return clearInterval(id); });
  }

  HRESULT Dispose() override {
    return atl::guard([&]() -> HRESULT {
      // Only timers that are still ours: a fired one-shot's id may since belong to another timer.
      auto ids = std::move(own_);
      own_.clear();
      for (auto& [id, unused] : ids) RemoveTimerOf(id, token());
      return S_OK;
    });
  }

 private:
  HRESULT add(IDispatch* method, LONG interval, bool oneShot, LONG* id) {
    if (!id) return E_POINTER;
    *id = AddTimer(method, interval, oneShot, token());
    own_[*id] = *id;
    return S_OK;
  }
  ULONG_PTR token() const { return reinterpret_cast<ULONG_PTR>(this); }
  std::map<LONG, LONG> own_;
};

}  // namespace

}  // namespace vlt::core

VLT_OBJECT_ENTRY_AUTO(AjaxTimer, vlt::core::CAjaxTimer)
