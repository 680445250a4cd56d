// Tree to markup, as innerHTML and outerHTML give it: HTML tag names upper case, scoped tags as
// Scope:Name, attribute values always quoted, XML islands and raw-text elements as written.
#include "com/strings.h"
#include "internal.h"

namespace vlt::html {

bool is_void_element(std::u16string_view n) {
  static const char16_t* const kVoid[] = {u"area", u"base", u"br", u"col", u"embed", u"hr", u"img", u"input",
                                          u"link", u"meta", u"param", u"source", u"track", u"wbr", u"basefont",
                                          u"frame", u"isindex", u"keygen", u"bgsound"};
  for (auto* v : kVoid)
    if (n == v) return true;
  return false;
}

namespace {

void escape(String& out, std::u16string_view s, bool attr) {
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += attr ? u"<" : u"&lt;"; break;
      case u'>': out += attr ? u">" : u"&gt;"; break;
      case u'"': out += attr ? u"&quot;" : u"\""; break;
      case 0xA0: out += u"&nbsp;"; break;
      default: out += c;
    }
  }
}

bool raw_text(const Element& e) {
  return e.is(u"script") || e.is(u"style") || e.is(u"xmp") || e.is(u"textarea") || e.local_name() == u"xml";
}

String open_tag(const Element& e) {
  String out = u"<";
  out += e.is_html() ? e.tag_name() : e.scope_name() + u":" + e.tag_name();
  for (auto& a : e.attributes()) {
    if (a.value.is_object() || a.value.empty() || a.value.null()) continue;  // expandos holding objects
    out += u' ';
    out += a.name;
    out += u"=\"";
    escape(out, a.value.to_string(), true);
    out += u'"';
  }
  String css = const_cast<Element&>(e).style().css_text();
  if (!css.empty()) {
    out += u" style=\"";
    escape(out, css, true);
    out += u'"';
  }
  out += e.self_closed ? u" />" : u">";
  return out;
}

}  // namespace

String serialize(const Node& root, bool include_self) {
  String out;
  // Iterative walk: (node, closing?) pairs.
  std::vector<std::pair<const Node*, bool>> stack;
  if (include_self) stack.push_back({&root, false});
  else
    for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) stack.push_back({it->get(), false});
  const Element* raw_parent = root.as_element() && raw_text(*root.as_element()) ? root.as_element() : nullptr;
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      const Element& e = *n->as_element();
      out += u"</";
      out += e.is_html() ? e.tag_name() : e.scope_name() + u":" + e.tag_name();
      out += u'>';
      continue;
    }
    switch (n->type()) {
      case NodeType::text: {
        const Element* p = n->parent_element();
        if ((p && raw_text(*p)) || (!p && raw_parent)) out += static_cast<const Text*>(n)->data();
        else escape(out, static_cast<const Text*>(n)->data(), false);
        break;
      }
      case NodeType::comment:
        out += u"<!--";
        out += static_cast<const Comment*>(n)->data();
        out += u"-->";
        break;
      case NodeType::element: {
        const Element& e = *n->as_element();
        out += open_tag(e);
        if (e.self_closed || (is_void_element(e.local_name()) && e.is_html())) break;
        stack.push_back({n, true});
        if (e.local_name() == u"xml" && !e.xml_source().empty()) {
          out += e.xml_source();
          break;
        }
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back({it->get(), false});
        break;
      }
      case NodeType::document:
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back({it->get(), false});
        break;
    }
  }
  return out;
}

}  // namespace vlt::html
