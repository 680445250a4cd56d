// New data files, compaction and the password change, and replacing a data file.
//
// Owns: making an empty keyed data file; copying a data file into a new one under a new key
// (compaction, and the password change in place); moving a copy over a data file; sweeping the
// half-made copies of processes that died.
// Invariants: a file gets its name only once it is whole, checked and on disk: a copy is made
// under a reserved temporary name beside its target (carrying our process id), must open with
// its new key, pass the integrity check and hold every row of every table, is flushed, and then
// takes the name in one rename (or link, where a name must not be taken from someone else). Any
// failure leaves the target as it was and removes the copy. No stale write-ahead log ever meets
// a new file under an old name.
// Threading: none of its own; compaction in place refuses a file this process holds connections
// to and one another process has open.
#include "engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "com/strings.h"

namespace vlt::ado {

namespace {

void fsync_path(const std::string& path, bool dir) {
  int fd = ::open(path.c_str(), (dir ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) fail(STG_E_WRITEFAULT, u"Cannot flush '" + vlt::from_utf8(path) + u"' to disk.");
  int rc = ::fsync(fd);
  int why = errno;
  ::close(fd);
  if (rc != 0 && !dir)
    fail(why == ENOSPC || why == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT,
         u"Cannot flush '" + vlt::from_utf8(path) + u"' to disk.");
}

std::string dir_of(const std::string& path) {
  auto p = path.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return path.substr(0, p);
}

// A fresh name beside `path`, created to reserve it. The name carries our process id, so that
// copies left by a process that died mid-way can be told apart from ones still being written.
std::string reserve_temp_beside(const std::string& path) {
  std::string templ = dir_of(path) + "/.vlt-" + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  int fd = ::mkstemp(buf.data());
  if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) fail(STG_E_MEDIUMFULL, u"The disk is full.");
  if (fd < 0) fail(E_ACCESSDENIED, u"Cannot create a file beside '" + vlt::from_utf8(path) + u"'.");
  ::close(fd);
  return std::string(buf.data());
}

void remove_with_sidecars(const std::string& path);
void make_file(const std::string& path, std::u16string_view password, bool replace);
void copy_to(const std::string& source, std::u16string_view old_password, const std::string& target,
             std::u16string_view new_password);
void copy_in_place(const std::string& canon, std::u16string_view old_password, std::u16string_view new_password);

// Removes the half-made copies of processes that no longer run (a compaction or password change
// killed half-way), with their logs.
void sweep_stale_copies_in(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(".vlt-", 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + 5, &end, 10);
    if (pid <= 0 || !end || *end != '-' || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    // Its own logs go with the copy; a log alone is swept with the copy's name.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      auto at = name.rfind(side);
      if (at != std::string::npos && at + std::strlen(side) == name.size()) name.resize(at);
    }
    stale.push_back(name);
  }
  ::closedir(d);
  for (auto& name : stale) remove_with_sidecars(dir + "/" + name);
}

void remove_with_sidecars(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  ::unlink((path + "-journal").c_str());
}

std::string sql_text(std::u16string_view v) {  // '...' for SQLite, quotes doubled
  return vlt::to_utf8(quote(v));
}

// Writes a keyed empty database into the (empty, existing) file.
void initialise_file(const std::string& path, std::u16string_view password) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> hold(db, sqlite3_close_v2);
  if (rc != SQLITE_OK) fail_sqlite(db, rc, u"Cannot create the data file");
  if (!password.empty()) {
    std::string key = vlt::to_utf8(password);
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    OPENSSL_cleanse(key.data(), key.size());
    // Larger pages: fewer for each look-up in a large index, each decrypted once.
    exec_plain(db, "PRAGMA cipher_page_size=" + std::to_string(kNewCipherPageSize));
  }
  exec_plain(db, "PRAGMA journal_mode=WAL");
  // A first page on disk makes the file a data file (and, keyed, unreadable without the key);
  // the application id tells it from other programs' databases.
  exec_plain(db, "PRAGMA user_version=1");
  exec_plain(db, "PRAGMA application_id=" + std::to_string(kDataFileApplicationId));
  exec_plain(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Every table's row count, to compare a copy with its source.
std::map<std::string, long long> table_counts(sqlite3* db, const char* schema) {
  std::map<std::string, long long> out;
  Stmt st;
  std::string q = std::string("SELECT name FROM ") + schema + ".sqlite_master WHERE type='table' ORDER BY name";
  prepare_one(db, q, &st.p);
  std::vector<std::string> names;
  while (sqlite3_step(st.p) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0)));
  for (auto& n : names) {
    std::string qn = "\"";
    for (char c : n) { if (c == '"') qn += c; qn += c; }
    qn += "\"";
    Stmt c;
    prepare_one(db, std::string("SELECT count(*) FROM ") + schema + "." + qn, &c.p);
    int rc = sqlite3_step(c.p);
    if (rc != SQLITE_ROW) fail_sqlite(db, rc, u"Cannot read the data file");
    out[n] = sqlite3_column_int64(c.p, 0);
  }
  return out;
}

// Exports `source` into the reserved file `tmp` with the new key, checks it and flushes it.
void export_checked(Session& src_session, const std::string& tmp, std::u16string_view new_password) {
  Session* src = &src_session;
  std::map<std::string, long long> counts = table_counts(src->db, "main");
  int user_version = 0;
  {
    Stmt st;
    prepare_one(src->db, "PRAGMA user_version", &st.p);
    if (sqlite3_step(st.p) == SQLITE_ROW) user_version = sqlite3_column_int(st.p, 0);
  }
  std::string attach = "ATTACH DATABASE " + sql_text(vlt::from_utf8(tmp)) + " AS vlt_copy KEY " + sql_text(new_password);
  exec_plain(src->db, attach.c_str());
  try {
    // The copy keeps the source's page size: a file keeps its format for the readers it had.
    if (!new_password.empty())
      exec_plain(src->db, "PRAGMA vlt_copy.cipher_page_size=" + std::to_string(cipher_page_size(src->db)));
    SqlGuard::Trusted own(src->guard);
    exec_plain(src->db, "SELECT sqlcipher_export('vlt_copy')");
    exec_plain(src->db, ("PRAGMA vlt_copy.user_version=" + std::to_string(user_version)).c_str());
    exec_plain(src->db, "PRAGMA vlt_copy.application_id=" + std::to_string(kDataFileApplicationId));
  } catch (...) {
    sqlite3_exec(src->db, "DETACH DATABASE vlt_copy", nullptr, nullptr, nullptr);
    throw;
  }
  exec_plain(src->db, "DETACH DATABASE vlt_copy");
  // The copy must open with the new key, pass the integrity check and hold every row.
  std::unique_ptr<Session> copy = open_session(tmp, new_password);
  {
    Stmt st;
    prepare_one(copy->db, "PRAGMA integrity_check", &st.p);
    if (sqlite3_step(st.p) != SQLITE_ROW ||
        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0)), "ok") != 0)
      fail(E_FAIL, u"The compacted copy failed its integrity check.");
  }
  if (table_counts(copy->db, "main") != counts) fail(E_FAIL, u"The compacted copy does not hold every row.");
  exec_plain(copy->db, "PRAGMA wal_checkpoint(TRUNCATE)");
  copy.reset();  // the last handle: the write-ahead log is folded in and removed
  ::unlink((tmp + "-wal").c_str());
  ::unlink((tmp + "-shm").c_str());
  fsync_path(tmp, false);
}

}  // namespace

void create_file(const std::string& path, std::u16string_view password, bool replace) {
  if (path.empty()) fail(E_INVALIDARG, u"No file name.");
  on_data_file(path, [&] { make_file(path, password, replace); });
}

namespace {
void make_file(const std::string& path, std::u16string_view password, bool replace) {
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !replace)
    fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(path) + u"' already exists.");
  if (!exists) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(path) + u"' already exists.");
      if (errno == ENOSPC || errno == EDQUOT) fail(STG_E_MEDIUMFULL, u"The disk is full.");
      fail(E_ACCESSDENIED, u"Cannot create the file '" + vlt::from_utf8(path) + u"'.");
    }
    ::close(fd);
    try {
      // Made a moment ago, so this hold is never refused; it keeps other agents out meanwhile.
      std::shared_ptr<FileHold> hold = hold_file(path);
      initialise_file(path, password);
      fsync_path(path, false);
      fsync_path(dir_of(path), true);
    } catch (...) {
      remove_with_sidecars(path);
      throw;
    }
    return;
  }
  // Replacing, as asked: build beside it, then swap it in whole.
  pool_flush(path);
  std::string tmp = reserve_temp_beside(path);
  try {
    initialise_file(tmp, password);
    fsync_path(tmp, false);
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(E_ACCESSDENIED, u"Cannot replace '" + vlt::from_utf8(path) + u"'.");
    fsync_path(dir_of(path), true);
  } catch (...) {
    remove_with_sidecars(tmp);
    throw;
  }
}
}  // namespace

void compact_to(const std::string& source, std::u16string_view old_password, const std::string& target,
                std::u16string_view new_password) {
  on_data_file(target, [&] { copy_to(source, old_password, target, new_password); });
}

namespace {
void copy_to(const std::string& source, std::u16string_view old_password, const std::string& target,
             std::u16string_view new_password) {
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0)
    fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(target) + u"' already exists.");
  std::string canon = canonical_path(source);
  std::string tmp = reserve_temp_beside(target);
  try {
    // Only read, and left under its name: no hold is needed (a shared template is copied by many).
    std::unique_ptr<Session> src = open_session(canon, old_password, false);
    export_checked(*src, tmp, new_password);
    src.reset();
    // link() gives the name only when nobody took it meanwhile.
    if (::link(tmp.c_str(), target.c_str()) != 0)
      fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(target) + u"' already exists.");
    ::unlink(tmp.c_str());
    fsync_path(dir_of(target), true);
  } catch (...) {
    remove_with_sidecars(tmp);
    throw;
  }
}
}  // namespace

void replace_data_file(const std::string& from, const std::string& to) {
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0) fail(E_FAIL, u"Could not find '" + vlt::from_utf8(from) + u"'.");
  struct stat wal{};
  if (::stat((to + "-wal").c_str(), &wal) == 0 && wal.st_size > 0)
    fail(E_FAIL, u"The data file '" + vlt::from_utf8(to) + u"' is in use.");
  pool_flush(to);
  fsync_path(from, false);
  ::unlink((to + "-wal").c_str());  // empty (checked above); no stale log may meet the new file
  ::unlink((to + "-shm").c_str());
  if (::rename(from.c_str(), to.c_str()) == 0) {
    fsync_path(dir_of(to), true);
    return;
  }
  if (errno != EXDEV) fail(E_ACCESSDENIED, u"Cannot replace '" + vlt::from_utf8(to) + u"'.");
  // Another file system: copy beside the target, flush, then rename over it.
  std::string tmp = reserve_temp_beside(to);
  try {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    char buf[1 << 16];
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
      if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) ok = false;
    }
    if (ok && ::fsync(out) != 0) ok = false;
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (!ok) fail(STG_E_WRITEFAULT, u"Cannot copy the compacted file to '" + vlt::from_utf8(to) + u"'.");
    if (::rename(tmp.c_str(), to.c_str()) != 0) fail(E_ACCESSDENIED, u"Cannot replace '" + vlt::from_utf8(to) + u"'.");
    fsync_path(dir_of(to), true);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  ::unlink(from.c_str());
}

void compact_in_place(const std::string& path, std::u16string_view old_password, std::u16string_view new_password) {
  std::string canon = canonical_path(path);
  on_data_file(canon, [&] { copy_in_place(canon, old_password, new_password); });
}

namespace {
void copy_in_place(const std::string& canon, std::u16string_view old_password, std::u16string_view new_password) {
  // Held from before the copy until the copy has the name: another agent working on the old file
  // would write on into a file nobody names any more.
  std::shared_ptr<FileHold> hold = hold_file(canon);
  if (open_connection_count(canon) > 0) fail(E_FAIL, u"The data file is in use.");
  pool_flush(canon);
  sweep_stale_copies_in(dir_of(canon));
  std::string tmp = reserve_temp_beside(canon);
  try {
    std::unique_ptr<Session> src = open_session(canon, old_password);
    export_checked(*src, tmp, new_password);
    // The old file's log must be empty before the new file takes the name, or it would be
    // replayed into the new file: fold it in, and refuse when another process holds the file.
    {
      Stmt st;
      prepare_one(src->db, "PRAGMA wal_checkpoint(TRUNCATE)", &st.p);
      if (sqlite3_step(st.p) != SQLITE_ROW || sqlite3_column_int(st.p, 0) != 0)
        fail(E_FAIL, u"The data file is in use by another process.");
    }
    src.reset();
    struct stat wal{};
    if (::stat((canon + "-wal").c_str(), &wal) == 0 && wal.st_size > 0)
      fail(E_FAIL, u"The data file is in use by another process.");
    // The old file holds everything now. Its (empty) log and index go first, so that a process
    // that still has them open can never pair its later writes with the new file.
    ::unlink((canon + "-wal").c_str());
    ::unlink((canon + "-shm").c_str());
    if (::rename(tmp.c_str(), canon.c_str()) != 0)
      fail(E_ACCESSDENIED, u"Cannot replace '" + vlt::from_utf8(canon) + u"'.");
    fsync_path(dir_of(canon), true);
  } catch (...) {
    remove_with_sidecars(tmp);
    throw;
  }
}
}  // namespace

void sweep_stale_copies(const std::string& data_file) {
  char* r = ::realpath(data_file.c_str(), nullptr);
  std::string path = r ? std::string(r) : data_file;
  std::free(r);
  sweep_stale_copies_in(dir_of(path));
}

}  // namespace vlt::ado
