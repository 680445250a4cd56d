// Internals shared by the registry's sources, one job a file:
//   registry_store.cpp    the two SQLite files, their schema, the process state and its lock
//   registry_keys.cpp     names, paths, handles and the views they name; making and deleting keys
//   registry_values.cpp   reading, listing, merging and writing values
//   registry_watch.cpp    change notification
//   registry_api.cpp      the Reg* calls and ExpandEnvironmentStringsW
//   registry_helpers.cpp  vlt::reg's calls for native code, over the Reg* calls
// Everything here runs under registry_mutex() (see registry_store.cpp) unless it says otherwise.
#pragma once

#include <sqlcipher/sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "win32/registry.h"
#include "win32/sync.h"

struct HKEY__ {
  std::uint32_t magic;
};

// Hidden: a process can load two copies of the platform library (a test's own and an installed
// one), and each copy must keep to its own registry state rather than bind to the other's.
#pragma GCC visibility push(hidden)
namespace vlt::reg::detail {

// Thrown inside a call; run() (registry_api.cpp) makes it the call's result.
struct RegError {
  LONG code;
};
[[noreturn]] inline void fail(LONG code) { throw RegError{code}; }

constexpr std::uint32_t kHandleMagic = 0x56484B59;  // "VHKY"
constexpr int kAppId = 0x56524547;                  // "VREG" in PRAGMA application_id
constexpr int kSchemaVersion = 1;
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::int64_t kRootId = 1;    // HKLM in machine.db, HKCU in user.db
constexpr std::int64_t kConfigId = 2;  // HKCC in machine.db

enum Hive { kMachine = 0, kUser = 1 };
enum Change { kNames = 1, kValues = 2 };  // what a change touched: a key's subkeys, its values

LONG from_sqlite(int rc);
std::int64_t filetime_now();

// ---- the store (registry_store.cpp)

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

  ~Db();
  // Prepared once per literal and kept.
  sqlite3_stmt* prepare(const char* sql);
  void exec(const char* sql);

 private:
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;  // keyed by the literal's address
};

constexpr char kEmpty[1] = {0};

// One use of a kept statement: reset and unbound when it goes.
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

// One write: BEGIN IMMEDIATE, rolled back unless committed.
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

// The process state. Never destroyed: a notification poller may still run while the process exits.
std::mutex& registry_mutex();
std::unordered_set<HKEY__*>& open_handles();  // every open handle
std::atomic<bool>& exiting();
std::uint64_t& file_generation();  // counts opened files, so caches of an earlier file are not trusted

std::string home_path();
void make_dirs(const std::string& path);
pid_t own_pid();
// The open file of a hive, opened (and made) under the current home when it is not.
Db& db(Hive h);

// ---- names, keys and handles (registry_keys.cpp)

std::u16string fold(std::u16string_view s);
std::vector<std::u16string> split(LPCWSTR path);  // ERROR_INVALID_PARAMETER for a name too long
std::u16string value_name(LPCWSTR name);
std::string login_name();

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

std::int64_t child_of(Hive h, std::int64_t parent, std::u16string_view name);
bool key_exists(Hive h, std::int64_t id);
// Records a change of a key's subkeys and/or values: its last-write time and the change serial.
void touch(Db& d, std::int64_t id, int what);
// Opens or creates parts[from..] below base in one transaction; returns the last key's id.
std::int64_t create_path(Hive h, std::int64_t base, const std::vector<std::u16string>& parts, std::size_t from,
                         bool& created);
const std::vector<std::u16string>& classes_path();
bool is_predefined(HKEY k);
REGSAM expand_access(REGSAM sam);
// The view a handle names, checked for life and for the access the call needs.
View view_of(HKEY k, REGSAM need);
// Walks parts below base. With create, missing keys are made (created reports whether any was).
View walk(View base, const std::vector<std::u16string>& parts, bool create, bool& created);
HKEY new_handle(const View& v, REGSAM access);
bool has_subkeys(Hive h, std::int64_t key);
// Deletes a key's subtree; with keep_key only what is below it and its values.
void delete_subtree(Hive h, std::int64_t key, bool keep_key);
bool is_root(const View& v);

// ---- values (registry_values.cpp)

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};
struct KeyEntry {
  std::u16string name;
  std::int64_t stamp;
};

bool read_value(const View& v, std::u16string_view name, Value& out);
// A view's values and subkeys; under HKEY_CLASSES_ROOT the user's first, then the machine's that
// the user's do not hide.
std::vector<Value> all_values(const View& v);
std::vector<KeyEntry> all_keys(const View& v);
// The same, kept while the keys' change serials say they hold (for enumeration by index).
const std::vector<KeyEntry>& merged_keys(const View& v);
const std::vector<Value>& merged_values(const View& v);
// String data as a reader gets it: whole UTF-16 units and a terminator (two for REG_MULTI_SZ).
std::string presented(DWORD type, std::string data);
// Copies a value's data the way RegQueryValueExW does (see the header).
LONG copy_data(const Value& v, BYTE* data, DWORD* size);
// Where a write to this view lands.
std::pair<Hive, std::int64_t> write_target(const View& v);
void set_value(Hive h, std::int64_t key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size);
bool delete_value(Hive h, std::int64_t key, const std::u16string& name);

// ---- change notification (registry_watch.cpp)

struct Watch {
  HKEY key;
  std::vector<std::pair<Hive, std::int64_t>> parts;
  bool subtree;
  int what;  // Change bits
  HANDLE event;  // our own duplicate, closed once signalled
  std::vector<std::int64_t> baseline;
};

std::vector<Watch>& watches();
// Threads do not cross fork: the child forgets the parent's poller and watches.
void forked_child();
std::vector<std::pair<Hive, std::int64_t>> parts_of(const View& v);
// The serials a watch compares; empty when a watched key is gone.
std::vector<std::int64_t> signature(const Watch& w);
// Signals and drops the watches whose keys changed (or whose handle closes: key given).
void check_watches(HKEY closing = nullptr);
// Sets an asynchronous watch and starts the poller when none runs.
void add_watch(const Watch& w);

}  // namespace vlt::reg::detail
#pragma GCC visibility pop
