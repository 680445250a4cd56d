#include "ado/sql_guard.h"

#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine.h"

namespace vlt::ado {
namespace {

std::atomic<long long> g_default_limit_ms{30000};

void refused(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_error(ctx, "not authorized to use function: fts3_tokenizer", -1); }

}  // namespace

bool allowed_function(const char* name) {
  static const char* const kAllowed[] = {
      "abs", "avg", "char", "coalesce", "count", "cume_dist", "date", "datediff", "datetime", "dense_rank",
      "first_value", "genguid", "glob", "group_concat", "hex", "ifnull", "iif", "instr", "julianday", "lag",
      "last_value", "lcase", "lead", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min",
      "now", "nth_value", "ntile", "nullif", "percent_rank", "quote", "random", "rank", "round", "row_number",
      "rtrim", "sign", "soundex", "strftime", "substr", "substring", "sum", "time", "total", "trim", "typeof",
      "ucase", "unicode", "unixepoch", "unlikely", "upper"};
  if (!name) return false;
  for (const char* a : kAllowed)
    if (ascii_iequal(name, a)) return true;
  return false;
}

std::chrono::milliseconds SqlGuard::default_limit() { return std::chrono::milliseconds(g_default_limit_ms.load()); }
void SqlGuard::set_default_limit(std::chrono::milliseconds limit) {
  g_default_limit_ms.store(limit.count() > 0 ? limit.count() : 30000);
}

void SqlGuard::install(sqlite3* db) {
  db_ = db;
  sqlite3_set_authorizer(db, authorize, this);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kValueLimit);
  sqlite3_progress_handler(db, 1000, past_deadline, this);
  // Column defaults are not authorised when they run: a default of fts3_tokenizer would still tell
  // an address, so the handle's own fts3_tokenizer refuses.
  for (int n : {1, 2}) sqlite3_create_function_v2(db, "fts3_tokenizer", n, SQLITE_UTF8, nullptr, refused, nullptr, nullptr, nullptr);
}

void SqlGuard::set_read_only(bool on) { read_only_ = on; }

int SqlGuard::authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
  auto* g = static_cast<SqlGuard*>(self);
  if (action == SQLITE_FUNCTION) return g->trusted_ || allowed_function(b) ? SQLITE_OK : SQLITE_DENY;
  if (!g->read_only_) return SQLITE_OK;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return SQLITE_OK;
    case SQLITE_PRAGMA:  // the engine's own schema look-ups
      return a && (std::strcmp(a, "schema_version") == 0 || std::strcmp(a, "table_info") == 0) ? SQLITE_OK : SQLITE_DENY;
    default: return SQLITE_DENY;
  }
}

int SqlGuard::past_deadline(void* self) {
  auto* g = static_cast<SqlGuard*>(self);
  return g->deadline_ != Clock::time_point::max() && Clock::now() >= g->deadline_;
}

SqlGuard::Timed::Timed(SqlGuard& g, std::chrono::milliseconds limit) : g_(g) {
  if (g_.deadline_ != Clock::time_point::max()) return;
  if (limit.count() <= 0) limit = default_limit();
  g_.deadline_ = Clock::now() + limit;
  owner_ = true;
}

SqlGuard::Timed::~Timed() {
  if (owner_) g_.deadline_ = Clock::time_point::max();
}

}  // namespace vlt::ado
