// Tree structure, attributes, forms and tables.
#include <algorithm>
#include <atomic>

#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/window.h"

namespace vlt::html {

namespace {
std::atomic<std::uint64_t> g_next_id{1};
}

std::optional<Where> parse_where(std::u16string_view t) {
  if (iequals(t, u"beforeBegin")) return Where::before_begin;
  if (iequals(t, u"afterBegin")) return Where::after_begin;
  if (iequals(t, u"beforeEnd")) return Where::before_end;
  if (iequals(t, u"afterEnd")) return Where::after_end;
  return std::nullopt;
}

// ---- Node ---------------------------------------------------------------------------------------

Node::Node(NodeType t, std::weak_ptr<Document> doc) : type_(t), id_(g_next_id++), doc_(std::move(doc)) {}

Node::~Node() {
  for (auto& c : children_) c->parent_ = nullptr;
}

Element* Node::parent_element() const {
  return parent_ && parent_->type_ == NodeType::element ? static_cast<Element*>(parent_) : nullptr;
}

Element* Node::as_element() { return type_ == NodeType::element ? static_cast<Element*>(this) : nullptr; }
const Element* Node::as_element() const { return type_ == NodeType::element ? static_cast<const Element*>(this) : nullptr; }

std::size_t Node::index() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  if (indexHint_ < s.size() && s[indexHint_].get() == this) return indexHint_;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].get() == this) return indexHint_ = i;
  return 0;
}

Node* Node::previous_sibling() const {
  if (!parent_) return nullptr;
  std::size_t i = index();
  return i == 0 ? nullptr : parent_->children_[i - 1].get();
}

Node* Node::next_sibling() const {
  if (!parent_) return nullptr;
  std::size_t i = index() + 1;
  return i < parent_->children_.size() ? parent_->children_[i].get() : nullptr;
}

bool Node::contains(const Node* other) const {
  for (const Node* n = other; n; n = n->parent_)
    if (n == this) return true;
  return false;
}

void Node::adopt(const std::shared_ptr<Document>& doc) {
  doc_ = doc;
  // Another document's versions: nothing found under them holds here.
  changed_ = 0;
  if (Element* e = as_element()) e->cascade_ = {};
  for (auto& c : children_) c->adopt(doc);
}

void Node::detach_from_parent() {
  if (!parent_) return;
  Node* p = parent_;
  auto& s = p->children_;
  auto it = std::find_if(s.begin(), s.end(), [&](const NodePtr& c) { return c.get() == this; });
  NodePtr keep = shared_from_this();
  if (it != s.end()) s.erase(it);
  parent_ = nullptr;
  if (auto d = p->document()) {
    d->record({Mutation::remove, id_, p->id_, 0, {}}, *this, p);
    if (d->contains(p)) {
      context_changed(*d, *this);
      unload_removed_frames(*d, *this);
    }
  }
}

HRESULT Node::insert_before(NodePtr child, Node* ref) {
  if (!child || child.get() == this || child->type_ == NodeType::document) return E_INVALIDARG;
  if (type_ == NodeType::text || type_ == NodeType::comment) return E_INVALIDARG;
  if (child->contains(this)) return E_INVALIDARG;  // would make a cycle
  if (ref && ref->parent_ != this) return E_INVALIDARG;
  if (ref == child.get()) return S_OK;
  child->detach_from_parent();
  auto doc = type_ == NodeType::document ? std::static_pointer_cast<Document>(shared_from_this()) : document();
  if (child->document() != doc) child->adopt(doc);
  std::size_t at = ref ? ref->index() : children_.size();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), child);
  child->parent_ = this;
  if (doc) {
    doc->record({Mutation::insert, child->id_, id_, ref ? ref->id_ : 0, {}}, *child);
    if (doc->contains(this)) {
      context_changed(*doc, *child);
      load_inserted_frames(*doc, *child);
    }
  }
  return S_OK;
}

HRESULT Node::append_child(NodePtr child) { return insert_before(std::move(child), nullptr); }

HRESULT Node::remove_child(Node* child) {
  if (!child || child->parent_ != this) return E_INVALIDARG;
  child->detach_from_parent();
  return S_OK;
}

HRESULT Node::replace_child(NodePtr child, Node* old) {
  if (!old || old->parent_ != this || !child) return E_INVALIDARG;
  if (child.get() == old) return S_OK;
  NodePtr keep = old->shared_from_this();
  HRESULT hr = insert_before(child, old);
  if (FAILED(hr)) return hr;
  return remove_child(old);
}

NodePtr Node::remove_node(bool deep) {
  NodePtr self = shared_from_this();
  if (!parent_) return self;
  Node* p = parent_;
  if (!deep) {
    // The children take this node's place.
    while (!children_.empty()) {
      NodePtr c = children_.front();
      p->insert_before(c, this);
    }
  }
  detach_from_parent();
  return self;
}

String Node::text_content() const {
  if (type_ == NodeType::text) return static_cast<const CharacterData*>(this)->data();
  if (type_ == NodeType::comment) return {};
  String out;
  for (auto& c : children_) out += c->text_content();
  return out;
}

static String event_key(std::u16string_view name) {
  String n = to_lower(name);
  if (n.size() > 2 && n.compare(0, 2, u"on") == 0) n.erase(0, 2);
  return n;
}

bool Node::attach_event(std::u16string_view name, Handler h) {
  if (!h) return false;
  String key = event_key(name);
  // The handler first: a node that many attach to holds many of one type.
  const void* id = h->identity();
  for (auto& [k, x] : attached_)
    if (x->identity() == id && k == key) return false;
  attached_.emplace_back(key, std::move(h));
  if (key == u"resize" && type_ == NodeType::element)
    if (auto d = document()) d->watch_resize(*as_element());
  return true;
}

bool Node::detach_event(std::u16string_view name, const void* identity) {
  String key = event_key(name);
  for (auto it = attached_.begin(); it != attached_.end(); ++it) {
    if (it->second->identity() == identity && it->first == key) {
      attached_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<Handler> Node::handlers(std::u16string_view type) const {
  std::vector<Handler> out;
  for (auto& [k, h] : attached_)
    if (k == type) out.push_back(h);
  return out;
}

void CharacterData::set_data(String d) {
  data_ = std::move(d);
  if (auto doc = document()) doc->record({Mutation::text, uid(), 0, 0, {}}, *this);
}

NodePtr Text::clone(bool) const { return std::make_shared<Text>(document(), data_); }
NodePtr Comment::clone(bool) const { return std::make_shared<Comment>(document(), data_); }

// ---- Element ------------------------------------------------------------------------------------

Element::Element(std::weak_ptr<Document> doc, String scope, String local)
    : Node(NodeType::element, std::move(doc)), scope_(std::move(scope)), local_(std::move(local)) {
  local_lc_ = to_lower(local_);
  html_ = scope_.empty() || iequals(scope_, u"HTML");
  if (html_) scope_ = u"HTML";
}

Element::~Element() { detach_all_behaviors(*this); }

String Element::tag_name() const { return html_ ? to_upper(local_) : local_; }

std::u16string_view Element::tag_urn() const { return {}; }

NodePtr Element::clone(bool deep) const {
  auto e = std::make_shared<Element>(document(), scope_, local_);
  e->attrs_ = attrs_;
  e->style_.assign_unannounced(style_);
  e->value_ = value_;
  e->checked_ = checked_;
  e->xml_source_ = xml_source_;
  e->self_closed = self_closed;
  // The copy is in no tree and nothing has seen it: its parts go in unannounced; its insertion
  // into the document is what the document hears of.
  if (deep) {
    e->children_.reserve(children().size());
    for (auto& c : children()) {
      NodePtr k = c->clone(true);
      k->parent_ = e.get();
      e->children_.push_back(std::move(k));
    }
  }
  return e;
}

const Value* Element::attribute(std::u16string_view name, long flags) const {
  if (iequals(name, u"className")) name = u"class";
  for (auto& a : attrs_)
    if ((flags & 1) ? a.name == name : iequals(a.name, name)) return &a.value;
  return nullptr;
}

Value Element::get_attribute(std::u16string_view name, long flags) const {
  if (iequals(name, u"style") && !(flags & 2)) return Value(style_.css_text());
  if (iequals(name, u"value") && (is(u"input") || is(u"textarea") || is(u"select"))) return Value(value());
  const Value* v = attribute(name, flags);
  return v ? *v : Value(Null{});
}

void Element::set_attribute(std::u16string_view name, Value value, long flags) {
  if (iequals(name, u"className")) name = u"class";
  if (iequals(name, u"style")) {
    style_.set_css_text(value.to_string());
    return;
  }
  Attribute* found = nullptr;
  for (auto& a : attrs_)
    if ((flags & 1) ? a.name == name : iequals(a.name, name)) { found = &a; break; }
  if (found) found->value = std::move(value);
  else attrs_.push_back({String(name), std::move(value)});
  attribute_changed(String(name));
}

bool Element::remove_attribute(std::u16string_view name, long flags) {
  if (iequals(name, u"className")) name = u"class";
  if (iequals(name, u"style")) {
    bool had = !style_.declarations().empty();
    style_.clear();
    return had;
  }
  for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
    if ((flags & 1) ? it->name == name : iequals(it->name, name)) {
      String n = it->name;
      attrs_.erase(it);
      attribute_changed(n);
      return true;
    }
  }
  return false;
}

void Element::attribute_changed(const String& name) {
  if (auto d = document()) {
    d->record({Mutation::attribute, uid(), 0, 0, name}, *this);
    if (iequals(name, u"onresize") && has_attribute(name)) d->watch_resize(*this);
  }
  if (iequals(name, u"src") && (is(u"iframe") || is(u"frame"))) frame_src_changed();
}

String Element::attr(std::u16string_view name) const {
  const Value* v = attribute(name);
  return v ? v->to_string() : String();
}

bool Element::content_editable() const {
  for (const Element* p = this; p; p = p->parent_element()) {
    if (!p->has_attribute(u"contenteditable")) continue;
    String v = to_lower(p->attr(u"contenteditable"));
    if (v == u"true" || v.empty()) return true;
    if (v == u"false") return false;
  }
  return false;
}

// ---- forms --------------------------------------------------------------------------------------

String Element::input_type() const {
  String t = to_lower(attr(u"type"));
  if (is(u"button") && t.empty()) return u"submit";
  return t.empty() ? String(u"text") : t;
}

String Element::value() const {
  if (value_) return *value_;
  if (is(u"textarea")) return text_content();
  if (is(u"select")) {
    auto opts = options();
    long i = selected_index();
    return i >= 0 && i < static_cast<long>(opts.size()) ? opts[i]->value() : String();
  }
  if (is(u"option") && !has_attribute(u"value")) return text_content();
  return attr(u"value");
}

void Element::set_value(String v) {
  if (is(u"select")) {
    auto opts = options();
    for (std::size_t i = 0; i < opts.size(); ++i)
      if (opts[i]->value() == v) { set_selected_index(static_cast<long>(i)); return; }
    return;
  }
  // An option's value is its value attribute (as in the DOM), so that the page's view has it too.
  if (is(u"option")) return set_attribute(u"value", Value(std::move(v)));
  value_ = std::move(v);
  if (auto d = document()) d->record({Mutation::attribute, uid(), 0, 0, u"value"}, *this);
}

bool Element::checked() const { return checked_ ? *checked_ : has_attribute(u"checked"); }

void Element::set_checked(bool v) {
  checked_ = v;
  if (v && input_type() == u"radio") {
    // One radio of a name per form is checked.
    Element* f = form();
    if (auto d = document()) {
      for (Element* o : d->all())
        if (o != this && o->is(u"input") && o->input_type() == u"radio" && o->form() == f &&
            iequals(o->attr(u"name"), attr(u"name")))
          o->checked_ = false;
    }
  }
  if (auto d = document()) d->record({Mutation::attribute, uid(), 0, 0, u"checked"}, *this);
}

Element* Element::form() const {
  for (Element* p = parent_element(); p; p = p->parent_element())
    if (p->is(u"form")) return p;
  return nullptr;
}

static void collect(const Node& n, const std::function<bool(const Element&)>& pred, std::vector<Element*>& out,
                    bool stop_at_match_children = false) {
  for (auto& c : n.children()) {
    if (Element* e = c->as_element()) {
      bool m = pred(*e);
      if (m) out.push_back(e);
      if (!(m && stop_at_match_children)) collect(*e, pred, out, stop_at_match_children);
    }
  }
}

std::vector<Element*> Element::form_elements() const {
  std::vector<Element*> out;
  collect(*this, [](const Element& e) {
    return e.is(u"input") || e.is(u"select") || e.is(u"textarea") || e.is(u"button") || e.is(u"fieldset") ||
           e.is(u"object");
  }, out);
  return out;
}

std::vector<Element*> Element::options() const {
  std::vector<Element*> out;
  collect(*this, [](const Element& e) { return e.is(u"option"); }, out);
  return out;
}

long Element::selected_index() const {
  if (!is(u"select")) return -1;
  if (selected_) return *selected_;
  auto opts = options();
  for (std::size_t i = 0; i < opts.size(); ++i)
    if (opts[i]->has_attribute(u"selected")) return static_cast<long>(i);
  return opts.empty() || has_attribute(u"multiple") ? -1 : 0;
}

void Element::set_selected_index(long i) {
  auto n = static_cast<long>(options().size());
  selected_ = i >= 0 && i < n ? i : -1;
  if (auto d = document()) d->record({Mutation::attribute, uid(), 0, 0, u"selectedIndex"}, *this);
}

void Element::reset_field() {
  value_.reset();
  checked_.reset();
  selected_.reset();
  if (auto d = document()) d->record({Mutation::attribute, uid(), 0, 0, u"value"}, *this);
}

// ---- tables -------------------------------------------------------------------------------------

static bool is_section(const Element& e) { return e.is(u"tbody") || e.is(u"thead") || e.is(u"tfoot"); }

std::vector<Element*> Element::rows() const {
  std::vector<Element*> out;
  auto add_rows = [&](const Node& sec) {
    for (auto& c : sec.children())
      if (Element* r = c->as_element(); r && r->is(u"tr")) out.push_back(r);
  };
  if (is(u"table")) {
    // THEAD rows first, then bodies and direct rows, then TFOOT, as the table shows them.
    for (const char16_t* kind : {u"thead", u"", u"tfoot"}) {
      for (auto& c : children()) {
        Element* e = c->as_element();
        if (!e) continue;
        if (*kind == 0) {
          if (e->is(u"tbody")) add_rows(*e);
          else if (e->is(u"tr")) out.push_back(e);
        } else if (e->is(kind)) {
          add_rows(*e);
        }
      }
    }
  } else if (is_section(*this)) {
    add_rows(*this);
  }
  return out;
}

std::vector<Element*> Element::cells() const {
  std::vector<Element*> out;
  if (!is(u"tr")) return out;
  for (auto& c : children())
    if (Element* e = c->as_element(); e && (e->is(u"td") || e->is(u"th"))) out.push_back(e);
  return out;
}

Element* Element::insert_row(long index) {
  auto doc = document();
  if (!doc || !(is(u"table") || is_section(*this))) return nullptr;
  auto all_rows = rows();
  long n = static_cast<long>(all_rows.size());
  if (index < -1 || index > n) return nullptr;
  auto row = std::make_shared<Element>(doc, u"HTML", u"tr");
  if (index == -1 || index == n) {
    Node* target = this;
    if (is(u"table")) {
      // New rows go to the last body, made when there is none.
      Element* last_body = nullptr;
      for (auto& c : children())
        if (Element* e = c->as_element(); e && e->is(u"tbody")) last_body = e;
      if (!last_body && !all_rows.empty()) target = all_rows.back()->parent();
      else if (!last_body) {
        auto body = std::make_shared<Element>(doc, u"HTML", u"tbody");
        append_child(body);
        last_body = body.get();
      }
      if (last_body) target = last_body;
    }
    target->append_child(row);
  } else {
    Element* ref = all_rows[static_cast<std::size_t>(index)];
    ref->parent()->insert_before(row, ref);
  }
  return row.get();
}

HRESULT Element::delete_row(long index) {
  auto r = rows();
  long n = static_cast<long>(r.size());
  if (index == -1) index = n - 1;
  if (index < 0 || index >= n) return E_INVALIDARG;
  r[static_cast<std::size_t>(index)]->remove_node(true);
  return S_OK;
}

Element* Element::insert_cell(long index) {
  auto doc = document();
  if (!doc || !is(u"tr")) return nullptr;
  auto c = cells();
  long n = static_cast<long>(c.size());
  if (index < -1 || index > n) return nullptr;
  auto cell = std::make_shared<Element>(doc, u"HTML", u"td");
  insert_before(cell, index == -1 || index == n ? nullptr : c[static_cast<std::size_t>(index)]);
  return cell.get();
}

long Element::row_index() const {
  if (!is(u"tr")) return -1;
  for (Element* p = parent_element(); p; p = p->parent_element()) {
    if (p->is(u"table")) {
      auto r = p->rows();
      auto it = std::find(r.begin(), r.end(), this);
      return it == r.end() ? -1 : static_cast<long>(it - r.begin());
    }
  }
  return -1;
}

long Element::section_row_index() const {
  Element* p = parent_element();
  if (!is(u"tr") || !p) return -1;
  auto r = p->rows();
  auto it = std::find(r.begin(), r.end(), this);
  return it == r.end() ? -1 : static_cast<long>(it - r.begin());
}

long Element::cell_index() const {
  Element* p = parent_element();
  if (!(is(u"td") || is(u"th")) || !p || !p->is(u"tr")) return -1;
  auto c = p->cells();
  auto it = std::find(c.begin(), c.end(), this);
  return it == c.end() ? -1 : static_cast<long>(it - c.begin());
}

// ---- markup -------------------------------------------------------------------------------------

String Element::inner_html() const { return serialize(*this, false); }
String Element::outer_html() const { return serialize(*this, true); }

String Element::inner_text() const {
  if (is(u"script") || is(u"style") || local_lc_ == u"xml") return {};
  String out;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    for (auto& c : n.children()) {
      if (c->type() == NodeType::text) {
        out += static_cast<const Text&>(*c).data();
      } else if (const Element* e = c->as_element()) {
        if (e->is(u"script") || e->is(u"style")) continue;
        if (e->is(u"br")) { out += u"\r\n"; continue; }
        bool block = e->is(u"div") || e->is(u"p") || e->is(u"tr") || e->is(u"li") || e->is(u"table");
        if (block && !out.empty() && out.back() != u'\n') out += u"\r\n";
        walk(*e);
        if (e->is(u"td") || e->is(u"th")) out += u"\t";
        if (block && !out.empty() && out.back() != u'\n') out += u"\r\n";
      }
    }
  };
  walk(*this);
  while (!out.empty() && (out.back() == u'\n' || out.back() == u'\r' || out.back() == u'\t')) out.pop_back();
  return out;
}

HRESULT Element::set_inner_html(std::u16string_view html) {
  auto doc = document();
  if (!doc) return E_UNEXPECTED;
  if (is_void_element(local_lc_)) return E_INVALIDARG;
  auto nodes = doc->parse_fragment(html, this);
  NodePtr keep = shared_from_this();
  while (!children().empty()) remove_child(children().back().get());
  for (auto& n : nodes) append_child(n);
  attach_fragment_behaviors(*this, nodes);
  return S_OK;
}

HRESULT Element::set_inner_text(std::u16string_view text) {
  auto doc = document();
  if (!doc) return E_UNEXPECTED;
  while (!children().empty()) remove_child(children().back().get());
  // Line breaks become BR elements, as IE's innerText does.
  String part;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      if (!part.empty() && part.back() == u'\r') part.pop_back();
      if (!part.empty()) append_child(doc->create_text(part));
      if (i < text.size()) append_child(std::make_shared<Element>(doc, u"HTML", u"br"));
      part.clear();
    } else {
      part += text[i];
    }
  }
  return S_OK;
}

HRESULT Element::set_outer_html(std::u16string_view html) {
  auto doc = document();
  Node* p = parent();
  if (!doc || !p) return E_UNEXPECTED;
  const Element* ctx = parent_element();
  auto nodes = doc->parse_fragment(html, ctx);
  NodePtr keep = shared_from_this();
  for (auto& n : nodes) p->insert_before(n, this);
  p->remove_child(this);
  attach_fragment_behaviors(*p, nodes);
  return S_OK;
}

HRESULT Element::insert_adjacent_html(std::u16string_view where_text, std::u16string_view html) {
  auto where = parse_where(where_text);
  if (!where) return E_INVALIDARG;
  auto doc = document();
  if (!doc) return E_UNEXPECTED;
  bool outside = *where == Where::before_begin || *where == Where::after_end;
  Node* p = parent();
  if (outside && !p) return E_INVALIDARG;
  auto nodes = doc->parse_fragment(html, outside ? parent_element() : this);
  for (auto& n : nodes) {
    switch (*where) {
      case Where::before_begin: p->insert_before(n, this); break;
      case Where::after_end: p->insert_before(n, next_sibling()); break;
      case Where::before_end: append_child(n); break;
      case Where::after_begin: break;
    }
  }
  if (*where == Where::after_begin) {
    Node* first = first_child();
    for (auto& n : nodes) insert_before(n, first);
  }
  attach_fragment_behaviors(outside ? *p : static_cast<Node&>(*this), nodes);
  return S_OK;
}

HRESULT Element::insert_adjacent_element(std::u16string_view where_text, ElementPtr e) {
  auto where = parse_where(where_text);
  if (!where || !e) return E_INVALIDARG;
  Node* p = parent();
  switch (*where) {
    case Where::before_begin: return p ? p->insert_before(e, this) : E_INVALIDARG;
    case Where::after_end:
      if (!p) return E_INVALIDARG;
      if (e.get() == this) return S_OK;
      return p->insert_before(e, next_sibling() == e.get() ? e->next_sibling() : next_sibling());
    case Where::after_begin: return insert_before(e, first_child());
    case Where::before_end: return append_child(e);
  }
  return E_INVALIDARG;
}

void Element::release_objects() {
  std::vector<String> objects;
  for (auto& a : attrs_)
    if (a.value.is_object()) objects.push_back(a.name);
  for (auto& n : objects) remove_attribute(n, 1);
  inline_.clear();
}

Handler Element::inline_handler(std::u16string_view type) {
  // Most elements on an event's path have no handler of their own: their miss makes no string.
  char16_t room[32];
  String long_name;
  std::u16string_view name;
  if (type.size() + 2 <= std::size(room)) {
    room[0] = u'o';
    room[1] = u'n';
    std::copy(type.begin(), type.end(), room + 2);
    name = {room, type.size() + 2};
  } else {
    long_name = u"on" + String(type);
    name = long_name;
  }
  const Value* v = attribute(name);
  if (!v) return nullptr;
  auto doc = document();
  ScriptHost* script = doc ? doc->script() : nullptr;
  if (v->is_object()) {
    // element.onclick = function: called with the element as this.
    if (script)
      if (Handler h = script->handler_from_object(v->object())) return h;
    return dispatch_handler(v->object(), true);
  }
  if (!v->is_string() || !script) return nullptr;
  auto& slot = inline_[String(name)];
  if (!slot.second || slot.first != *v->string_ptr()) {
    slot.first = *v->string_ptr();
    slot.second = script->compile_handler(*this, type, slot.first);
  }
  return slot.second;
}

}  // namespace vlt::html
