// Jet SQL's tokens: strings, bracketed names, #dates#, {GUIDs}, numbers, words and operators.
//
// Owns: reading a statement into tokens and writing tokens back as SQLite text.
// Invariants: a value stays inside its string token from start to end, and is written back
// quoted, so text that looks like SQL never becomes SQL; names are written back quoted too.
// Comments, a second statement after ';', unterminated strings or names, and characters Jet
// does not know (@ : $ \ }) are refused, never passed on. #date# literals become OLE dates here,
// GUID literals their braced upper-case text.
// Threading: stateless.
#include "jetsql_tokens.h"

#include <charconv>
#include <cstdio>

#include "atl/object.h"
#include "com/strings.h"

namespace vlt::ado::jet {

[[noreturn]] void syntax(std::u16string_view what) {
  throw atl::com_error(DB_E_ERRORSINCOMMAND, std::u16string(what));
}

namespace {

bool is_word_start(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_word_char(char16_t c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char16_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

}  // namespace

bool guid_body(std::u16string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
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
std::u16string emit(const std::vector<Tok>& v, size_t from, size_t to) {
  std::u16string r;
  for (size_t i = from; i < v.size() && i < to; ++i) r += emit(v[i]);
  return r;
}

size_t Toks::close_of(size_t i) const {
  int depth = 0;
  for (size_t j = i; j < v.size(); ++j) {
    if (is_punct(v[j], u"(")) ++depth;
    else if (is_punct(v[j], u")") && --depth == 0) return j;
  }
  syntax(u"Missing ), ], or Item in query expression.");
}

const char16_t* const kClauseWords[] = {u"where", u"set", u"order", u"group", u"having", u"on", u"inner", u"left",
                                        u"right", u"join", u"union", u"values", u"select", u"as", u"from", u"limit"};
bool is_clause_word(const Tok& t) {
  if (t.t != T::Word) return false;
  for (auto w : kClauseWords) if (vlt::iequals(t.text, w)) return true;
  return false;
}

}  // namespace vlt::ado::jet
