// Change notification: RegNotifyChangeKeyValue's watches.
//
// Owns: the watches set in this process, what each compares, and the poller thread.
// Invariants: a watch remembers the change serials of its key (or of its whole subtree) when it is
// set, and signals its event once, when they move, when the key goes or when its handle closes;
// then it is dropped. Writes in this process check the watches as they commit; the poller catches
// other processes' writes, every 50 ms while any watch is set, and ends when none is left. A file
// that cannot be read for a moment signals nothing: it is looked at again.
// Threading: under registry_mutex(); the poller takes it for each look, and stops touching
// anything once the process exits.
#include <unistd.h>

#include <thread>

#include "registry_internal.h"

#pragma GCC visibility push(hidden)  // see registry_internal.h
namespace vlt::reg::detail {

std::vector<Watch>& watches() {
  static auto* w = new std::vector<Watch>;
  return *w;
}

namespace {

bool g_poller = false;

void fire(Watch& w) {
  SetEvent(w.event);
  CloseHandle(w.event);
}

void poll_watches() {
  for (;;) {
    usleep(50 * 1000);
    if (exiting()) return;
    std::lock_guard<std::mutex> lock(registry_mutex());
    check_watches();
    if (watches().empty()) {
      g_poller = false;
      return;
    }
  }
}

}  // namespace

void forked_child() {
  // Threads do not cross fork: the child has no poller, and its inherited watches belong to the parent.
  g_poller = false;
  watches().clear();
}

std::vector<std::pair<Hive, std::int64_t>> parts_of(const View& v) {
  std::vector<std::pair<Hive, std::int64_t>> out;
  if (v.kind == View::kPlain) out.push_back({v.hive, v.id});
  if (v.kind == View::kClasses) {
    if (v.uid) out.push_back({kUser, v.uid});
    if (v.mid) out.push_back({kMachine, v.mid});
  }
  return out;
}

// The serials a watch compares; empty when a watched key is gone.
std::vector<std::int64_t> signature(const Watch& w) {
  std::vector<std::int64_t> sig;
  for (auto& [hive, id] : w.parts) {
    if (!key_exists(hive, id)) return {};
    Stmt s(db(hive), w.subtree
                         ? "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
                           " SELECT max(names), max(vals) FROM keys WHERE id IN t"
                         : "SELECT names, vals FROM keys WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return {};
    sig.push_back(w.what & kNames ? s.i64(0) : 0);
    sig.push_back(w.what & kValues ? s.i64(1) : 0);
  }
  return sig;
}

// Signals and drops the watches whose keys changed (or whose handle closes: key given).
void check_watches(HKEY closing) {
  for (std::size_t i = 0; i < watches().size();) {
    Watch& w = watches()[i];
    bool due = w.key == closing;
    if (!due) {
      try {
        due = signature(w) != w.baseline;
      } catch (const RegError&) {
        due = false;  // the file is unreadable right now; look again later
      }
    }
    if (due) {
      fire(w);
      watches().erase(watches().begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void add_watch(const Watch& w) {
  watches().push_back(w);
  if (!g_poller) {
    g_poller = true;
    std::thread(poll_watches).detach();
  }
}

}  // namespace vlt::reg::detail
#pragma GCC visibility pop
