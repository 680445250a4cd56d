#include "inet/html_sanitize.h"

#include <cwctype>
#include <set>

#include "inet/url_policy.h"

namespace vlt::inet::html {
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

}  // namespace

std::u16string HtmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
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
      if (dropping.empty()) out += HtmlEscape(url::DecodeCharacterReferences(text));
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
          value = url::DecodeCharacterReferences(html.substr(j, vEnd - j));
          j = vEnd < html.size() ? vEnd + 1 : vEnd;
        } else {
          size_t vs = j;
          while (j < html.size() && !IsSpace(html[j]) && html[j] != u'>') ++j;
          value = url::DecodeCharacterReferences(html.substr(vs, j - vs));
        }
      }
      if (attr.empty()) { ++j; continue; }
      if (!kAllowedAttrs.count(attr)) continue;
      if (attr == u"href" || attr == u"src") {
        // Stored text from the web is restricted content; a person's own clipboard is not.
        auto trust = rule == UrlRule::kWeb ? url::Trust::kRestricted : url::Trust::kTrusted;
        auto address = url::Check(value, url::Use::kLink, trust, base);
        if (!address) continue;
        value = std::move(address.url);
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

}  // namespace vlt::inet::html
