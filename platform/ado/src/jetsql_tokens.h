// Jet SQL as tokens, and the cursor the statement rewriters walk them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ado/jetsql.h"

namespace vlt::ado::jet {

// Jet's own error for text it cannot read (DB_E_ERRORSINCOMMAND).
[[noreturn]] void syntax(std::u16string_view what);

enum class T { Space, Word, QIdent, Str, Num, Date, Guid, Param, Punct };
struct Tok {
  T t;
  std::u16string text;  // Word/Num/Punct/Space: as written; QIdent/Str: the inner text; Date: the number
};

// The statement's tokens, blanks kept so that what no rewrite touches is emitted as written.
// Refuses what Jet refuses: comments, a second statement, unterminated strings and names.
std::vector<Tok> tokenize(std::u16string_view s);

bool guid_body(std::u16string_view s);  // 36 characters, 8-4-4-4-12
bool is_word(const Tok& t, std::u16string_view w);
bool is_punct(const Tok& t, std::u16string_view p);
bool is_name(const Tok& t);
// A word that starts a clause, never a table's alias.
bool is_clause_word(const Tok& t);

std::u16string quote_ident(std::u16string_view name);  // "name", quotes doubled
std::u16string quote_str(std::u16string_view v);       // 'text', quotes doubled
// SQLite text of tokens: names and strings quoted again, everything else as it stands.
std::u16string emit(const Tok& t);
std::u16string emit(const std::vector<Tok>& v, size_t from = 0, size_t to = SIZE_MAX);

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
  bool word(size_t i, std::u16string_view w) const { return i < v.size() && is_word(v[i], w); }
  bool punct(size_t i, std::u16string_view p) const { return i < v.size() && is_punct(v[i], p); }
  // Index of the parenthesis closing the one at i.
  size_t close_of(size_t i) const;
};

// A place in the tokens that steps over blanks: where a rewriter reads a statement's fixed
// words and names. Past the end it matches nothing.
struct Cursor {
  const Toks* tk;
  size_t i;
  bool end() const { return i >= tk->v.size(); }
  const Tok& tok() const { return tk->v[i]; }  // not at the end
  bool word(std::u16string_view w) const { return tk->word(i, w); }
  bool punct(std::u16string_view p) const { return tk->punct(i, p); }
  bool name() const { return i < tk->v.size() && is_name(tk->v[i]); }
  // A name that can be an alias: no clause word.
  bool alias() const { return name() && !is_clause_word(tk->v[i]); }
  Cursor next() const { return {tk, tk->next(i)}; }
  Cursor& step() {
    i = tk->next(i);
    return *this;
  }
  // Steps over the word when it stands here.
  bool take(std::u16string_view w) {
    if (!word(w)) return false;
    step();
    return true;
  }
};

}  // namespace vlt::ado::jet
