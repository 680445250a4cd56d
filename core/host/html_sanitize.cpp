#include "html_sanitize.h"

#include <cwctype>
#include <set>

#include "com/strings.h"
#include "inet/wininet.h"

namespace vlt::core::host {
namespace {

const std::set<std::u16string> kAllowedTags = {
    u"a",  u"b",  u"i",  u"u",     u"em",    u"strong", u"p",     u"br",    u"div",   u"span", u"ul", u"ol",
    u"li", u"h1", u"h2", u"h3",    u"h4",    u"h5",     u"h6",    u"table", u"thead", u"tbody", u"tr", u"td",
    u"th", u"img", u"blockquote", u"pre", u"code", u"hr", u"sub", u"sup", u"small", u"big", u"font", u"s",
    u"strike", u"dl", u"dt", u"dd", u"caption", u"center"};
// Elements whose content goes with them.
const std::set<std::u16string> kDroppedWithContent = {u"script", u"style",  u"iframe", u"object", u"embed",
                                                      u"applet", u"frame",  u"frameset", u"noscript", u"template",
                                                      u"svg",    u"math",   u"xml", u"head", u"title", u"textarea", u"select"};
const std::set<std::u16string> kAllowedAttrs = {u"href",    u"src",     u"title", u"alt",   u"width", u"height",
                                                u"colspan", u"rowspan", u"align", u"valign", u"border", u"color",
                                                u"size",    u"face"};
const std::set<std::u16string> kVoid = {u"br", u"img", u"hr"};

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = static_cast<char16_t>(std::towlower(c));
  return out;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// Character references decoded (the common named ones and numeric), so that escaped schemes are seen.
std::u16string DecodeEntities(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(u';', i);
    size_t end = semi == std::u16string_view::npos ? s.size() : semi;
    std::u16string_view ref = s.substr(i + 1, end - i - 1);
    char32_t cp = 0;
    bool ok = false;
    if (!ref.empty() && ref[0] == u'#') {
      bool hex = ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X');
      size_t k = hex ? 2 : 1;
      for (; k < ref.size(); ++k) {
        char16_t c = ref[k];
        int d = (c >= u'0' && c <= u'9') ? c - u'0' : (hex && c >= u'a' && c <= u'f') ? c - u'a' + 10 : (hex && c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
        if (d < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
        if (cp > 0x10FFFF) break;
        ok = true;
      }
      if (k != ref.size() || cp > 0x10FFFF) ok = false;
    } else {
      static const struct { const char16_t* n; char16_t c; } kNamed[] = {
          {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", 0xA0},
          {u"colon", u':'}, {u"tab", u'\t'}, {u"newline", u'\n'}};
      for (auto& n : kNamed)
        if (ref == n.n) { cp = n.c; ok = true; }
    }
    if (!ok) {
      out += s[i];
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i = semi == std::u16string_view::npos ? s.size() : semi;
  }
  return out;
}

}  // namespace

bool IsSafeUrl(std::u16string_view url) {
  // Blanks and controls are ignored by browsers inside a scheme ("java\tscript:").
  std::u16string compact;
  for (char16_t c : url)
    if (c > u' ') compact += static_cast<char16_t>(std::towlower(c));
  size_t colon = compact.find(u':');
  size_t stop = compact.find_first_of(u"/?#");
  if (colon == std::u16string::npos || (stop != std::u16string::npos && stop < colon)) return true;  // no scheme
  std::u16string scheme = compact.substr(0, colon);
  return scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"mailto" || scheme == u"vlt";
}

bool IsWebUrl(std::u16string_view url) {
  std::u16string compact;
  for (char16_t c : url)
    if (c > u' ') compact += static_cast<char16_t>(std::towlower(c));
  return compact.rfind(u"http://", 0) == 0 || compact.rfind(u"https://", 0) == 0;
}

std::u16string SanitizeHtmlFragment(std::u16string_view html, std::u16string_view base, UrlRule rule) {
  std::u16string out;
  std::u16string dropping;  // the element whose content is being dropped
  size_t i = 0;
  while (i < html.size()) {
    char16_t c = html[i];
    if (c != u'<') {
      size_t next = html.find(u'<', i);
      std::u16string_view text = html.substr(i, next == std::u16string_view::npos ? std::u16string_view::npos : next - i);
      if (dropping.empty()) out += HtmlEscape(DecodeEntities(text));
      i = next == std::u16string_view::npos ? html.size() : next;
      continue;
    }
    if (html.substr(i, 4) == u"<!--") {
      size_t end = html.find(u"-->", i + 4);
      i = end == std::u16string_view::npos ? html.size() : end + 3;
      continue;
    }
    auto isLetter = [](char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); };
    char16_t after = i + 1 < html.size() ? html[i + 1] : 0;
    if (after == u'!' || after == u'?') {  // a declaration or processing instruction: dropped
      size_t end = html.find(u'>', i);
      i = end == std::u16string_view::npos ? html.size() : end + 1;
      continue;
    }
    if (!isLetter(after) && !(after == u'/' && i + 2 < html.size() && isLetter(html[i + 2]))) {
      if (dropping.empty()) out += u"&lt;";  // a lone '<' is text
      ++i;
      continue;
    }
    // A tag: name, attributes, end. Quoted values may hold '>'.
    size_t j = i + 1;
    bool closing = j < html.size() && html[j] == u'/';
    if (closing) ++j;
    size_t nameStart = j;
    while (j < html.size() && !IsSpace(html[j]) && html[j] != u'>' && html[j] != u'/') ++j;
    std::u16string name = Lower(html.substr(nameStart, j - nameStart));
    std::u16string attrs;
    bool selfClose = false;
    while (j < html.size() && html[j] != u'>') {
      if (IsSpace(html[j])) { ++j; continue; }
      if (html[j] == u'/') { selfClose = true; ++j; continue; }
      size_t an = j;
      while (j < html.size() && !IsSpace(html[j]) && html[j] != u'=' && html[j] != u'>' && html[j] != u'/') ++j;
      std::u16string attr = Lower(html.substr(an, j - an));
      std::u16string value;
      bool hasValue = false;
      while (j < html.size() && IsSpace(html[j])) ++j;
      if (j < html.size() && html[j] == u'=') {
        hasValue = true;
        ++j;
        while (j < html.size() && IsSpace(html[j])) ++j;
        if (j < html.size() && (html[j] == u'"' || html[j] == u'\'')) {
          char16_t q = html[j++];
          size_t vEnd = html.find(q, j);
          if (vEnd == std::u16string_view::npos) vEnd = html.size();
          value = DecodeEntities(html.substr(j, vEnd - j));
          j = vEnd < html.size() ? vEnd + 1 : vEnd;
        } else {
          size_t vs = j;
          while (j < html.size() && !IsSpace(html[j]) && html[j] != u'>') ++j;
          value = DecodeEntities(html.substr(vs, j - vs));
        }
      }
      if (attr.empty()) { ++j; continue; }
      if (!kAllowedAttrs.count(attr)) continue;
      if (attr == u"href" || attr == u"src") {
        if (!IsSafeUrl(value)) continue;
        if (!base.empty()) {
          std::u16string absolute = vlt::inet::combine_url(base, value);
          if (!absolute.empty()) value = absolute;
          if (!IsSafeUrl(value)) continue;
        }
        if (rule == UrlRule::kWeb && !IsWebUrl(value)) continue;
      }
      attrs += u' ' + attr;
      if (hasValue) attrs += u"=\"" + HtmlEscape(value) + u"\"";
    }
    i = j < html.size() ? j + 1 : html.size();
    if (!dropping.empty()) {
      if (closing && name == dropping) dropping.clear();
      continue;
    }
    if (kDroppedWithContent.count(name)) {
      if (!closing && !selfClose) dropping = name;
      continue;
    }
    if (!kAllowedTags.count(name)) continue;
    if (closing) {
      if (!kVoid.count(name)) out += u"</" + name + u">";
    } else {
      out += u"<" + name + attrs + (kVoid.count(name) ? u" />" : u">");
    }
  }
  return out;
}

}  // namespace vlt::core::host
