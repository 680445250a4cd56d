#include "string_rules.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <utility>

#include "com/strings.h"
#include "vltbase/html_text.h"

namespace vlt::core::strings {

std::optional<std::u16string> FormatPlaceholders(std::u16string_view format, const std::vector<std::u16string>& args,
                                                 std::size_t maxLength) {
  std::u16string text(format);
  if (text.size() > maxLength) return std::nullopt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::u16string placeholder = u"{" + vlt::from_utf8(std::to_string(i)) + u"}";
    const std::u16string& value = args[i];
    std::size_t count = 0;
    for (std::size_t at = text.find(placeholder); at != std::u16string::npos; at = text.find(placeholder, at + placeholder.size()))
      ++count;
    if (count == 0) continue;
    // Arguments may bring placeholders of later indexes, so growth compounds: refuse it early.
    if (value.size() > placeholder.size() &&
        (value.size() - placeholder.size()) > (maxLength - text.size()) / count)
      return std::nullopt;
    std::u16string out;
    out.reserve(text.size() + count * value.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::u16string::npos; at = text.find(placeholder, from)) {
      out.append(text, from, at - from);
      out += value;
      from = at + placeholder.size();
    }
    out.append(text, from, std::u16string::npos);
    text = std::move(out);
  }
  return text;
}

std::u16string TrimText(std::u16string_view text, std::u16string_view target, TrimSide side) {
  auto strip = [&](char16_t c) {
    return target.empty() ? std::iswspace(static_cast<wint_t>(c)) != 0 : target.find(c) != std::u16string_view::npos;
  };
  std::size_t begin = 0, end = text.size();
  if (side != TrimSide::left)
    while (end > begin && strip(text[end - 1])) --end;
  if (side != TrimSide::right)
    while (begin < end && strip(text[begin])) ++begin;
  return std::u16string(text.substr(begin, end - begin));
}

namespace {

bool MatchesAt(std::u16string_view text, std::size_t at, std::u16string_view sub) {
  if (at + sub.size() > text.size()) return false;
  for (std::size_t k = 0; k < sub.size(); ++k)
    if (vlt::fold_case(text[at + k]) != vlt::fold_case(sub[k])) return false;
  return true;
}

}  // namespace

long IndexOfNoCase(std::u16string_view text, std::u16string_view sub, long start) {
  if (text.empty()) return -1;
  long len = static_cast<long>(text.size());
  if (start <= 0) start = 0;
  if (start >= len) start = len - 1;
  // An empty needle is found where the search starts, as the shell's search answers.
  for (std::size_t at = static_cast<std::size_t>(start); at + sub.size() <= text.size(); ++at)
    if (MatchesAt(text, at, sub)) return static_cast<long>(at);
  return -1;
}

long LastIndexOfNoCase(std::u16string_view text, std::u16string_view sub, std::optional<long> end) {
  if (text.empty()) return -1;
  long len = static_cast<long>(text.size());
  long limit = len;  // occurrences must begin before this
  if (end) {
    limit = *end;
    if (limit <= 0) limit = 0;
    if (limit >= len) limit = len - 1;
  }
  if (sub.size() > text.size()) return -1;
  long last = std::min<long>(limit - 1, len - static_cast<long>(sub.size()));
  for (long at = last; at >= 0; --at)
    if (MatchesAt(text, static_cast<std::size_t>(at), sub)) return at;
  return -1;
}

std::u16string SafeXmpText(std::u16string_view text) {
  std::u16string out(text);
  for (std::size_t at = 0; at + 4 <= out.size(); ++at)
    if (MatchesAt(out, at, u"/xmp")) out[at] = u'.';
  return out;
}

std::u16string EscapeXmlText(std::u16string_view text, bool onlyQuot) {
  if (!onlyQuot) return vltbase::HtmlEscape(text);
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'"') out += u"&quot;";
    else out += c;
  }
  return out;
}

std::u16string EscapeScriptString(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\'': out += u"\\'"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      // "</script" must not appear in a script block; line separators end a literal in older engines.
      case u'<': case u'>': case 0x2028: case 0x2029:
        out += u"\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

// The literal text between tokens: line breaks dropped as templates have always lost them, the
// rest escaped so that template text stays inside the string literal.
std::u16string TemplateLiteral(std::u16string_view text) {
  std::u16string kept;
  kept.reserve(text.size());
  for (char16_t c : text)
    if (c != u'\r' && c != u'\n') kept += c;
  return EscapeScriptString(kept);
}

struct Token {
  std::size_t begin = 0, end = 0;  // [begin, end) covers "[m ... m]"
  char16_t marker = 0;
  std::u16string_view content;
};

// The leftmost token at or after `from`: '[', a marker (# * %), the shortest content, the same
// marker and ']'. The closing search for each marker is remembered, so a long text with many
// unclosed openings is still scanned in linear time.
class TokenScanner {
 public:
  explicit TokenScanner(std::u16string_view text) : text_(text) {}

  std::optional<Token> Next(std::size_t from) {
    for (std::size_t at = text_.find(u'[', from); at != std::u16string_view::npos; at = text_.find(u'[', at + 1)) {
      if (at + 1 >= text_.size()) return std::nullopt;
      char16_t m = text_[at + 1];
      int slot = m == u'#' ? 0 : m == u'*' ? 1 : m == u'%' ? 2 : -1;
      if (slot < 0) continue;
      std::size_t close = Closing(slot, m, at + 2);
      if (close == std::u16string_view::npos) continue;
      Token t;
      t.begin = at;
      t.end = close + 2;
      t.marker = m;
      t.content = text_.substr(at + 2, close - (at + 2));
      return t;
    }
    return std::nullopt;
  }

 private:
  std::size_t Closing(int slot, char16_t m, std::size_t from) {
    Cache& c = cache_[slot];
    if (c.valid && from >= c.from && (c.found == std::u16string_view::npos || from <= c.found)) return c.found;
    std::size_t found = std::u16string_view::npos;
    for (std::size_t k = from; k + 1 < text_.size(); ++k)
      if (text_[k] == m && text_[k + 1] == u']') {
        found = k;
        break;
      }
    c = {true, from, found};
    return found;
  }

  struct Cache {
    bool valid = false;
    std::size_t from = 0;
    std::size_t found = std::u16string_view::npos;
  };
  std::u16string_view text_;
  Cache cache_[3];
};

}  // namespace

namespace {

bool IdentChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
}

// "name(a, b)": the name and the parameter list as written; nothing for any other shape.
std::optional<std::pair<std::u16string_view, std::u16string_view>> SimpleDefinition(std::u16string_view define) {
  std::size_t open = define.find(u'(');
  if (open == 0 || open == std::u16string_view::npos || define.back() != u')') return std::nullopt;
  std::u16string_view name = define.substr(0, open), params = define.substr(open + 1, define.size() - open - 2);
  if ((name[0] >= u'0' && name[0] <= u'9') || !std::all_of(name.begin(), name.end(), IdentChar)) return std::nullopt;
  if (!std::all_of(params.begin(), params.end(), [](char16_t c) { return IdentChar(c) || c == u',' || c == u' '; }))
    return std::nullopt;
  return std::make_pair(name, params);
}

// A value token's expression that reads the same written in place, in parentheses, as returned
// from a function of the same parameters: names, numbers, quoted texts, operators, calls and
// member reads with their brackets matched; no statement, assignment, brace, slash (a comment or
// a pattern), line break or `this` and `arguments` of its own.
bool InlineExpression(std::u16string_view e) {
  std::u16string open;  // the brackets not yet closed
  bool any = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    char16_t c = e[i];
    if (IdentChar(c)) {
      std::size_t j = i;
      while (j < e.size() && IdentChar(e[j])) ++j;
      std::u16string_view word = e.substr(i, j - i);
      if (word == u"this" || word == u"arguments") return false;
      i = j - 1;
      any = true;
    } else if (c == u'\'' || c == u'"') {
      std::size_t j = i + 1;
      for (; j < e.size() && e[j] != c; ++j) {
        if (e[j] == u'\\') ++j;
        if (j >= e.size() || e[j] == u'\n' || e[j] == u'\r' || e[j] == 0x2028 || e[j] == 0x2029) return false;
      }
      if (j >= e.size()) return false;
      i = j;
      any = true;
    } else if (c == u'(' || c == u'[') {
      open += c;
    } else if (c == u')' || c == u']') {
      if (open.empty() || open.back() != (c == u')' ? u'(' : u'[')) return false;
      open.pop_back();
    } else if (c == u'=' || c == u'+' || c == u'-') {
      // Comparisons only: an assignment or a step would change a parameter the tokens after it
      // read, where a function of its own changes only its copy.
      char16_t before = i ? e[i - 1] : 0, after = i + 1 < e.size() ? e[i + 1] : 0;
      bool shift = (before == u'<' || before == u'>') && i >= 2 && e[i - 2] == before;  // "<<=", ">>="
      if (c == u'=' && after != u'=' &&
          (shift || !(before == u'=' || before == u'!' || before == u'<' || before == u'>')))
        return false;
      if (c != u'=' && (after == c || after == u'=')) return false;
    } else if (std::u16string_view(u".,?:!*%<>&|^~ \t").find(c) == std::u16string_view::npos) {
      return false;
    }
  }
  return any && open.empty();
}

}  // namespace

// With a function of a simple definition, each code token becomes a function of its own beside
// it, taking the same parameters: the template's function then makes no closure per token and
// call, and a token sees the same names (its parameters, then the globals) as inside it.
std::u16string CompileTemplate(std::u16string_view source, std::u16string_view entityName,
                               std::u16string_view functionDefine, bool onlyQuot) {
  const std::u16string flag = onlyQuot ? u"true" : u"false";
  auto simple = SimpleDefinition(functionDefine);
  std::u16string helpers;
  std::size_t helperCount = 0;
  // A token's code as a call: of its own function beside the template's where it can have one.
  auto codeCall = [&](std::u16string_view body) {
    if (!simple) return u"function(){" + std::u16string(body) + u";}()";
    std::u16string helper = std::u16string(simple->first) + u"$t" + vlt::from_utf8(std::to_string(helperCount++));
    helpers += u"\nfunction " + helper + u"(" + std::u16string(simple->second) + u"){" + std::u16string(body) + u";}";
    return helper + u"(" + std::u16string(simple->second) + u")";
  };
  std::u16string out;
  if (!functionDefine.empty()) {
    out = u"function ";
    out += functionDefine;
    out += u"{ return ";
  }
  TokenScanner scanner(source);
  std::size_t cursor = 0;
  // Pieces joined by "+": an empty literal is left out but before a first expression (it makes
  // the sum a text); each "+ \"\"" would copy all the text before it into a new string.
  bool first = true;
  auto piece = [&](const std::u16string& p) {
    if (!first) out += u" + ";
    out += p;
    first = false;
  };
  while (cursor < source.size()) {
    std::optional<Token> token = scanner.Next(cursor);
    std::u16string expression;
    std::u16string_view literal;
    if (token) {
      literal = source.substr(cursor, token->begin - cursor);
      std::u16string_view content = token->content;
      if (token->marker == u'#' || token->marker == u'*') {
        std::u16string field = u"(\"" + EscapeScriptString(content) + u"\")";
        if (token->marker == u'#') {
          expression = u"String2.safeText(" + std::u16string(entityName) + field + u")";
        } else {
          expression = u"String2.escapeXML(" + std::u16string(entityName) + field + u"," + flag + u")";
        }
      } else if (!content.empty() && content[0] == u'=') {
        // A plain value is read in place: a call of a function of its own costs more than it.
        if (simple && InlineExpression(content.substr(1))) expression = u"(" + std::u16string(content.substr(1)) + u")";
        else expression = codeCall(u"return " + std::u16string(content.substr(1)));
      } else if (content.substr(0, 9) == u"<![CDATA[") {
        std::u16string_view code = content.substr(9);
        if (content.size() >= 12) code = content.substr(9, content.size() - 12);
        expression = codeCall(code);
      } else {
        expression = codeCall(content);
      }
      cursor = token->end;
    } else {
      literal = source.substr(cursor);
      cursor = source.size();
    }
    std::u16string text = TemplateLiteral(literal);
    if (!text.empty() || (first && !expression.empty())) piece(u"\"" + text + u"\"");
    if (!expression.empty()) piece(expression);
  }
  if (first) piece(u"\"\"");
  out += functionDefine.empty() ? u"" : u";}";
  out += helpers;
  return out;
}

bool ParseColorText(std::u16string_view text, long channels[3]) {
  if (text.size() != 7 || text[0] != u'#') return false;
  auto hex = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  std::size_t at = 1;
  for (int ch = 0; ch < 3; ++ch) {
    int digits = 0;
    long value = 0;
    while (digits < 2 && at < text.size() && hex(text[at]) >= 0) {
      value = value * 16 + hex(text[at]);
      ++at;
      ++digits;
    }
    if (digits == 0) break;  // this channel and the ones after it keep their values
    channels[ch] = value;
    if (digits < 2) break;   // the next character did not fit: reading stops there
  }
  return true;
}

std::u16string FormatColorText(std::u16string_view prefix, const long channels[3]) {
  std::u16string out(prefix);
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (int ch = 0; ch < 3; ++ch) {
    unsigned long v = static_cast<unsigned int>(static_cast<int>(channels[ch]));
    std::u16string digits;
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    if (digits.size() < 2) digits.insert(digits.begin(), u'0');
    out += digits;
  }
  return out;
}

}  // namespace vlt::core::strings
