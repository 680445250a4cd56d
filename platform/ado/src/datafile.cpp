// Opening a data file: what the file must be before SQLite may touch it, and the keyed handle.
//
// Owns: the checks of a file's first bytes (plain or encrypted, page size, page count, the
// application id), the errors a user sees for a missing, foreign, damaged, locked or unreadable
// file, the setup of every handle (key, busy time-out, WAL, full sync, functions, guard), and the
// planner statistics kept in step with the file as it grows.
// Invariants: nothing is written to a file before it is proven to open with its key and to be a
// data file: another program's SQLite file, an empty file or a cut-short one is left exactly as
// it was. A wrong password is told apart from a damaged first page where the file's length allows.
// Threading: stateless; a new handle belongs to its caller.
#include "engine.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <vector>
#include <cstring>

#include "com/strings.h"

namespace vlt::ado {

namespace {

// What the first bytes of a file say, read before SQLite touches it.
struct FileHead {
  off_t size = 0;
  bool plain = false;           // an unencrypted SQLite file
  std::uint32_t page_size = 0;  // plain files: from the header
  std::uint32_t pages = 0;      // plain files: the header's page count, when it is valid
  std::uint32_t user_version = 0, application_id = 0;
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// False with errno set when the file cannot be read.
bool read_head(const std::string& path, FileHead& h) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  fstat(fd, &st);
  h.size = st.st_size;
  unsigned char head[100] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  h.plain = n >= 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
  if (h.plain && n == 100) {
    h.page_size = (std::uint32_t{head[16]} << 8) | head[17];
    if (h.page_size == 1) h.page_size = 65536;
    // The page count is valid only while the change counter matches its "valid for" number.
    if (be32(head + 24) == be32(head + 92)) h.pages = be32(head + 28);
    h.user_version = be32(head + 60);
    h.application_id = be32(head + 68);
  }
  return true;
}

// This system's data files carry the application id; older ones only the user version 1 that
// every data file got when it was made.
bool is_data_file_identity(std::uint32_t application_id, std::uint32_t user_version) {
  return application_id == kDataFileApplicationId || (application_id == 0 && user_version == 1);
}

[[noreturn]] void fail_open(sqlite3* db, int rc, const std::string& path) {
  std::u16string name = u"'" + vlt::from_utf8(path) + u"'";
  std::u16string msg = db ? vlt::from_utf8(sqlite3_errmsg(db)) : vlt::from_utf8(sqlite3_errstr(rc));
  if (disk_full(db, rc)) fail_no_space(path);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: fail(VLT_E_DATA_FILE_IN_USE, u"The data file " + name + u" is in use by another program.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to read and write the data file " + name + u".");
    case SQLITE_CORRUPT: fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged (" + msg + u").");
    case SQLITE_NOTADB: fail(VLT_E_NOT_DATA_FILE, name + u" is not a data file.");
    default: fail_sqlite(db, rc, u"Cannot open the data file");
  }
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void open_handle(Session& session, const FileHead& head, std::u16string_view password);

// Reads the schema on a new handle: SQLITE_ROW when it opens. An encrypted file is tried at each
// page size in turn; a size that does not decrypt the first page fails its check, and the key is
// derived once, so the next size costs one page's read.
int read_first_page(sqlite3* db, bool encrypted) {
  int rc = SQLITE_OK;
  for (int size : kCipherPageSizes) {
    if (size != kCipherPageSizes[0]) {
      if (!encrypted || (rc & 0xff) != SQLITE_NOTADB) break;
      rc = sqlite3_exec(db, ("PRAGMA cipher_page_size=" + std::to_string(size)).c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) break;
    }
    Stmt st;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st.p, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.p);
    if (rc == SQLITE_ROW) break;
  }
  return rc;
}

}  // namespace

bool key_raw_handle(sqlite3* db, std::string_view key) {
  return sqlite3_key(db, key.data(), static_cast<int>(key.size())) == SQLITE_OK && read_first_page(db, true) == SQLITE_ROW;
}

[[noreturn]] void fail_no_space(const std::string& path) {
  fail(VLT_E_DATA_DISK_FULL, u"There is no space left on the disk for the data file '" + vlt::from_utf8(path) + u"'.");
}

SideFiles SideFiles::absent(const std::string& path) {
  SideFiles f;
  f.wal = !exists(path + "-wal");
  f.shm = !exists(path + "-shm");
  return f;
}
void SideFiles::made_by_open(const std::string& path) {
  wal = wal && exists(path + "-wal");
  shm = shm && exists(path + "-shm");
}
void SideFiles::remove(const std::string& path) const {
  if (wal) ::unlink((path + "-wal").c_str());
  if (shm) ::unlink((path + "-shm").c_str());
}

// A fresh keyed handle, verified to read the file and to be a data file; nothing is written
// before both are proven (a plain SQLite file of someone else's is left exactly as it was).
std::unique_ptr<Session> open_session(const std::string& path, std::u16string_view password, bool hold) {
  std::u16string name = u"'" + vlt::from_utf8(path) + u"'";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to read the data file " + name + u".");
    fail(VLT_E_DATA_FILE_MISSING, u"Could not find the data file " + name + u".");
  }
  if (!S_ISREG(st.st_mode)) fail(VLT_E_NOT_DATA_FILE, name + u" is not a data file.");
  FileHead head;
  if (!read_head(path, head) || ::access(path.c_str(), R_OK | W_OK) != 0)
    fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to read and write the data file " + name + u".");
  // An empty file would silently become an empty data file: a failed copy, not a data file.
  if (head.size == 0) fail(VLT_E_NOT_DATA_FILE, name + u" is empty: it is not a data file.");
  if (head.plain) {
    if (head.size < 100 || head.page_size < 512 || (head.page_size & (head.page_size - 1)))
      fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged: its header is cut short.");
    if (!is_data_file_identity(head.application_id, head.user_version))
      fail(VLT_E_NOT_DATA_FILE, name + u" is a database of another program, not a data file.");
    // Pages a log still holds are not in the file yet: its header's count is checked without one.
    struct stat wal{};
    bool logged = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    if (head.size % head.page_size != 0 ||
        (!logged && head.pages && std::uint64_t{head.pages} * head.page_size > std::uint64_t(head.size)))
      fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged: it ends before its last page.");
  } else if (head.size < 1024) {
    // Shorter than one encrypted page: nothing a key could open.
    fail(VLT_E_NOT_DATA_FILE, name + u" is not a data file.");
  }
  auto s = std::make_unique<Session>();
  s->path = path;
  // Refused here when another agent holds the file, before SQLite makes anything beside it.
  if (hold) s->hold = hold_file(path);
  SideFiles made = SideFiles::absent(path);
  try {
    open_handle(*s, head, password);
  } catch (...) {
    // What this open made beside the file goes with it (the handle closes first).
    made.made_by_open(path);
    s.reset();
    made.remove(path);
    throw;
  }
  made.made_by_open(path);
  s->made = made;
  return s;
}

namespace {
// The handle of open_session, on a file whose first bytes were checked.
void open_handle(Session& session, const FileHead& head, std::u16string_view password) {
  Session* s = &session;
  const std::string& path = session.path;
  std::u16string name = u"'" + vlt::from_utf8(path) + u"'";
  int rc = sqlite3_open_v2(path.c_str(), &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) fail_open(s->db, rc, path);
  sqlite3_extended_result_codes(s->db, 1);
  // A file without password ignores the one given, as Jet does; an encrypted one needs its key.
  if (!head.plain) {
    if (password.empty()) fail(DB_SEC_E_AUTH_FAILED, u"Not a valid password.");
    std::string key = vlt::to_utf8(password);
    rc = sqlite3_key(s->db, key.data(), static_cast<int>(key.size()));
    OPENSSL_cleanse(key.data(), key.size());
    if (rc != SQLITE_OK) fail_sqlite(s->db, rc, u"Cannot key the data file");
  }
  sqlite3_busy_timeout(s->db, 5000);
  {
    rc = read_first_page(s->db, !head.plain);
    if (rc != SQLITE_ROW) {
      // Whole pages that no key opens: a wrong password (random bytes in whole pages look the same).
      if ((rc & 0xff) == SQLITE_NOTADB && !head.plain && head.size % 1024 == 0)
        fail(DB_SEC_E_AUTH_FAILED, u"Not a valid password.");
      if ((rc & 0xff) == SQLITE_NOTADB && !head.plain)
        fail(VLT_E_NOT_DATA_FILE, name + u" is not a data file, or its first page is damaged.");
      fail_open(s->db, rc, path);
    }
  }
  if (!head.plain) {
    // The key opened the first page: the file is ours, or an encrypted database of the same kind.
    Stmt id;
    std::uint32_t app = 0, user = 0;
    if (sqlite3_prepare_v2(s->db, "PRAGMA application_id", -1, &id.p, nullptr) == SQLITE_OK && sqlite3_step(id.p) == SQLITE_ROW)
      app = static_cast<std::uint32_t>(sqlite3_column_int64(id.p, 0));
    Stmt uv;
    if (sqlite3_prepare_v2(s->db, "PRAGMA user_version", -1, &uv.p, nullptr) == SQLITE_OK && sqlite3_step(uv.p) == SQLITE_ROW)
      user = static_cast<std::uint32_t>(sqlite3_column_int64(uv.p, 0));
    if (!is_data_file_identity(app, user))
      fail(VLT_E_NOT_DATA_FILE, name + u" is a database of another program, not a data file.");
    // A length between two pages is a file cut short.
    if (head.size % cipher_page_size(s->db) != 0)
      fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged: it ends inside a page.");
  }
  try {
    exec_plain(s->db, "PRAGMA journal_mode=WAL");
    exec_plain(s->db, "PRAGMA synchronous=FULL");
    // The engine's default of 2,000 pages holds 2 MiB of a file's 1 KiB pages: too few for the
    // upper levels of a large file's indexes, so that every look-up read and decrypted them again.
    exec_plain(s->db, "PRAGMA cache_size=-32768");
  } catch (const atl::com_error&) {
    fail_open(s->db, sqlite3_extended_errcode(s->db), path);
  }
  register_functions(s->db);
  s->guard.install(s->db);
}
}  // namespace

int cipher_page_size(sqlite3* db, const char* schema) {
  Stmt st;
  std::string sql = std::string("PRAGMA ") + schema + ".cipher_page_size";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.p, nullptr) == SQLITE_OK && sqlite3_step(st.p) == SQLITE_ROW)
    return sqlite3_column_int(st.p, 0);
  return kCipherPageSizes[0];
}

std::string canonical_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) {
    if (errno == EACCES) fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to reach the data file '" + vlt::from_utf8(path) + u"'.");
    fail(VLT_E_DATA_FILE_MISSING, u"Could not find the data file '" + vlt::from_utf8(path) + u"'.");
  }
  std::string out(r);
  std::free(r);
  return out;
}

bool Connection::check_pages(std::chrono::milliseconds budget, std::string* report) {
  Session& s = live(*impl_);
  Stmt st;
  int rc;
  std::string found;  // the check's report, one finding a line
  {
    SqlGuard::Trusted trusted(s.guard);
    SqlGuard::Timed timed(s.guard, budget);
    rc = sqlite3_prepare_v2(s.db, "PRAGMA quick_check", -1, &st.p, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st.p);
      if (rc != SQLITE_ROW) break;
      const char* r = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0));
      if (found.empty() && r && std::strcmp(r, "ok") == 0) return true;
      found += std::string(r ? r : "") + "\n";
    }
  }
  if (rc == SQLITE_INTERRUPT && found.empty()) return false;  // out of time: the pages read so far were sound
  if (found.empty() && rc != SQLITE_DONE) found = sqlite3_errmsg(s.db);
  bool damaged = !found.empty() && (rc == SQLITE_DONE || rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_CORRUPT ||
                                    (rc & 0xff) == SQLITE_NOTADB);
  // A refused file is left as it was found: this handle and the pool's go, with the side files
  // their open made.
  std::string path = impl_->path;
  SideFiles made = s.made;
  int code = rc;
  bool full = !damaged && disk_full(s.db, rc);
  sqlite3_finalize(st.p);
  st.p = nullptr;
  close();
  pool_flush(path);
  if (open_connection_count(path) == 0) made.remove(path);
  if (report) *report = found;
  std::u16string name = u"'" + vlt::from_utf8(path) + u"'";
  if (damaged)
    fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged: compact it into a new file to save what can be read.");
  if (full) fail_no_space(path);
  fail_open(nullptr, code, path);
}

bool Connection::refresh_statistics() {
  Session& s = live(*impl_);
  if (s.guard.read_only()) return false;
  // Small tables are planned well without statistics, and cost little either way.
  constexpr std::int64_t kFloor = 500;
  SqlGuard::Trusted trusted(s.guard);
  SqlGuard::Timed timed(s.guard, std::chrono::milliseconds(120000));
  auto rows_of = [&](const std::string& q, auto&& each) {
    Stmt st;
    if (sqlite3_prepare_v2(s.db, q.c_str(), -1, &st.p, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(st.p)) == SQLITE_ROW) each(st.p);
    return rc == SQLITE_DONE;
  };
  auto text = [](sqlite3_stmt* st, int c) {
    const unsigned char* t = sqlite3_column_text(st, c);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  };
  std::vector<std::string> tables;
  rows_of("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
          [&](sqlite3_stmt* st) { tables.push_back(text(st, 0)); });
  std::map<std::string, std::int64_t> analysed;  // table: its rows when last analysed
  std::set<std::string> known;                    // "table\0index" of each analysed index
  rows_of("SELECT tbl,idx,stat FROM sqlite_stat1", [&](sqlite3_stmt* st) {
    std::string tbl = vlt::to_utf8(vlt::to_lower(vlt::from_utf8(text(st, 0))));
    analysed[tbl] = std::strtoll(text(st, 2).c_str(), nullptr, 10);
    known.insert(tbl + '\0' + vlt::to_utf8(vlt::to_lower(vlt::from_utf8(text(st, 1)))));
  });
  bool ran = false, done = true;
  for (const std::string& t : tables) {
    std::string q = vlt::to_utf8(quote_identifier(vlt::from_utf8(t)));
    std::int64_t rows = 0;
    // The highest row id: as many rows as were ever there at most, read from the tree's edge.
    if (!rows_of("SELECT max(_rowid_) FROM " + q, [&](sqlite3_stmt* st) { rows = sqlite3_column_int64(st, 0); }))
      continue;  // no row ids
    if (rows < kFloor) continue;
    std::string key = vlt::to_utf8(vlt::to_lower(vlt::from_utf8(t)));
    auto it = analysed.find(key);
    bool stale = it == analysed.end() || rows > 2 * it->second;
    if (!stale)
      rows_of("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=" + vlt::to_utf8(quote(vlt::from_utf8(t))),
              [&](sqlite3_stmt* st) {
                if (!known.count(key + '\0' + vlt::to_utf8(vlt::to_lower(vlt::from_utf8(text(st, 0)))))) stale = true;
              });
    if (!stale) continue;
    if (sqlite3_exec(s.db, ("ANALYZE " + q).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      done = false;
      break;
    }
    ran = true;
  }
  if (ran) {
    s.drop_statements();
    // Other handles of the file read statistics when they load the schema: they start afresh.
    pool_flush(impl_->path);
  }
  return done;
}

}  // namespace vlt::ado
