// Jet SQL to SQLite: one rewriter per statement kind, over the shared token cursor.
//
// Owns: what each statement kind becomes in SQLite (Jet's types as checked columns, TOP as
// LIMIT, index names scoped per table, the target alias of UPDATE and DELETE, the row id of an
// updatable selection), the literals and operators that differ everywhere (True, False, Now, Mod,
// &, + on strings), and the check of GUID columns compared with text.
// Invariants: the rewriters add only fixed text and names they quote; values stay in their
// string tokens (see jetsql_tokens.cpp). What SQLite would run but Jet has not is refused, never
// passed on: WITH anywhere but CREATE INDEX ... WITH PRIMARY, a counter that is not the primary
// key, a constraint added to a table, a column removed. Every refusal is DB_E_ERRORSINCOMMAND
// but a GUID compared with text that is none (DB_E_CANTCONVERTVALUE).
// Threading: stateless; `schema` is called on the caller's thread.
#include "ado/jetsql.h"

#include <charconv>
#include <cmath>
#include <map>

#include "atl/object.h"
#include "com/strings.h"
#include "jetsql_tokens.h"

namespace vlt::ado {

using namespace jet;

namespace {

const char16_t* const kGuidGlob =
    u"'{[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-"
    u"[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-"
    u"[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]"
    u"[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]}'";
// GenGUID() as a constant default: random, version 4, braced upper case, readable by any SQLite.
const char16_t* const kGenGuidDefault =
    u"('{'||hex(randomblob(4))||'-'||hex(randomblob(2))||'-4'||substr(hex(randomblob(2)),2)||'-'||"
    u"substr('89AB',1+(abs(random())%4),1)||substr(hex(randomblob(2)),2)||'-'||hex(randomblob(6))||'}')";

// One column definition: name, Jet type, the rest (constraints, default).
std::u16string column_def(const Toks& tk, size_t b, size_t e, bool for_add_column) {
  size_t i = b;
  while (i < e && tk.v[i].t == T::Space) ++i;
  if (i >= e || !is_name(tk.v[i])) syntax(u"Syntax error in field definition.");
  std::u16string name = tk.v[i].text;
  std::u16string qn = quote_ident(name);
  size_t ti = tk.next(i);
  if (ti >= e || tk.v[ti].t != T::Word) syntax(u"Syntax error in field definition.");
  std::u16string type = vlt::to_lower(tk.v[ti].text);
  size_t ri = tk.next(ti);
  std::vector<std::u16string> args;
  if (ri < e && tk.punct(ri, u"(")) {
    size_t c = tk.close_of(ri);
    std::u16string a;
    for (size_t j = ri + 1; j < c; ++j) {
      if (is_punct(tk.v[j], u",")) { args.push_back(a); a.clear(); }
      else if (tk.v[j].t != T::Space) a += tk.v[j].text;
    }
    args.push_back(a);
    ri = tk.next(c);
  }
  // The rest, with GenGUID() defaults and PRIMARY KEY noted.
  bool pk = false, has_default = false, not_null = false;
  std::u16string rest;
  for (size_t j = ri; j < e; ++j) {
    const Tok& t = tk.v[j];
    if (is_word(t, u"primary")) pk = true;
    if (is_word(t, u"null") && j > 0 && tk.word(tk.prev(j), u"not")) not_null = true;
    if (is_word(t, u"default")) {
      has_default = true;
      size_t g = tk.next(j);
      if (tk.word(g, u"GenGUID") && tk.punct(tk.next(g), u"(") && tk.punct(tk.next(tk.next(g)), u")")) {
        if (!for_add_column) rest += u" DEFAULT " + std::u16string(kGenGuidDefault);
        else has_default = false;
        j = tk.next(tk.next(g));
        continue;
      }
    }
    rest += emit(t);
  }
  if (!rest.empty() && rest[0] != ' ') rest = u" " + rest;
  auto check = [&](std::u16string_view cond) { return u" CHECK (" + qn + u" IS NULL OR (" + std::u16string(cond) + u"))"; };
  std::u16string def;
  if (type == u"counter" || type == u"autoincrement" || type == u"identity") {
    if (!(args.empty() || (args.size() == 2 && args[0] == u"1" && args[1] == u"1")))
      syntax(u"Counters start at 1 and count by 1 here.");
    if (!pk || for_add_column) syntax(u"A COUNTER column must be the table's primary key.");
    // Drop the PRIMARY KEY words of the rest: the type carries them.
    std::u16string r2;
    Toks rt{tokenize(rest)};
    for (size_t j = 0; j < rt.v.size(); ++j) {
      if (rt.word(j, u"primary") && rt.word(rt.next(j), u"key")) { j = rt.next(j); continue; }
      r2 += emit(rt.v[j]);
    }
    return qn + u" INTEGER PRIMARY KEY AUTOINCREMENT" + r2;
  }
  std::u16string nn = pk ? (not_null ? u"" : u" NOT NULL") : u"";
  if (type == u"long" || type == u"integer" || type == u"int" || type == u"int4" || type == u"integer4")
    def = u"INTEGER" + nn + rest + check(u"typeof(" + qn + u")='integer' AND " + qn + u" BETWEEN -2147483648 AND 2147483647");
  else if (type == u"bigint" || type == u"largenumber")
    def = u"BIGINT" + nn + rest + check(u"typeof(" + qn + u")='integer'");
  else if (type == u"short" || type == u"smallint" || type == u"integer2")
    def = u"SMALLINT" + nn + rest + check(u"typeof(" + qn + u")='integer' AND " + qn + u" BETWEEN -32768 AND 32767");
  else if (type == u"byte" || type == u"tinyint" || type == u"integer1")
    def = u"TINYINT" + nn + rest + check(u"typeof(" + qn + u")='integer' AND " + qn + u" BETWEEN 0 AND 255");
  else if (type == u"bit" || type == u"yesno" || type == u"logical" || type == u"logical1" || type == u"boolean")
    // Jet keeps no null in a Yes/No column: a null write stores False; True is -1.
    def = u"BIT NOT NULL ON CONFLICT REPLACE" + std::u16string(has_default ? u"" : u" DEFAULT 0") + rest +
          u" CHECK (" + qn + u" IN (0,-1))";
  else if (type == u"datetime" || type == u"date" || type == u"time" || type == u"timestamp")
    def = u"DATETIME" + nn + rest + check(u"typeof(" + qn + u") IN ('real','integer')");
  else if (type == u"guid" || type == u"uniqueidentifier")
    def = u"GUID" + nn + u" COLLATE NOCASE" + rest + check(qn + u" GLOB " + kGuidGlob);
  else if (type == u"text" && args.empty())
    def = u"TEXT" + nn + u" COLLATE NOCASE" + rest + check(u"typeof(" + qn + u")<>'blob'");
  else if (type == u"memo" || type == u"longtext" || type == u"longchar" || type == u"note" || type == u"ntext")
    def = u"TEXT" + nn + u" COLLATE NOCASE" + rest + check(u"typeof(" + qn + u")<>'blob'");
  else if (type == u"varchar" || type == u"char" || type == u"text" || type == u"nvarchar" || type == u"nchar" ||
           type == u"character" || type == u"string" || type == u"alphanumeric") {
    std::u16string limit = args.empty() ? u"255" : args[0];
    if (args.size() > 1 || limit.empty() || limit.find_first_not_of(u"0123456789") != std::u16string::npos)
      syntax(u"Syntax error in field definition.");
    def = u"VARCHAR(" + limit + u")" + nn + u" COLLATE NOCASE" + rest +
          check(u"typeof(" + qn + u")<>'blob' AND length(" + qn + u")<=" + limit);
  } else if (type == u"image" || type == u"longbinary" || type == u"oleobject" || type == u"general" ||
             type == u"binary" || type == u"varbinary")
    def = u"IMAGE" + nn + rest + check(u"typeof(" + qn + u")='blob'");
  else if (type == u"double" || type == u"float" || type == u"float8" || type == u"ieeedouble" || type == u"number")
    def = u"DOUBLE" + nn + rest + check(u"typeof(" + qn + u") IN ('real','integer')");
  else if (type == u"single" || type == u"real" || type == u"float4" || type == u"ieeesingle")
    def = u"SINGLE REAL" + nn + rest + check(u"typeof(" + qn + u") IN ('real','integer')");
  else
    syntax(u"Syntax error in field definition.");
  return qn + u" " + def;
}

// Table names and aliases named after FROM, JOIN, UPDATE, INTO (and comma joins).
std::map<std::u16string, std::u16string> table_aliases(const Toks& tk, std::vector<std::u16string>& tables) {
  std::map<std::u16string, std::u16string> alias;
  for (size_t i = 0; i < tk.v.size(); ++i) {
    if (!(tk.word(i, u"from") || tk.word(i, u"join") || tk.word(i, u"update") || tk.word(i, u"into"))) continue;
    size_t j = tk.next(i);
    for (;;) {
      if (j >= tk.v.size() || !is_name(tk.v[j]) || is_clause_word(tk.v[j])) break;
      std::u16string table = tk.v[j].text;
      tables.push_back(table);
      alias[vlt::to_lower(table)] = table;
      size_t k = tk.next(j);
      if (tk.word(k, u"as")) k = tk.next(k);
      if (k < tk.v.size() && is_name(tk.v[k]) && !is_clause_word(tk.v[k])) {
        alias[vlt::to_lower(tk.v[k].text)] = table;
        k = tk.next(k);
      }
      if (!tk.punct(k, u",")) break;
      j = tk.next(k);
    }
  }
  return alias;
}

void check_guid_criteria(const Toks& tk, const SchemaLookup& schema) {
  if (!schema) return;
  std::vector<std::u16string> tables;
  auto alias = table_aliases(tk, tables);
  auto is_guid_col = [&](size_t col_at) -> bool {
    size_t q = tk.prev(col_at);
    if (q != SIZE_MAX && tk.punct(q, u".")) {
      size_t qual = tk.prev(q);
      if (qual == SIZE_MAX || !is_name(tk.v[qual])) return false;
      auto it = alias.find(vlt::to_lower(tk.v[qual].text));
      std::u16string table = it == alias.end() ? tk.v[qual].text : it->second;
      return schema(table, tk.v[col_at].text) == JetType::Guid;
    }
    for (auto& t : tables)
      if (schema(t, tk.v[col_at].text) == JetType::Guid) return true;
    return false;
  };
  auto bad_literal = [&](size_t at) {
    return at < tk.v.size() && tk.v[at].t == T::Str && !canonical_guid(tk.v[at].text);
  };
  auto fail = [] { throw atl::com_error(DB_E_CANTCONVERTVALUE, u"Data type mismatch in criteria expression."); };
  for (size_t i = 0; i < tk.v.size(); ++i) {
    const Tok& t = tk.v[i];
    bool cmp = t.t == T::Punct && (t.text == u"=" || t.text == u"<>" || t.text == u"!=");
    if (cmp) {
      size_t l = tk.prev(i), r = tk.next(i);
      if (l != SIZE_MAX && is_name(tk.v[l]) && bad_literal(r) && is_guid_col(l)) fail();
      if (r < tk.v.size() && is_name(tk.v[r]) && !tk.punct(tk.next(r), u".") && l != SIZE_MAX && bad_literal(l) &&
          is_guid_col(r))
        fail();
    } else if (is_word(t, u"in")) {
      size_t l = tk.prev(i);
      if (l != SIZE_MAX && tk.word(l, u"not")) l = tk.prev(l);
      size_t p = tk.next(i);
      if (l == SIZE_MAX || !is_name(tk.v[l]) || !tk.punct(p, u"(")) continue;
      size_t c = tk.close_of(p);
      bool guid = false, looked = false;
      for (size_t j = p + 1; j < c; ++j) {
        if (bad_literal(j)) {
          if (!looked) { guid = is_guid_col(l); looked = true; }
          if (guid) fail();
        }
      }
    }
  }
}

constexpr std::u16string_view kExpected =
    u"Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.";
[[noreturn]] void tail_error() { syntax(u"Syntax error in query expression."); }

// One statement being rewritten: its tokens, as the rewriters change them, and what they found.
struct Statement {
  Toks tk;
  const SchemaLookup& schema;
  bool want_rowid = false;
  size_t head = 0;  // the first word
  Rewritten out;
  // The statement as its tokens now stand, as SQLite text.
  Rewritten emitted() {
    out.sql = vlt::to_utf8(emit(tk.v));
    return std::move(out);
  }
};

// Jet has no WITH clause; SQLite would run one wherever a selection may stand (a recursive one
// without end), so the word is refused everywhere but in CREATE INDEX ... WITH PRIMARY.
void refuse_with(const Toks& tk, size_t head) {
  size_t w = tk.next(head);
  if (tk.word(w, u"unique")) w = tk.next(w);
  bool create_index = tk.word(head, u"create") && tk.word(w, u"index");
  for (size_t i = 0; i < tk.v.size(); ++i) {
    if (!is_word(tk.v[i], u"with")) continue;
    size_t n = tk.next(i);
    if (create_index && (tk.word(n, u"primary") || tk.word(n, u"disallow") || tk.word(n, u"ignore"))) continue;
    syntax(u"Syntax error in query expression: WITH is not supported.");
  }
}

// Literals and operators that differ, everywhere in the statement.
void rewrite_literals(Toks& tk) {
  for (size_t i = 0; i < tk.v.size(); ++i) {
    Tok& t = tk.v[i];
    size_t p = tk.prev(i), n = tk.next(i);
    bool after_dot = p != SIZE_MAX && tk.punct(p, u".");
    bool call = tk.punct(n, u"(");
    if (t.t == T::Word && !after_dot && !call) {
      if (vlt::iequals(t.text, u"true")) t = {T::Num, u"-1"};
      else if (vlt::iequals(t.text, u"false")) t = {T::Num, u"0"};
      else if (vlt::iequals(t.text, u"now")) t = {T::Word, u"now()"};
      else if (vlt::iequals(t.text, u"mod") && p != SIZE_MAX) t = {T::Punct, u"%"};
      else if (vlt::iequals(t.text, u"distinctrow")) t = {T::Word, u"distinct"};
    } else if (is_punct(t, u"&")) {
      t.text = u"||";
    } else if (is_punct(t, u"+")) {
      bool strl = (p != SIZE_MAX && tk.v[p].t == T::Str) || (n < tk.v.size() && tk.v[n].t == T::Str);
      if (strl) t.text = u"||";
    }
  }
}

// A statement SQLite reads as Jet wrote it (after the literals): CREATE VIEW, DROP TABLE, ...
Rewritten pass_through(Statement& st) {
  st.out.kind = Rewritten::Kind::Command;
  return st.emitted();
}

// ---- SELECT

// TOP n becomes LIMIT n at the end of its own selection.
void top_to_limit(Toks& tk) {
  for (size_t i = 0; i < tk.v.size(); ++i) {
    if (!tk.word(i, u"select")) continue;
    size_t j = tk.next(i);
    if (tk.word(j, u"distinct")) j = tk.next(j);
    if (!tk.word(j, u"top")) continue;
    size_t nn = tk.next(j);
    if (nn >= tk.v.size() || tk.v[nn].t != T::Num || tk.word(tk.next(nn), u"percent"))
      syntax(u"The SELECT statement includes a reserved word or an argument name that is misspelled or missing.");
    std::u16string count = tk.v[nn].text;
    // The end of this selection: the parenthesis that closes the level it sits at.
    int depth = 0;
    size_t end = tk.v.size();
    for (size_t k = nn + 1; k < tk.v.size(); ++k) {
      if (is_punct(tk.v[k], u"(")) ++depth;
      else if (is_punct(tk.v[k], u")") && depth-- == 0) { end = k; break; }
    }
    tk.v.insert(tk.v.begin() + static_cast<std::ptrdiff_t>(end), Tok{T::Word, u" LIMIT " + count});
    tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(j), tk.v.begin() + static_cast<std::ptrdiff_t>(nn + 1));
  }
}

// A single-table selection is updatable: the row id leads its columns.
void lead_with_rowid(Statement& st) {
  Toks& tk = st.tk;
  const size_t f = st.head;
  int depth = 0;
  bool simple = true;
  size_t from = SIZE_MAX;
  for (size_t i = f + 1; i < tk.v.size(); ++i) {
    const Tok& t = tk.v[i];
    if (is_punct(t, u"(")) ++depth;
    else if (is_punct(t, u")")) --depth;
    else if (depth == 0 && t.t == T::Word) {
      if (vlt::iequals(t.text, u"from") && from == SIZE_MAX) from = i;
      else if (vlt::iequals(t.text, u"join") || vlt::iequals(t.text, u"group") || vlt::iequals(t.text, u"union") ||
               vlt::iequals(t.text, u"distinct") || vlt::iequals(t.text, u"having"))
        simple = false;
    } else if (depth == 0 && from != SIZE_MAX && is_punct(t, u",")) {
      // a comma after FROM and before WHERE/ORDER is a join
      bool past = false;
      for (size_t k = from; k < i; ++k) if (tk.word(k, u"where") || tk.word(k, u"order")) past = true;
      if (!past) simple = false;
    }
  }
  size_t tn = from == SIZE_MAX ? SIZE_MAX : tk.next(from);
  if (simple && tn < tk.v.size() && is_name(tk.v[tn])) {
    std::u16string ref = tk.v[tn].text;
    size_t a = tk.next(tn);
    if (tk.word(a, u"as")) a = tk.next(a);
    if (a < tk.v.size() && is_name(tk.v[a]) && !is_clause_word(tk.v[a])) ref = tk.v[a].text;
    st.out.table = vlt::to_utf8(tk.v[tn].text);
    st.out.updatable = true;
    tk.v.insert(tk.v.begin() + static_cast<std::ptrdiff_t>(f + 1), Tok{T::Word, u" " + quote_ident(ref) + u"._rowid_,"});
  }
}

Rewritten rewrite_select(Statement& st, Cursor) {
  st.out.kind = Rewritten::Kind::Query;
  check_guid_criteria(st.tk, st.schema);
  top_to_limit(st.tk);
  if (st.want_rowid) lead_with_rowid(st);
  return st.emitted();
}

// ---- INSERT, UPDATE, DELETE

Rewritten rewrite_insert(Statement& st, Cursor) {
  st.out.kind = Rewritten::Kind::Command;
  check_guid_criteria(st.tk, st.schema);
  return st.emitted();
}

// The target table of UPDATE and DELETE. An alias on it: SQLite takes none, so the alias becomes
// the table's own name.
void unalias_target(Toks& tk, Cursor target) {
  if (!target.name()) tail_error();
  std::u16string table = target.tok().text;
  Cursor a = target.next();
  size_t alias_from = a.i;
  a.take(u"as");
  if (!a.alias()) return;
  std::u16string alias = a.tok().text;
  tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(alias_from), tk.v.begin() + static_cast<std::ptrdiff_t>(a.i + 1));
  for (size_t i = 0; i < tk.v.size(); ++i) {
    if (is_name(tk.v[i]) && vlt::iequals(tk.v[i].text, alias) && tk.punct(tk.next(i), u".") &&
        !(tk.prev(i) != SIZE_MAX && tk.punct(tk.prev(i), u".")))
      tk.v[i] = {T::QIdent, table};
  }
}

Rewritten rewrite_update(Statement& st, Cursor target) {
  Toks& tk = st.tk;
  st.out.kind = Rewritten::Kind::Command;
  check_guid_criteria(tk, st.schema);
  unalias_target(tk, target);
  // Qualified SET targets lose their qualifier.
  size_t s = tk.next(target.i);
  while (s < tk.v.size() && !tk.word(s, u"set")) s = tk.next(s);
  int depth = 0;
  bool is_target = true;
  for (size_t i = tk.next(s); i < tk.v.size(); ++i) {
    Tok& t = tk.v[i];
    if (t.t == T::Space) continue;
    if (is_punct(t, u"(")) ++depth;
    else if (is_punct(t, u")")) --depth;
    if (depth == 0 && tk.word(i, u"where")) break;
    if (depth == 0 && is_punct(t, u",")) { is_target = true; continue; }
    if (is_target && is_name(t) && tk.punct(tk.next(i), u".")) {
      size_t col = tk.next(tk.next(i));
      tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(i), tk.v.begin() + static_cast<std::ptrdiff_t>(col));
      is_target = false;
      continue;
    }
    is_target = false;
  }
  return st.emitted();
}

// DELETE [*] FROM table ...
Rewritten rewrite_delete(Statement& st, Cursor c) {
  Toks& tk = st.tk;
  st.out.kind = Rewritten::Kind::Command;
  check_guid_criteria(tk, st.schema);
  if (c.punct(u"*")) {
    tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(c.i));
    c = Cursor{&tk, tk.next(st.head)};
  }
  if (!c.take(u"from")) tail_error();
  unalias_target(tk, c);
  return st.emitted();
}

// ---- CREATE

// CREATE TABLE name (definitions): every column as its checked SQLite column, table constraints
// as Jet wrote them.
Rewritten rewrite_create_table(Statement& st, Cursor name) {
  Toks& tk = st.tk;
  st.out.kind = Rewritten::Kind::CreateTable;
  if (!name.name()) tail_error();
  Cursor open = name.next();
  if (!open.punct(u"(")) tail_error();
  size_t close = tk.close_of(open.i);
  if (tk.next(close) != tk.v.size()) tail_error();
  std::u16string sql = u"CREATE TABLE " + quote_ident(name.tok().text) + u" (";
  size_t start = open.i + 1;
  int depth = 0;
  bool firstdef = true;
  for (size_t i = open.i + 1; i <= close; ++i) {
    if (i < close && is_punct(tk.v[i], u"(")) ++depth;
    else if (i < close && is_punct(tk.v[i], u")")) --depth;
    if (i == close || (depth == 0 && is_punct(tk.v[i], u","))) {
      size_t b = start;
      while (b < i && tk.v[b].t == T::Space) ++b;
      if (b == i) tail_error();
      if (!firstdef) sql += u", ";
      firstdef = false;
      if (is_word(tk.v[b], u"constraint") || is_word(tk.v[b], u"primary") || is_word(tk.v[b], u"unique") ||
          is_word(tk.v[b], u"foreign") || is_word(tk.v[b], u"check"))
        sql += emit(tk.v, b, i);
      else
        sql += column_def(tk, b, i, false);
      start = i + 1;
    }
  }
  st.out.table = vlt::to_utf8(name.tok().text);
  st.out.sql = vlt::to_utf8(sql + u")");
  return std::move(st.out);
}

// CREATE [UNIQUE] INDEX name ON table (columns) [WITH PRIMARY | DISALLOW NULL | IGNORE NULL].
Rewritten rewrite_create_index(Statement& st, Cursor name, bool unique) {
  Toks& tk = st.tk;
  st.out.kind = Rewritten::Kind::CreateIndex;
  Cursor on = name.next(), table = on.next(), open = table.next();
  if (!name.name() || !on.word(u"on") || !table.name() || !open.punct(u"(")) tail_error();
  size_t close = tk.close_of(open.i);
  Cursor after{&tk, tk.next(close)};
  if (after.word(u"with")) {
    if (after.next().word(u"primary")) unique = true;
    after.i = tk.v.size();
  }
  if (!after.end()) tail_error();
  // Jet scopes index names per table, SQLite per file.
  const std::u16string& t = table.tok().text;
  st.out.sql = vlt::to_utf8(std::u16string(u"CREATE ") + (unique ? u"UNIQUE " : u"") + u"INDEX " +
                            quote_ident(t + u"$" + name.tok().text) + u" ON " + quote_ident(t) + u" " +
                            emit(tk.v, open.i, close + 1));
  st.out.table = vlt::to_utf8(t);
  return std::move(st.out);
}

Rewritten rewrite_create(Statement& st, Cursor c) {
  bool unique = c.take(u"unique");
  if (c.word(u"table") && !unique) return rewrite_create_table(st, c.next());
  if (c.word(u"index")) return rewrite_create_index(st, c.next(), unique);
  if (c.word(u"view") && !unique) return pass_through(st);
  tail_error();
}

// ---- DROP

// DROP INDEX name ON table: the name as CREATE INDEX scoped it.
Rewritten rewrite_drop_index(Statement& st, Cursor name) {
  st.out.kind = Rewritten::Kind::DropIndex;
  Cursor on = name.next(), table = on.next();
  if (!name.name() || !on.word(u"on") || !table.name() || !table.next().end()) tail_error();
  st.out.sql = vlt::to_utf8(u"DROP INDEX " + quote_ident(table.tok().text + u"$" + name.tok().text));
  return std::move(st.out);
}

Rewritten rewrite_drop(Statement& st, Cursor c) {
  if (c.word(u"index")) return rewrite_drop_index(st, c.next());
  if (c.word(u"table") || c.word(u"view")) return pass_through(st);
  tail_error();
}

// ---- ALTER TABLE

// ALTER TABLE name ADD [COLUMN] definition.
Rewritten rewrite_add_column(Statement& st, Cursor table, Cursor column) {
  st.out.kind = Rewritten::Kind::AddColumn;
  st.out.column = vlt::to_utf8(column.tok().text);
  st.out.sql = vlt::to_utf8(u"ALTER TABLE " + quote_ident(table.tok().text) + u" ADD COLUMN " +
                            column_def(st.tk, column.i, st.tk.v.size(), true));
  return std::move(st.out);
}

// ALTER TABLE name ALTER [COLUMN] definition: carried out by the engine (a rebuild of the table).
Rewritten rewrite_alter_column(Statement& st, Cursor column) {
  st.out.kind = Rewritten::Kind::AlterColumn;
  st.out.column = vlt::to_utf8(column.tok().text);
  st.out.column_sql = vlt::to_utf8(column_def(st.tk, column.i, st.tk.v.size(), true));
  return std::move(st.out);
}

Rewritten rewrite_alter(Statement& st, Cursor c) {
  if (!c.word(u"table")) tail_error();
  Cursor table = c.next();
  if (!table.name()) tail_error();
  Cursor action = table.next();
  Cursor column = action.next();
  column.take(u"column");
  if (column.end()) tail_error();
  st.out.table = vlt::to_utf8(table.tok().text);
  if (action.word(u"add")) {
    if (action.next().word(u"constraint")) syntax(u"Adding constraints to an existing table is not supported.");
    return rewrite_add_column(st, table, column);
  }
  if (action.word(u"alter")) return rewrite_alter_column(st, column);
  syntax(u"Removing columns is not supported.");
}

// The rewriter of each statement kind, by its first word; each gets the cursor after it.
struct StatementKind {
  std::u16string_view word;
  Rewritten (*rewrite)(Statement&, Cursor);
};
constexpr StatementKind kKinds[] = {{u"select", rewrite_select}, {u"insert", rewrite_insert}, {u"update", rewrite_update},
                           {u"delete", rewrite_delete}, {u"create", rewrite_create}, {u"drop", rewrite_drop},
                           {u"alter", rewrite_alter}};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::u16string> canonical_guid(std::u16string_view v) {
  if (v.size() == 38 && v.front() == '{' && v.back() == '}') v = v.substr(1, 36);
  if (!guid_body(v)) return std::nullopt;
  // Written in one go: every id a row takes passes through here.
  std::u16string out(38, u'{');
  for (size_t i = 0; i < 36; ++i) out[i + 1] = v[i] >= u'a' && v[i] <= u'f' ? static_cast<char16_t>(v[i] - 32) : v[i];
  out[37] = u'}';
  return out;
}
std::u16string quote(std::u16string_view value) { return quote_str(value); }
std::u16string quote_identifier(std::u16string_view name) { return quote_ident(name); }
std::optional<std::u16string> quote_guid(std::u16string_view value) {
  auto g = canonical_guid(value);
  if (!g) return std::nullopt;
  return u"'" + *g + u"'";
}

static long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
static void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}
static const long long kOleEpoch = days_from_civil(1899, 12, 30);

double oadate_from_civil(int y, int m, int d, int hh, int mm, int ss) {
  double days = static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kOleEpoch);
  double frac = (hh * 3600 + mm * 60 + ss) / 86400.0;
  return days >= 0 ? days + frac : days - frac;  // OLE counts the time forward from a negative day
}
void civil_from_oadate(double date, int& y, int& m, int& d, int& hh, int& mm, int& ss) {
  double day = std::trunc(date);
  double frac = std::fabs(date - day);
  long long secs = std::llround(frac * 86400.0);
  if (secs >= 86400) { secs -= 86400; day += date >= 0 ? 1 : -1; }
  civil_from_days(static_cast<long long>(day) + kOleEpoch, y, m, d);
  hh = static_cast<int>(secs / 3600);
  mm = static_cast<int>(secs / 60 % 60);
  ss = static_cast<int>(secs % 60);
}

JetType jet_type_of_decltype(std::string_view dt) {
  std::string w;
  for (char c : dt) {
    if (c == ' ' || c == '(') break;
    w += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (w == "INTEGER" || w == "INT" || w == "LONG") return JetType::Long;
  if (w == "BIGINT") return JetType::BigInt;
  if (w == "SMALLINT" || w == "SHORT") return JetType::Short;
  if (w == "TINYINT" || w == "BYTE") return JetType::Byte;
  if (w == "BIT" || w == "BOOLEAN" || w == "YESNO") return JetType::Bit;
  if (w == "DATETIME" || w == "DATE" || w == "TIMESTAMP") return JetType::DateTime;
  if (w == "GUID" || w == "UNIQUEIDENTIFIER") return JetType::Guid;
  if (w == "VARCHAR" || w == "CHAR" || w == "NVARCHAR" || w == "CHARACTER") return JetType::Text;
  if (w == "TEXT" || w == "MEMO" || w == "CLOB") return JetType::Memo;
  if (w == "IMAGE" || w == "BLOB" || w == "LONGBINARY") return JetType::Image;
  if (w == "DOUBLE" || w == "FLOAT" || w == "NUMERIC" || w == "DECIMAL") return JetType::Double;
  if (w == "SINGLE" || w == "REAL") return JetType::Single;
  return JetType::Unknown;
}

int text_limit_of_decltype(std::string_view dt) {
  auto p = dt.find('(');
  if (p == std::string_view::npos) return 0;
  int v = 0;
  std::from_chars(dt.data() + p + 1, dt.data() + dt.size(), v);
  return v;
}

Rewritten rewrite(std::u16string_view text, const SchemaLookup& schema, bool want_rowid) {
  Statement st{Toks{tokenize(text)}, schema, want_rowid};
  // Trailing blanks go; an empty statement is Jet's error too.
  while (!st.tk.v.empty() && st.tk.v.back().t == T::Space) st.tk.v.pop_back();
  if (st.tk.v.empty()) syntax(kExpected);
  st.head = st.tk.first();
  refuse_with(st.tk, st.head);
  rewrite_literals(st.tk);
  Cursor head{&st.tk, st.head};
  for (const StatementKind& k : kKinds)
    if (head.word(k.word)) return k.rewrite(st, head.next());
  syntax(kExpected);
}

}  // namespace vlt::ado
