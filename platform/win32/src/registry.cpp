// The registry over two SQLite files (machine.db, user.db in VELTRANE_HOME/registry).
//
// Schema: keys(id, parent, name, lname, stamp, names, vals), values(key, name, lname, type, data). Names are
// stored as UTF-16 blobs so that any name round-trips exactly; lname is the case-folded name that
// the unique indexes use. Key ids come from AUTOINCREMENT and are never reused, so a handle naming
// a deleted key can tell. Creation order is id order for keys and rowid order for values (an
// overwritten value keeps its row and so its place). names and vals take the file's change serial
// when a key's subkeys or values change: change notification compares them.
//
// One mutex serialises every call in the process; across processes each write is one
// BEGIN IMMEDIATE transaction on a WAL database with a busy wait of up to 5 s.
#include "win32/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "com/strings.h"
#include "win32/sync.h"

extern char** environ;

struct HKEY__ {
  std::uint32_t magic;
};

namespace {

struct RegError {
  LONG code;
};
[[noreturn]] void fail(LONG code) { throw RegError{code}; }

constexpr std::uint32_t kHandleMagic = 0x56484B59;  // "VHKY"
constexpr int kAppId = 0x56524547;                  // "VREG" in PRAGMA application_id
constexpr int kSchemaVersion = 1;
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::int64_t kRootId = 1;    // HKLM in machine.db, HKCU in user.db
constexpr std::int64_t kConfigId = 2;  // HKCC in machine.db

enum Hive { kMachine = 0, kUser = 1 };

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

void to_filetime(std::int64_t v, FILETIME* ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v));
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
}

// Waits in short steps so that contended writers are not held back by whole milliseconds.
int busy_wait(void*, int count) {
  static thread_local std::chrono::steady_clock::time_point start;
  auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start > std::chrono::seconds(5)) return 0;
  usleep(count < 20 ? 50 : count < 200 ? 250 : 1000);
  return 1;
}

class Db {
 public:
  sqlite3* db = nullptr;
  std::string path;
  pid_t owner = 0;
  std::uint64_t home_generation = 0;  // of current_home() when the path was last compared
  // A counter beside the file (<file>-changes, shared by every process), bumped after each commit:
  // readers of the change serial skip their queries while it stands still. Null when it could not
  // be made; the serial is then always read.
  std::atomic<std::uint64_t>* changes = nullptr;

  ~Db() {
    for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
    if (db) sqlite3_close(db);
    if (changes) munmap(changes, sizeof *changes);
  }

  sqlite3_stmt* prepare(const char* sql) {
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

  void exec(const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(from_sqlite(rc));
  }

 private:
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;  // keyed by the literal's address
};

const char kEmpty[1] = {0};

class Stmt {
 public:
  Stmt(Db& d, const char* sql) : st_(d.prepare(sql)) {}
  ~Stmt() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(st_, i, v));
    return *this;
  }
  Stmt& bind(int i, std::u16string_view s) { return blob(i, s.data(), s.size() * sizeof(char16_t)); }
  Stmt& blob(int i, const void* p, std::size_t n) {
    // A null pointer would bind NULL; the columns want a (possibly empty) blob.
    check(sqlite3_bind_blob(st_, i, n ? p : kEmpty, static_cast<int>(n), SQLITE_TRANSIENT));
    return *this;
  }
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(from_sqlite(rc));
  }
  std::int64_t i64(int c) { return sqlite3_column_int64(st_, c); }
  std::string bytes(int c) {
    auto p = static_cast<const char*>(sqlite3_column_blob(st_, c));
    int n = sqlite3_column_bytes(st_, c);
    return p && n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
  }
  std::u16string name(int c) {
    std::string b = bytes(c);
    std::u16string s(b.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(from_sqlite(rc));
  }
  sqlite3_stmt* st_;
};

class Tx {
 public:
  explicit Tx(Db& d) : d_(d) { Stmt(d_, "BEGIN IMMEDIATE").step(); }
  void commit() {
    Stmt(d_, "COMMIT").step();
    done_ = true;
    // After the commit, so that a reader who sees the new count also sees what was written.
    if (d_.changes) d_.changes->fetch_add(1, std::memory_order_release);
  }
  ~Tx() {
    if (!done_) sqlite3_exec(d_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  Db& d_;
  bool done_ = false;
};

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
std::mutex& g_mu = *new std::mutex;
std::unique_ptr<Db>* const g_db = new std::unique_ptr<Db>[2];
std::vector<Db*> g_abandoned;  // connections inherited over fork: never used nor closed
std::unordered_set<HKEY__*>& g_handles = *new std::unordered_set<HKEY__*>;

void forked_child();
std::atomic<bool> g_exiting{false};

// The process id, read once and again after a fork: every change-stamp check compares it, and
// a system call per activation was a measurable part of each one.
std::atomic<pid_t> g_pid{0};
pid_t own_pid() {
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) g_pid.store(p = getpid(), std::memory_order_relaxed);
  return p;
}

struct AtFork {
  AtFork() {
    pthread_atfork([] { g_mu.lock(); }, [] { g_mu.unlock(); },
                   [] { g_pid.store(0, std::memory_order_relaxed); forked_child(); g_mu.unlock(); });
    std::atexit([] { g_exiting = true; });  // the poller stops touching what exit tears down
  }
} g_atfork;

void make_dirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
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

std::uint64_t g_generation = 0;  // counts opened files, so caches of an earlier file are not trusted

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
  ++g_generation;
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
// changes whenever the path does. Under g_mu.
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

// ---- names and paths ---------------------------------------------------------------------------

std::u16string fold(std::u16string_view s) { return vlt::to_lower(s); }

std::vector<std::u16string> split(LPCWSTR path) {
  std::vector<std::u16string> parts;
  if (!path) return parts;
  std::u16string_view p(path);
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find(u'\\', i);
    if (j == std::u16string_view::npos) j = p.size();
    if (j > i) {
      if (j - i > kMaxKeyName) fail(ERROR_INVALID_PARAMETER);
      parts.emplace_back(p.substr(i, j - i));
    }
    i = j + 1;
  }
  return parts;
}

std::u16string value_name(LPCWSTR name) {
  std::u16string n = name ? std::u16string(name) : std::u16string();
  if (n.size() > kMaxValueName) fail(ERROR_INVALID_PARAMETER);
  return n;
}

std::string login_name() {
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  const char* u = getenv("USER");
  return u ? u : "user";
}

// ---- keys --------------------------------------------------------------------------------------

// What a handle names. A plain key lives in one file; a key under HKEY_CLASSES_ROOT is the pair of
// the user's and the machine's keys of that path (0 where one is missing).
struct View {
  enum Kind { kPlain, kClasses, kUsers } kind = kPlain;
  Hive hive = kMachine;
  std::int64_t id = 0;            // plain
  std::int64_t uid = 0, mid = 0;  // classes
  bool classes_root = false;      // HKEY_CLASSES_ROOT itself
};

struct Handle : HKEY__ {
  View view;
  REGSAM access = 0;
};

std::int64_t child_of(Hive h, std::int64_t parent, std::u16string_view name) {
  Stmt s(db(h), "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  s.bind(1, parent).bind(2, fold(name));
  return s.step() ? s.i64(0) : 0;
}

bool key_exists(Hive h, std::int64_t id) {
  if (id <= 0) return false;
  Stmt s(db(h), "SELECT 1 FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step();
}

std::int64_t find_path(Hive h, std::int64_t id, const std::vector<std::u16string>& parts, std::size_t from = 0) {
  for (std::size_t i = from; i < parts.size() && id; ++i) id = child_of(h, id, parts[i]);
  return id;
}

enum Change { kNames = 1, kValues = 2 };

// Records a change of a key's subkeys and/or values: its last-write time and the change serial.
void touch(Db& d, std::int64_t id, int what) {
  Stmt(d, "UPDATE serial SET n = n + 1").step();
  Stmt s(d,
         "UPDATE keys SET stamp = ?2, names = CASE WHEN ?3 & 1 THEN (SELECT n FROM serial) ELSE names END,"
         " vals = CASE WHEN ?3 & 2 THEN (SELECT n FROM serial) ELSE vals END WHERE id = ?1");
  s.bind(1, id).bind(2, filetime_now()).bind(3, what);
  s.step();
}

// Opens or creates parts[from..] below base in one transaction; returns the last key's id.
std::int64_t create_path(Hive h, std::int64_t base, const std::vector<std::u16string>& parts, std::size_t from,
                         bool& created) {
  // Most creates open keys that exist: find them without taking the write lock.
  if (key_exists(h, base))
    if (std::int64_t id = find_path(h, base, parts, from)) return id;
  Db& d = db(h);
  Tx tx(d);
  if (!key_exists(h, base)) fail(ERROR_KEY_DELETED);
  std::int64_t id = base;
  for (std::size_t i = from; i < parts.size(); ++i) {
    std::int64_t next = child_of(h, id, parts[i]);
    if (!next) {
      Stmt s(d, "INSERT INTO keys(parent, name, lname, stamp) VALUES(?1, ?2, ?3, ?4)");
      s.bind(1, id).bind(2, parts[i]).bind(3, fold(parts[i])).bind(4, filetime_now());
      s.step();
      next = sqlite3_last_insert_rowid(d.db);
      touch(d, id, kNames);
      created = true;
    }
    id = next;
  }
  tx.commit();
  return id;
}

const std::vector<std::u16string>& classes_path() {
  static const std::vector<std::u16string> p{u"Software", u"Classes"};
  return p;
}

View classes_root_view() {
  View v;
  v.kind = View::kClasses;
  v.classes_root = true;
  v.uid = find_path(kUser, kRootId, classes_path());
  v.mid = find_path(kMachine, kRootId, classes_path());
  return v;
}

bool is_predefined(HKEY k) {
  auto v = reinterpret_cast<ULONG_PTR>(k);
  return v >= 0x80000000u && v <= 0x80000006u;
}

REGSAM expand_access(REGSAM sam) {
  if (sam & (KEY_GENERIC_ALL | KEY_MAXIMUM_ALLOWED)) sam |= KEY_ALL_ACCESS;
  if (sam & KEY_GENERIC_READ) sam |= KEY_READ;
  if (sam & KEY_GENERIC_WRITE) sam |= KEY_WRITE;
  return sam;
}

// The view a handle names, checked for life and for the access the call needs.
View view_of(HKEY k, REGSAM need) {
  if (!k) fail(ERROR_INVALID_HANDLE);
  if (is_predefined(k)) {
    View v;
    if (k == HKEY_LOCAL_MACHINE) {
      v.hive = kMachine;
      v.id = kRootId;
    } else if (k == HKEY_CURRENT_USER) {
      v.hive = kUser;
      v.id = kRootId;
    } else if (k == HKEY_CURRENT_CONFIG) {
      v.hive = kMachine;
      v.id = kConfigId;
    } else if (k == HKEY_CLASSES_ROOT) {
      v = classes_root_view();
    } else if (k == HKEY_USERS) {
      v.kind = View::kUsers;
    } else {
      fail(ERROR_INVALID_HANDLE);
    }
    if (v.kind == View::kPlain) db(v.hive);  // surfaces a damaged file on every call
    return v;
  }
  auto* h = static_cast<Handle*>(k);
  if (!g_handles.count(k) || h->magic != kHandleMagic) fail(ERROR_INVALID_HANDLE);
  if ((h->access & need) != need) fail(ERROR_ACCESS_DENIED);
  View v = h->view;
  switch (v.kind) {
    case View::kPlain:
      if (!key_exists(v.hive, v.id)) fail(ERROR_KEY_DELETED);
      break;
    case View::kClasses:
      if (v.classes_root) return classes_root_view();
      if (!key_exists(kUser, v.uid)) v.uid = 0;
      if (!key_exists(kMachine, v.mid)) v.mid = 0;
      if (!v.uid && !v.mid) fail(ERROR_KEY_DELETED);
      break;
    case View::kUsers:
      break;
  }
  return v;
}

// Walks parts below base. With create, missing keys are made (created reports whether any was).
View walk(View base, const std::vector<std::u16string>& parts, bool create, bool& created) {
  created = false;
  if (base.kind == View::kUsers) {
    if (parts.empty()) return base;
    std::string first = vlt::to_utf8(parts[0]);
    if (!vlt::iequals(parts[0], u".DEFAULT") && first != login_name()) fail(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    View v;
    v.hive = kUser;
    v.id = kRootId;
    std::vector<std::u16string> rest(parts.begin() + 1, parts.end());
    return walk(v, rest, create, created);
  }
  if (base.kind == View::kPlain) {
    if (!create) {
      base.id = find_path(base.hive, base.id, parts);
      if (!base.id) fail(ERROR_FILE_NOT_FOUND);
      return base;
    }
    base.id = create_path(base.hive, base.id, parts, 0, created);
    return base;
  }
  // Classes: both trees side by side until the path runs out in both.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::int64_t nu = base.uid ? child_of(kUser, base.uid, parts[i]) : 0;
    std::int64_t nm = base.mid ? child_of(kMachine, base.mid, parts[i]) : 0;
    if (nu || nm) {
      base.uid = nu;
      base.mid = nm;
      base.classes_root = false;
      continue;
    }
    if (!create) fail(ERROR_FILE_NOT_FOUND);
    // New keys go where their parent exists in the user's tree, else (and at the top) the machine's.
    bool to_user = base.uid && !base.classes_root;
    std::int64_t id;
    if (to_user) {
      id = create_path(kUser, base.uid, parts, i, created);
    } else {
      std::int64_t m = base.mid;
      if (!m) m = create_path(kMachine, kRootId, classes_path(), 0, created);
      id = create_path(kMachine, m, parts, i, created);
    }
    base.classes_root = false;
    base.uid = to_user ? id : 0;
    base.mid = to_user ? 0 : id;
    return base;
  }
  return base;
}

HKEY new_handle(const View& v, REGSAM access) {
  auto* h = new Handle;
  h->magic = kHandleMagic;
  h->view = v;
  h->access = access;
  g_handles.insert(h);
  return h;
}

// ---- values ------------------------------------------------------------------------------------

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

bool find_value(Hive h, std::int64_t key, std::u16string_view name, Value& out) {
  if (!key) return false;
  Stmt s(db(h), "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  s.bind(1, key).bind(2, fold(name));
  if (!s.step()) return false;
  out.name = s.name(0);
  out.type = static_cast<DWORD>(s.i64(1));
  out.data = s.bytes(2);
  return true;
}

bool read_value(const View& v, std::u16string_view name, Value& out) {
  switch (v.kind) {
    case View::kPlain:
      return find_value(v.hive, v.id, name, out);
    case View::kClasses:
      return find_value(kUser, v.uid, name, out) || find_value(kMachine, v.mid, name, out);
    case View::kUsers:
      return false;
  }
  return false;
}

std::vector<Value> list_values(Hive h, std::int64_t key) {
  std::vector<Value> out;
  if (!key) return out;
  Stmt s(db(h), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
  s.bind(1, key);
  while (s.step()) out.push_back({s.name(0), static_cast<DWORD>(s.i64(1)), s.bytes(2)});
  return out;
}

struct KeyEntry {
  std::u16string name;
  std::int64_t stamp;
};

std::vector<KeyEntry> list_keys(Hive h, std::int64_t key) {
  std::vector<KeyEntry> out;
  if (!key) return out;
  Stmt s(db(h), "SELECT name, stamp FROM keys WHERE parent = ?1 ORDER BY id");
  s.bind(1, key);
  while (s.step()) out.push_back({s.name(0), s.i64(1)});
  return out;
}

// The user's entries first, then the machine's that the user's do not hide.
template <class T>
void merge(std::vector<T>& user, std::vector<T> machine) {
  std::unordered_set<std::u16string> seen;
  for (auto& e : user) seen.insert(fold(e.name));
  for (auto& e : machine)
    if (!seen.count(fold(e.name))) user.push_back(std::move(e));
}

std::vector<Value> all_values(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return list_values(v.hive, v.id);
    case View::kClasses: {
      auto u = list_values(kUser, v.uid);
      merge(u, list_values(kMachine, v.mid));
      return u;
    }
    case View::kUsers:
      break;
  }
  return {};
}

std::vector<KeyEntry> all_keys(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return list_keys(v.hive, v.id);
    case View::kClasses: {
      auto u = list_keys(kUser, v.uid);
      merge(u, list_keys(kMachine, v.mid));
      return u;
    }
    case View::kUsers: {
      std::int64_t now = filetime_now();
      return {{u".DEFAULT", now}, {vlt::from_utf8(login_name()), now}};
    }
  }
  return {};
}

// Enumerating a merged key one index at a time would merge both lists on every call: the last
// merge is kept while the keys' change serials say it still holds.
struct MergeCache {
  std::uint64_t generation = 0;
  std::int64_t uid = -1, mid = -1, su = 0, sm = 0;
  std::vector<KeyEntry> keys;
  std::vector<Value> values;
};
MergeCache& g_key_cache = *new MergeCache;
MergeCache& g_value_cache = *new MergeCache;

std::int64_t serial_of(Hive h, std::int64_t id, bool names) {
  if (!id) return 0;
  Stmt s(db(h), names ? "SELECT names FROM keys WHERE id = ?1" : "SELECT vals FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step() ? s.i64(0) : 0;
}

template <class Fill>
void refresh(MergeCache& c, const View& v, bool names, Fill fill) {
  std::int64_t su = serial_of(kUser, v.uid, names), sm = serial_of(kMachine, v.mid, names);
  if (c.generation == g_generation && c.uid == v.uid && c.mid == v.mid && c.su == su && c.sm == sm) return;
  c.uid = -1;  // invalid until filled
  fill();
  c.generation = g_generation;
  c.uid = v.uid;
  c.mid = v.mid;
  c.su = su;
  c.sm = sm;
}

const std::vector<KeyEntry>& merged_keys(const View& v) {
  refresh(g_key_cache, v, true, [&] { g_key_cache.keys = all_keys(v); });
  return g_key_cache.keys;
}

const std::vector<Value>& merged_values(const View& v) {
  refresh(g_value_cache, v, false, [&] { g_value_cache.values = all_values(v); });
  return g_value_cache.values;
}

bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// String data as a reader gets it: whole UTF-16 units and a terminator (two for REG_MULTI_SZ).
std::string presented(DWORD type, std::string data) {
  if (!is_string_type(type)) return data;
  if (data.size() % 2) data.push_back('\0');
  auto zero_at = [&](std::size_t from_end) {
    return data.size() >= from_end && data[data.size() - from_end] == 0 && data[data.size() - from_end + 1] == 0;
  };
  if (!zero_at(2)) data.append(2, '\0');
  if (type == REG_MULTI_SZ && data.size() >= 4 && !zero_at(4)) data.append(2, '\0');
  return data;
}

// Copies a value's data the way RegQueryValueExW does (see the header).
LONG copy_data(const Value& v, BYTE* data, DWORD* size) {
  std::string full = presented(v.type, v.data);
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *size = static_cast<DWORD>(full.size());
    return ERROR_SUCCESS;
  }
  const std::string* out = &full;
  if (*size < full.size()) {
    if (*size < v.data.size()) {
      *size = static_cast<DWORD>(full.size());
      return ERROR_MORE_DATA;
    }
    out = &v.data;
  }
  if (!out->empty()) std::memcpy(data, out->data(), out->size());
  *size = static_cast<DWORD>(out->size());
  return ERROR_SUCCESS;
}

// Where a write to this view lands.
std::pair<Hive, std::int64_t> write_target(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return {v.hive, v.id};
    case View::kClasses: {
      if (v.uid) return {kUser, v.uid};
      if (v.mid) return {kMachine, v.mid};
      bool created = false;
      return {kMachine, create_path(kMachine, kRootId, classes_path(), 0, created)};
    }
    case View::kUsers:
      break;
  }
  fail(ERROR_ACCESS_DENIED);
}

void set_value(Hive h, std::int64_t key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) {
  Db& d = db(h);
  Tx tx(d);
  if (!key_exists(h, key)) fail(ERROR_KEY_DELETED);
  std::u16string lname = fold(name);
  {
    Stmt s(d, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND lname = ?2");
    s.bind(1, key).bind(2, lname).bind(3, type).blob(4, data, size);
    s.step();
  }
  if (sqlite3_changes(d.db) == 0) {
    Stmt s(d, "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.bind(1, key).bind(2, name).bind(3, lname).bind(4, type).blob(5, data, size);
    s.step();
  }
  touch(d, key, kValues);
  tx.commit();
}

bool delete_value(Hive h, std::int64_t key, const std::u16string& name) {
  if (!key) return false;
  Db& d = db(h);
  Tx tx(d);
  Stmt s(d, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
  s.bind(1, key).bind(2, fold(name));
  s.step();
  bool gone = sqlite3_changes(d.db) > 0;
  if (gone) touch(d, key, kValues);
  tx.commit();
  return gone;
}

bool has_subkeys(Hive h, std::int64_t key) {
  if (!key) return false;
  Stmt s(db(h), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  s.bind(1, key);
  return s.step();
}

// Deletes a key's subtree; with keep_key only what is below it and its values.
void delete_subtree(Hive h, std::int64_t key, bool keep_key) {
  if (!key) return;
  Db& d = db(h);
  Tx tx(d);
  std::int64_t parent = 0;
  {
    Stmt s(d, "SELECT parent FROM keys WHERE id = ?1");
    s.bind(1, key);
    if (!s.step()) fail(ERROR_KEY_DELETED);
    parent = s.i64(0);
  }
  {
    Stmt s(d,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
           " DELETE FROM vals WHERE key IN t");
    s.bind(1, key);
    s.step();
  }
  {
    Stmt s(d,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
           " DELETE FROM keys WHERE id IN t AND (?2 = 0 OR id <> ?1)");
    s.bind(1, key).bind(2, keep_key ? 1 : 0);
    s.step();
  }
  if (keep_key) touch(d, key, kNames | kValues);
  else touch(d, parent, kNames);
  tx.commit();
}

bool is_root(const View& v) {
  return v.kind == View::kUsers || (v.kind == View::kClasses && v.classes_root) ||
         (v.kind == View::kPlain && (v.id == kRootId || v.id == kConfigId));
}

// ---- change notification -----------------------------------------------------------------------
//
// A watch remembers the change serials of its key (or of the key's whole subtree) when it is set
// and signals its event once they move or the key goes. Writes in this process check the watches
// as they commit; a poller thread catches other processes' writes while any watch is set.

struct Watch {
  HKEY key;
  std::vector<std::pair<Hive, std::int64_t>> parts;
  bool subtree;
  int what;  // Change bits
  HANDLE event;  // our own duplicate, closed once signalled
  std::vector<std::int64_t> baseline;
};

std::vector<Watch>& g_watches = *new std::vector<Watch>;
bool g_poller = false;

}  // namespace
namespace {
void forked_child() {
  // Threads do not cross fork: the child has no poller, and its inherited watches belong to the parent.
  g_poller = false;
  g_watches.clear();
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

void fire(Watch& w) {
  SetEvent(w.event);
  CloseHandle(w.event);
}

// Signals and drops the watches whose keys changed (or whose handle closes: key given).
void check_watches(HKEY closing = nullptr) {
  for (std::size_t i = 0; i < g_watches.size();) {
    Watch& w = g_watches[i];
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
      g_watches.erase(g_watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void poll_watches() {
  for (;;) {
    usleep(50 * 1000);
    if (g_exiting) return;
    std::lock_guard<std::mutex> lock(g_mu);
    check_watches();
    if (g_watches.empty()) {
      g_poller = false;
      return;
    }
  }
}

// Runs one API call: the lock, and errors thrown inside turned into the call's result.
template <class F>
LONG run(F&& f) {
  try {
    std::lock_guard<std::mutex> lock(g_mu);
    LONG rc = f();
    if (!g_watches.empty()) check_watches();
    return rc;
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_CANTREAD;
  }
}

LONG copy_name(std::u16string_view name, LPWSTR out, DWORD* len) {
  if (!out || !len) return ERROR_INVALID_PARAMETER;
  if (*len <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
  *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

const char16_t* env_lookup(std::u16string_view name, std::string& storage) {
  std::string n = vlt::to_utf8(name);
  if (const char* v = getenv(n.c_str())) {
    storage = v;
    return u"";
  }
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    if (vlt::iequals(vlt::from_utf8(std::string_view(*e, static_cast<std::size_t>(eq - *e))), name)) {
      storage = eq + 1;
      return u"";
    }
  }
  return nullptr;
}

std::u16string expand(std::u16string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t a = s.find(u'%', i);
    if (a == std::u16string_view::npos) break;
    std::size_t b = s.find(u'%', a + 1);
    if (b == std::u16string_view::npos) break;
    out.append(s.substr(i, a - i));
    std::string value;
    if (b > a + 1 && env_lookup(s.substr(a + 1, b - a - 1), value)) {
      out += vlt::from_utf8(value);
      i = b + 1;
    } else {
      // Not a variable: keep the first %, and let the second start the next candidate.
      out += u'%';
      i = a + 1;
      if (b == a + 1) {
        out += u'%';
        i = b + 1;
      }
    }
  }
  out.append(s.substr(i));
  return out;
}

std::u16string as_text(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  auto z = s.find(u'\0');
  if (z != std::u16string::npos) s.resize(z);
  return s;
}

std::string as_bytes(std::u16string_view s) {
  std::string b(s.size() * 2 + 2, '\0');
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

}  // namespace

// ---- the API -----------------------------------------------------------------------------------

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) return 0;
  std::u16string out;
  try {
    out = expand(src);
  } catch (...) {
    return 0;
  }
  DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst && size >= need) std::memcpy(dst, out.c_str(), need * sizeof(char16_t));
  return need;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return run([&] {
    View base = view_of(key, 0);
    bool created = false;
    View v = walk(base, split(subKey), false, created);
    *result = new_handle(v, expand_access(sam));
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam, void* security,
                     PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return run([&] {
    View base = view_of(key, 0);
    bool created = false;
    auto parts = split(subKey);
    View v;
    if (!is_predefined(key) && !(static_cast<Handle*>(key)->access & KEY_CREATE_SUB_KEY)) {
      // Without the right to create, only an existing key can be opened.
      try {
        v = walk(base, parts, false, created);
      } catch (const RegError& e) {
        if (e.code == ERROR_FILE_NOT_FOUND) fail(ERROR_ACCESS_DENIED);
        throw;
      }
    } else {
      v = walk(base, parts, true, created);
    }
    *result = new_handle(v, expand_access(sam));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (is_predefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_handles.erase(key)) return ERROR_INVALID_HANDLE;
  if (!g_watches.empty()) check_watches(key);  // closing the key signals its watches
  auto* h = static_cast<Handle*>(key);
  h->magic = 0;
  delete h;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    Value val;
    if (!read_value(v, value_name(name), val)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = val.type;
    return copy_data(val, data, size);
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_SET_VALUE);
    std::u16string n = value_name(name);
    auto [hive, id] = write_target(v);
    set_value(hive, id, n, type, data, size);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  return run([&] {
    View v = view_of(key, KEY_SET_VALUE);
    std::u16string n = value_name(name);
    bool gone = false;
    if (v.kind == View::kPlain) gone = delete_value(v.hive, v.id, n);
    else if (v.kind == View::kClasses) gone = delete_value(kUser, v.uid, n) || delete_value(kMachine, v.mid, n);
    return gone ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return run([&] {
    bool created = false;
    View v = walk(view_of(key, 0), split(subKey), false, created);
    if (is_root(v)) return ERROR_ACCESS_DENIED;
    if (v.kind == View::kPlain) {
      if (has_subkeys(v.hive, v.id)) return ERROR_ACCESS_DENIED;
      delete_subtree(v.hive, v.id, false);
    } else {
      if (has_subkeys(kUser, v.uid) || has_subkeys(kMachine, v.mid)) return ERROR_ACCESS_DENIED;
      delete_subtree(kUser, v.uid, false);
      delete_subtree(kMachine, v.mid, false);
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return run([&] {
    View v = view_of(key, 0);
    bool keep = !subKey;
    if (subKey) {
      bool created = false;
      v = walk(v, split(subKey), false, created);
      if (is_root(v)) return ERROR_ACCESS_DENIED;
    }
    if (v.kind == View::kPlain) {
      delete_subtree(v.hive, v.id, keep);
    } else if (v.kind == View::kClasses) {
      delete_subtree(kUser, v.uid, keep);
      delete_subtree(kMachine, v.mid, keep);
    } else {
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, LPWSTR cls, DWORD* clsLen,
                   FILETIME* lastWrite) {
  if (!name || !nameLen || reserved) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_ENUMERATE_SUB_KEYS);
    std::vector<KeyEntry> own;
    const std::vector<KeyEntry>* list = &own;
    if (v.kind == View::kPlain) {
      Stmt s(db(v.hive), "SELECT name, stamp FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
      s.bind(1, v.id).bind(2, static_cast<std::int64_t>(index));
      if (s.step()) own.push_back({s.name(0), s.i64(1)});
      index = 0;
    } else if (v.kind == View::kClasses) {
      list = &merged_keys(v);
    } else {
      own = all_keys(v);
    }
    const auto& keys = *list;
    if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
    LONG rc = copy_name(keys[index].name, name, nameLen);
    if (rc != ERROR_SUCCESS) return rc;
    if (cls && clsLen && *clsLen) cls[0] = 0;
    if (clsLen) *clsLen = 0;
    to_filetime(keys[index].stamp, lastWrite);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataLen) {
  if (!name || !nameLen || reserved) return ERROR_INVALID_PARAMETER;
  if (data && !dataLen) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    std::vector<Value> own;
    const std::vector<Value>* list = &own;
    if (v.kind == View::kPlain) {
      Stmt s(db(v.hive), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
      s.bind(1, v.id).bind(2, static_cast<std::int64_t>(index));
      if (s.step()) own.push_back({s.name(0), static_cast<DWORD>(s.i64(1)), s.bytes(2)});
      index = 0;
    } else if (v.kind == View::kClasses) {
      list = &merged_values(v);
    }
    const auto& vals = *list;
    if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
    const Value& val = vals[index];
    LONG rc = copy_name(val.name, name, nameLen);
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = val.type;
    return copy_data(val, data, dataLen);
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, DWORD* clsLen, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                      DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                      DWORD* securityDescriptor, FILETIME* lastWrite) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    auto keys = all_keys(v);
    auto vals = all_values(v);
    std::size_t maxKey = 0, maxName = 0, maxData = 0;
    for (auto& k : keys) maxKey = std::max(maxKey, k.name.size());
    for (auto& x : vals) {
      maxName = std::max(maxName, x.name.size());
      maxData = std::max(maxData, presented(x.type, x.data).size());
    }
    std::int64_t stamp = 0;
    auto stamp_of = [&](Hive h, std::int64_t id) {
      if (!id) return;
      Stmt s(db(h), "SELECT stamp FROM keys WHERE id = ?1");
      s.bind(1, id);
      if (s.step()) stamp = std::max(stamp, s.i64(0));
    };
    if (v.kind == View::kPlain) stamp_of(v.hive, v.id);
    else if (v.kind == View::kClasses) { stamp_of(kUser, v.uid); stamp_of(kMachine, v.mid); }
    else stamp = filetime_now();
    if (cls && clsLen && *clsLen) cls[0] = 0;
    if (clsLen) *clsLen = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(keys.size());
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(maxKey);
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(vals.size());
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(maxName);
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(maxData);
    if (securityDescriptor) *securityDescriptor = 0;
    to_filetime(stamp, lastWrite);
    return ERROR_SUCCESS;
  });
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* size) {
  if (!(flags & RRF_RT_ANY) || (data && !size)) return ERROR_INVALID_PARAMETER;
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && (flags & RRF_RT_ANY) != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  DWORD given = size ? *size : 0;
  LONG rc = run([&] {
    bool created = false;
    View v = walk(view_of(key, subKey && *subKey ? 0 : KEY_QUERY_VALUE), split(subKey), false, created);
    Value val;
    if (!read_value(v, value_name(value), val)) return ERROR_FILE_NOT_FOUND;
    DWORD t = val.type;
    std::string bytes;
    if (t == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
      bytes = as_bytes(expand(as_text(val.data)));
      t = REG_SZ;
    } else {
      bytes = presented(t, val.data);
    }
    static const std::pair<DWORD, DWORD> bits[] = {{REG_NONE, RRF_RT_REG_NONE}, {REG_SZ, RRF_RT_REG_SZ},
                                                   {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ},
                                                   {REG_BINARY, RRF_RT_REG_BINARY}, {REG_DWORD, RRF_RT_REG_DWORD},
                                                   {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
                                                   {REG_QWORD, RRF_RT_REG_QWORD}};
    bool allowed = (flags & RRF_RT_ANY) == RRF_RT_ANY;
    for (auto& [ty, bit] : bits)
      if (ty == t && (flags & bit)) allowed = true;
    if (!allowed) return ERROR_UNSUPPORTED_TYPE;
    if (type) *type = t;
    if (!data) {
      if (size) *size = static_cast<DWORD>(bytes.size());
      return ERROR_SUCCESS;
    }
    if (*size < bytes.size()) {
      *size = static_cast<DWORD>(bytes.size());
      return ERROR_MORE_DATA;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data && given) std::memset(data, 0, given);
  return rc;
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async) {
  constexpr DWORD known = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                          REG_NOTIFY_CHANGE_SECURITY;
  if (!(filter & known) || (filter & ~known) || (async && !event)) return ERROR_INVALID_PARAMETER;
  // Attributes and security never change here; subkey and value changes are what can be seen.
  int what = ((filter & REG_NOTIFY_CHANGE_NAME) ? kNames : 0) | ((filter & REG_NOTIFY_CHANGE_LAST_SET) ? kValues : 0);
  Watch w{key, {}, watchSubtree != FALSE, what, nullptr, {}};
  LONG rc = run([&] {
    View v = view_of(key, KEY_NOTIFY);
    w.parts = parts_of(v);
    w.baseline = signature(w);
    if (!async) return ERROR_SUCCESS;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, event, self, &w.event, 0, FALSE, DUPLICATE_SAME_ACCESS)) return ERROR_INVALID_HANDLE;
    g_watches.push_back(w);
    if (!g_poller) {
      g_poller = true;
      std::thread(poll_watches).detach();
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS || async) return rc;
  // Waits here until the key changes, goes, or its handle is closed by another thread.
  for (;;) {
    usleep(20 * 1000);
    rc = run([&] {
      if (!is_predefined(key) && !g_handles.count(key)) return ERROR_SUCCESS;
      return signature(w) != w.baseline ? ERROR_SUCCESS : ERROR_MORE_DATA;
    });
    if (rc != ERROR_MORE_DATA) return rc;
  }
}

// ---- helpers for native code -------------------------------------------------------------------

namespace vlt::reg {
namespace {

// Splits a leading root name ("HKLM", "HKEY_LOCAL_MACHINE", ...) off a path.
std::pair<HKEY, std::u16string> resolve(HKEY root, std::u16string_view key) {
  static const std::pair<const char16_t*, HKEY> names[] = {
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
      {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {u"HKCU", HKEY_CURRENT_USER},
      {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKCR", HKEY_CLASSES_ROOT},
      {u"HKEY_USERS", HKEY_USERS},                 {u"HKU", HKEY_USERS},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKCC", HKEY_CURRENT_CONFIG}};
  std::size_t lead = key.find_first_not_of(u'\\');
  std::u16string_view k = lead == std::u16string_view::npos ? std::u16string_view() : key.substr(lead);
  std::u16string_view first = k.substr(0, k.find(u'\\'));
  for (auto& [n, h] : names)
    if (vlt::iequals(first, n)) return {h, std::u16string(k.substr(first.size()))};
  return {root, std::u16string(key)};
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// The calls below read names up to a NUL: a name holding one would reach another key.
bool has_nul(std::u16string_view a, std::u16string_view b = {}) {
  return a.find(u'\0') != std::u16string_view::npos || b.find(u'\0') != std::u16string_view::npos;
}

}  // namespace

std::optional<std::u16string> get_string(HKEY root, std::u16string_view key, std::u16string_view value) {
  if (has_nul(key, value)) return std::nullopt;
  auto [r, path] = resolve(root, key);
  std::u16string name(value);
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::u16string buf(size / 2 + 1, u'\0');
    DWORD got = static_cast<DWORD>(buf.size() * 2);
    DWORD type = 0;
    LONG rc = RegGetValueW(r, path.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buf.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    buf.resize(got / 2);
    while (!buf.empty() && buf.back() == 0) buf.pop_back();
    return buf;
  }
  return std::nullopt;
}

std::optional<DWORD> get_dword(HKEY root, std::u16string_view key, std::u16string_view value) {
  if (has_nul(key, value)) return std::nullopt;
  auto [r, path] = resolve(root, key);
  std::u16string name(value);
  DWORD v = 0, size = sizeof v;
  if (RegGetValueW(r, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

namespace {
LONG set_raw(HKEY root, std::u16string_view key, std::u16string_view value, DWORD type, const void* data,
             DWORD size) {
  if (has_nul(key, value)) return ERROR_INVALID_PARAMETER;
  auto [r, path] = resolve(root, key);
  Key k;
  LONG rc = RegCreateKeyExW(r, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string name(value);
  return RegSetValueExW(k.h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}
}  // namespace

LONG set_string(HKEY root, std::u16string_view key, std::u16string_view value, std::u16string_view data,
                DWORD type) {
  std::u16string s(data);
  s.push_back(0);
  if (type == REG_MULTI_SZ && s.size() > 1 && s[s.size() - 2] != 0) s.push_back(0);
  return set_raw(root, key, value, type, s.data(), static_cast<DWORD>(s.size() * 2));
}

LONG set_dword(HKEY root, std::u16string_view key, std::u16string_view value, DWORD data) {
  return set_raw(root, key, value, REG_DWORD, &data, sizeof data);
}

bool key_exists(HKEY root, std::u16string_view key) {
  if (has_nul(key)) return false;
  auto [r, path] = resolve(root, key);
  Key k;
  return RegOpenKeyExW(r, path.c_str(), 0, KEY_READ, &k.h) == ERROR_SUCCESS;
}

LONG create_key(HKEY root, std::u16string_view key) {
  if (has_nul(key)) return ERROR_INVALID_PARAMETER;
  auto [r, path] = resolve(root, key);
  Key k;
  return RegCreateKeyExW(r, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
}

std::vector<std::u16string> subkeys(HKEY root, std::u16string_view key) {
  std::vector<std::u16string> out;
  if (has_nul(key)) return out;
  auto [r, path] = resolve(root, key);
  Key k;
  if (RegOpenKeyExW(r, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return out;
  char16_t buf[kMaxKeyName + 1];
  for (DWORD i = 0;; ++i) {
    DWORD len = kMaxKeyName + 1;
    if (RegEnumKeyExW(k.h, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(buf, len);
  }
  return out;
}


std::string home() {
  std::string h = home_path();
  make_dirs(h);
  return h;
}

void reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (int i = 0; i < 2; ++i) {
    auto& d = g_db[i];
    if (d && d->owner != own_pid()) g_abandoned.push_back(d.release());
    d.reset();
  }
}

std::uint64_t change_stamp() {
  std::lock_guard<std::mutex> lock(g_mu);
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
    if (counted && last.stamp && last.generation == g_generation && last.machine == cm && last.user == cu)
      return last.stamp;
    auto serial = [](Db& d) -> std::uint64_t {
      Stmt s(d, "SELECT n FROM serial");
      return s.step() ? static_cast<std::uint64_t>(s.i64(0)) : 0;
    };
    std::uint64_t sm = serial(m), su = serial(u);
    // Never 0, so that 0 can mean "unknown" to callers.
    std::uint64_t stamp = ((g_generation & 0xFFFF) << 48) ^ (sm << 24) ^ su ^ 0x8000000000000000ull;
    if (counted) last = {g_generation, cm, cu, stamp};
    return stamp;
  } catch (...) {
    return 0;
  }
}

}  // namespace vlt::reg
