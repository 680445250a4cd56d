// Jet SQL to SQLite: a tokenizer and the handful of rewrites SQLite needs. Values stay inside
// string tokens from start to end, so text that looks like SQL never becomes SQL.
#include "ado/jetsql.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "atl/object.h"
#include "com/strings.h"

namespace vlt::ado {
namespace {

[[noreturn]] void syntax(std::u16string_view what) {
  throw atl::com_error(DB_E_ERRORSINCOMMAND, std::u16string(what));
}

enum class T { Space, Word, QIdent, Str, Num, Date, Guid, Param, Punct };
struct Tok {
  T t;
  std::u16string text;  // Word/Num/Punct/Space: as written; QIdent/Str: the inner text; Date: the number
};

bool is_word_start(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_word_char(char16_t c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char16_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool guid_body(std::u16string_view s) {  // 36 characters, 8-4-4-4-12
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::u16string num_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return std::u16string(s.begin(), s.end());
}

// #date# literals: Jet reads m/d/yyyy (US order) and yyyy-mm-dd, each with an optional time.
double parse_date_literal(std::u16string_view s) {
  std::string a = vlt::to_utf8(s);
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  char sep1 = 0, sep2 = 0;
  int n = 0, used = 0;
  const char* p = a.c_str();
  while (*p == ' ') ++p;
  if (std::sscanf(p, "%d%c%d%c%d%n", &m, &sep1, &d, &sep2, &y, &used) == 5 && sep1 == sep2 &&
      (sep1 == '/' || sep1 == '-')) {
    if (m > 31) std::swap(m, y), std::swap(d, m);  // yyyy-mm-dd: (y, m, d) came as (m, d, y)
    p += used;
  } else {
    syntax(u"Syntax error in date in query expression.");
  }
  while (*p == ' ') ++p;
  if (*p) {
    if (std::sscanf(p, "%d:%d%n", &hh, &mi, &n) < 2) syntax(u"Syntax error in date in query expression.");
    p += n;
    if (*p == ':') {
      if (std::sscanf(p, ":%d%n", &ss, &n) < 1) syntax(u"Syntax error in date in query expression.");
      p += n;
    }
    while (*p == ' ') ++p;
    if ((p[0] == 'P' || p[0] == 'p') && (p[1] == 'M' || p[1] == 'm')) { if (hh < 12) hh += 12; p += 2; }
    else if ((p[0] == 'A' || p[0] == 'a') && (p[1] == 'M' || p[1] == 'm')) { if (hh == 12) hh = 0; p += 2; }
    while (*p == ' ') ++p;
    if (*p) syntax(u"Syntax error in date in query expression.");
  }
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 100 || y > 9999 || hh > 23 || mi > 59 || ss > 59)
    syntax(u"Syntax error in date in query expression.");
  return oadate_from_civil(y, m, d, hh, mi, ss);
}

std::vector<Tok> tokenize(std::u16string_view s) {
  std::vector<Tok> out;
  size_t i = 0, n = s.size();
  bool ended = false;  // a ';' was seen
  while (i < n) {
    char16_t c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      size_t j = i;
      while (j < n && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
      out.push_back({T::Space, std::u16string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (ended && c != ';') syntax(u"Characters found after end of SQL statement.");
    if (c == '\'' || c == '"') {
      std::u16string v;
      size_t j = i + 1;
      for (;;) {
        if (j >= n) syntax(u"Syntax error in string in query expression.");
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) { v += c; j += 2; continue; }
          break;
        }
        v += s[j++];
      }
      out.push_back({T::Str, std::move(v)});
      i = j + 1;
      continue;
    }
    if (c == '[' || c == '`') {
      char16_t close = c == '[' ? u']' : u'`';
      size_t j = s.find(close, i + 1);
      if (j == std::u16string_view::npos || j == i + 1) syntax(u"Invalid bracketing of name.");
      out.push_back({T::QIdent, std::u16string(s.substr(i + 1, j - i - 1))});
      i = j + 1;
      continue;
    }
    if (c == '#') {
      size_t j = s.find(u'#', i + 1);
      if (j == std::u16string_view::npos) syntax(u"Syntax error in date in query expression.");
      out.push_back({T::Date, num_text(parse_date_literal(s.substr(i + 1, j - i - 1)))});
      i = j + 1;
      continue;
    }
    if (c == '{') {
      if (i + 37 < n && s[i + 37] == '}' && guid_body(s.substr(i + 1, 36))) {
        out.push_back({T::Guid, u"{" + vlt::to_upper(s.substr(i + 1, 36)) + u"}"});
        i += 38;
        continue;
      }
      syntax(u"Syntax error in query expression.");
    }
    if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(s[i + 1]))) {
      size_t j = i;
      while (j < n && (is_digit(s[j]) || s[j] == '.')) ++j;
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && is_digit(s[k])) { j = k; while (j < n && is_digit(s[j])) ++j; }
      }
      out.push_back({T::Num, std::u16string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (is_word_start(c)) {
      size_t j = i;
      while (j < n && is_word_char(s[j])) ++j;
      out.push_back({T::Word, std::u16string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') syntax(u"Syntax error in query expression.");
    if (c == '/' && i + 1 < n && s[i + 1] == '*') syntax(u"Syntax error in query expression.");
    if (c == '?') { out.push_back({T::Param, u"?"}); ++i; continue; }
    if (c == ';') { ended = true; ++i; continue; }
    if (c == '@' || c == ':' || c == '$' || c == '\\' || c == '}') syntax(u"Syntax error in query expression.");
    if ((c == '<' || c == '>' || c == '!') && i + 1 < n && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) {
      out.push_back({T::Punct, std::u16string(s.substr(i, 2))});
      i += 2;
      continue;
    }
    if (c == '|' && i + 1 < n && s[i + 1] == '|') { out.push_back({T::Punct, u"||"}); i += 2; continue; }
    out.push_back({T::Punct, std::u16string(1, c)});
    ++i;
  }
  return out;
}

bool is_word(const Tok& t, std::u16string_view w) { return t.t == T::Word && vlt::iequals(t.text, w); }
bool is_punct(const Tok& t, std::u16string_view p) { return t.t == T::Punct && t.text == p; }
bool is_name(const Tok& t) { return t.t == T::Word || t.t == T::QIdent; }

std::u16string quote_ident(std::u16string_view name) {
  std::u16string r = u"\"";
  for (char16_t c : name) { if (c == '"') r += c; r += c; }
  return r + u"\"";
}
std::u16string quote_str(std::u16string_view v) {
  std::u16string r = u"'";
  for (char16_t c : v) { if (c == '\'') r += c; r += c; }
  return r + u"'";
}

std::u16string emit(const Tok& t) {
  switch (t.t) {
    case T::QIdent: return quote_ident(t.text);
    case T::Str: return quote_str(t.text);
    case T::Guid: return u"'" + t.text + u"'";
    default: return t.text;
  }
}
std::u16string emit(const std::vector<Tok>& v, size_t from = 0, size_t to = SIZE_MAX) {
  std::u16string r;
  for (size_t i = from; i < v.size() && i < to; ++i) r += emit(v[i]);
  return r;
}

// Non-space token view with positions in the full vector.
struct Toks {
  std::vector<Tok> v;
  size_t next(size_t i) const {  // next non-space index after i, or v.size()
    for (size_t j = i + 1; j < v.size(); ++j) if (v[j].t != T::Space) return j;
    return v.size();
  }
  size_t prev(size_t i) const {
    for (size_t j = i; j-- > 0;) if (v[j].t != T::Space) return j;
    return SIZE_MAX;
  }
  size_t first() const { return v.empty() || v[0].t != T::Space ? 0 : next(0); }
  const Tok* at(size_t i) const { return i < v.size() ? &v[i] : nullptr; }
  bool word(size_t i, std::u16string_view w) const { return i < v.size() && is_word(v[i], w); }
  bool punct(size_t i, std::u16string_view p) const { return i < v.size() && is_punct(v[i], p); }
  // Index of the parenthesis closing the one at i.
  size_t close_of(size_t i) const {
    int depth = 0;
    for (size_t j = i; j < v.size(); ++j) {
      if (is_punct(v[j], u"(")) ++depth;
      else if (is_punct(v[j], u")") && --depth == 0) return j;
    }
    syntax(u"Missing ), ], or Item in query expression.");
  }
};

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

const char16_t* const kClauseWords[] = {u"where", u"set", u"order", u"group", u"having", u"on", u"inner", u"left",
                                        u"right", u"join", u"union", u"values", u"select", u"as", u"from", u"limit"};
bool is_clause_word(const Tok& t) {
  if (t.t != T::Word) return false;
  for (auto w : kClauseWords) if (vlt::iequals(t.text, w)) return true;
  return false;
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
  if (w == "INTEGER" || w == "INT" || w == "LONG" || w == "BIGINT") return JetType::Long;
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

Rewritten rewrite(std::u16string_view jet, const SchemaLookup& schema, bool want_rowid) {
  Toks tk{tokenize(jet)};
  // Trailing blanks go; an empty statement is Jet's error too.
  while (!tk.v.empty() && tk.v.back().t == T::Space) tk.v.pop_back();
  if (tk.v.empty()) syntax(u"Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
  Rewritten out;
  size_t f = tk.first();
  const Tok& head = tk.v[f];

  // Jet has no WITH clause; SQLite would run one wherever a selection may stand (a recursive one
  // without end), so the word is refused everywhere but in CREATE INDEX ... WITH PRIMARY.
  {
    size_t w = tk.next(f);
    if (tk.word(w, u"unique")) w = tk.next(w);
    bool create_index = is_word(head, u"create") && tk.word(w, u"index");
    for (size_t i = 0; i < tk.v.size(); ++i) {
      if (!is_word(tk.v[i], u"with")) continue;
      size_t n = tk.next(i);
      if (create_index && (tk.word(n, u"primary") || tk.word(n, u"disallow") || tk.word(n, u"ignore"))) continue;
      syntax(u"Syntax error in query expression: WITH is not supported.");
    }
  }

  // Literals and operators that differ, everywhere in the statement.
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

  auto tail_error = [] { syntax(u"Syntax error in query expression."); };

  if (is_word(head, u"select")) {
    out.kind = Rewritten::Kind::Query;
    check_guid_criteria(tk, schema);
    // TOP n becomes LIMIT n at the end of its own selection.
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
    // A single-table selection is updatable: the row id leads its columns.
    if (want_rowid) {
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
        out.table = vlt::to_utf8(tk.v[tn].text);
        out.updatable = true;
        tk.v.insert(tk.v.begin() + static_cast<std::ptrdiff_t>(f + 1), Tok{T::Word, u" " + quote_ident(ref) + u"._rowid_,"});
      }
    }
    out.sql = vlt::to_utf8(emit(tk.v));
    return out;
  }

  if (is_word(head, u"insert")) {
    out.kind = Rewritten::Kind::Command;
    check_guid_criteria(tk, schema);
    out.sql = vlt::to_utf8(emit(tk.v));
    return out;
  }

  if (is_word(head, u"update") || is_word(head, u"delete")) {
    out.kind = Rewritten::Kind::Command;
    check_guid_criteria(tk, schema);
    size_t t0 = tk.next(f);
    if (is_word(head, u"delete")) {
      if (tk.punct(t0, u"*")) { tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(t0)); t0 = tk.next(f); }
      if (!tk.word(t0, u"from")) tail_error();
      t0 = tk.next(t0);
    }
    if (t0 >= tk.v.size() || !is_name(tk.v[t0])) tail_error();
    std::u16string table = tk.v[t0].text;
    // An alias on the target: SQLite takes none, so the alias becomes the table's own name.
    size_t a = tk.next(t0);
    size_t alias_from = a;
    if (tk.word(a, u"as")) a = tk.next(a);
    if (a < tk.v.size() && is_name(tk.v[a]) && !is_clause_word(tk.v[a])) {
      std::u16string alias = tk.v[a].text;
      tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(alias_from), tk.v.begin() + static_cast<std::ptrdiff_t>(a + 1));
      for (size_t i = 0; i < tk.v.size(); ++i) {
        if (is_name(tk.v[i]) && vlt::iequals(tk.v[i].text, alias) && tk.punct(tk.next(i), u".") &&
            !(tk.prev(i) != SIZE_MAX && tk.punct(tk.prev(i), u".")))
          tk.v[i] = {T::QIdent, table};
      }
    }
    // Qualified SET targets lose their qualifier.
    if (is_word(head, u"update")) {
      size_t s = tk.next(t0);
      while (s < tk.v.size() && !tk.word(s, u"set")) s = tk.next(s);
      int depth = 0;
      bool target = true;
      for (size_t i = tk.next(s); i < tk.v.size(); ++i) {
        Tok& t = tk.v[i];
        if (t.t == T::Space) continue;
        if (is_punct(t, u"(")) ++depth;
        else if (is_punct(t, u")")) --depth;
        if (depth == 0 && tk.word(i, u"where")) break;
        if (depth == 0 && is_punct(t, u",")) { target = true; continue; }
        if (target && is_name(t) && tk.punct(tk.next(i), u".")) {
          size_t col = tk.next(tk.next(i));
          tk.v.erase(tk.v.begin() + static_cast<std::ptrdiff_t>(i), tk.v.begin() + static_cast<std::ptrdiff_t>(col));
          target = false;
          continue;
        }
        target = false;
      }
    }
    out.sql = vlt::to_utf8(emit(tk.v));
    return out;
  }

  if (is_word(head, u"create")) {
    size_t w = tk.next(f);
    bool unique = false;
    if (tk.word(w, u"unique")) { unique = true; w = tk.next(w); }
    if (tk.word(w, u"table") && !unique) {
      out.kind = Rewritten::Kind::CreateTable;
      size_t nm = tk.next(w);
      if (nm >= tk.v.size() || !is_name(tk.v[nm])) tail_error();
      size_t open = tk.next(nm);
      if (!tk.punct(open, u"(")) tail_error();
      size_t close = tk.close_of(open);
      if (tk.next(close) != tk.v.size()) tail_error();
      std::u16string sql = u"CREATE TABLE " + quote_ident(tk.v[nm].text) + u" (";
      size_t start = open + 1;
      int depth = 0;
      bool firstdef = true;
      for (size_t i = open + 1; i <= close; ++i) {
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
      out.table = vlt::to_utf8(tk.v[nm].text);
      out.sql = vlt::to_utf8(sql + u")");
      return out;
    }
    if (tk.word(w, u"index")) {
      out.kind = Rewritten::Kind::CreateIndex;
      size_t nm = tk.next(w), on = tk.next(nm), tb = tk.next(on), open = tk.next(tb);
      if (nm >= tk.v.size() || !is_name(tk.v[nm]) || !tk.word(on, u"on") || tb >= tk.v.size() || !is_name(tk.v[tb]) ||
          !tk.punct(open, u"("))
        tail_error();
      size_t close = tk.close_of(open);
      size_t after = tk.next(close);
      if (tk.word(after, u"with")) {  // WITH PRIMARY / DISALLOW NULL / IGNORE NULL
        size_t k = tk.next(after);
        if (tk.word(k, u"primary")) unique = true;
        after = tk.v.size();
      }
      if (after != tk.v.size()) tail_error();
      // Jet scopes index names per table, SQLite per file.
      out.sql = vlt::to_utf8(std::u16string(u"CREATE ") + (unique ? u"UNIQUE " : u"") + u"INDEX " +
                             quote_ident(tk.v[tb].text + u"$" + tk.v[nm].text) + u" ON " + quote_ident(tk.v[tb].text) +
                             u" " + emit(tk.v, open, close + 1));
      out.table = vlt::to_utf8(tk.v[tb].text);
      return out;
    }
    if (tk.word(w, u"view") && !unique) {
      out.kind = Rewritten::Kind::Command;
      out.sql = vlt::to_utf8(emit(tk.v));
      return out;
    }
    tail_error();
  }

  if (is_word(head, u"drop")) {
    size_t w = tk.next(f);
    if (tk.word(w, u"index")) {
      out.kind = Rewritten::Kind::DropIndex;
      size_t nm = tk.next(w), on = tk.next(nm), tb = tk.next(on);
      if (nm >= tk.v.size() || !is_name(tk.v[nm]) || !tk.word(on, u"on") || tb >= tk.v.size() || !is_name(tk.v[tb]) ||
          tk.next(tb) != tk.v.size())
        tail_error();
      out.sql = vlt::to_utf8(u"DROP INDEX " + quote_ident(tk.v[tb].text + u"$" + tk.v[nm].text));
      return out;
    }
    if (tk.word(w, u"table") || tk.word(w, u"view")) {
      out.kind = Rewritten::Kind::Command;
      out.sql = vlt::to_utf8(emit(tk.v));
      return out;
    }
    tail_error();
  }

  if (is_word(head, u"alter")) {
    size_t w = tk.next(f);
    if (!tk.word(w, u"table")) tail_error();
    size_t nm = tk.next(w);
    if (nm >= tk.v.size() || !is_name(tk.v[nm])) tail_error();
    size_t act = tk.next(nm);
    size_t c = tk.next(act);
    if (tk.word(c, u"column")) c = tk.next(c);
    if (c >= tk.v.size()) tail_error();
    out.table = vlt::to_utf8(tk.v[nm].text);
    if (tk.word(act, u"add")) {
      if (tk.word(tk.next(act), u"constraint")) syntax(u"Adding constraints to an existing table is not supported.");
      out.kind = Rewritten::Kind::AddColumn;
      out.column = vlt::to_utf8(tk.v[c].text);
      out.sql = vlt::to_utf8(u"ALTER TABLE " + quote_ident(tk.v[nm].text) + u" ADD COLUMN " +
                             column_def(tk, c, tk.v.size(), true));
      return out;
    }
    if (tk.word(act, u"alter")) {
      out.kind = Rewritten::Kind::AlterColumn;
      out.column = vlt::to_utf8(tk.v[c].text);
      out.column_sql = vlt::to_utf8(column_def(tk, c, tk.v.size(), true));
      return out;
    }
    syntax(u"Removing columns is not supported.");
  }

  syntax(u"Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
}

}  // namespace vlt::ado
