// Connections: a handle lent from the pool, and the statements and selections run on it.
//
// Owns: opening and closing a connection, Execute (one statement, its parameters bound) and
// OpenRecordset (a snapshot, through a kept rewrite where the text has parameters), and a
// selection's page (counted, then read by LIMIT and OFFSET).
// Invariants: a closed connection rolls back what it left open and gives its handle back; a
// recordset still reading from that handle may no longer write. A statement is kept only when
// it reads or changes rows; a definition runs once and drops every kept statement and column
// type, as does any change of the schema seen before a statement runs. The number of values
// given must be the number of parameters the statement has.
// Threading: a connection is used by one thread at a time; the pool it borrows from is shared.
#include "engine.h"

#include <cctype>
#include <cstring>

#include "com/strings.h"

namespace vlt::ado {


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
  auto impl = std::make_unique<Impl>();
  impl->s = pool_lend(target);
  impl->path = target.path;
  impl->pool_key = target.pool_key;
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
  pool_release(impl_->path);
}

void Connection::set_read_only(bool on) { apply_read_only(live(*impl_), on); }
bool Connection::read_only() const { return impl_->s && impl_->s->guard.read_only(); }
void Connection::set_timeout(std::chrono::milliseconds limit) { impl_->timeout = limit; }

JetType Connection::column_type(std::u16string_view table, std::u16string_view column) {
  return session_column_type(live(*impl_), table, column);
}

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

std::unique_ptr<Recordset> Connection::open_page(std::u16string_view sql, long skip, long count, long* total,
                                                 long kept_total) {
  const bool kept = kept_total >= 0;
  if (kept) *total = kept_total;
  Session& s = live(*impl_);
  SqlGuard::Timed timed(s.guard, impl_->timeout);
  SchemaLookup lookup = [&s](std::u16string_view t, std::u16string_view c) { return session_column_type(s, t, c); };
  Rewritten rw = rewrite(sql, lookup, false);
  std::size_t order = rw.kind == Rewritten::Kind::Query ? trailing_order_by(rw.sql) : std::string::npos - 1;
  if (order == std::string::npos - 1 || skip < 0 || count < 0) {
    auto rs = open_recordset(sql, {}, kOpenStatic, kLockReadOnly);
    if (!kept) *total = rs->record_count();
    for (long i = 0; i < skip && !rs->eof(); ++i) rs->move_next();
    return rs;
  }
  const std::string whole = rw.sql;
  rw.sql += " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(skip);
  if (!kept) {
    // The rows are counted in the page's own plan where an index gives their order (the planner
    // may know the index's column only as one of few values, and would walk another such index
    // without the order); where the order needs a sort, they are counted unordered.
    bool sorted = false;
    {
      Stmt plan;
      prepare_one(s.db, "EXPLAIN QUERY PLAN " + rw.sql, &plan.p);
      while (sqlite3_step(plan.p) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(plan.p, 3);
        if (detail && std::strstr(reinterpret_cast<const char*>(detail), "TEMP B-TREE FOR ORDER BY")) sorted = true;
      }
    }
    Stmt st;
    std::string counted = sorted ? whole.substr(0, order) : whole;
    prepare_one(s.db, "SELECT count(*) FROM (" + counted + ")", &st.p);
    int rc = sqlite3_step(st.p);
    if (rc != SQLITE_ROW) fail_sqlite(s.db, rc);
    *total = static_cast<long>(sqlite3_column_int64(st.p, 0));
  }
  return make_recordset(impl_->s, rw, {}, kOpenStatic, kLockReadOnly);
}

}  // namespace vlt::ado
