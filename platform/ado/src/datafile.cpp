// Opening a data file: what the file must be before SQLite may touch it, and the keyed handle.
//
// Owns: the checks of a file's first bytes (plain or encrypted, page size, page count, the
// application id), the errors a user sees for a missing, foreign, damaged, locked or unreadable
// file, and the setup of every handle (key, busy time-out, WAL, full sync, functions, guard).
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
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: fail(VLT_E_DATA_FILE_IN_USE, u"The data file " + name + u" is in use by another program.");
    case SQLITE_FULL: fail(VLT_E_DATA_DISK_FULL, u"There is no space left on the disk for the data file " + name + u".");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to read and write the data file " + name + u".");
    case SQLITE_CORRUPT: fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged (" + msg + u").");
    case SQLITE_NOTADB: fail(VLT_E_NOT_DATA_FILE, name + u" is not a data file.");
    default: fail_sqlite(db, rc, u"Cannot open the data file");
  }
}

}  // namespace

// A fresh keyed handle, verified to read the file and to be a data file; nothing is written
// before both are proven (a plain SQLite file of someone else's is left exactly as it was).
std::unique_ptr<Session> open_session(const std::string& path, std::u16string_view password) {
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
    Stmt st2;
    rc = sqlite3_prepare_v2(s->db, "SELECT count(*) FROM sqlite_master", -1, &st2.p, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st2.p);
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
    // The encrypted files' pages are 1024 bytes: a length between two of them is a file cut short.
    if (head.size % 1024 != 0)
      fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged: it ends inside a page.");
  }
  try {
    exec_plain(s->db, "PRAGMA journal_mode=WAL");
    exec_plain(s->db, "PRAGMA synchronous=FULL");
  } catch (const atl::com_error&) {
    fail_open(s->db, sqlite3_extended_errcode(s->db), path);
  }
  register_functions(s->db);
  s->guard.install(s->db);
  return s;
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

bool Connection::check_pages(std::chrono::milliseconds budget) {
  Session& s = live(*impl_);
  Stmt st;
  int rc;
  {
    SqlGuard::Trusted trusted(s.guard);
    SqlGuard::Timed timed(s.guard, budget);
    rc = sqlite3_prepare_v2(s.db, "PRAGMA quick_check", -1, &st.p, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.p);
  }
  std::u16string name = u"'" + vlt::from_utf8(impl_->path) + u"'";
  if (rc == SQLITE_INTERRUPT) return false;  // out of time: the pages read so far were sound
  if (rc == SQLITE_ROW) {
    const char* r = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0));
    if (r && std::strcmp(r, "ok") == 0) return true;
    fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged (" + vlt::from_utf8(r ? r : "") +
                                      u"). Compact it into a new file to save what can be read.");
  }
  if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
    fail(VLT_E_DATA_FILE_DAMAGED, u"The data file " + name + u" is damaged (" + vlt::from_utf8(sqlite3_errmsg(s.db)) +
                                      u"). Compact it into a new file to save what can be read.");
  fail_open(s.db, rc, impl_->path);
}

}  // namespace vlt::ado
