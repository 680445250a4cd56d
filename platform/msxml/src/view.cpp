// Read-only views over the libxml2 tree: plain pointers, no identity records.
#include "msxml/view.h"

#include <libxml/tree.h>

#include "internal.h"

namespace msxml {

using namespace detail;

namespace {

const xmlNode* E(const void* p) { return static_cast<const xmlNode*>(p); }
const xmlAttr* A(const void* p) { return static_cast<const xmlAttr*>(p); }
std::string_view S(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

const xmlNode* ElementFrom(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

std::string_view LocalOf(std::string_view q) {
  size_t colon = q.find(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}
std::string_view PrefixOf(std::string_view q) {
  size_t colon = q.find(':');
  return colon == std::string_view::npos ? std::string_view() : q.substr(0, colon);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view AttributeView::name() const { return S(A(a_)->name); }
std::string_view AttributeView::local_name() const { return LocalOf(name()); }
std::string_view AttributeView::prefix() const { return PrefixOf(name()); }
AttributeView AttributeView::next() const { return AttributeView(A(a_)->next); }

std::string_view AttributeView::value(std::string& scratch) const {
  const xmlNode* c = A(a_)->children;
  if (!c) return {};
  if (!c->next) return S(c->content);
  scratch.clear();
  for (; c; c = c->next) scratch += S(c->content);
  return scratch;
}

ElementView::ElementView(const Node& element) {
  if (element.impl() && element.impl()->node->type == XML_ELEMENT_NODE) n_ = element.impl()->node;
}

std::string_view ElementView::name() const { return S(E(n_)->name); }
std::string_view ElementView::local_name() const { return LocalOf(name()); }
std::string_view ElementView::prefix() const { return PrefixOf(name()); }

ElementView ElementView::parent() const {
  const xmlNode* p = E(n_)->parent;
  return ElementView(p && p->type == XML_ELEMENT_NODE ? p : nullptr);
}
ElementView ElementView::first_child() const { return ElementView(ElementFrom(E(n_)->children)); }
ElementView ElementView::next_sibling() const { return ElementView(ElementFrom(E(n_)->next)); }

AttributeView ElementView::first_attribute() const { return AttributeView(E(n_)->properties); }

std::optional<std::string_view> ElementView::attribute(std::string_view name, std::string& scratch) const {
  for (const xmlAttr* a = E(n_)->properties; a; a = a->next)
    if (S(a->name) == name) return AttributeView(a).value(scratch);
  return std::nullopt;
}

std::string_view ElementView::text(std::string& scratch) const {
  const xmlNode* n = E(n_);
  const xmlNode* only = n->children;
  std::string_view t;
  if (only && !only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
    t = S(only->content);
  } else {
    scratch.clear();
    AppendText(n, scratch);
    t = scratch;
  }
  // Trimming only costs the look-up of xml:space when there is white space to trim.
  if (!t.empty() && (IsSpace(t.front()) || IsSpace(t.back())) && !PreservesSpace(n)) {
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
  }
  return t;
}

void ElementView::append_inner_xml(std::string& out) const {
  for (const xmlNode* c = E(n_)->children; c; c = c->next)
    if (IsVisible(c)) AppendMarkup(c, out);
}

Node ElementView::node() const { return MakeNode(const_cast<xmlNode*>(E(n_))); }

}  // namespace msxml
