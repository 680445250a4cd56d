// The registry's store: two SQLite files (machine.db, user.db in VELTRANE_HOME/registry).
//
// Owns: the files' schema, opening (and making) them under the current home, the process state
// every call shares, and vlt::reg's calls about the store itself (home, reset, change_stamp).
// Schema: keys(id, parent, name, lname, stamp, names, vals), vals(key, name, lname, type, data).
// Names are stored as UTF-16 blobs so that any name round-trips exactly; lname is the case-folded
// name that the unique indexes use.
// Invariants: key ids come from AUTOINCREMENT and are never reused, so a handle naming a deleted
// key can tell. Creation order is id order for keys and rowid order for values (an overwritten
// value keeps its row and so its place). names and vals take the file's change serial when a
// key's subkeys or values change: change notification compares them. A file that holds tables of
// another program, or a newer schema, is refused (ERROR_BADDB) and never written.
// Threading: one mutex (registry_mutex()) serialises every call in the process, the watch
// poller's too; across processes each write is one BEGIN IMMEDIATE transaction on a WAL database with a busy
// wait of up to 5 s. After a fork the child opens its own connections and never touches those it
// inherited.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "registry_internal.h"

extern char** environ;

#pragma GCC visibility push(hidden)  // see registry_internal.h
namespace vlt::reg::detail {

LONG from_sqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return ERROR_BADDB;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_PERM:
      return ERROR_CANTWRITE;
    default:
      return ERROR_CANTREAD;
  }
}

std::int64_t filetime_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

Db::~Db() {
  for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
  if (db) sqlite3_close(db);
  if (changes) munmap(changes, sizeof *changes);
}

sqlite3_stmt* Db::prepare(const char* sql) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(from_sqlite(rc));
  }
  stmts_.emplace(sql, st);
  return st;
}

void Db::exec(const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(from_sqlite(rc));
}

std::string home_path() {
  std::string h;
  if (const char* v = getenv("VELTRANE_HOME"); v && *v) {
    h = v;
  } else if (const char* x = getenv("XDG_DATA_HOME"); x && *x == '/') {
    h = std::string(x) + "/veltrane";
  } else {
    const char* u = getenv("HOME");
    std::string base = u && *u ? u : "";
    if (base.empty())
      if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) base = pw->pw_dir;
    h = base + "/.local/share/veltrane";
  }
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// ---- process state -----------------------------------------------------------------------------

// Never destroyed: a notification poller may still run while the process exits.
std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<HKEY__*>& open_handles() {
  static auto* h = new std::unordered_set<HKEY__*>;
  return *h;
}
std::atomic<bool>& exiting() {
  static std::atomic<bool> e{false};
  return e;
}
std::uint64_t& file_generation() {
  static std::uint64_t n = 0;
  return n;
}

namespace {

std::unique_ptr<Db>* const g_db = new std::unique_ptr<Db>[2];
std::vector<Db*> g_abandoned;  // connections inherited over fork: never used nor closed

// The process id, read once and again after a fork: every change-stamp check compares it, and
// a system call per activation was a measurable part of each one.
std::atomic<pid_t> g_pid{0};

struct AtFork {
  AtFork() {
    pthread_atfork([] { registry_mutex().lock(); }, [] { registry_mutex().unlock(); },
                   [] { g_pid.store(0, std::memory_order_relaxed); forked_child(); registry_mutex().unlock(); });
    std::atexit([] { exiting() = true; });  // the poller stops touching what exit tears down
  }
} g_atfork;

}  // namespace

pid_t own_pid() {
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) g_pid.store(p = getpid(), std::memory_order_relaxed);
  return p;
}

void make_dirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

namespace {

// Waits in short steps so that contended writers are not held back by whole milliseconds.
int busy_wait(void*, int count) {
  static thread_local std::chrono::steady_clock::time_point start;
  auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start > std::chrono::seconds(5)) return 0;
  usleep(count < 20 ? 50 : count < 200 ? 250 : 1000);
  return 1;
}

struct Header {
  std::int64_t app = 0, version = 0, tables = 0;
};

Header read_header(Db& d) {
  Header h;
  {
    Stmt s(d, "PRAGMA application_id");
    if (s.step()) h.app = s.i64(0);
  }
  {
    Stmt s(d, "PRAGMA user_version");
    if (s.step()) h.version = s.i64(0);
  }
  {
    Stmt s(d, "SELECT count(*) FROM sqlite_master");
    if (s.step()) h.tables = s.i64(0);
  }
  // Anything with tables of its own is some other database: never write into it. A newer
  // schema is refused too.
  if (h.app == kAppId ? h.version > kSchemaVersion : (h.app != 0 || h.tables != 0)) fail(ERROR_BADDB);
  return h;
}

void init_schema(Db& d) {
  Tx tx(d);
  if (read_header(d).app == kAppId) return;  // another process made it meanwhile
  d.exec(
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name BLOB NOT NULL, lname BLOB NOT NULL, stamp INTEGER NOT NULL,"
      " names INTEGER NOT NULL DEFAULT 0, vals INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX keys_by_name ON keys(parent, lname);"
      "CREATE TABLE serial(n INTEGER NOT NULL); INSERT INTO serial VALUES(0);"
      "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, lname BLOB NOT NULL,"
      " type INTEGER NOT NULL, data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX vals_by_name ON vals(key, lname);");
  for (std::int64_t id : {kRootId, kConfigId}) {
    Stmt s(d, "INSERT INTO keys(id, parent, name, lname, stamp) VALUES(?1, -?1, x'', x'', ?2)");
    s.bind(1, id).bind(2, filetime_now());
    s.step();
  }
  d.exec("PRAGMA application_id = 1448232263; PRAGMA user_version = 1");
  tx.commit();
}

std::atomic<std::uint64_t>* map_changes(const std::string& path) {
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  int fd = open((path + "-changes").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat st{};
  void* p = MAP_FAILED;
  // Growing to the counter's size keeps a count another process already wrote.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_size >= static_cast<off_t>(sizeof(std::uint64_t)) || ftruncate(fd, sizeof(std::uint64_t)) == 0))
    p = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(p);
}

std::unique_ptr<Db> open_db(const std::string& dir, const std::string& path) {
  ++file_generation();
  make_dirs(dir);
  auto d = std::make_unique<Db>();
  d->path = path;
  d->owner = own_pid();
  int rc = sqlite3_open_v2(path.c_str(), &d->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) fail(rc == SQLITE_CANTOPEN ? ERROR_CANTOPEN : from_sqlite(rc));
  chmod(path.c_str(), 0600);
  sqlite3_busy_handler(d->db, busy_wait, nullptr);
  bool fresh = read_header(*d).app != kAppId;  // before anything writes to the file
  // Switching to WAL needs a moment alone with the file; another process may be doing the same.
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_exec(d->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc & 0xFF) != SQLITE_BUSY || attempt > 200) fail(from_sqlite(rc));
    usleep(1000);
  }
  d->exec("PRAGMA synchronous=NORMAL");
  d->changes = map_changes(path);
  if (fresh) init_schema(*d);
  return d;
}

// The home path db() opens the files under, worked out again only when an environment entry it
// depends on may have changed: db() runs for every change-stamp check (every activation), and
// reading the environment three times was most of one. setenv, putenv and unsetenv replace, add
// or move entries and never rewrite one in place, so the entries' addresses tell. generation
// changes whenever the path does. Under registry_mutex().
const std::string& current_home(std::uint64_t& generation) {
  static constexpr std::string_view kNames[] = {"VELTRANE_HOME=", "XDG_DATA_HOME=", "HOME="};
  static struct {
    char** env = nullptr;
    std::size_t count = 0;  // entries: one added or removed moves the terminator
    char* last = nullptr;
    char* entry[3] = {};    // of kNames, where they stood
    std::size_t at[3] = {};
    bool known = false;
    std::string home;
  } c;
  static std::uint64_t changes = 0;
  char** env = environ;
  bool same = c.known && env == c.env && env && env[c.count] == nullptr && (c.count == 0 || env[c.count - 1] == c.last);
  for (int i = 0; same && i < 3; ++i) same = !c.entry[i] || env[c.at[i]] == c.entry[i];
  if (same) return generation = changes, c.home;
  std::string before = std::move(c.home);
  c = {};
  c.env = env;
  for (std::size_t k = 0; env && env[k]; ++k, ++c.count) {
    for (int i = 0; i < 3; ++i) {
      if (!c.entry[i] && std::strncmp(env[k], kNames[i].data(), kNames[i].size()) == 0) {
        c.entry[i] = env[k];
        c.at[i] = k;
      }
    }
  }
  c.last = c.count ? env[c.count - 1] : nullptr;
  c.home = home_path();
  c.known = env != nullptr;
  if (changes == 0 || c.home != before) ++changes;
  generation = changes;
  return c.home;
}

}  // namespace

Db& db(Hive h) {
  // Compared in place: this runs for every change-stamp check, and the file is nearly always open.
  std::uint64_t generation = 0;
  const std::string& home = current_home(generation);
  const std::string_view file = h == kMachine ? "/registry/machine.db" : "/registry/user.db";
  auto& slot = g_db[h];
  if (slot && slot->owner != own_pid()) g_abandoned.push_back(slot.release());
  if (slot && slot->home_generation == generation) return *slot;
  if (slot) {
    std::string_view have(slot->path);
    if (have.size() != home.size() + file.size() || have.substr(0, home.size()) != home ||
        have.substr(home.size()) != file)
      slot.reset();
  }
  if (!slot) slot = open_db(home + "/registry", home + std::string(file));
  slot->home_generation = generation;
  return *slot;
}

}  // namespace vlt::reg::detail
#pragma GCC visibility pop

namespace vlt::reg {

using namespace detail;

std::string home() {
  std::string h = home_path();
  make_dirs(h);
  return h;
}

void reset() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (int i = 0; i < 2; ++i) {
    auto& d = g_db[i];
    if (d && d->owner != own_pid()) g_abandoned.push_back(d.release());
    d.reset();
  }
}

std::uint64_t change_stamp() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  // The last stamp read, with the files' change counters as they stood before it was read.
  static struct {
    std::uint64_t generation = 0, machine = 0, user = 0, stamp = 0;
  } last;
  try {
    Db& m = db(kMachine);
    Db& u = db(kUser);
    bool counted = m.changes && u.changes;
    std::uint64_t cm = counted ? m.changes->load(std::memory_order_acquire) : 0;
    std::uint64_t cu = counted ? u.changes->load(std::memory_order_acquire) : 0;
    if (counted && last.stamp && last.generation == file_generation() && last.machine == cm && last.user == cu)
      return last.stamp;
    auto serial = [](Db& d) -> std::uint64_t {
      Stmt s(d, "SELECT n FROM serial");
      return s.step() ? static_cast<std::uint64_t>(s.i64(0)) : 0;
    };
    std::uint64_t sm = serial(m), su = serial(u);
    // Never 0, so that 0 can mean "unknown" to callers.
    std::uint64_t stamp = ((file_generation() & 0xFFFF) << 48) ^ (sm << 24) ^ su ^ 0x8000000000000000ull;
    if (counted) last = {file_generation(), cm, cu, stamp};
    return stamp;
  } catch (...) {
    return 0;
  }
}

}  // namespace vlt::reg
