// Editing in the engine: a document's selection, text ranges over an element's content, and the
// document commands of editable pages. Ranges work on whole elements: a range either holds an
// element's whole content or is collapsed to a caret at its end; that is the granularity the
// editor's commands need (select all, delete, lists and indents, formats, inserting HTML).
#include <map>

#include "dynamic_dispatch.h"
#include "internal.h"

namespace vlt::html {

namespace {

struct Selection {
  std::weak_ptr<Node> document;
  std::weak_ptr<Node> target;
  bool collapsed = true;
  // Inside a text field: the selected characters of its value.
  bool in_field = false;
  std::size_t start = 0, end = 0;
  std::uint64_t field_moves = 0;
  std::uint64_t element_moves = 0;  // outside fields
};

// One selection per live document; entries of documents that are gone are dropped on the way.
std::map<const Document*, Selection>& selections() {
  static std::map<const Document*, Selection> m;
  return m;
}

Selection& selection_of(Document& d) {
  auto& all = selections();
  for (auto it = all.begin(); it != all.end();) it = it->second.document.expired() && it->first != &d ? all.erase(it) : std::next(it);
  Selection& s = all[&d];
  if (s.document.expired()) {
    s = Selection{};
    s.document = d.shared_from_this();
  }
  return s;
}

Element* target_of(Document& d, const Selection& s) {
  if (auto n = s.target.lock())
    if (Element* e = n->as_element(); e && e->document().get() == &d) return e;
  return d.body();
}

Element* ancestor_or_self(Element* e, std::initializer_list<const char16_t*> tags, Element* stop) {
  for (; e; e = e->parent_element()) {
    for (auto* t : tags)
      if (e->is(t)) return e;
    if (e == stop) break;
  }
  return nullptr;
}

Element* first_element_child(Element* e) {
  if (!e) return nullptr;
  for (auto& c : e->children())
    if (Element* x = c->as_element()) return x;
  return nullptr;
}

class TextRangeObject final : public Dyn<TextRangeObject> {
 public:
  using Self = TextRangeObject;
  TextRangeObject(Document* d, Element* target, bool collapsed) : collapsed_(collapsed) {
    if (d) doc_ = d->shared_from_this();
    if (target) target_ = target->shared_from_this();
  }
  Node* node() override { return nullptr; }
  static const std::vector<Member>& members();
  bool answers(REFIID r) { return r == IHTMLTxtRange::iid; }
  static constexpr bool accepts_expandos = false;
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    return range_member_properties(*this, id, fetch, props);
  }

  Document* doc() const {
    auto n = doc_.lock();
    return n ? static_cast<Document*>(n.get()) : nullptr;
  }
  Element* target() const {
    auto n = target_.lock();
    if (Element* e = n ? n->as_element() : nullptr) return e;
    Document* d = doc();
    return d ? d->body() : nullptr;
  }
  std::weak_ptr<Node> doc_, target_;
  bool collapsed_ = true;
};

Value range_value(Document* d, Element* target, bool collapsed) {
  CComPtr<TextRangeObject> r = atl::make<TextRangeObject>(d, target, collapsed);
  return Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(r.p)));
}

bool is_method(const Call& c) { return (c.flags & DISPATCH_METHOD) != 0; }

const std::vector<TextRangeObject::Member>& TextRangeObject::members() {
  static const std::vector<Member> m = {
      M("parentElement", {
        if (!is_method(c)) return DISP_E_MEMBERNOTFOUND;
        return c.ret(node_value(o.target()));
      }),
      M("pasteHTML", {
        Element* t = o.target();
        if (!t) return S_OK;
        String html = c.arg(0).to_string();
        HRESULT hr = o.collapsed_ ? t->insert_adjacent_html(u"beforeEnd", html) : t->set_inner_html(html);
        o.collapsed_ = true;
        return hr;
      }),
      M("moveToElementText", {
        Element* e = native_node(c.arg(0)) ? native_node(c.arg(0))->as_element() : nullptr;
        if (!e) return E_INVALIDARG;
        o.target_ = e->shared_from_this();
        o.collapsed_ = false;
        return S_OK;
      }),
      M("collapse", { o.collapsed_ = true; return S_OK; }),
      M("select", {
        Document* d = o.doc();
        if (!d) return S_OK;
        Selection& s = selection_of(*d);
        if (Element* t = o.target()) s.target = t->shared_from_this();
        s.collapsed = o.collapsed_;
        s.in_field = false;
        ++s.element_moves;
        d->selection_or_focus_moved();
        return S_OK;
      }),
      M("duplicate", { return c.ret(range_value(o.doc(), o.target(), o.collapsed_)); }),
      M("text", {
        Element* t = o.target();
        return c.ret(Value(t && !o.collapsed_ ? t->inner_text() : String()));
      }),
      M("htmlText", {
        Element* t = o.target();
        return c.ret(Value(t && !o.collapsed_ ? t->inner_html() : String()));
      }),
  };
  return m;
}

}  // namespace

Value selection_range(Document& d) {
  Selection& s = selection_of(d);
  Element* t = target_of(d, s);
  if (s.in_field && t && is_text_field(*t)) return field_text_range(*t, s.start, s.end);
  return range_value(&d, t, s.collapsed);
}

Value element_text_range(Element& e) {
  if (is_text_field(e)) return field_text_range(e, 0, e.value().size());
  return range_value(e.document().get(), &e, false);
}

void select_field(Document& d, Element& field, std::size_t start, std::size_t end) {
  Selection& s = selection_of(d);
  s.target = field.shared_from_this();
  s.in_field = true;
  s.start = std::min(start, end);
  s.end = std::max(start, end);
  s.collapsed = s.start == s.end;
  ++s.field_moves;
  d.selection_or_focus_moved();
}

bool field_selection(Document& d, Element& field, std::size_t& start, std::size_t& end) {
  Selection& s = selection_of(d);
  if (!s.in_field || target_of(d, s) != &field) return false;
  std::size_t n = field.value().size();
  start = std::min(s.start, n);
  end = std::min(s.end, n);
  return true;
}

void Document::select_text(Element* field, std::size_t start, std::size_t end) {
  if (!field || !is_text_field(*field) || field->document().get() != this) return;
  std::size_t n = field->value().size();
  select_field(*this, *field, std::min(start, n), std::min(end, n));
}

bool Document::text_selection(Element* field, std::size_t& start, std::size_t& end) {
  return field && is_text_field(*field) && field_selection(*this, *field, start, end);
}

std::uint64_t Document::text_selection_moves() { return selection_of(*this).field_moves; }

void Document::select_element(Element* e, bool collapsed) {
  if (!e || e->document().get() != this) return;
  Selection& s = selection_of(*this);
  s.target = e->shared_from_this();
  s.collapsed = collapsed;
  s.in_field = false;
  ++s.element_moves;
}

bool Document::element_selection(Element*& e, bool& collapsed) {
  Selection& s = selection_of(*this);
  if (s.in_field) return false;
  e = target_of(*this, s);
  collapsed = s.collapsed;
  return e != nullptr;
}

std::uint64_t Document::element_selection_moves() { return selection_of(*this).element_moves; }

String selection_type(Document& d) {
  Selection& s = selection_of(d);
  return s.collapsed ? String(u"None") : String(u"Text");
}

void collapse_selection(Document& d) {
  Selection& s = selection_of(d);
  s.collapsed = true;
  s.start = s.end;
  if (!s.in_field) ++s.element_moves;
  d.selection_or_focus_moved();
}

bool exec_command(Document& d, std::u16string_view name, const Value& value) {
  Selection& s = selection_of(d);
  Element* body = d.body();
  Element* t = target_of(d, s);
  if (!body || !t) return false;
  auto select = [&](Element* e, bool collapsed) {
    s.target = e->shared_from_this();
    s.collapsed = collapsed;
    s.in_field = false;
    ++s.element_moves;
    d.selection_or_focus_moved();
  };
  auto wrap = [&](Element* e, const String& open, const String& close) {
    e->set_inner_html(open + e->inner_html() + close);
  };
  if (iequals(name, u"SelectAll")) {
    select(body, false);
    return true;
  }
  if (iequals(name, u"Delete")) {
    if (s.collapsed) return false;
    t->set_inner_html(u"");
    select(t, true);
    return true;
  }
  if (iequals(name, u"InsertUnorderedList") || iequals(name, u"InsertOrderedList")) {
    String tag = iequals(name, u"InsertOrderedList") ? u"ol" : u"ul";
    // The block of the selection becomes one list item.
    wrap(t, u"<" + tag + u"><li>", u"</li></" + tag + u">");
    if (Element* li = first_element_child(first_element_child(t))) select(li, true);
    return true;
  }
  if (iequals(name, u"indent")) {
    if (Element* li = ancestor_or_self(t, {u"li"}, body)) {
      Element* list = li->parent_element();
      String tag = list && list->is(u"ol") ? u"ol" : u"ul";
      wrap(li, u"<" + tag + u"><li>", u"</li></" + tag + u">");
      if (Element* inner = first_element_child(first_element_child(li)))
        select(inner, true);
    } else {
      wrap(t, u"<blockquote>", u"</blockquote>");
    }
    return true;
  }
  if (iequals(name, u"outdent")) {
    // The innermost list or quote around the selection gives its content back to its parent.
    Element* block = ancestor_or_self(t, {u"ul", u"ol", u"blockquote"}, body);
    if (!block || block == body) return false;
    Element* parent = block->parent_element();
    String inner;
    if (block->is(u"blockquote")) inner = block->inner_html();
    else
      for (auto& c : block->children())
        if (Element* li = c->as_element()) inner += li->inner_html() + u"<br>";
    block->set_outer_html(inner);
    if (parent) select(parent, true);
    return true;
  }
  static const std::pair<const char16_t*, const char16_t*> formats[] = {
      {u"Bold", u"b"}, {u"Italic", u"i"}, {u"Underline", u"u"}, {u"StrikeThrough", u"strike"},
      {u"Superscript", u"sup"}, {u"Subscript", u"sub"}};
  for (auto& [cmd, tag] : formats)
    if (iequals(name, cmd)) {
      if (s.collapsed) return false;
      wrap(t, String(u"<") + tag + u">", String(u"</") + tag + u">");
      return true;
    }
  if (iequals(name, u"InsertHorizontalRule")) return t->insert_adjacent_html(u"beforeEnd", u"<hr>") == S_OK;
  // No clipboard reaches the engine, and any other command is not one the engine knows.
  return false;
}

}  // namespace vlt::html
