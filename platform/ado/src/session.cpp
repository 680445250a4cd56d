// One keyed SQLite handle and what it keeps between calls.
//
// Owns: a Session's prepared statements (by Jet text, by SQLite text, the transaction verbs), its
// cache of column types, and the mapping of SQLite's result codes onto the HRESULTs ADO gives.
// Invariants: every kept statement was prepared under `statements_schema`; whoever sees the schema
// move drops them all before preparing again, so no statement outlives the schema (and the
// read-only rule) it was prepared and authorised under. Text that holds a second statement is
// refused, never run.
// Threading: none of its own. A Session is used by one thread at a time, the one of the
// connection or recordset that holds it (its handle is opened without SQLite's mutex).
#include "engine.h"

#include <cerrno>
#include <cstring>

#include <cctype>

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

bool disk_full(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_FULL) return true;
  // A copy function (sqlcipher_export) relays the full disk it met as an error with SQLite's text.
  if ((rc & 0xff) == SQLITE_ERROR) return db && std::strstr(sqlite3_errmsg(db), "disk is full");
  // A write that failed for want of room can surface as an I/O error.
  int sys = db ? sqlite3_system_errno(db) : 0;
  return (rc & 0xff) == SQLITE_IOERR && (sys == ENOSPC || sys == EDQUOT);
}

[[noreturn]] void fail_sqlite(sqlite3* db, int rc, std::u16string_view what) {
  std::u16string msg = db ? vlt::from_utf8(sqlite3_errmsg(db)) : vlt::from_utf8(sqlite3_errstr(rc));
  if (!what.empty()) msg = std::u16string(what) + u": " + msg;
  if (disk_full(db, rc)) fail(STG_E_MEDIUMFULL, u"The disk is full (" + msg + u").");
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

void apply_read_only(Session& s, bool on) {
  s.drop_statements();  // statements prepared before were authorised under the old rule
  s.guard.set_read_only(on);
}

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

}  // namespace vlt::ado
