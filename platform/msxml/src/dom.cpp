// Node identity and lifetime, navigation and editing over libxml2 trees.
//
// The tree never uses libxml2 namespaces (names are kept as written), so nodes can move between
// documents by relinking them, once the strings they hold in their old document's dictionary
// are copied out. Linking is done here rather than with xmlAddChild and friends, which
// merge adjacent text nodes and free the one passed in.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cstring>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"

namespace msxml::detail {

std::u16string U16(const xmlChar* s) {
  return s ? vlt::from_utf8(reinterpret_cast<const char*>(s)) : std::u16string();
}
std::string U8(std::u16string_view s) { return vlt::to_utf8(s); }
static const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

void Fail(HRESULT hr, std::u16string_view message) { throw atl::com_error(hr, std::u16string(message)); }

bool IsVisible(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE: case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE: case XML_PI_NODE: case XML_COMMENT_NODE: case XML_DOCUMENT_NODE:
    case XML_DTD_NODE: case XML_DOCUMENT_FRAG_NODE:
      return true;
    default:
      return false;
  }
}

static DocState* StateOf(xmlDocPtr doc) { return static_cast<DocState*>(doc->_private); }

DocState* NewDocState() {
  auto* st = new DocState;
  st->doc = xmlNewDoc(BAD_CAST "1.0");
  if (!st->doc) {
    delete st;
    throw std::bad_alloc();
  }
  st->doc->_private = st;
  return st;
}

static void FreeTree(xmlNodePtr n);

static void ReleaseState(DocState* st) {
  if (--st->refs) return;
  for (xmlNodePtr o : st->orphans) FreeTree(o);
  xmlFreeDoc(st->doc);
  delete st;
}

NodeImpl* Wrap(xmlNodePtr n) {
  if (n->type == XML_DOCUMENT_NODE) {
    DocState* st = StateOf(reinterpret_cast<xmlDocPtr>(n));
    if (!st->self) {
      st->self = new NodeImpl{0, n, st, nullptr};
      ++st->refs;
    }
    return st->self;
  }
  if (n->_private) return static_cast<NodeImpl*>(n->_private);
  DocState* st = StateOf(n->doc);
  auto* impl = new NodeImpl{0, n, st, nullptr};
  ++st->refs;
  n->_private = impl;
  return impl;
}

void AddRef(NodeImpl* impl) { ++impl->refs; }

// Calls f on every node of the subtree (attributes and their text included), without recursion.
template <class F>
static void Walk(xmlNodePtr root, F&& f) {
  std::vector<xmlNodePtr> stack{root};
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    f(n);
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) continue;  // children are not ours
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next) stack.push_back(reinterpret_cast<xmlNodePtr>(a));
    for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
  }
}

// True when some node of the subtree has a record. With a limit, also true (undecided) once more
// than `limit` nodes were looked at, so that releasing a record never walks a large tree.
static bool HasRecords(xmlNodePtr root, std::size_t limit = SIZE_MAX) {
  std::vector<xmlNodePtr> stack{root};
  std::size_t seen = 0;
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    if (n->_private || ++seen > limit) return true;
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) continue;
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next) stack.push_back(reinterpret_cast<xmlNodePtr>(a));
    for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
  }
  return false;
}

static void FreeTree(xmlNodePtr n) {
  if (n->type == XML_ATTRIBUTE_NODE) xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
  else xmlFreeNode(n);
}

static xmlNodePtr Root(xmlNodePtr n) {
  while (n->parent) n = n->parent;
  return n;
}

void Release(NodeImpl* impl) {
  if (--impl->refs) return;
  xmlNodePtr n = impl->node;
  DocState* st = impl->state;
  if (n->type == XML_DOCUMENT_NODE) st->self = nullptr;
  else n->_private = nullptr;
  delete impl;
  if (n->type != XML_DOCUMENT_NODE) {
    xmlNodePtr r = Root(n);
    if (r->type != XML_DOCUMENT_NODE && st->orphans.count(r) && !HasRecords(r, 256)) {
      st->orphans.erase(r);
      FreeTree(r);
    }
  }
  ReleaseState(st);
}

void AdoptOrphan(xmlNodePtr n) { StateOf(n->doc)->orphans.insert(n); }

void Detach(xmlNodePtr n) {
  xmlUnlinkNode(n);
  AdoptOrphan(n);
}

// Unlinks a node; frees it unless someone still refers into it.
void Discard(xmlNodePtr n) {
  xmlUnlinkNode(n);
  if (HasRecords(n)) AdoptOrphan(n);
  else FreeTree(n);
}

// The strings a subtree holds in the dictionary of its document, made its own (or the new
// document's) before it moves: the new document would free them as if they were allocated.
static void CopyOutOfDictionary(xmlNodePtr n, xmlDocPtr to) {
  xmlDictPtr old = n->doc ? n->doc->dict : nullptr;
  if (!old || to->dict == old) return;
  auto own = [&](const xmlChar*& s) {
    if (!s || xmlDictOwns(old, s) != 1) return;
    s = to->dict ? xmlDictLookup(to->dict, s, -1) : xmlStrdup(s);
    if (!s) throw std::bad_alloc();
  };
  Walk(n, [&](xmlNodePtr m) {
    own(m->name);
    // An entity reference's content is its entity's, never freed with the node.
    if (m->type != XML_ELEMENT_NODE && m->type != XML_ENTITY_REF_NODE && m->type != XML_ATTRIBUTE_NODE)
      own(const_cast<const xmlChar*&>(m->content));
  });
}

// Moves an unlinked subtree into another document, and its records with it.
static void Adopt(xmlNodePtr n, DocState* target) {
  if (n->doc == target->doc) return;
  CopyOutOfDictionary(n, target->doc);
  xmlSetTreeDoc(n, target->doc);
  Walk(n, [&](xmlNodePtr m) {
    if (auto* rec = static_cast<NodeImpl*>(m->_private)) {
      DocState* old = rec->state;
      rec->state = target;
      ++target->refs;
      ReleaseState(old);
    }
  });
}

static void LinkBefore(xmlNodePtr parent, xmlNodePtr n, xmlNodePtr ref) {
  n->parent = parent;
  if (ref) {
    n->next = ref;
    n->prev = ref->prev;
    if (ref->prev) ref->prev->next = n;
    else parent->children = n;
    ref->prev = n;
  } else {
    n->next = nullptr;
    n->prev = parent->last;
    if (parent->last) parent->last->next = n;
    else parent->children = n;
    parent->last = n;
  }
}

static bool IsContainer(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

// Links child into parent before ref (null: at the end), with the DOM's checks.
xmlNodePtr Insert(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  if (!child) Fail(E_INVALIDARG, u"No node was given to insert.");
  if (!IsContainer(parent)) Fail(E_FAIL, u"This node type cannot have children.");
  switch (child->type) {
    case XML_ATTRIBUTE_NODE: case XML_DOCUMENT_NODE: case XML_DTD_NODE: case XML_DOCUMENT_FRAG_NODE:
      Fail(E_FAIL, u"This node type cannot be inserted here.");
    default:
      break;
  }
  for (xmlNodePtr a = parent; a; a = a->parent)
    if (a == child) Fail(E_FAIL, u"A node cannot be inserted into itself or its descendants.");
  if (ref && ref->parent != parent) Fail(E_INVALIDARG, u"The reference node is not a child of this node.");
  if (ref == child) return child;
  if (parent->type == XML_DOCUMENT_NODE) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
      Fail(E_FAIL, u"Text cannot be inserted at the top level of a document.");
    if (child->type == XML_ELEMENT_NODE)
      for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c != child)
          Fail(E_FAIL, u"Only one top level element is allowed in an XML document.");
  }
  if (child->parent || child->prev || child->next) xmlUnlinkNode(child);
  StateOf(child->doc)->orphans.erase(child);
  Adopt(child, StateOf(parent->doc ? parent->doc : reinterpret_cast<xmlDocPtr>(parent)));
  LinkBefore(parent, child, ref);
  return child;
}

// Drops every child of a container, keeping those someone refers to as detached nodes.
void ClearChildren(xmlNodePtr n) {
  while (xmlNodePtr c = n->children) {
    if (c->type == XML_DTD_NODE) {
      // The document type is part of the content it came with; nobody holds it apart.
      xmlUnlinkNode(c);
      xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(c));
      continue;
    }
    Discard(c);
  }
}

static xmlAttrPtr FindAttr(xmlNodePtr el, const std::string& name) {
  if (el->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = el->properties; a; a = a->next)
    if (std::strcmp(reinterpret_cast<const char*>(a->name), name.c_str()) == 0) return a;
  return nullptr;
}

static std::string AttrValue(xmlAttrPtr a) {
  std::string v;
  for (xmlNodePtr c = a->children; c; c = c->next)
    if (c->content) v += reinterpret_cast<const char*>(c->content);
  return v;
}

static void SetAttrValue(xmlAttrPtr a, const std::string& value) {
  if (a->children) xmlFreeNodeList(a->children);
  a->children = a->last = nullptr;
  xmlNodePtr t = xmlNewDocText(a->doc, X(value));
  if (!t) throw std::bad_alloc();
  t->parent = reinterpret_cast<xmlNodePtr>(a);
  a->children = a->last = t;
}

// Comments and processing instructions are written as they are, so what would end them early
// is refused rather than written out as markup that no longer loads.
static void CheckMarkupText(xmlElementType type, const std::string& text) {
  if (type == XML_COMMENT_NODE && (text.find("--") != std::string::npos || (!text.empty() && text.back() == '-')))
    Fail(E_INVALIDARG, u"A comment cannot contain \"--\" or end with \"-\".");
  if (type == XML_PI_NODE && text.find("?>") != std::string::npos)
    Fail(E_INVALIDARG, u"A processing instruction cannot contain \"?>\".");
}

static void CheckName(std::u16string_view name) {
  if (!IsValidName(name)) Fail(E_FAIL, u"This name contains an invalid character or is empty.");
}

void AppendText(const xmlNode* root, std::string& out) {
  std::vector<const xmlNode*> stack{root};
  while (!stack.empty()) {
    const xmlNode* n = stack.back();
    stack.pop_back();
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) out += reinterpret_cast<const char*>(n->content);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE && n->type != XML_DOCUMENT_FRAG_NODE) continue;
    std::vector<const xmlNode*> kids;
    for (const xmlNode* c = n->children; c; c = c->next) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

bool PreservesSpace(const xmlNode* n) {
  if (n->doc && StateOf(n->doc)->preserveWhiteSpace) return true;
  for (const xmlNode* e = n; e && e->type == XML_ELEMENT_NODE; e = e->parent)
    for (xmlAttrPtr a = e->properties; a; a = a->next)
      if (std::strcmp(reinterpret_cast<const char*>(a->name), "xml:space") == 0)
        return AttrValue(a) == "preserve";
  return false;
}

static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace msxml::detail

namespace msxml {

using namespace detail;

bool IsValidName(std::u16string_view name) {
  if (name.empty()) return false;
  std::string u = U8(name);
  if (u.find('\0') != std::string::npos) return false;
  return xmlValidateName(reinterpret_cast<const xmlChar*>(u.c_str()), 0) == 0;
}

Node::Node(NodeImpl* impl) : impl_(impl) { if (impl_) detail::AddRef(impl_); }
Node::Node(const Node& o) : impl_(o.impl_) { if (impl_) detail::AddRef(impl_); }
Node::Node(Node&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
Node& Node::operator=(const Node& o) {
  if (o.impl_) detail::AddRef(o.impl_);
  if (impl_) detail::Release(impl_);
  impl_ = o.impl_;
  return *this;
}
Node& Node::operator=(Node&& o) noexcept {
  if (this != &o) {
    if (impl_) detail::Release(impl_);
    impl_ = o.impl_;
    o.impl_ = nullptr;
  }
  return *this;
}
Node::~Node() { if (impl_) detail::Release(impl_); }

static xmlNodePtr N(const Node& n) {
  if (!n.impl()) Fail(E_POINTER, u"The node is null.");
  return n.impl()->node;
}

NodeType Node::type() const {
  switch (N(*this)->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE: return NodeType::Document;
    case XML_DTD_NODE: return NodeType::DocumentType;
    case XML_DOCUMENT_FRAG_NODE: return NodeType::DocumentFragment;
    default: return NodeType::Entity;
  }
}

std::u16string Node::name() const {
  xmlNodePtr n = N(*this);
  switch (n->type) {
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE: return u"#document";
    case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
    default: return U16(n->name);
  }
}

std::u16string Node::base_name() const {
  xmlNodePtr n = N(*this);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return name();
  std::u16string q = U16(n->name);
  auto colon = q.find(u':');
  return colon == std::u16string::npos ? q : q.substr(colon + 1);
}

std::u16string Node::prefix() const {
  xmlNodePtr n = N(*this);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return {};
  std::u16string q = U16(n->name);
  auto colon = q.find(u':');
  return colon == std::u16string::npos ? std::u16string() : q.substr(0, colon);
}

std::u16string Node::namespace_uri() const {
  xmlNodePtr n = N(*this);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return {};
  std::string_view q(reinterpret_cast<const char*>(n->name));
  auto colon = q.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : q.substr(0, colon);
  if (prefix == "xml") return u"http://www.w3.org/XML/1998/namespace";
  if (prefix == "xmlns" || (n->type == XML_ATTRIBUTE_NODE && q == "xmlns")) return u"http://www.w3.org/2000/xmlns/";
  if (n->type == XML_ATTRIBUTE_NODE && prefix.empty()) return {};
  std::string decl = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (xmlNodePtr e = n->type == XML_ATTRIBUTE_NODE ? n->parent : n; e && e->type == XML_ELEMENT_NODE; e = e->parent)
    for (xmlAttrPtr a = e->properties; a; a = a->next)
      if (decl == reinterpret_cast<const char*>(a->name)) return vlt::from_utf8(AttrValue(a));
  return {};
}

std::optional<std::u16string> Node::value() const {
  xmlNodePtr n = N(*this);
  switch (n->type) {
    case XML_ATTRIBUTE_NODE: return vlt::from_utf8(AttrValue(reinterpret_cast<xmlAttrPtr>(n)));
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
      return U16(n->content);
    default: return std::nullopt;
  }
}

void Node::set_value(std::u16string_view v) {
  xmlNodePtr n = N(*this);
  std::string u = U8(v);
  switch (n->type) {
    case XML_ATTRIBUTE_NODE: SetAttrValue(reinterpret_cast<xmlAttrPtr>(n), u); return;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
      CheckMarkupText(n->type, u);
      xmlNodeSetContentLen(n, X(u), static_cast<int>(u.size()));
      return;
    default: Fail(E_FAIL, u"This node type has no value to set.");
  }
}

std::u16string Node::text() const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE)
    return *value();
  std::string out;
  AppendText(n, out);
  if (IsContainer(n) && !PreservesSpace(n)) {
    std::size_t b = 0, e = out.size();
    while (b < e && IsSpace(out[b])) ++b;
    while (e > b && IsSpace(out[e - 1])) --e;
    out = out.substr(b, e - b);
  }
  return vlt::from_utf8(out);
}

void Node::set_text(std::u16string_view t) {
  xmlNodePtr n = N(*this);
  if (n->type == XML_DOCUMENT_NODE) Fail(E_FAIL, u"The text of a document cannot be set.");
  if (!IsContainer(n)) return set_value(t);
  ClearChildren(n);
  if (t.empty()) return;
  std::string u = U8(t);
  xmlNodePtr tn = xmlNewDocTextLen(n->doc, X(u), static_cast<int>(u.size()));
  if (!tn) throw std::bad_alloc();
  LinkBefore(n, tn, nullptr);
}

std::u16string Node::xml() const {
  std::u16string out;
  SerializeNode(N(*this), out);
  return out;
}

static xmlNodePtr VisibleFrom(xmlNodePtr n, bool forward) {
  while (n && !IsVisible(n)) n = forward ? n->next : n->prev;
  return n;
}

static bool HasChildList(const xmlNode* n) { return IsContainer(n); }

Node Node::parent() const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return {};  // as the DOM says
  return MakeNode(n->parent);
}
Node Node::first_child() const {
  xmlNodePtr n = N(*this);
  return HasChildList(n) ? MakeNode(VisibleFrom(n->children, true)) : Node();
}
Node Node::last_child() const {
  xmlNodePtr n = N(*this);
  return HasChildList(n) ? MakeNode(VisibleFrom(n->last, false)) : Node();
}
Node Node::next_sibling() const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return {};
  return MakeNode(VisibleFrom(n->next, true));
}
Node Node::previous_sibling() const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return {};
  return MakeNode(VisibleFrom(n->prev, false));
}
std::vector<Node> Node::children() const {
  std::vector<Node> out;
  xmlNodePtr n = N(*this);
  if (!HasChildList(n)) return out;
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (IsVisible(c)) out.push_back(MakeNode(c));
  return out;
}
Document Node::owner_document() const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_DOCUMENT_NODE) return Document(nullptr);
  return Document(Wrap(reinterpret_cast<xmlNodePtr>(n->doc)));
}

std::vector<Node> Node::attributes() const {
  std::vector<Node> out;
  xmlNodePtr n = N(*this);
  if (n->type != XML_ELEMENT_NODE) return out;
  for (xmlAttrPtr a = n->properties; a; a = a->next) out.push_back(MakeNode(reinterpret_cast<xmlNodePtr>(a)));
  return out;
}

std::optional<std::u16string> Node::attribute(std::u16string_view name) const {
  xmlAttrPtr a = FindAttr(N(*this), U8(name));
  if (!a) return std::nullopt;
  return vlt::from_utf8(AttrValue(a));
}

Node Node::attribute_node(std::u16string_view name) const {
  return MakeNode(reinterpret_cast<xmlNodePtr>(FindAttr(N(*this), U8(name))));
}

void Node::set_attribute(std::u16string_view name, std::u16string_view value) {
  xmlNodePtr n = N(*this);
  if (n->type != XML_ELEMENT_NODE) Fail(E_FAIL, u"Only elements have attributes.");
  CheckName(name);
  std::string un = U8(name), uv = U8(value);
  if (xmlAttrPtr a = FindAttr(n, un)) return SetAttrValue(a, uv);
  xmlAttrPtr a = xmlNewDocProp(n->doc, X(un), nullptr);  // a value given here would be parsed for entities
  if (!a) throw std::bad_alloc();
  SetAttrValue(a, uv);
  a->parent = n;
  if (!n->properties) {
    n->properties = a;
  } else {
    xmlAttrPtr last = n->properties;
    while (last->next) last = last->next;
    last->next = a;
    a->prev = last;
  }
}

bool Node::remove_attribute(std::u16string_view name) {
  xmlAttrPtr a = FindAttr(N(*this), U8(name));
  if (!a) return false;
  Discard(reinterpret_cast<xmlNodePtr>(a));
  return true;
}

Node Node::append_child(const Node& child) { return MakeNode(Insert(N(*this), N(child), nullptr)); }
Node Node::insert_before(const Node& child, const Node& ref) {
  return MakeNode(Insert(N(*this), N(child), ref ? N(ref) : nullptr));
}
Node Node::remove_child(const Node& child) {
  xmlNodePtr c = N(child);
  if (c->parent != N(*this) || c->type == XML_ATTRIBUTE_NODE) Fail(E_INVALIDARG, u"The node is not a child of this node.");
  Node keep = child;
  Detach(c);
  return keep;
}
Node Node::replace_child(const Node& child, const Node& old) {
  xmlNodePtr p = N(*this), o = N(old), c = N(child);
  if (o->parent != p || o->type == XML_ATTRIBUTE_NODE) Fail(E_INVALIDARG, u"The node to replace is not a child of this node.");
  if (c == o) return old;
  Node keep = old;
  if (p->type == XML_DOCUMENT_NODE && o->type == XML_ELEMENT_NODE && c->type == XML_ELEMENT_NODE) {
    xmlNodePtr next = o->next;  // swapping the document element: the old one goes first
    Detach(o);
    Insert(p, c, next == c ? c->next : next);
    return keep;
  }
  Insert(p, c, o);
  Detach(o);
  return keep;
}

Node Node::clone(bool deep) const {
  xmlNodePtr n = N(*this);
  if (n->type == XML_DOCUMENT_NODE) {
    auto* src = reinterpret_cast<xmlDocPtr>(n);
    DocState* st = NewDocState();
    Document d(Wrap(reinterpret_cast<xmlNodePtr>(st->doc)));
    st->preserveWhiteSpace = StateOf(src)->preserveWhiteSpace;
    st->sources = StateOf(src)->sources;
    if (deep)
      for (xmlNodePtr c = src->children; c; c = c->next) {
        xmlNodePtr copy = c->type == XML_DTD_NODE ? reinterpret_cast<xmlNodePtr>(xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(c)))
                                                  : xmlDocCopyNode(c, st->doc, 1);
        if (!copy) throw std::bad_alloc();
        Walk(copy, [](xmlNodePtr m) { m->_private = nullptr; });
        if (c->type == XML_DTD_NODE) {
          copy->doc = st->doc;
          st->doc->intSubset = reinterpret_cast<xmlDtdPtr>(copy);
        }
        LinkBefore(reinterpret_cast<xmlNodePtr>(st->doc), copy, nullptr);
      }
    return d;
  }
  if (n->type == XML_DTD_NODE) Fail(E_FAIL, u"A document type cannot be cloned.");
  xmlNodePtr copy = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
  if (!copy) throw std::bad_alloc();
  Walk(copy, [](xmlNodePtr m) { m->_private = nullptr; });
  AdoptOrphan(copy);
  return MakeNode(copy);
}

Document::Document() : Node() {
  DocState* st = NewDocState();
  impl_ = Wrap(reinterpret_cast<xmlNodePtr>(st->doc));
  detail::AddRef(impl_);
}

Document Document::from(const Node& n) {
  if (n && n.impl()->node->type == XML_DOCUMENT_NODE) return Document(n.impl());
  return Document(nullptr);
}

static DocState* S(const Document& d) {
  if (!d.impl()) Fail(E_POINTER, u"The document is null.");
  return d.impl()->state;
}

const ParseError& Document::parse_error() const { return S(*this)->error; }
bool Document::preserve_white_space() const { return S(*this)->preserveWhiteSpace; }
void Document::set_preserve_white_space(bool keep) { S(*this)->preserveWhiteSpace = keep; }

Node Document::document_element() const {
  for (xmlNodePtr c = S(*this)->doc->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return MakeNode(c);
  return {};
}

Node Document::create_element(std::u16string_view name) {
  CheckName(name);
  xmlNodePtr n = xmlNewDocNode(S(*this)->doc, nullptr, X(U8(name)), nullptr);
  if (!n) throw std::bad_alloc();
  AdoptOrphan(n);
  return MakeNode(n);
}

static Node NewTextLike(DocState* st, xmlElementType type, std::u16string_view text) {
  std::string u = U8(text);
  CheckMarkupText(type, u);
  xmlNodePtr n = nullptr;
  if (type == XML_TEXT_NODE) n = xmlNewDocTextLen(st->doc, X(u), static_cast<int>(u.size()));
  else if (type == XML_CDATA_SECTION_NODE) n = xmlNewCDataBlock(st->doc, X(u), static_cast<int>(u.size()));
  else n = xmlNewDocComment(st->doc, X(u));
  if (!n) throw std::bad_alloc();
  AdoptOrphan(n);
  return MakeNode(n);
}

Node Document::create_text_node(std::u16string_view text) { return NewTextLike(S(*this), XML_TEXT_NODE, text); }
Node Document::create_cdata_section(std::u16string_view text) {
  return NewTextLike(S(*this), XML_CDATA_SECTION_NODE, text);
}
Node Document::create_comment(std::u16string_view text) { return NewTextLike(S(*this), XML_COMMENT_NODE, text); }
Node Document::create_processing_instruction(std::u16string_view target, std::u16string_view data) {
  CheckName(target);
  CheckMarkupText(XML_PI_NODE, U8(data));
  xmlNodePtr n = xmlNewDocPI(S(*this)->doc, X(U8(target)), data.empty() ? nullptr : X(U8(data)));
  if (!n) throw std::bad_alloc();
  AdoptOrphan(n);
  return MakeNode(n);
}

}  // namespace msxml
