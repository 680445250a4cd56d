#include "html_filter.h"

#include <set>
#include <vector>

#include "com/strings.h"
#include "inet/wininet.h"
#include "vltbase/url_policy.h"

namespace vlt::core::strings {
namespace {

using vlt::html::Element;
using vlt::html::Node;
using vlt::html::NodePtr;
using vlt::html::NodeType;

const std::set<std::u16string> kAllowedTags = {
    u"a", u"abbr", u"acronym", u"address", u"b", u"big", u"blockquote", u"br", u"caption", u"center", u"cite",
    u"code", u"col", u"colgroup", u"dd", u"del", u"dfn", u"div", u"dl", u"dt", u"em", u"font", u"h1", u"h2",
    u"h3", u"h4", u"h5", u"h6", u"hr", u"i", u"img", u"ins", u"kbd", u"li", u"nobr", u"ol", u"p", u"pre", u"q",
    u"s", u"samp", u"small", u"span", u"strike", u"strong", u"sub", u"sup", u"table", u"tbody", u"td", u"tfoot",
    u"th", u"thead", u"tr", u"tt", u"u", u"ul", u"var", u"wbr"};
// Elements whose content goes with them: code, styles, embedded objects, frames, forms, document
// metadata, and foreign content that has its own script or link rules.
const std::set<std::u16string> kDroppedTags = {
    u"script", u"style", u"link", u"iframe", u"frame", u"frameset", u"object", u"embed", u"applet", u"param",
    u"meta", u"base", u"basefont", u"head", u"title", u"form", u"input", u"button", u"select", u"textarea",
    u"option", u"isindex", u"svg", u"math", u"xml", u"noscript", u"noframes", u"template", u"bgsound", u"audio",
    u"video", u"source", u"track", u"marquee", u"plaintext", u"xmp", u"listing", u"comment", u"layer",
    u"ilayer", u"html", u"body"};
const std::set<std::u16string> kAllowedAttributes = {
    u"href", u"src", u"alt", u"title", u"width", u"height", u"align", u"valign", u"border", u"cellpadding",
    u"cellspacing", u"colspan", u"rowspan", u"color", u"bgcolor", u"face", u"size", u"dir", u"lang", u"nowrap",
    u"span", u"start", u"style", u"hspace", u"vspace", u"clear", u"noshade"};
// Style properties that only place and paint text and boxes.
const std::set<std::u16string> kAllowedStyles = {
    u"color", u"background-color", u"font", u"font-family", u"font-size", u"font-style", u"font-weight",
    u"font-variant", u"text-align", u"text-decoration", u"text-indent", u"text-transform", u"line-height",
    u"letter-spacing", u"word-spacing", u"white-space", u"vertical-align", u"width", u"height", u"min-width",
    u"max-width", u"min-height", u"max-height", u"margin", u"margin-top", u"margin-right", u"margin-bottom",
    u"margin-left", u"padding", u"padding-top", u"padding-right", u"padding-bottom", u"padding-left", u"border",
    u"border-top", u"border-right", u"border-bottom", u"border-left", u"border-width", u"border-style",
    u"border-color", u"border-collapse", u"border-spacing", u"list-style-type", u"float", u"clear",
    u"text-overflow", u"overflow", u"display", u"direction"};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && vlt::iequals(text.substr(0, prefix.size()), prefix);
}

// A declaration value that can load, run or hide anything: addresses, escapes (which hide the
// words checked here), comments, at-rules and markup.
bool StyleValueIsInert(std::u16string_view value) {
  std::u16string v = vlt::to_lower(value);
  for (const char16_t* bad : {u"url(", u"\\", u"/*", u"@", u"<", u"javascript:", u"vbscript:", u"-moz-binding",
                              u"behavior", u"image(", u"image-set("})
    if (v.find(bad) != std::u16string::npos) return false;
  return true;
}

std::u16string SanitiseStyle(std::u16string_view css) {
  std::u16string out;
  for (auto& [name, value] : vlt::html::Style::parse_declarations(css)) {
    std::u16string n = vlt::to_lower(vlt::html::Style::css_name(name));
    if (!kAllowedStyles.count(n) || !StyleValueIsInert(value)) continue;
    if (!out.empty()) out += u"; ";
    out += n;
    out += u": ";
    out += value;
  }
  return NeutraliseStyleWords(out);
}

void FixUrl(Element& e, const std::u16string& name, const FilterSettings& s) {
  std::u16string text = e.get_attribute(name, 1).to_string();
  if (!vlt::iequals(text, u"about:blank") && StartsWithNoCase(text, u"about:")) text.erase(0, 6);
  if (s.baseUrl) text = vlt::inet::combine_url(*s.baseUrl, text);  // empty when they do not combine
  auto address = vltbase::url::Check(text, vltbase::url::Use::kLink, vltbase::url::Trust::kTrusted);
  if (s.safe && !address) {
    e.remove_attribute(name, 1);
    return;
  }
  e.set_attribute(name, s.safe ? address.url : text, 1);
}

// The root is the caller's own element (a container, or a live element of the page): it loses its
// handlers and class, as every element does, but keeps its other attributes (id, name, ...).
void FilterAttributes(Element& e, const FilterSettings& s, bool isRoot) {
  std::vector<std::u16string> names;
  for (const auto& a : e.attributes()) names.push_back(a.name);
  for (const std::u16string& name : names) {
    std::u16string lower = vlt::to_lower(name);
    bool listed = kAllowedAttributes.count(lower) || (isRoot && lower != u"class");
    if (s.safe && (StartsWithNoCase(lower, u"on") || !listed)) {
      e.remove_attribute(name, 1);
      continue;
    }
    if ((lower == u"src" || lower == u"href") && (s.fixUrls || s.safe)) {
      if (s.fixUrls) {
        FixUrl(e, name, s);
      } else if (auto address = vltbase::url::Check(e.get_attribute(name, 1).to_string(), vltbase::url::Use::kLink,
                                                    vltbase::url::Trust::kTrusted)) {
        e.set_attribute(name, address.url, 1);
      } else {
        e.remove_attribute(name, 1);
      }
    }
  }
  if (s.safe) {
    std::u16string css = e.style().css_text();
    if (!css.empty()) e.style().set_css_text(SanitiseStyle(css));
  }
}

}  // namespace

std::u16string NeutraliseStyleWords(std::u16string_view css) {
  std::u16string out(css);
  for (auto [word, with] : {std::pair{u"expression", u"expressi0n"}, std::pair{u"behavior", u"behavi0r"}}) {
    std::u16string_view w(word);
    for (std::size_t at = 0; at + w.size() <= out.size(); ++at)
      if (vlt::iequals(std::u16string_view(out).substr(at, w.size()), w)) out.replace(at, w.size(), with);
  }
  return out;
}

HRESULT FilterElementTree(Element& root, const FilterSettings& s) {
  if (s.safe && kDroppedTags.count(root.local_name()) && root.is_html() && root.local_name() != u"body" &&
      root.local_name() != u"html") {
    root.remove_node(true);
    return S_OK;
  }
  FilterAttributes(root, s, true);
  // Depth-first without recursion; the stack holds the nodes alive while they move.
  std::vector<NodePtr> pending(root.children().rbegin(), root.children().rend());
  while (!pending.empty()) {
    NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->type() == NodeType::comment) {
      if (s.safe) node->remove_node(true);
      continue;
    }
    Element* e = node->as_element();
    if (!e) continue;
    std::vector<NodePtr> children(e->children().rbegin(), e->children().rend());
    if (s.safe) {
      bool known = e->is_html();
      if (known && kDroppedTags.count(e->local_name())) {
        e->remove_node(true);
        continue;
      }
      if (!known || !kAllowedTags.count(e->local_name())) {
        e->remove_node(false);  // the children take its place and are filtered there
        pending.insert(pending.end(), children.begin(), children.end());
        continue;
      }
    }
    FilterAttributes(*e, s, false);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return S_OK;
}

}  // namespace vlt::core::strings
