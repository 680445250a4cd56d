#include "html.h"

#include <cstdlib>

#include "com/strings.h"
#include "inet/wininet.h"

namespace vlt::feed {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool HasScheme(std::u16string_view uri) {
  if (uri.empty() || !IsAlpha(uri[0])) return false;
  for (size_t i = 1; i < uri.size(); ++i) {
    char16_t c = uri[i];
    if (c == u':') return true;
    if (!IsAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return false;
}

void AppendCodePoint(std::u16string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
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
    AppendCodePoint(out, cp);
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

}  // namespace

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

std::u16string ResolveUri(std::u16string_view base, std::u16string_view uri) {
  std::u16string u = Trim(uri);
  if (u.empty() || base.empty() || HasScheme(u)) return u;
  std::u16string joined = vlt::inet::combine_url(base, u);
  return joined.empty() ? u : joined;
}

std::u16string ResolveHtmlUrls(std::u16string_view html, std::u16string_view base) {
  if (base.empty() || html.find(u'<') == std::u16string_view::npos) return std::u16string(html);
  std::u16string out;
  out.reserve(html.size() + 64);
  size_t i = 0, n = html.size();
  while (i < n) {
    size_t lt = html.find(u'<', i);
    if (lt == std::u16string_view::npos) break;
    if (html.compare(lt, 4, u"<!--") == 0) {  // comments pass untouched
      size_t end = html.find(u"-->", lt + 4);
      end = end == std::u16string_view::npos ? n : end + 3;
      out.append(html.substr(i, end - i));
      i = end;
      continue;
    }
    out.append(html.substr(i, lt - i));
    i = lt;
    if (lt + 1 >= n || !IsAlpha(html[lt + 1])) {
      out += html[i++];
      continue;
    }
    // A start tag: its name, then attributes until '>'.
    size_t p = lt + 1;
    while (p < n && !IsSpace(html[p]) && html[p] != u'>' && html[p] != u'/') ++p;
    out.append(html.substr(i, p - i));
    i = p;
    while (i < n && html[i] != u'>') {
      if (IsSpace(html[i]) || html[i] == u'/') {
        out += html[i++];
        continue;
      }
      size_t nameStart = i;
      while (i < n && !IsSpace(html[i]) && html[i] != u'=' && html[i] != u'>' && html[i] != u'/') ++i;
      std::u16string name;
      for (size_t k = nameStart; k < i; ++k) name += Lower(html[k]);
      out.append(html.substr(nameStart, i - nameStart));
      size_t eq = i;
      while (eq < n && IsSpace(html[eq])) ++eq;
      if (eq >= n || html[eq] != u'=') continue;
      size_t v = eq + 1;
      while (v < n && IsSpace(html[v])) ++v;
      out.append(html.substr(i, v - i));
      char16_t quote = v < n && (html[v] == u'"' || html[v] == u'\'') ? html[v] : 0;
      size_t valueStart = quote ? v + 1 : v, valueEnd = valueStart;
      if (quote) {
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::u16string_view::npos) valueEnd = n;
      } else {
        while (valueEnd < n && !IsSpace(html[valueEnd]) && html[valueEnd] != u'>') ++valueEnd;
      }
      std::u16string_view value = html.substr(valueStart, valueEnd - valueStart);
      if (quote) out += quote;
      if ((name == u"href" || name == u"src") && !value.empty() && value[0] != u'#') {
        std::u16string plain = DecodeReferences(value), resolved = ResolveUri(base, plain);
        if (resolved == plain) out.append(value);
        else out += AttributeText(resolved, quote);
      } else {
        out.append(value);
      }
      i = valueEnd;
      if (quote && i < n) out += html[i++];
    }
  }
  if (i < n) out.append(html.substr(i));
  return out;
}

std::u16string HtmlToText(std::u16string_view html) {
  std::u16string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    char16_t c = html[i];
    if (c == u'<' && i + 1 < html.size() && (IsAlpha(html[i + 1]) || html[i + 1] == u'/' || html[i + 1] == u'!')) {
      size_t end = html.find(u'>', i);
      if (end == std::u16string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == u'&' && Reference(html, i, out)) continue;
    out += c;
    ++i;
  }
  return Trim(out);
}

}  // namespace vlt::feed
