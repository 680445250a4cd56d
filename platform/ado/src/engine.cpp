// Keyed sessions, their pool, connections and transactions.
#include "engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <vector>

#include "com/strings.h"

namespace vlt::ado {

void Session::drop_statements() {
  schema_held = false;
  for (auto& [k, c] : statements) sqlite3_finalize(c.st);
  statements.clear();
  for (auto& [k, st] : row_statements) sqlite3_finalize(st);
  row_statements.clear();
  for (auto& q : query_rewrites) q.clear();
  row_columns.clear();
  for (auto*& st : fixed) {
    sqlite3_finalize(st);
    st = nullptr;
  }
}

void Session::exec_fixed(Fixed which) {
  static constexpr const char* kText[kFixedCount] = {"BEGIN", "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
  schema_held = false;  // a transaction begins or ends: the schema is read again
  sqlite3_stmt*& st = fixed[which];
  if (!st) prepare_one(db, kText[which], &st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) fail_sqlite(db, rc);
}

int Session::current_schema_version() {
  // Every statement asks; inside one transaction the answer stays what it was (a transaction that
  // SQLite itself ended on an error shows in the autocommit state).
  if (schema_held && !sqlite3_get_autocommit(db)) return statements_schema;
  if (!schema_probe && sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &schema_probe, nullptr) != SQLITE_OK)
    return -1;
  sqlite3_reset(schema_probe);
  int v = sqlite3_step(schema_probe) == SQLITE_ROW ? sqlite3_column_int(schema_probe, 0) : -1;
  sqlite3_reset(schema_probe);
  // Held only once the callers have made it theirs: they compare it with statements_schema
  // and keep it (dropping the statements, which clears the hold, when it moved).
  schema_held = v != -1 && v == statements_schema && !sqlite3_get_autocommit(db);
  return v;
}

sqlite3_stmt* Session::row_statement(const std::string& sql) {
  int version = current_schema_version();
  if (version != statements_schema) {
    drop_statements();
    statements_schema = version;
  }
  if (auto it = row_statements.find(sql); it != row_statements.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  prepare_one(db, sql, &st);
  constexpr std::size_t kMaxCached = 64;
  if (row_statements.size() >= kMaxCached) {
    for (auto& [k, old] : row_statements) sqlite3_finalize(old);
    row_statements.clear();
    row_columns.clear();
  }
  row_statements.emplace(sql, st);
  return st;
}

Session::~Session() {
  drop_statements();
  if (schema_probe) sqlite3_finalize(schema_probe);
  if (db) sqlite3_close_v2(db);
}

[[noreturn]] void fail_sqlite(sqlite3* db, int rc, std::u16string_view what) {
  std::u16string msg = db ? vlt::from_utf8(sqlite3_errmsg(db)) : vlt::from_utf8(sqlite3_errstr(rc));
  if (!what.empty()) msg = std::u16string(what) + u": " + msg;
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_CHECK || rc == SQLITE_CONSTRAINT_NOTNULL)
        fail(DB_E_CANTCONVERTVALUE, u"The value does not fit its column (" + msg + u").");
      fail(DB_E_INTEGRITYVIOLATION, u"The change would break a key or constraint of the table (" + msg + u").");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: fail(E_FAIL, u"The data file is locked by another connection (" + msg + u").");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: fail(E_FAIL, u"The data file is damaged or is not a data file (" + msg + u").");
    case SQLITE_FULL: fail(STG_E_MEDIUMFULL, u"The disk is full (" + msg + u").");
    case SQLITE_AUTH:
      if (msg.find(u"function") != std::u16string::npos)
        fail(E_ACCESSDENIED, u"Data file SQL may not call this function (" + msg + u").");
      fail(E_ACCESSDENIED, u"The connection is read-only: only selections may run on it.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: fail(E_ACCESSDENIED, u"The data file cannot be written (" + msg + u").");
    case SQLITE_IOERR: fail(STG_E_WRITEFAULT, u"The data file could not be read or written (" + msg + u").");
    case SQLITE_NOMEM: throw std::bad_alloc();
    case SQLITE_INTERRUPT: fail(DB_E_ABORTLIMITREACHED, u"Query timeout expired.");
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: fail(DB_E_DATAOVERFLOW, msg);
    case SQLITE_MISMATCH: fail(DB_E_CANTCONVERTVALUE, msg);
    default:
      if (msg.find(u"no such table") != std::u16string::npos) fail(DB_E_NOTABLE, msg);
      if (msg.find(u"not authorized to use function") != std::u16string::npos)  // this SQLite's SQLITE_AUTH
        fail(E_ACCESSDENIED, u"Data file SQL may not call this function (" + msg + u").");
      fail(DB_E_ERRORSINCOMMAND, msg);
  }
}

void prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt** out) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), out, &tail);
  if (rc != SQLITE_OK) fail_sqlite(db, rc);
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') {
      sqlite3_finalize(*out);
      *out = nullptr;
      fail(DB_E_ERRORSINCOMMAND, u"Characters found after end of SQL statement.");
    }
  }
  if (!*out) fail(DB_E_ERRORSINCOMMAND, u"The statement is empty.");
}

namespace {

struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { if (p) sqlite3_finalize(p); }
};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Runs exactly one statement: text with a second one is refused, never run (the engine has no
// multi-statement call, so schema text read back from a file can never smuggle one in).
void exec_plain(sqlite3* db, const std::string& sql) {
  Stmt st;
  prepare_one(db, sql, &st.p);
  int rc;
  while ((rc = sqlite3_step(st.p)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail_sqlite(db, rc);
}


// ---- SQL functions Jet offers
double arg_number(sqlite3_value* v) { return sqlite3_value_double(v); }

void fn_iif(sqlite3_context* c, int, sqlite3_value** a) {
  bool truth = sqlite3_value_type(a[0]) != SQLITE_NULL && sqlite3_value_double(a[0]) != 0;
  sqlite3_result_value(c, truth ? a[1] : a[2]);
}
void fn_now(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_double(c, now_oadate()); }

std::string new_guid_text() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    auto r = rng();
    std::memcpy(b + i, &r, 8);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char s[40];
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}
void fn_genguid(sqlite3_context* c, int, sqlite3_value**) {
  std::string g = new_guid_text();
  sqlite3_result_text(c, g.c_str(), static_cast<int>(g.size()), SQLITE_TRANSIENT);
}

// DATEDIFF counts the boundaries of the interval crossed between two dates, as Jet's does.
void fn_datediff(sqlite3_context* c, int, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL || sqlite3_value_type(a[1]) == SQLITE_NULL ||
      sqlite3_value_type(a[2]) == SQLITE_NULL) {
    sqlite3_result_null(c);
    return;
  }
  std::string iv(reinterpret_cast<const char*>(sqlite3_value_text(a[0])));
  for (auto& ch : iv) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  double d1 = arg_number(a[1]), d2 = arg_number(a[2]);
  int y1, m1, dd1, h1, n1, s1, y2, m2, dd2, h2, n2, s2;
  civil_from_oadate(d1, y1, m1, dd1, h1, n1, s1);
  civil_from_oadate(d2, y2, m2, dd2, h2, n2, s2);
  auto secs = [](double d) {  // seconds since the epoch of OLE dates, on a linear scale
    double day = std::trunc(d);
    double frac = std::fabs(d - day);
    return static_cast<long long>(day) * 86400 + std::llround(frac * 86400.0);
  };
  long long a1 = secs(d1), a2 = secs(d2);
  auto fl = [](long long x, long long q) { return x >= 0 ? x / q : -((-x + q - 1) / q); };
  long long r;
  if (iv == "s") r = a2 - a1;
  else if (iv == "n") r = fl(a2, 60) - fl(a1, 60);
  else if (iv == "h") r = fl(a2, 3600) - fl(a1, 3600);
  else if (iv == "d" || iv == "y") r = fl(a2, 86400) - fl(a1, 86400);
  else if (iv == "w") r = (fl(a2, 86400) - fl(a1, 86400)) / 7;
  else if (iv == "ww") r = fl(fl(a2, 86400) + 6, 7) - fl(fl(a1, 86400) + 6, 7);  // weeks starting Sunday
  else if (iv == "m") r = (y2 - y1) * 12LL + (m2 - m1);
  else if (iv == "q") r = (y2 - y1) * 4LL + ((m2 - 1) / 3 - (m1 - 1) / 3);
  else if (iv == "yyyy") r = y2 - y1;
  else {
    sqlite3_result_error(c, "Invalid procedure call: unknown DATEDIFF interval", -1);
    return;
  }
  sqlite3_result_int64(c, r);
}

void fn_case(sqlite3_context* c, int, sqlite3_value** a, bool upper) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(c); return; }
  const char16_t* t = static_cast<const char16_t*>(sqlite3_value_text16(a[0]));
  std::u16string r = upper ? vlt::to_upper(t) : vlt::to_lower(t);
  sqlite3_result_text16(c, r.data(), static_cast<int>(r.size() * 2), SQLITE_TRANSIENT);
}
void fn_ucase(sqlite3_context* c, int n, sqlite3_value** a) { fn_case(c, n, a, true); }
void fn_lcase(sqlite3_context* c, int n, sqlite3_value** a) { fn_case(c, n, a, false); }

// Text compares without regard to case as Jet's does, beyond ASCII: the system's own case folding
// (Latin-1, Greek, Cyrillic) replaces SQLite's ASCII-only NOCASE on every handle of the engine.
char32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t v = c & (0x3F >> extra);
  for (; extra > 0 && p < end && (*p & 0xC0) == 0x80; --extra) v = (v << 6) | (*p++ & 0x3F);
  return v;
}
int nocase_compare(void*, int n1, const void* a, int n2, const void* b) {
  auto* p = static_cast<const unsigned char*>(a);
  auto* q = static_cast<const unsigned char*>(b);
  const unsigned char* pe = p + n1;
  const unsigned char* qe = q + n2;
  // Index keys are mostly byte-equal (one plug-in's GUID in every row) or differ early: the
  // byte-equal prefix folds equal and is skipped, back to the start of the character it ends in.
  if (n1 == n2 && (n1 == 0 || std::memcmp(p, q, static_cast<size_t>(n1)) == 0)) return 0;
  const auto l1 = static_cast<size_t>(n1), l2 = static_cast<size_t>(n2);
  size_t same = static_cast<size_t>(std::mismatch(p, p + std::min(l1, l2), q).first - p);
  // Every byte that is no continuation byte starts a character of the loop below, in both texts.
  auto inside = [&](size_t i) { return (i < l1 && (p[i] & 0xC0) == 0x80) || (i < l2 && (q[i] & 0xC0) == 0x80); };
  while (same > 0 && inside(same)) --same;
  p += same;
  q += same;
  while (p < pe && q < qe) {
    char32_t x, y;
    if (*p < 0x80 && *q < 0x80) {
      x = *p++;
      y = *q++;
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
    } else {
      x = next_code_point(p, pe);
      y = next_code_point(q, qe);
      if (x < 0x10000) x = vlt::fold_case(static_cast<char16_t>(x));
      if (y < 0x10000) y = vlt::fold_case(static_cast<char16_t>(y));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return (p < pe) - (q < qe);
}

void register_functions(sqlite3* db) {
  sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, nocase_compare);
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "iif", 3, det, nullptr, fn_iif, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "now", 0, SQLITE_UTF8, nullptr, fn_now, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "genguid", 0, SQLITE_UTF8, nullptr, fn_genguid, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "datediff", 3, det, nullptr, fn_datediff, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "ucase", 1, det, nullptr, fn_ucase, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "lcase", 1, det, nullptr, fn_lcase, nullptr, nullptr, nullptr);
}

std::string key_hash(const std::string& path, std::u16string_view password) {
  std::string key = vlt::to_utf8(password);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: an implicit fetch per digest costs more than the digest.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, sha256 ? sha256 : EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, path.data(), path.size());
  EVP_DigestUpdate(ctx, "\0", 1);
  EVP_DigestUpdate(ctx, key.data(), key.size());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string dir_of(const std::string& path);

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

void apply_read_only(Session& s, bool on) {
  s.drop_statements();  // statements prepared before were authorised under the old rule
  s.guard.set_read_only(on);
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

// ---- the pool: idle keyed handles per (file, key), and the count of open connections per file.
struct Pool {
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<Session>>> idle;  // path + '\0' + keyhash
  std::map<std::string, int> open_count;
  std::map<std::string, unsigned> generation;  // a flush retires the handles lent out before it
  static constexpr std::size_t kMaxIdle = 8;
};
Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: handles may be given back during static teardown
  return *p;
}

// The last holder of a handle (its connection, or a recordset that outlived it) gives it back.
void give_back(Session* raw) {
  std::unique_ptr<Session> s(raw);
  if (!sqlite3_get_autocommit(s->db)) sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
  s->owner_open = true;
  if (s->guard.read_only()) apply_read_only(*s, false);  // the next borrower gets a writable handle
  std::lock_guard lk(pool().mu);
  if (pool().generation[s->path] != s->generation) return;
  auto& v = pool().idle[s->pool_key];
  if (v.size() < Pool::kMaxIdle) v.push_back(std::move(s));
}

}  // namespace

double now_oadate() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return oadate_from_civil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

void pool_flush(const std::string& path) {
  std::vector<std::unique_ptr<Session>> doomed;
  {
    std::lock_guard lk(pool().mu);
    std::string canon;
    if (!path.empty()) {
      char* r = ::realpath(path.c_str(), nullptr);
      canon = r ? r : path;
      std::free(r);
    }
    for (auto& [p, g] : pool().generation)
      if (path.empty() || p == canon) ++g;
    for (auto it = pool().idle.begin(); it != pool().idle.end();) {
      if (path.empty() || it->first.compare(0, canon.size() + 1, canon + '\0') == 0) {
        for (auto& s : it->second) doomed.push_back(std::move(s));
        it = pool().idle.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t pool_idle_count(const std::string& path) {
  std::lock_guard lk(pool().mu);
  char* r = ::realpath(path.c_str(), nullptr);
  std::string canon = r ? r : path;
  std::free(r);
  std::size_t n = 0;
  for (auto& [k, v] : pool().idle)
    if (k.compare(0, canon.size() + 1, canon + '\0') == 0) n += v.size();
  return n;
}

int open_connection_count(const std::string& canon) {
  std::lock_guard lk(pool().mu);
  auto it = pool().open_count.find(canon);
  return it == pool().open_count.end() ? 0 : it->second;
}

// ---- Connection

struct Connection::Impl {
  std::shared_ptr<Session> s;
  long level = 0;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string path;
  std::string pool_key;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() {
  try {
    close();
  } catch (...) {
  }
}

Connection::Target Connection::resolve(const std::string& path, std::u16string_view password) {
  Target t;
  t.path = canonical_path(path);
  t.pool_key = t.path + '\0' + key_hash(t.path, password);
  t.password = password;
  return t;
}

std::shared_ptr<Connection> Connection::open(const std::string& path, std::u16string_view password) {
  return open(resolve(path, password));
}

std::shared_ptr<Connection> Connection::open(const Target& target) {
  const std::string& canon = target.path;
  const std::string& pk = target.pool_key;
  std::u16string_view password = target.password;
  std::unique_ptr<Session> s;
  {
    std::lock_guard lk(pool().mu);
    auto it = pool().idle.find(pk);
    if (it != pool().idle.end() && !it->second.empty()) {
      s = std::move(it->second.back());
      it->second.pop_back();
    }
  }
  if (!s) {
    unsigned gen;
    {
      std::lock_guard lk(pool().mu);
      gen = pool().generation[canon];
    }
    s = open_session(canon, password);
    s->pool_key = pk;
    s->generation = gen;
  }
  auto impl = std::make_unique<Impl>();
  impl->s = std::shared_ptr<Session>(s.release(), give_back);
  impl->path = canon;
  impl->pool_key = pk;
  {
    std::lock_guard lk(pool().mu);
    ++pool().open_count[canon];
  }
  return std::make_shared<Connection>(std::move(impl));
}

bool Connection::is_open() const { return impl_->s != nullptr; }
const std::string& Connection::path() const { return impl_->path; }
long Connection::level() const { return impl_->level; }

void Connection::close() {
  if (!impl_->s) return;
  std::shared_ptr<Session> s = std::move(impl_->s);
  impl_->s.reset();
  if (!sqlite3_get_autocommit(s->db)) sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
  s->owner_open = false;  // recordsets still reading from it may no longer write
  impl_->level = 0;
  std::lock_guard lk(pool().mu);
  if (--pool().open_count[impl_->path] <= 0) pool().open_count.erase(impl_->path);
}

static Session& live(Connection::Impl& impl) {
  if (!impl.s) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
  return *impl.s;
}

// A transaction the engine ended on its own (a full disk...) leaves no level behind.
static void sync_level(Session& s, Connection::Impl& impl) {
  if (impl.level > 0 && sqlite3_get_autocommit(s.db)) impl.level = 0;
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


void Connection::set_read_only(bool on) { apply_read_only(live(*impl_), on); }
bool Connection::read_only() const { return impl_->s && impl_->s->guard.read_only(); }
void Connection::set_timeout(std::chrono::milliseconds limit) { impl_->timeout = limit; }

JetType session_column_type(Session& s, std::u16string_view table, std::u16string_view column) {
  {
    Stmt v;
    if (sqlite3_prepare_v2(s.db, "PRAGMA schema_version", -1, &v.p, nullptr) == SQLITE_OK &&
        sqlite3_step(v.p) == SQLITE_ROW) {
      int ver = sqlite3_column_int(v.p, 0);
      if (ver != s.schema_version) {
        s.columns.clear();
        s.schema_version = ver;
      }
    }
  }
  std::u16string t = vlt::to_lower(table);
  auto it = s.columns.find(t);
  if (it == s.columns.end()) {
    std::map<std::u16string, JetType> cols;
    std::string q = "PRAGMA table_info(" + vlt::to_utf8(quote(table)) + ")";
    Stmt st;
    if (sqlite3_prepare_v2(s.db, q.c_str(), -1, &st.p, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st.p) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 1));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 2));
        cols[vlt::to_lower(vlt::from_utf8(name ? name : ""))] = jet_type_of_decltype(type ? type : "");
      }
    }
    it = s.columns.emplace(t, std::move(cols)).first;
  }
  auto c = it->second.find(vlt::to_lower(column));
  return c == it->second.end() ? JetType::Unknown : c->second;
}

JetType Connection::column_type(std::u16string_view table, std::u16string_view column) {
  return session_column_type(live(*impl_), table, column);
}

namespace {

// ---- stored CREATE TABLE text, read as SQLite reads it

// End of the token that starts at `i`: a quoted string or name ('', "", `` doubled inside, [..]),
// a comment, or one character. Unterminated quoting is no text this engine reads.
size_t token_end(const std::string& sql, size_t i) {
  char c = sql[i];
  auto unreadable = [] { fail(DB_E_ERRORSINCOMMAND, u"The stored definition of the table cannot be read."); };
  if (c == '\'' || c == '"' || c == '`') {
    for (size_t j = i + 1; j < sql.size(); ++j) {
      if (sql[j] != c) continue;
      if (j + 1 < sql.size() && sql[j + 1] == c) { ++j; continue; }
      return j + 1;
    }
    unreadable();
  }
  if (c == '[') {
    size_t j = sql.find(']', i + 1);
    if (j == std::string::npos) unreadable();
    return j + 1;
  }
  if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
    size_t j = sql.find('\n', i);
    return j == std::string::npos ? sql.size() : j + 1;
  }
  if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
    size_t j = sql.find("*/", i + 2);
    if (j == std::string::npos) unreadable();
    return j + 2;
  }
  if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80)) {
    size_t j = i;
    while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || (sql[j] & 0x80))) ++j;
    return j;
  }
  return i + 1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name a token stands for: quotes taken off and undoubled.
std::string name_of_token(const std::string& sql, size_t b, size_t e) {
  char c = sql[b];
  if (c == '[') return sql.substr(b + 1, e - b - 2);
  if (c != '"' && c != '`' && c != '\'') return sql.substr(b, e - b);
  std::string out;
  for (size_t j = b + 1; j + 1 < e; ++j) {
    out += sql[j];
    if (sql[j] == c) ++j;
  }
  return out;
}

struct Element {
  size_t begin, end;  // the definition, blanks trimmed
  std::string first;  // its first word or name, unquoted
};

// The comma-separated elements inside the first top-level parentheses of `sql`.
struct Elements {
  size_t open = 0, close = 0;  // the parentheses
  std::vector<Element> items;
};
Elements table_elements(const std::string& sql) {
  Elements out;
  size_t i = 0;
  while (i < sql.size() && sql[i] != '(') i = token_end(sql, i);
  if (i >= sql.size()) fail(DB_E_ERRORSINCOMMAND, u"The stored definition of the table cannot be read.");
  out.open = i;
  int depth = 0;
  Element cur{std::string::npos, 0, {}};
  for (size_t j = i + 1; j < sql.size();) {
    size_t e = token_end(sql, j);
    char c = sql[j];
    bool comment = (c == '-' || c == '/') && e > j + 1;
    if (depth == 0 && (c == ',' || c == ')')) {
      if (cur.begin == std::string::npos) fail(DB_E_ERRORSINCOMMAND, u"The stored definition of the table cannot be read.");
      out.items.push_back(cur);
      cur = {std::string::npos, 0, {}};
      if (c == ')') {
        out.close = j;
        return out;
      }
    } else if (!blank(c) && !comment) {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      if (cur.begin == std::string::npos) {
        cur.begin = j;
        cur.first = name_of_token(sql, j, e);
      }
      cur.end = e;
    }
    j = e;
  }
  fail(DB_E_ERRORSINCOMMAND, u"The stored definition of the table cannot be read.");
}

// ALTER COLUMN between text types (or to the same type): stored values keep their form, only the
// declared type and its checks change.
void alter_column(Session& s, const Rewritten& rw) {
  JetType from = session_column_type(s, vlt::from_utf8(rw.table), vlt::from_utf8(rw.column));
  if (from == JetType::Unknown)
    fail(DB_E_ERRORSINCOMMAND, u"Field '" + vlt::from_utf8(rw.column) + u"' does not exist in table '" +
                                   vlt::from_utf8(rw.table) + u"'.");
  // The new definition must be one column: its name, its type, nothing that closes the list.
  Elements def = table_elements("(" + rw.column_sql + ")");
  if (def.items.size() != 1 || def.close != rw.column_sql.size() + 1)
    fail(DB_E_ERRORSINCOMMAND, u"Syntax error in field definition.");
  size_t ti = token_end(rw.column_sql, 0);
  while (ti < rw.column_sql.size() && blank(rw.column_sql[ti])) ++ti;
  JetType to = jet_type_of_decltype(rw.column_sql.substr(ti));
  bool texty = [](JetType t) { return t == JetType::Text || t == JetType::Memo; }(from);
  bool texty_to = to == JetType::Text || to == JetType::Memo;
  if (!(from == to || (texty && texty_to)))
    fail(DB_E_ERRORSINCOMMAND, u"Changing the type of a column to another kind of value is not supported.");
  Stmt st;
  prepare_one(s.db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE", &st.p);
  sqlite3_bind_text(st.p, 1, rw.table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.p) != SQLITE_ROW) fail(DB_E_NOTABLE, u"No table '" + vlt::from_utf8(rw.table) + u"'.");
  std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0));
  sqlite3_reset(st.p);  // a pending read of the schema would lock the table against the rebuild
  // The column's definition is the element whose first token names it; table constraints start
  // with a key word, which a quoted column name never is.
  Elements table = table_elements(sql);
  const Element* target = nullptr;
  for (const Element& el : table.items) {
    bool quoted = sql[el.begin] == '"' || sql[el.begin] == '[' || sql[el.begin] == '`' || sql[el.begin] == '\'';
    if (!quoted) {
      static const char* const kConstraints[] = {"constraint", "primary", "unique", "check", "foreign"};
      bool constraint = false;
      for (const char* k : kConstraints) constraint = constraint || ascii_iequal(el.first, k);
      if (constraint) continue;
    }
    if (ascii_iequal(el.first, rw.column)) {
      if (target) fail(DB_E_ERRORSINCOMMAND, u"The stored definition of the table cannot be read.");
      target = &el;
    }
  }
  if (!target)
    fail(DB_E_ERRORSINCOMMAND, u"Field '" + vlt::from_utf8(rw.column) + u"' cannot be changed.");
  // SQLite cannot change a column: the table is rebuilt under the new definition, rows, indexes
  // and all, inside a savepoint so that a failure leaves it as it was. Each step is one statement.
  std::string tmp = "vlt_rebuild";
  std::string qt = "\"";
  for (char c : rw.table) { if (c == '"') qt += c; qt += c; }
  qt += "\"";
  std::string newsql = "CREATE TABLE \"" + tmp + "\" " + sql.substr(table.open, target->begin - table.open) +
                       rw.column_sql + sql.substr(target->end);
  std::vector<std::string> indexes;
  {
    Stmt ix;
    prepare_one(s.db, "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? COLLATE NOCASE AND sql IS NOT NULL", &ix.p);
    sqlite3_bind_text(ix.p, 1, rw.table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(ix.p) == SQLITE_ROW) indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(ix.p, 0)));
    sqlite3_reset(ix.p);
  }
  SqlGuard::Trusted own(s.guard);  // the rename runs SQLite's own rename functions
  exec_plain(s.db, "SAVEPOINT vlt_alter");
  try {
    exec_plain(s.db, newsql);
    exec_plain(s.db, "INSERT INTO \"" + tmp + "\" SELECT * FROM " + qt);
    exec_plain(s.db, "DROP TABLE " + qt);
    exec_plain(s.db, "ALTER TABLE \"" + tmp + "\" RENAME TO " + qt);
    for (auto& ix : indexes) exec_plain(s.db, ix);
    exec_plain(s.db, "RELEASE vlt_alter");
  } catch (...) {
    sqlite3_exec(s.db, "ROLLBACK TO vlt_alter", nullptr, nullptr, nullptr);
    sqlite3_exec(s.db, "RELEASE vlt_alter", nullptr, nullptr, nullptr);
    throw;
  }
  s.columns.clear();
}

}  // namespace

long Connection::execute(std::u16string_view sql, const std::vector<Value>& params) {
  Session& s = live(*impl_);
  SqlGuard::Timed timed(s.guard, impl_->timeout);
  constexpr std::size_t kMaxCached = 64;
  int version = s.current_schema_version();
  if (version != s.statements_schema) {
    s.drop_statements();
    s.statements_schema = version;
  }
  auto hit = s.statements.find(sql);
  Stmt owned;
  sqlite3_stmt* st = nullptr;
  Rewritten rw;
  if (hit != s.statements.end()) {
    st = hit->second.st;
    rw = hit->second.rw;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  } else {
    SchemaLookup lookup = [&s](std::u16string_view t, std::u16string_view c) { return session_column_type(s, t, c); };
    rw = rewrite(sql, lookup, false);
    if (rw.kind == Rewritten::Kind::AlterColumn) {
      if (s.guard.read_only()) fail(E_ACCESSDENIED, u"The connection is read-only: only selections may run on it.");
      s.drop_statements();
      alter_column(s, rw);
      return -1;
    }
    prepare_one(s.db, rw.sql, &owned.p);
    st = owned.p;
    // Selections and row changes are kept; definitions change the schema and run once.
    std::string head = rw.sql.substr(0, 6);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool dml = head == "insert" || head == "update" || head == "delete" || head == "select";
    if (dml && (rw.kind == Rewritten::Kind::Command || rw.kind == Rewritten::Kind::Query)) {
      if (s.statements.size() >= kMaxCached) s.drop_statements();
      s.statements.emplace(std::u16string(sql), Session::Cached{rw, owned.p});
      owned.p = nullptr;  // the cache owns it now
    }
  }
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() { sqlite3_reset(st); }
  } reset{st};
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
    fail(DB_E_PARAMNOTOPTIONAL, u"No value given for one or more required parameters (the statement needs " +
                                    vlt::from_utf8(std::to_string(sqlite3_bind_parameter_count(st))) + u").");
  for (size_t i = 0; i < params.size(); ++i) bind_value(st, static_cast<int>(i) + 1, params[i]);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(s.db);
    if (rw.kind == Rewritten::Kind::AddColumn && msg.find("duplicate column") != std::string::npos)
      fail(DB_E_ERRORSINCOMMAND, u"Field '" + vlt::from_utf8(rw.column) + u"' already exists in table '" +
                                     vlt::from_utf8(rw.table) + u"'.");
    if (msg.find("already exists") != std::string::npos) fail(DB_E_ERRORSINCOMMAND, vlt::from_utf8(msg));
    fail_sqlite(s.db, rc);
  }
  if (rw.kind == Rewritten::Kind::Command && !sqlite3_stmt_readonly(st)) {
    std::string head = rw.sql.substr(0, 6);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "insert" || head == "update" || head == "delete") return sqlite3_changes(s.db);
  }
  if (rw.kind != Rewritten::Kind::Query) {
    s.columns.clear();
    s.drop_statements();
  }
  return -1;
}

std::unique_ptr<Recordset> Connection::open_recordset(std::u16string_view sql, const std::vector<Value>& params,
                                                      int cursor, int lock) {
  Session& s = live(*impl_);
  SqlGuard::Timed timed(s.guard, impl_->timeout);
  SchemaLookup lookup = [&s](std::u16string_view t, std::u16string_view c) { return session_column_type(s, t, c); };
  bool want = lock != kLockReadOnly;
  // Held while the record set is made: making it may drop the cache.
  std::shared_ptr<const Rewritten> kept;
  Rewritten fresh;
  if (!params.empty()) {
    int version = s.current_schema_version();
    if (version != s.statements_schema) {
      s.drop_statements();
      s.statements_schema = version;
    }
    auto& cache = s.query_rewrites[want ? 1 : 0];
    if (auto hit = cache.find(sql); hit != cache.end()) {
      kept = hit->second;
    } else {
      fresh = rewrite(sql, lookup, want);
      constexpr std::size_t kMaxCached = 64;
      if (fresh.kind == Rewritten::Kind::Query) {
        if (cache.size() >= kMaxCached) cache.clear();
        kept = std::make_shared<const Rewritten>(std::move(fresh));
        cache.emplace(std::u16string(sql), kept);
      }
    }
  } else {
    fresh = rewrite(sql, lookup, want);
  }
  if (!kept && fresh.kind != Rewritten::Kind::Query) {
    // A command through a recordset runs and gives a closed, empty result, as ADO's does.
    execute(sql, params);
    fresh.sql.clear();
  }
  const Rewritten& rw = kept ? *kept : fresh;
  try {
    return make_recordset(impl_->s, rw, params, cursor, lock);
  } catch (const atl::com_error&) {
    if (!rw.updatable) throw;
    // A view has no row id: read it without, as a read-only snapshot.
    Rewritten plain = rewrite(sql, lookup, false);
    return make_recordset(impl_->s, plain, params, cursor, kLockReadOnly);
  }
}

namespace {
// Where a selection's own ORDER BY begins (outside parentheses, quotes and brackets), or npos.
std::size_t trailing_order_by(const std::string& sql) {
  std::size_t found = std::string::npos;
  int depth = 0;
  char quote = 0;
  auto word_at = [&](std::size_t i, const char* w) {
    std::size_t n = std::strlen(w);
    if (i + n > sql.size() || (i > 0 && (std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_')))
      return false;
    for (std::size_t k = 0; k < n; ++k)
      if (std::tolower(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    return i + n == sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[i + n])) || sql[i + n] == '_');
  };
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '[') quote = ']';
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && word_at(i, "order")) {
      std::size_t j = i + 5;
      while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j]))) ++j;
      if (word_at(j, "by")) found = i;
    } else if (depth == 0 && (word_at(i, "limit") || word_at(i, "union") || word_at(i, "except") ||
                              word_at(i, "intersect"))) {
      return std::string::npos - 1;  // limits or combines itself: not paged in the statement
    }
  }
  return found;
}
}  // namespace

std::unique_ptr<Recordset> Connection::open_page(std::u16string_view sql, long skip, long count, long* total) {
  Session& s = live(*impl_);
  SqlGuard::Timed timed(s.guard, impl_->timeout);
  SchemaLookup lookup = [&s](std::u16string_view t, std::u16string_view c) { return session_column_type(s, t, c); };
  Rewritten rw = rewrite(sql, lookup, false);
  std::size_t order = rw.kind == Rewritten::Kind::Query ? trailing_order_by(rw.sql) : std::string::npos - 1;
  if (order == std::string::npos - 1 || skip < 0 || count < 0) {
    auto rs = open_recordset(sql, {}, kOpenStatic, kLockReadOnly);
    *total = rs->record_count();
    for (long i = 0; i < skip && !rs->eof(); ++i) rs->move_next();
    return rs;
  }
  {
    // The count needs no order: the rows are only counted.
    Stmt st;
    prepare_one(s.db, "SELECT count(*) FROM (" + rw.sql.substr(0, order) + ")", &st.p);
    int rc = sqlite3_step(st.p);
    if (rc != SQLITE_ROW) fail_sqlite(s.db, rc);
    *total = static_cast<long>(sqlite3_column_int64(st.p, 0));
  }
  rw.sql += " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(skip);
  return make_recordset(impl_->s, rw, {}, kOpenStatic, kLockReadOnly);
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

long Connection::begin_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  // Writers take the write lock up front, so that two of them wait for each other (busy time-out)
  // rather than deadlock; a read-only connection blocks no writer.
  if (impl_->level == 0) s.exec_fixed(s.guard.read_only() ? Session::kBegin : Session::kBeginImmediate);
  else exec_plain(s.db, ("SAVEPOINT vlt_level_" + std::to_string(impl_->level + 1)).c_str());
  return ++impl_->level;
}

void Connection::commit_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  if (impl_->level == 0) fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  if (impl_->level == 1) s.exec_fixed(Session::kCommit);
  else exec_plain(s.db, ("RELEASE vlt_level_" + std::to_string(impl_->level)).c_str());
  --impl_->level;
}

void Connection::rollback_trans() {
  Session& s = live(*impl_);
  sync_level(s, *impl_);
  if (impl_->level == 0) fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  if (impl_->level == 1) {
    s.exec_fixed(Session::kRollback);
  } else {
    std::string sp = "vlt_level_" + std::to_string(impl_->level);
    exec_plain(s.db, ("ROLLBACK TO " + sp).c_str());
    exec_plain(s.db, ("RELEASE " + sp).c_str());
  }
  --impl_->level;
}

// ---- values

void bind_value(sqlite3_stmt* st, int i, const Value& v) {
  using K = Value::Kind;
  switch (v.kind) {
    case K::Empty:
    case K::Null: sqlite3_bind_null(st, i); break;
    case K::I4:
    case K::I8:
    case K::I2:
    case K::UI1:
    case K::Bool: sqlite3_bind_int64(st, i, v.i); break;
    case K::R8:
    case K::R4:
    case K::Date: sqlite3_bind_double(st, i, v.d); break;
    case K::Text: {
      std::string u = vlt::to_utf8(v.s);
      sqlite3_bind_text(st, i, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      break;
    }
    case K::Bytes:
      sqlite3_bind_blob(st, i, v.bytes.empty() ? "" : reinterpret_cast<const char*>(v.bytes.data()),
                        static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
      break;
  }
}

namespace {
// Blocks double from small (most selections are a row or two) up to a size that keeps their
// number low for large ones.
constexpr std::size_t kFirstBlock = 256, kLargestBlock = 32768;
template <class S>
S& room_in(std::vector<S>& blocks, std::size_t n, std::uint64_t& off) {
  if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < n) {
    std::size_t size = blocks.empty() ? kFirstBlock : std::min(kLargestBlock, blocks.back().capacity() * 2);
    if (size == kLargestBlock && n <= size) {
      blocks.push_back(take_block<S>(size));
    } else {
      blocks.emplace_back();
      blocks.back().reserve(std::max(size, n));
    }
  }
  off = (static_cast<std::uint64_t>(blocks.size() - 1) << 32) | blocks.back().size();
  return blocks.back();
}
}  // namespace

std::mutex& spare_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::size_t& spare_bytes() {
  static std::size_t n = 0;
  return n;
}

void CellStore::give_back() {
  for (auto& b : text) give_block(b, kLargestBlock);
  for (auto& b : bytes) give_block(b, kLargestBlock);
  text.clear();
  bytes.clear();
}

std::u16string& CellStore::text_room(std::size_t n, std::uint64_t& off) { return room_in(text, n, off); }
std::string& CellStore::bytes_room(std::size_t n, std::uint64_t& off) { return room_in(bytes, n, off); }

Cell read_cell(sqlite3_stmt* st, int col, JetType type, CellStore& store) {
  Cell c;
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return c;
  auto scalar_i = [&](Value::Kind k, std::int64_t x) { c.kind = k; c.i = x; return c; };
  auto scalar_d = [&](Value::Kind k, double x) { c.kind = k; c.d = x; return c; };
  switch (type) {
    case JetType::Bit: return scalar_i(Value::Kind::Bool, sqlite3_column_int64(st, col) != 0 ? -1 : 0);
    case JetType::DateTime:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::Date, sqlite3_column_double(st, col));
      break;
    case JetType::Guid:
      if (t == SQLITE_TEXT) {
        std::string_view g(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
        c.form = Cell::Form::Guid;
        c.len = static_cast<std::uint32_t>(g.size());
        store.bytes_room(g.size(), c.off).append(g);
        return c;
      }
      break;
    case JetType::Short:
      if (t == SQLITE_INTEGER) return scalar_i(Value::Kind::I2, sqlite3_column_int(st, col));
      break;
    case JetType::Byte:
      if (t == SQLITE_INTEGER) return scalar_i(Value::Kind::UI1, sqlite3_column_int(st, col));
      break;
    case JetType::Single:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::R4, sqlite3_column_double(st, col));
      break;
    case JetType::Double:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::R8, sqlite3_column_double(st, col));
      break;
    default: break;
  }
  switch (t) {
    case SQLITE_INTEGER: {
      std::int64_t x = sqlite3_column_int64(st, col);
      return scalar_i(x >= INT32_MIN && x <= INT32_MAX ? Value::Kind::I4 : Value::Kind::I8, x);
    }
    case SQLITE_FLOAT: return scalar_d(Value::Kind::R8, sqlite3_column_double(st, col));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      int n = sqlite3_column_bytes(st, col);
      c.form = Cell::Form::Bytes;
      c.len = static_cast<std::uint32_t>(n);
      if (n > 0) store.bytes_room(static_cast<std::size_t>(n), c.off).append(p, static_cast<std::size_t>(n));
      return c;
    }
    default: {
      // Read as stored (UTF-8) and widened straight into the store: SQLite's own UTF-16 form
      // would be a conversion into a buffer of its own for every value.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      int n = sqlite3_column_bytes(st, col);
      c.form = Cell::Form::Text;
      if (n > 0) {
        // Never more units than bytes: the room asked for is enough.
        std::u16string& block = store.text_room(static_cast<std::size_t>(n), c.off);
        const std::size_t at = block.size();
        vlt::append_utf8(block, std::string_view(p, static_cast<std::size_t>(n)));
        c.len = static_cast<std::uint32_t>(block.size() - at);
      }
      return c;
    }
  }
}

namespace {
// Stored GUIDs are nearly always in the canonical form already: taken as they stand, they give
// the text canonical_guid would.
bool canonical_ascii_guid(std::string_view g) {
  if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    char c = g[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
}  // namespace

void assign_value_of(const Cell& c, const CellStore& store, Value& v) {
  // Cleared, not replaced: the strings keep their room for the next row.
  v.i = 0;
  v.d = 0;
  v.s.clear();
  v.bytes.clear();
  switch (c.form) {
    case Cell::Form::Text:
      v.kind = Value::Kind::Text;
      v.s.assign(store.text_at(c.off, c.len));
      return;
    case Cell::Form::Guid: {
      v.kind = Value::Kind::Text;
      std::string_view raw = store.bytes_at(c.off, c.len);
      if (canonical_ascii_guid(raw)) {
        v.s.assign(raw.begin(), raw.end());
        return;
      }
      std::u16string g = vlt::from_utf8(raw);
      auto canon = canonical_guid(g);
      v.s = canon ? *canon : g;
      return;
    }
    case Cell::Form::Bytes: {
      v.kind = Value::Kind::Bytes;
      std::string_view raw = store.bytes_at(c.off, c.len);
      v.bytes.assign(raw.begin(), raw.end());
      return;
    }
    case Cell::Form::Scalar: break;
  }
  v.kind = c.kind;
  switch (c.kind) {
    case Value::Kind::R8: case Value::Kind::R4: case Value::Kind::Date: v.d = c.d; break;
    case Value::Kind::Null: break;
    default: v.i = c.i; break;
  }
}

Value value_of(const Cell& c, const CellStore& store) {
  Value v;
  assign_value_of(c, store, v);
  return v;
}

Value read_value(sqlite3_stmt* st, int col, JetType type) {
  CellStore store;
  return value_of(read_cell(st, col, type, store), store);
}

namespace {
bool parse_number(std::u16string_view s, double& out) {
  std::string a = vlt::to_utf8(s);
  while (!a.empty() && a.back() == ' ') a.pop_back();
  size_t b = a.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(a.c_str() + b, &end);
  return end && *end == 0 && std::isfinite(out);
}
std::u16string number_text(double d) {
  char buf[40];
  if (d == std::trunc(d) && std::fabs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
  else std::snprintf(buf, sizeof buf, "%.15g", d);
  return vlt::from_utf8(buf);
}
}  // namespace

Value coerce_for_column(Value v, JetType type, int limit, std::u16string_view column) {
  using K = Value::Kind;
  auto bad = [&](std::u16string_view why) -> Value {
    fail(DB_E_ERRORSOCCURRED, u"The value cannot be stored in column '" + std::u16string(column) + u"': " +
                                  std::u16string(why) + u".");
  };
  bool numeric = v.kind == K::I4 || v.kind == K::I8 || v.kind == K::I2 || v.kind == K::UI1 || v.kind == K::R8 ||
                 v.kind == K::R4 || v.kind == K::Bool || v.kind == K::Date;
  double num = v.kind == K::R8 || v.kind == K::R4 || v.kind == K::Date ? v.d : static_cast<double>(v.i);
  if (v.kind == K::Empty || v.kind == K::Null) {
    if (type == JetType::Bit) return Value::boolean(false);  // Jet keeps no null in a Yes/No column
    return Value::null();
  }
  switch (type) {
    case JetType::Counter:
    case JetType::Long:
    case JetType::Short:
    case JetType::Byte: {
      if (v.kind == K::Text && !parse_number(v.s, num)) return bad(u"not a number");
      else if (v.kind == K::Bytes) return bad(u"binary data where a number belongs");
      double r = std::nearbyint(num);  // banker's rounding, as OLE converts
      double lo = type == JetType::Byte ? 0 : type == JetType::Short ? -32768 : -2147483648.0;
      double hi = type == JetType::Byte ? 255 : type == JetType::Short ? 32767 : 2147483647.0;
      if (r < lo || r > hi) return bad(u"the number is out of range");
      return Value::i4(static_cast<std::int32_t>(r));
    }
    case JetType::Bit:
      if (numeric) return Value::boolean(num != 0);
      if (v.kind == K::Text) {
        if (vlt::iequals(v.s, u"true") || v.s == u"-1" || v.s == u"1") return Value::boolean(true);
        if (vlt::iequals(v.s, u"false") || v.s == u"0") return Value::boolean(false);
      }
      return bad(u"not a Yes/No value");
    case JetType::DateTime:
      if (v.kind == K::Date || v.kind == K::R8 || v.kind == K::R4 || v.kind == K::I4 || v.kind == K::I8 ||
          v.kind == K::I2)
        return Value::date(num);
      if (v.kind == K::Text) {
        try {
          Rewritten rw = rewrite(u"select #" + v.s + u"#");
          return Value::date(std::strtod(rw.sql.c_str() + 7, nullptr));
        } catch (const atl::com_error&) {
        }
      }
      return bad(u"not a date");
    case JetType::Guid:
      if (v.kind == K::Text) {
        if (auto g = canonical_guid(v.s)) return Value::text(*g);
      }
      return bad(u"not a GUID");
    case JetType::Text:
    case JetType::Memo: {
      if (v.kind == K::Bytes) return bad(u"binary data where text belongs");
      std::u16string t = v.kind == K::Text ? std::move(v.s) : v.kind == K::Bool ? (v.i ? u"True" : u"False") : number_text(num);
      if (limit > 0 && t.size() > static_cast<size_t>(limit)) return bad(u"the text is longer than the column allows");
      return Value::text(std::move(t));
    }
    case JetType::Image:
      if (v.kind == K::Bytes) return v;
      return bad(u"not binary data");
    case JetType::Double:
    case JetType::Single:
      if (v.kind == K::Text && !parse_number(v.s, num)) return bad(u"not a number");
      if (v.kind == K::Bytes) return bad(u"binary data where a number belongs");
      return Value::r8(num);
    default: return v;
  }
}

// ---- new files and compaction

namespace {

void fsync_path(const std::string& path, bool dir) {
  int fd = ::open(path.c_str(), (dir ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) fail(STG_E_WRITEFAULT, u"Cannot flush '" + vlt::from_utf8(path) + u"' to disk.");
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0 && !dir) fail(STG_E_WRITEFAULT, u"Cannot flush '" + vlt::from_utf8(path) + u"' to disk.");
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
  if (fd < 0) fail(E_ACCESSDENIED, u"Cannot create a file beside '" + vlt::from_utf8(path) + u"'.");
  ::close(fd);
  return std::string(buf.data());
}

void remove_with_sidecars(const std::string& path);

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
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !replace)
    fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(path) + u"' already exists.");
  if (!exists) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(path) + u"' already exists.");
      fail(E_ACCESSDENIED, u"Cannot create the file '" + vlt::from_utf8(path) + u"'.");
    }
    ::close(fd);
    try {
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

void compact_to(const std::string& source, std::u16string_view old_password, const std::string& target,
                std::u16string_view new_password) {
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0)
    fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + vlt::from_utf8(target) + u"' already exists.");
  std::string canon = canonical_path(source);
  std::string tmp = reserve_temp_beside(target);
  try {
    std::unique_ptr<Session> src = open_session(canon, old_password);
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

void sweep_stale_copies(const std::string& data_file) {
  char* r = ::realpath(data_file.c_str(), nullptr);
  std::string path = r ? std::string(r) : data_file;
  std::free(r);
  sweep_stale_copies_in(dir_of(path));
}

}  // namespace vlt::ado
