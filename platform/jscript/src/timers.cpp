// Timers on the thread's message loop: thread timers whose WM_TIMER runs the callback.
#include <map>

#include "jscript/engine.h"
#include "win32/message.h"

namespace vlt::jscript {

namespace {

class LoopTimers final : public TimerHost {
 public:
  std::uintptr_t start(std::uint32_t ms, bool repeat, std::function<void()> fire) override {
    UINT_PTR id = SetTimer(nullptr, 0, ms, &LoopTimers::proc);
    if (!id) return 0;
    table_[id] = Entry{std::move(fire), repeat};
    return id;
  }
  void cancel(std::uintptr_t id) override {
    if (table_.erase(id)) KillTimer(nullptr, id);
  }

 private:
  struct Entry {
    std::function<void()> fire;
    bool repeat;
  };
  static void proc(HWND, UINT, UINT_PTR id, DWORD) {
    auto& self = instance();
    auto it = self.table_.find(id);
    if (it == self.table_.end()) {
      KillTimer(nullptr, id);
      return;
    }
    std::function<void()> fire = it->second.fire;  // the callback may cancel its own timer
    if (!it->second.repeat) {
      self.table_.erase(it);
      KillTimer(nullptr, id);
    }
    fire();
  }
  std::map<UINT_PTR, Entry> table_;

 public:
  static LoopTimers& instance() {
    thread_local LoopTimers timers;
    return timers;
  }
};

}  // namespace

TimerHost& thread_loop_timers() { return LoopTimers::instance(); }

}  // namespace vlt::jscript
