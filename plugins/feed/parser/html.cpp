#include "html.h"

#include <algorithm>
#include <cstdlib>

#include "com/strings.h"
#include "inet/wininet.h"

namespace vlt::feed {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool HasScheme(std::u16string_view uri) {
  if (uri.empty() || !IsAlpha(uri[0])) return false;
  for (size_t i = 1; i < uri.size(); ++i) {
    char16_t c = uri[i];
    if (c == u':') return true;
    if (!IsAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return false;
}

// Decodes one character reference at s[i] == '&'; false (nothing taken) when there is none.
bool Reference(std::u16string_view s, size_t& i, std::u16string& out) {
  size_t semi = s.find(u';', i);
  if (semi == std::u16string_view::npos || semi - i > 12) return false;
  std::u16string name(s.substr(i + 1, semi - i - 1));
  if (name.size() > 1 && name[0] == u'#') {
    std::string digits = vlt::to_utf8(name.substr(name[1] == u'x' || name[1] == u'X' ? 2 : 1));
    if (digits.empty()) return false;
    char* end = nullptr;
    unsigned long cp = std::strtoul(digits.c_str(), &end, name[1] == u'x' || name[1] == u'X' ? 16 : 10);
    if (*end) return false;
    vlt::append_reference(out, static_cast<char32_t>(std::min<unsigned long>(cp, 0x110000)));
  } else {
    static const struct {
      const char16_t* name;
      char16_t c;
    } kNames[] = {{u"amp", u'&'},  {u"lt", u'<'},     {u"gt", u'>'},      {u"quot", u'"'},     {u"apos", u'\''},
                  {u"nbsp", u' '}, {u"copy", 0xA9},   {u"reg", 0xAE},     {u"hellip", 0x2026}, {u"mdash", 0x2014},
                  {u"ndash", 0x2013}, {u"lsquo", 0x2018}, {u"rsquo", 0x2019}, {u"ldquo", 0x201C}, {u"rdquo", 0x201D},
                  {u"trade", 0x2122}, {u"euro", 0x20AC}};
    bool found = false;
    for (const auto& n : kNames)
      if (name == n.name) out += n.c, found = true;
    if (!found) return false;
  }
  i = semi + 1;
  return true;
}

std::u16string DecodeReferences(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == u'&' && Reference(s, i, out)) continue;
    out += s[i++];
  }
  return out;
}

// An attribute value back in markup: & and the quote escaped.
std::u16string AttributeText(std::u16string_view v, char16_t quote) {
  std::u16string out;
  for (char16_t c : v) {
    if (c == u'&') out += u"&amp;";
    else if (quote && c == quote) out += quote == u'"' ? u"&quot;" : u"&#39;";
    else out += c;
  }
  return out;
}

// Whether "<!" at s[i] opens what markup means by it: a comment, a CDATA section or a declaration
// ("<!DOCTYPE"). Anything else after "<!" is text.
template <class S>
bool OpensDeclaration(const S& s, size_t i) {
  if (i + 2 >= s.size()) return false;
  auto c = s[i + 2];
  return c == '-' || c == '[' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The end of the tag opened at s[i] == '<': the '>' outside quoted attribute values, so that
// alt="a<br />b" stays inside its tag; npos when the tag does not end.
size_t TagEnd(std::u16string_view s, size_t i) {
  char16_t quote = 0;
  for (size_t k = i + 1; k < s.size(); ++k) {
    char16_t c = s[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      // Only a quote that starts an attribute value opens one.
      size_t p = k;
      while (p > i && IsSpace(s[p - 1])) --p;
      if (p > i && s[p - 1] == u'=') quote = c;
    } else if (c == u'>') {
      return k;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

std::u16string ResolveUri(std::u16string_view base, std::u16string_view uri) {
  while (!uri.empty() && IsSpace(uri.front())) uri.remove_prefix(1);
  while (!uri.empty() && IsSpace(uri.back())) uri.remove_suffix(1);
  if (uri.empty() || base.empty() || HasScheme(uri)) return std::u16string(uri);
  std::u16string joined = vlt::inet::combine_url(base, uri);
  return joined.empty() ? std::u16string(uri) : joined;
}

std::u16string ResolveHtmlUrls(std::string_view html, std::u16string_view base) {
  std::u16string out;
  if (html.find('<') == std::string_view::npos) {
    vlt::append_utf8(out, html);
    return out;
  }
  out.reserve(html.size() + 64);
  // Markup is ASCII, so the UTF-8 is scanned byte by byte; what does not change is converted in
  // runs, html[0, copied) being in `out`.
  size_t copied = 0, i = 0, n = html.size();
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is = [](std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (size_t k = 0; k < name.size(); ++k)
      if ((name[k] >= 'A' && name[k] <= 'Z' ? name[k] - 'A' + 'a' : name[k]) != lower[k]) return false;
    return true;
  };
  while (i < n) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {  // comments pass untouched
      size_t end = html.find("-->", lt + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (html.compare(lt, 2, "<!") == 0 && !OpensDeclaration(html, lt)) {
      // "<!" that opens nothing is text: escaped, so that no reader takes it for markup.
      vlt::append_utf8(out, html.substr(copied, lt - copied));
      out += u"&lt;";
      copied = i = lt + 1;
      continue;
    }
    i = lt + 1;
    if (base.empty()) continue;  // nothing to resolve: the rest is only looked through for "<!"
    if (i >= n || !isAlpha(html[i])) continue;
    // A start tag: its name, then attributes until '>'.
    while (i < n && !isSpace(html[i]) && html[i] != '>' && html[i] != '/') ++i;
    while (i < n && html[i] != '>') {
      if (isSpace(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      size_t nameStart = i;
      while (i < n && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      std::string_view name = html.substr(nameStart, i - nameStart);
      size_t eq = i;
      while (eq < n && isSpace(html[eq])) ++eq;
      if (eq >= n || html[eq] != '=') continue;
      size_t v = eq + 1;
      while (v < n && isSpace(html[v])) ++v;
      char quote = v < n && (html[v] == '"' || html[v] == '\'') ? html[v] : 0;
      size_t valueStart = quote ? v + 1 : v, valueEnd = valueStart;
      if (quote) {
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::string_view::npos) valueEnd = n;
      } else {
        while (valueEnd < n && !isSpace(html[valueEnd]) && html[valueEnd] != '>') ++valueEnd;
      }
      std::string_view value = html.substr(valueStart, valueEnd - valueStart);
      if ((is(name, "href") || is(name, "src")) && !value.empty() && value[0] != '#') {
        std::u16string plain = DecodeReferences(vlt::from_utf8(value)), resolved = ResolveUri(base, plain);
        if (resolved != plain) {
          vlt::append_utf8(out, html.substr(copied, valueStart - copied));
          out += AttributeText(resolved, static_cast<char16_t>(quote));
          copied = valueEnd;
        }
      }
      i = valueEnd;
      if (quote && i < n) ++i;
    }
  }
  vlt::append_utf8(out, html.substr(copied));
  return out;
}

std::u16string HtmlToText(std::u16string_view html) {
  std::u16string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    char16_t c = html[i];
    if (c == u'<' && i + 1 < html.size() &&
        (IsAlpha(html[i + 1]) || html[i + 1] == u'/' || (html[i + 1] == u'!' && OpensDeclaration(html, i)))) {
      size_t end = html[i + 1] == u'!' ? html.find(u'>', i) : TagEnd(html, i);
      if (end == std::u16string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == u'&' && Reference(html, i, out)) continue;
    out += c;
    ++i;
  }
  size_t e = out.size();
  while (e > 0 && IsSpace(out[e - 1])) --e;
  out.resize(e);
  size_t b = 0;
  while (b < out.size() && IsSpace(out[b])) ++b;
  out.erase(0, b);
  return out;
}

}  // namespace vlt::feed
