// Stored CREATE TABLE text, read as SQLite reads it, and ALTER COLUMN over it.
//
// Owns: splitting a table's stored definition into its elements (quotes, brackets and comments
// as SQLite reads them), and changing one column's declared type by rebuilding the table.
// Invariants: text this reader cannot read with certainty (unterminated quoting, a column named
// twice, no parentheses) is refused, never guessed at; the new definition must be exactly one
// column. Only a change between text types (or to the same type) is allowed, so stored values
// keep their form. The rebuild runs inside a savepoint, one statement per step: any failure
// leaves the table, its rows and its indexes as they were.
// Threading: that of the session it works on.
#include "engine.h"

#include <cctype>

#include "com/strings.h"

namespace vlt::ado {

namespace {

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

}  // namespace

// ALTER COLUMN between text types, from a whole number to a 64-bit one, or to the same type: stored
// values keep their form, only the declared type and its checks change.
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
  // A whole-number column may widen to 64 bits: every stored value fits unchanged.
  bool widening = to == JetType::BigInt && (from == JetType::Long || from == JetType::Short || from == JetType::Byte);
  if (!(from == to || (texty && texty_to) || widening))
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

}  // namespace vlt::ado
