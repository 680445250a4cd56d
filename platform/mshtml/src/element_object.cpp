// Node faces: elements (with their behaviours' members), text, attributes, rects and filters.
#include <cmath>
#include <map>

#include "dynamic_dispatch.h"
#include "mshtml/layout.h"
#include "mshtml/player.h"
#include "mshtml/window.h"

namespace vlt::html {

namespace {

class RectObject final : public Dyn<RectObject> {
 public:
  using Self = RectObject;
  explicit RectObject(Rect r) : r_(r) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("left", { return c.ret(Value(o.r_.left)); }),
        M("top", { return c.ret(Value(o.r_.top)); }),
        M("right", { return c.ret(Value(o.r_.left + o.r_.width)); }),
        M("bottom", { return c.ret(Value(o.r_.top + o.r_.height)); }),
        M("width", { return c.ret(Value(o.r_.width)); }),
        M("height", { return c.ret(Value(o.r_.height)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  Rect r_;
};

class AttrObject final : public Dyn<AttrObject> {
 public:
  using Self = AttrObject;
  AttrObject(ElementPtr e, String name) : e_(std::move(e)), name_(std::move(name)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("nodeName", { return c.ret(Value(o.name_)); }),
        M("name", { return c.ret(Value(o.name_)); }),
        M("nodeValue", { if (c.get()) return c.ret(o.e_->get_attribute(o.name_)); o.e_->set_attribute(o.name_, c.value); return S_OK; }),
        M("value", { if (c.get()) return c.ret(Value(o.e_->attr(o.name_))); o.e_->set_attribute(o.name_, c.value); return S_OK; }),
        M("specified", { return c.ret(Value(o.e_->has_attribute(o.name_))); }),
        M("nodeType", { return c.ret(Value(2)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  ElementPtr e_;
  String name_;
};

class AttrList final : public Dyn<AttrList> {
 public:
  using Self = AttrList;
  explicit AttrList(ElementPtr e) : e_(std::move(e)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("length", { return c.ret(Value(static_cast<int>(o.e_->attributes().size()))); }),
        M("item", { return o.default_member(c); }),
        M("getNamedItem", {
          if (!o.e_->has_attribute(c.arg(0).to_string())) return c.ret(Value(Null{}));
          CComPtr<AttrObject> a = atl::make<AttrObject>(o.e_, c.arg(0).to_string());
          return c.ret(obj(a.p));
        }),
    };
    return m;
  }
  HRESULT default_member(Call& c) {
    auto& at = e_->attributes();
    String name;
    if (c.arg(0).is_number()) {
      int i = c.arg(0).to_int(-1);
      if (i < 0 || i >= static_cast<int>(at.size())) return c.ret(Value(Null{}));
      name = at[static_cast<std::size_t>(i)].name;
    } else {
      name = c.arg(0).to_string();
      if (!e_->has_attribute(name)) return c.ret(Value(Null{}));
    }
    CComPtr<AttrObject> a = atl::make<AttrObject>(e_, name);
    return c.ret(obj(a.p));
  }
  static constexpr bool accepts_expandos = false;
  ElementPtr e_;
};

// One filter of an element's filters collection: its parameters as properties ("Strength").
class FilterObject final : public Dyn<FilterObject> {
 public:
  using Self = FilterObject;
  explicit FilterObject(Filter f) : f_(std::move(f)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {};
    return m;
  }
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : f_.params) n.push_back(k); return n; }
  bool expando_get(std::u16string_view name, Value& v) {
    for (auto& [k, x] : f_.params) if (iequals(k, name)) { v = x; return true; }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) {
    for (auto& [k, x] : f_.params) if (iequals(k, name)) { x = std::move(v); return; }
    f_.params.emplace_back(String(name), std::move(v));
  }
  Filter f_;
};

// An element's filters: the functions of its computed "filter" style, by index or by name.
class FiltersObject final : public Dyn<FiltersObject> {
 public:
  using Self = FiltersObject;
  explicit FiltersObject(std::vector<Filter> f) {
    for (auto& x : f) items_.push_back(atl::make<FilterObject>(std::move(x)));
  }
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("length", { return c.ret(Value(static_cast<int>(o.items_.size()))); }),
        M("item", { return o.default_member(c); }),
    };
    return m;
  }
  HRESULT default_member(Call& c) {
    const Value& key = c.arg(0);
    if (key.is_number()) {
      int i = key.to_int(-1);
      if (i < 0 || i >= static_cast<int>(items_.size())) return c.ret(Value(Null{}));
      return c.ret(obj(items_[static_cast<std::size_t>(i)].p));
    }
    String name = key.to_string();
    for (auto& f : items_)
      if (iequals(f->f_.name, name)) return c.ret(obj(f.p));
    return c.ret(Value(Null{}));
  }
  static constexpr bool accepts_expandos = false;

 private:
  std::vector<CComPtr<FilterObject>> items_;
};

class TextObject final : public Dyn<TextObject> {
 public:
  using Self = TextObject;
  explicit TextObject(NodePtr n) : n_(std::move(n)) { n_->com_face = static_cast<IDispatch*>(this); }
  ~TextObject() override { if (n_->com_face == static_cast<IDispatch*>(this)) n_->com_face = nullptr; }
  Node* node() override { return n_.get(); }
  static const std::vector<Member>& members();
  static constexpr bool accepts_expandos = false;
  NodePtr n_;
};

const std::vector<TextObject::Member>& TextObject::members() {
  static const std::vector<Member> m = {
      M("nodeType", { return c.ret(Value(static_cast<int>(o.n_->type()))); }),
      M("nodeName", { return c.ret(Value(o.n_->node_name())); }),
      M("nodeValue", {
        auto* cd = static_cast<CharacterData*>(o.n_.get());
        if (c.get()) return c.ret(Value(cd->data()));
        cd->set_data(c.value.to_string());
        return S_OK;
      }),
      M("data", {
        auto* cd = static_cast<CharacterData*>(o.n_.get());
        if (c.get()) return c.ret(Value(cd->data()));
        cd->set_data(c.value.to_string());
        return S_OK;
      }),
      M("length", { return c.ret(Value(static_cast<int>(static_cast<CharacterData*>(o.n_.get())->data().size()))); }),
      M("parentNode", { return c.ret(node_value(o.n_->parent())); }),
      M("nextSibling", { return c.ret(node_value(o.n_->next_sibling())); }),
      M("previousSibling", { return c.ret(node_value(o.n_->previous_sibling())); }),
      M("removeNode", { o.n_->remove_node(true); return c.ret(node_value(o.n_.get())); }),
      M("cloneNode", { return c.ret(node_value(o.n_->clone(true).get())); }),
  };
  return m;
}

class ElementObject final : public Dyn<ElementObject, IHTMLElement> {
 public:
  using Self = ElementObject;
  explicit ElementObject(ElementPtr e) : e_(std::move(e)) { e_->com_face = static_cast<IHTMLElement*>(this); }
  ~ElementObject() override { if (e_->com_face == static_cast<IHTMLElement*>(this)) e_->com_face = nullptr; }
  Node* node() override { return e_.get(); }
  static const std::vector<Member>& members();
  bool answers(REFIID r) {
    if (r == IHTMLElement2::iid || r == IHTMLElement3::iid || r == IHTMLDOMNode::iid) return true;
    if (r == IHTMLTextAreaElement::iid) return e_->is(u"textarea");
    if (r == IHTMLInputElement::iid) return e_->is(u"input");
    if (r == IHTMLFrameBase::iid) return e_->is(u"iframe") || e_->is(u"frame");
    if (r == IHTMLTable::iid) return e_->is(u"table");
    if (r == IHTMLTableRow::iid) return e_->is(u"tr");
    if (r == IHTMLTableSection::iid) return e_->is(u"tbody") || e_->is(u"thead") || e_->is(u"tfoot");
    return false;
  }
  std::shared_ptr<Document> doc() { return e_->document(); }
  LayoutProvider* layout() { auto d = doc(); return d ? &d->layout() : nullptr; }
  // A behaviour answers names of its own choosing, unannounced: its element's misses are not kept.
  std::uint64_t names_stamp() override {
    auto d = doc();
    return d && e_->behaviors().empty() ? d->names_stamp() : 0;
  }
  void name_handed_out() {
    if (auto d = doc()) d->names_may_change();
  }

  // Attributes are the expandos, as in IE.
  std::vector<String> expando_names() {
    std::vector<String> n;
    for (auto& a : e_->attributes()) n.push_back(a.name);
    return n;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    if (const Value* x = e_->attribute(name)) {
      v = *x;
      return true;
    }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) { e_->set_attribute(name, std::move(v)); }
  bool expando_remove(std::u16string_view name) { return e_->remove_attribute(name); }

  // Behaviours: a named one is a property; their members are the element's.
  struct Forward {
    LONG cookie;
    DISPID id;  // DISPID_UNKNOWN: the behaviour itself
  };
  std::vector<Forward> forwards_;
  NamedForwards named_;
  Element* form_control(std::u16string_view name) {
    if (!e_->is(u"form")) return nullptr;
    for (Element* c : e_->form_elements())
      if (iequals(c->attr(u"name"), name) || iequals(c->id(), name)) return c;
    return nullptr;
  }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    if (form_control(name)) {
      *id = kForwardBase + 100000 + (named_.id_of(name) - kForwardBase);
      return true;
    }
    auto add = [&](Forward f) {
      for (std::size_t i = 0; i < forwards_.size(); ++i)
        if (forwards_[i].cookie == f.cookie && forwards_[i].id == f.id) return kForwardBase + static_cast<DISPID>(i);
      forwards_.push_back(f);
      return kForwardBase + static_cast<DISPID>(forwards_.size() - 1);
    };
    for (auto& s : e_->behaviors())
      if (iequals(s->name, name) && s->dispatch()) {
        *id = add({s->cookie, DISPID_UNKNOWN});
        return true;
      }
    for (auto& s : e_->behaviors()) {
      IDispatch* d = s->dispatch();
      if (!d) continue;
      BSTR n = make_bstr(name);
      DISPID inner = DISPID_UNKNOWN;
      HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &inner);
      SysFreeString(n);
      if (SUCCEEDED(hr)) {
        *id = add({s->cookie, inner});
        return true;
      }
    }
    return false;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    if (id >= kForwardBase + 100000) {
      const String* n = named_.name_of(id - 100000);
      Element* ctl = n ? form_control(*n) : nullptr;
      if (!ctl || c.put()) return DISP_E_MEMBERNOTFOUND;
      return c.ret(node_value(ctl));
    }
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    if (i >= forwards_.size()) return DISP_E_MEMBERNOTFOUND;
    Forward f = forwards_[i];
    BehaviorSlot* slot = nullptr;
    for (auto& s : e_->behaviors())
      if (s->cookie == f.cookie) slot = s.get();
    if (!slot) return DISP_E_MEMBERNOTFOUND;
    CComPtr<IDispatch> d = slot->dispatch();
    if (!d) return DISP_E_MEMBERNOTFOUND;
    if (f.id == DISPID_UNKNOWN) return c.get() ? c.ret(obj(d.p)) : DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT> args(c.args.size() + (c.put() ? 1 : 0));
    std::size_t k = 0;
    DISPID put_id = DISPID_PROPERTYPUT;
    if (c.put()) to_variant(c.value, &args[k++]);
    for (std::size_t j = c.args.size(); j-- > 0;) to_variant(c.args[j], &args[k++]);
    DISPPARAMS p{args.data(), c.put() ? &put_id : nullptr, static_cast<UINT>(args.size()), c.put() ? 1u : 0u};
    EXCEPINFO ex{};
    HRESULT hr = d->Invoke(f.id, IID_NULL, 0, c.flags, &p, c.result, &ex, nullptr);
    for (auto& a : args) VariantClear(&a);
    if (hr == DISP_E_EXCEPTION) {
      hr = ex.scode ? ex.scode : E_FAIL;
      if (ex.bstrDescription) atl::SetErrorInfoText(hr, bstr_view(ex.bstrDescription));
    }
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
    return hr;
  }

  HRESULT attr_prop(Call& c, const char16_t* name) {
    if (c.get()) return c.ret(Value(e_->attr(name)));
    e_->set_attribute(name, Value(c.value.to_string()));
    return S_OK;
  }
  HRESULT attr_int(Call& c, const char16_t* name, int def) {
    if (c.get()) {
      const Value* v = e_->attribute(name);
      return c.ret(Value(v ? v->to_int(def) : def));
    }
    e_->set_attribute(name, Value(c.value.to_int(def)));
    return S_OK;
  }
  // A text field's selectionStart or selectionEnd: without a selection of the document in the
  // field, the caret is after the value, where setting the value leaves it.
  HRESULT selection_prop(Call& c, bool start) {
    auto d = doc();
    if (!d || !is_text_field(*e_)) return c.get() ? c.ret(Value()) : S_OK;
    std::size_t s = e_->value().size(), e = s;
    d->text_selection(e_.get(), s, e);
    if (c.get()) return c.ret(Value(static_cast<int>(start ? s : e)));
    std::size_t v = static_cast<std::size_t>(std::max(0, c.value.to_int(0)));
    if (start) d->select_text(e_.get(), v, std::max(v, e));
    else d->select_text(e_.get(), std::min(s, v), v);
    return S_OK;
  }
  HRESULT flag_prop(Call& c, const char16_t* name) {
    if (c.get()) {
      const Value* v = e_->attribute(name);
      return c.ret(Value(v && v->to_string() != u"false"));
    }
    if (c.value.to_bool()) e_->set_attribute(name, Value(String(name)));
    else e_->remove_attribute(name);
    return S_OK;
  }
  ElementPtr e_;
};

}  // namespace

Value node_value(Node* n) {
  if (!n) return Value(Null{});
  if (n->com_face) return Value(n->com_face);  // IDispatch-derived face
  if (Element* e = n->as_element()) {
    CComPtr<IHTMLElement> c = element_com(*e);
    return Value(static_cast<IUnknown*>(c.p));
  }
  if (n->type() == NodeType::document) {
    CComPtr<IDispatch> d = document_com(*static_cast<Document*>(n));
    return obj(d.p);
  }
  CComPtr<TextObject> t = atl::make<TextObject>(n->shared_from_this());
  return obj(t.p);
}

namespace {

ElementPtr element_arg(const Value& v) {
  Node* n = native_node(v);
  return n && n->as_element() ? std::static_pointer_cast<Element>(n->shared_from_this()) : nullptr;
}

HRESULT geometry(ElementObject& o, Call& c, int which) {
  LayoutProvider* l = o.layout();
  if (!l) return c.ret(Value(0));
  Element& e = *o.e_;
  switch (which) {
    case 0: return c.ret(Value(l->offset_rect(e).left));
    case 1: return c.ret(Value(l->offset_rect(e).top));
    case 2: return c.ret(Value(l->offset_rect(e).width));
    case 3: return c.ret(Value(l->offset_rect(e).height));
    case 4: return c.ret(Value(l->client_rect(e).left));
    case 5: return c.ret(Value(l->client_rect(e).top));
    case 6: return c.ret(Value(l->client_rect(e).width));
    case 7: return c.ret(Value(l->client_rect(e).height));
    case 8: {
      Rect s = l->scroll_rect(e);
      if (c.put()) { l->set_scroll(e, c.value.to_int(0), s.top); return S_OK; }
      return c.ret(Value(s.left));
    }
    case 9: {
      Rect s = l->scroll_rect(e);
      if (c.put()) { l->set_scroll(e, s.left, c.value.to_int(0)); return S_OK; }
      return c.ret(Value(s.top));
    }
    case 10: return c.ret(Value(l->scroll_rect(e).width));
    case 11: return c.ret(Value(l->scroll_rect(e).height));
  }
  return E_INVALIDARG;
}

HRESULT append_or_insert(ElementObject& o, Call& c, bool insert) {
  Node* child = native_node(c.arg(0));
  if (!child) return E_INVALIDARG;
  Node* ref = insert ? native_node(c.arg(1)) : nullptr;
  NodePtr keep = child->shared_from_this();
  HRESULT hr = o.e_->insert_before(keep, ref);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node cannot be inserted there");
  attach_fragment_behaviors(*o.e_, {keep});
  return c.ret(node_value(child));
}

const std::vector<ElementObject::Member>& ElementObject::members() {
  static const std::vector<Member> m = {
      M("id", { return o.attr_prop(c, u"id"); }),
      M("tagName", { return c.ret(Value(o.e_->tag_name())); }),
      M("nodeName", { return c.ret(Value(o.e_->tag_name())); }),
      M("scopeName", { return c.ret(Value(o.e_->scope_name())); }),
      M("nodeType", { return c.ret(Value(1)); }),
      M("nodeValue", { return c.ret(Value(Null{})); }),
      M("className", { return o.attr_prop(c, u"class"); }),
      M("title", { return o.attr_prop(c, u"title"); }),
      M("name", { return o.attr_prop(c, u"name"); }),
      M("href", { return o.attr_prop(c, u"href"); }),
      M("target", { return o.attr_prop(c, u"target"); }),
      M("src", {
        if (c.get()) return o.attr_prop(c, u"src");
        o.e_->set_attribute(u"src", Value(c.value.to_string()));
        return S_OK;
      }),
      M("type", {
        if (c.get()) return c.ret(Value(o.e_->is(u"input") || o.e_->is(u"button") ? o.e_->input_type() : o.e_->attr(u"type")));
        return o.attr_prop(c, u"type");
      }),
      M("value", { if (c.get()) return c.ret(Value(o.e_->value())); o.e_->set_value(c.value.to_string()); return S_OK; }),
      M("defaultValue", { return o.attr_prop(c, u"value"); }),
      M("selectionStart", { return o.selection_prop(c, true); }),
      M("selectionEnd", { return o.selection_prop(c, false); }),
      M("setSelectionRange", {
        auto d = o.doc();
        if (!d || !is_text_field(*o.e_)) return S_OK;
        int start = std::max(0, c.arg(0).to_int(0)), end = std::max(0, c.arg(1).to_int(start));
        d->select_text(o.e_.get(), static_cast<std::size_t>(start), static_cast<std::size_t>(std::max(start, end)));
        return S_OK;
      }),
      M("checked", { if (c.get()) return c.ret(Value(o.e_->checked())); o.e_->set_checked(c.value.to_bool()); return S_OK; }),
      M("defaultChecked", { return o.flag_prop(c, u"checked"); }),
      M("disabled", { return o.flag_prop(c, u"disabled"); }),
      M("readOnly", { return o.flag_prop(c, u"readonly"); }),
      M("maxLength", { return o.attr_int(c, u"maxlength", 2147483647); }),
      M("tabIndex", { return o.attr_int(c, u"tabindex", 0); }),
      M("colSpan", { return o.attr_int(c, u"colspan", 1); }),
      M("rowSpan", { return o.attr_int(c, u"rowspan", 1); }),
      M("border", { return o.attr_prop(c, u"border"); }),
      M("cellPadding", { return o.attr_prop(c, u"cellpadding"); }),
      M("cellSpacing", { return o.attr_prop(c, u"cellspacing"); }),
      M("cols", { return o.attr_int(c, u"cols", 0); }),
      M("width", { return o.attr_prop(c, u"width"); }),
      M("height", { return o.attr_prop(c, u"height"); }),
      M("contentEditable", {
        if (c.get()) { String v = o.e_->attr(u"contenteditable"); return c.ret(Value(v.empty() ? String(u"inherit") : v)); }
        return o.attr_prop(c, u"contenteditable");
      }),
      M("isContentEditable", { return c.ret(Value(o.e_->content_editable())); }),
      M("unselectable", { return o.attr_prop(c, u"unselectable"); }),
      M("uniqueID", { return c.ret(Value(u"ms__id" + from_utf8(std::to_string(o.e_->uid())))); }),
      M("parentElement", { return c.ret(node_value(o.e_->parent_element())); }),
      M("parentNode", { return c.ret(node_value(o.e_->parent())); }),
      M("firstChild", { return c.ret(node_value(o.e_->first_child())); }),
      M("lastChild", { return c.ret(node_value(o.e_->last_child())); }),
      M("previousSibling", { return c.ret(node_value(o.e_->previous_sibling())); }),
      M("nextSibling", { return c.ret(node_value(o.e_->next_sibling())); }),
      M("childNodes", { return c.ret(collection_value(o.e_->children())); }),
      M("children", {
        std::vector<NodePtr> v;
        for (auto& n : o.e_->children()) if (n->as_element()) v.push_back(n);
        return c.ret(collection_value(std::move(v)));
      }),
      M("all", {
        std::vector<NodePtr> v;
        std::vector<Node*> stack;
        for (auto it = o.e_->children().rbegin(); it != o.e_->children().rend(); ++it) stack.push_back(it->get());
        while (!stack.empty()) {
          Node* n = stack.back();
          stack.pop_back();
          if (!n->as_element()) continue;
          v.push_back(n->shared_from_this());
          for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
        }
        return c.ret(collection_value(std::move(v)));
      }),
      M("document", { auto d = o.doc(); return c.ret(d ? node_value(d.get()) : Value(Null{})); }),
      M("ownerDocument", { auto d = o.doc(); return c.ret(d ? node_value(d.get()) : Value(Null{})); }),
      M("contains", { Node* n = native_node(c.arg(0)); return c.ret(Value(n && o.e_->contains(n))); }),
      M("hasChildNodes", { return c.ret(Value(!o.e_->children().empty())); }),
      M("appendChild", { return append_or_insert(o, c, false); }),
      M("insertBefore", { return append_or_insert(o, c, true); }),
      M("removeChild", {
        Node* n = native_node(c.arg(0));
        if (!n) return E_INVALIDARG;
        NodePtr keep = n->shared_from_this();
        HRESULT hr = o.e_->remove_child(n);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node is no child of this element");
        return c.ret(node_value(n));
      }),
      M("replaceChild", {
        Node* n = native_node(c.arg(0));
        Node* old = native_node(c.arg(1));
        if (!n || !old) return E_INVALIDARG;
        NodePtr keep = old->shared_from_this();
        HRESULT hr = o.e_->replace_child(n->shared_from_this(), old);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the node cannot be replaced");
        return c.ret(node_value(old));
      }),
      M("removeNode", { o.e_->remove_node(c.arg(0).to_bool()); return c.ret(node_value(o.e_.get())); }),
      M("cloneNode", { return c.ret(node_value_owned(o.e_->clone(c.arg(0).to_bool()))); }),
      M("getElementsByTagName", {
        String name = c.arg(0).to_string();
        std::vector<NodePtr> v;
        std::vector<Node*> stack;
        for (auto it = o.e_->children().rbegin(); it != o.e_->children().rend(); ++it) stack.push_back(it->get());
        while (!stack.empty()) {
          Node* n = stack.back();
          stack.pop_back();
          Element* e = n->as_element();
          if (!e) continue;
          if (name == u"*" || iequals(e->local_name(), name)) v.push_back(n->shared_from_this());
          for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
        }
        return c.ret(collection_value(std::move(v)));
      }),
      M("innerHTML", {
        if (c.get()) return c.ret(Value(o.e_->inner_html()));
        String room;
        HRESULT hr = o.e_->set_inner_html(c.value.text(room));
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"this element takes no content") : S_OK;
      }),
      M("outerHTML", {
        if (c.get()) return c.ret(Value(o.e_->outer_html()));
        String room;
        HRESULT hr = o.e_->set_outer_html(c.value.text(room));
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"the element has no parent") : S_OK;
      }),
      M("innerText", { if (c.get()) return c.ret(Value(o.e_->inner_text())); return o.e_->set_inner_text(c.value.to_string()); }),
      M("text", {
        if (c.get()) return c.ret(Value(o.e_->is(u"option") ? o.e_->text_content() : o.e_->inner_text()));
        return o.e_->set_inner_text(c.value.to_string());
      }),
      M("insertAdjacentHTML", {
        String room;
        HRESULT hr = o.e_->insert_adjacent_html(c.arg(0).to_string(), c.arg(1).text(room));
        return FAILED(hr) ? atl::SetErrorInfoText(hr, u"invalid position for insertAdjacentHTML: " + c.arg(0).to_string()) : S_OK;
      }),
      M("insertAdjacentText", {
        auto d = o.doc();
        if (!d) return E_UNEXPECTED;
        auto w = parse_where(c.arg(0).to_string());
        if (!w) return atl::SetErrorInfoText(E_INVALIDARG, u"invalid position: " + c.arg(0).to_string());
        NodePtr t = d->create_text(c.arg(1).to_string());
        Node* p = o.e_->parent();
        switch (*w) {
          case Where::before_begin: return p ? p->insert_before(t, o.e_.get()) : E_INVALIDARG;
          case Where::after_end: return p ? p->insert_before(t, o.e_->next_sibling()) : E_INVALIDARG;
          case Where::after_begin: return o.e_->insert_before(t, o.e_->first_child());
          case Where::before_end: return o.e_->append_child(t);
        }
        return E_INVALIDARG;
      }),
      M("insertAdjacentElement", {
        ElementPtr e = element_arg(c.arg(1));
        HRESULT hr = o.e_->insert_adjacent_element(c.arg(0).to_string(), e);
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"invalid position or element for insertAdjacentElement");
        attach_fragment_behaviors(o.e_->parent() ? *o.e_->parent() : static_cast<Node&>(*o.e_), {e});
        return c.ret(node_value(e.get()));
      }),
      M("getAttribute", {
        String n = c.arg(0).to_string();
        if (iequals(n, u"readyState") && (o.e_->is(u"iframe") || o.e_->is(u"frame"))) {
          auto w = o.e_->content_window();
          return c.ret(Value(w ? w->document().ready_state() : String(u"uninitialized")));
        }
        if (iequals(n, u"readyState"))
          if (auto state = player_ready_state(*o.e_)) return c.ret(Value(*state));
        return c.ret(o.e_->get_attribute(n, c.arg(1).to_int(0)));
      }),
      M("setAttribute", { o.e_->set_attribute(c.arg(0).to_string(), c.arg(1), c.arg(2).empty() ? 1 : c.arg(2).to_int(1)); return S_OK; }),
      M("removeAttribute", { return c.ret(Value(o.e_->remove_attribute(c.arg(0).to_string(), c.arg(1).empty() ? 1 : c.arg(1).to_int(1)))); }),
      M("attributes", { CComPtr<AttrList> a = atl::make<AttrList>(o.e_); return c.ret(obj(a.p)); }),
      M("style", { return c.ret(style_value(o.e_, StyleKind::inline_style)); }),
      M("runtimeStyle", { return c.ret(style_value(o.e_, StyleKind::runtime)); }),
      M("currentStyle", { return c.ret(style_value(o.e_, StyleKind::current)); }),
      M("filters", {
        auto d = o.doc();
        CComPtr<FiltersObject> f = atl::make<FiltersObject>(parse_filters(d ? d->cascaded(*o.e_, u"filter") : String()));
        return c.ret(obj(f.p));
      }),
      M("attachEvent", {
        auto d = o.doc();
        Handler h = handler_for(d.get(), c.arg(1), false);
        if (!h) return c.ret(Value(false));
        return c.ret(Value(o.e_->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        IUnknown* f = c.arg(1).object();
        CComPtr<IUnknown> id;
        if (f) f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
        auto d = o.doc();
        Handler h = handler_for(d.get(), c.arg(1), false);
        o.e_->detach_event(c.arg(0).to_string(), h ? h->identity() : id.p);
        return S_OK;
      }),
      M("fireEvent", {
        auto d = o.doc();
        if (!d) return E_UNEXPECTED;
        EventObject* templ = nullptr;
        if (IUnknown* u = c.arg(1).object()) {
          CComPtr<IHTMLNative> n;
          if (SUCCEEDED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n) templ = n->event_object();
        }
        return c.ret(Value(d->fire_event(o.e_.get(), c.arg(0).to_string(), templ)));
      }),
      M("click", { auto d = o.doc(); if (d) d->click(o.e_.get()); return S_OK; }),
      M("focus", { auto d = o.doc(); if (d) d->focus(o.e_.get()); return S_OK; }),
      M("blur", { auto d = o.doc(); if (d && d->active_element() == o.e_.get()) d->blur(); return S_OK; }),
      // A text field's select() focuses it and chooses its whole text; other elements have nothing to choose.
      M("select", {
        auto d = o.doc();
        if (d && is_text_field(*o.e_) && !o.e_->disabled()) {
          d->focus(o.e_.get());
          select_field(*d, *o.e_, 0, o.e_->value().size());
        }
        return S_OK;
      }),
      M("setActive", { auto d = o.doc(); if (d) d->focus(o.e_.get()); return S_OK; }),
      M("addBehavior", {
        LONG cookie = 0;
        HRESULT hr = add_behavior(*o.e_, c.arg(0).to_string(), c.arg(1).object(), &cookie);
        if (FAILED(hr)) return hr;
        return c.ret(Value(static_cast<int>(cookie)));
      }),
      M("removeBehavior", { return c.ret(Value(remove_behavior(*o.e_, c.arg(0).to_int(0)))); }),
      M("offsetLeft", { return geometry(o, c, 0); }),
      M("offsetTop", { return geometry(o, c, 1); }),
      M("offsetWidth", { return geometry(o, c, 2); }),
      M("offsetHeight", { return geometry(o, c, 3); }),
      M("offsetParent", { LayoutProvider* l = o.layout(); return c.ret(node_value(l ? l->offset_parent(*o.e_) : nullptr)); }),
      M("clientLeft", { return geometry(o, c, 4); }),
      M("clientTop", { return geometry(o, c, 5); }),
      M("clientWidth", { return geometry(o, c, 6); }),
      M("clientHeight", { return geometry(o, c, 7); }),
      M("scrollLeft", { return geometry(o, c, 8); }),
      M("scrollTop", { return geometry(o, c, 9); }),
      M("scrollWidth", { return geometry(o, c, 10); }),
      M("scrollHeight", { return geometry(o, c, 11); }),
      M("getBoundingClientRect", {
        LayoutProvider* l = o.layout();
        CComPtr<RectObject> r = atl::make<RectObject>(l ? l->bounding_rect(*o.e_) : Rect{});
        return c.ret(obj(r.p));
      }),
      M("form", { return c.ret(node_value(o.e_->form())); }),
      M("elements", { return c.ret(collection_of(o.e_->form_elements())); }),
      M("submit", { auto d = o.doc(); if (d) d->submit_form(o.e_.get()); return S_OK; }),
      M("reset", { auto d = o.doc(); if (d) d->reset_form(o.e_.get()); return S_OK; }),
      M("selectedIndex", {
        if (c.get()) return c.ret(Value(static_cast<int>(o.e_->selected_index())));
        o.e_->set_selected_index(c.value.to_int(-1));
        return S_OK;
      }),
      M("options", { return c.ret(collection_of(o.e_->options())); }),
      M("item", {
        std::vector<Element*> v = o.e_->is(u"select") ? o.e_->options() : o.e_->is(u"form") ? o.e_->form_elements() : std::vector<Element*>{};
        const Value& a = c.arg(0);
        if (a.is_number()) {
          int i = a.to_int(-1);
          return c.ret(i >= 0 && i < static_cast<int>(v.size()) ? node_value(v[static_cast<std::size_t>(i)]) : Value(Null{}));
        }
        for (Element* e : v)
          if (iequals(e->attr(u"name"), a.to_string()) || iequals(e->id(), a.to_string())) return c.ret(node_value(e));
        return c.ret(Value(Null{}));
      }),
      M("length", {
        if (o.e_->is(u"select")) return c.ret(Value(static_cast<int>(o.e_->options().size())));
        if (o.e_->is(u"form")) return c.ret(Value(static_cast<int>(o.e_->form_elements().size())));
        return c.ret(Value());
      }),
      M("selected", {
        Element* sel = nullptr;
        for (Element* p = o.e_->parent_element(); p && !sel; p = p->parent_element()) if (p->is(u"select")) sel = p;
        auto opts = sel ? sel->options() : std::vector<Element*>{};
        long idx = static_cast<long>(std::find(opts.begin(), opts.end(), o.e_.get()) - opts.begin());
        if (c.get()) return c.ret(Value(sel && sel->selected_index() == idx));
        if (sel && c.value.to_bool()) sel->set_selected_index(idx);
        return S_OK;
      }),
      M("rows", { return c.ret(collection_of(o.e_->rows())); }),
      M("cells", { return c.ret(collection_of(o.e_->cells())); }),
      M("tBodies", {
        std::vector<NodePtr> v;
        for (auto& n : o.e_->children()) if (Element* e = n->as_element(); e && e->is(u"tbody")) v.push_back(n);
        return c.ret(collection_value(std::move(v)));
      }),
      M("insertRow", {
        Element* r = o.e_->insert_row(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1));
        if (!r) return atl::SetErrorInfoText(E_INVALIDARG, u"row index out of range");
        return c.ret(node_value(r));
      }),
      M("deleteRow", { return o.e_->delete_row(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1)); }),
      M("insertCell", {
        Element* r = o.e_->insert_cell(c.arg(0).empty() ? -1 : c.arg(0).to_int(-1));
        if (!r) return atl::SetErrorInfoText(E_INVALIDARG, u"cell index out of range");
        return c.ret(node_value(r));
      }),
      M("deleteCell", {
        auto cells = o.e_->cells();
        int i = c.arg(0).empty() ? static_cast<int>(cells.size()) - 1 : c.arg(0).to_int(-1);
        if (i < 0 || i >= static_cast<int>(cells.size())) return E_INVALIDARG;
        cells[static_cast<std::size_t>(i)]->remove_node(true);
        return S_OK;
      }),
      M("rowIndex", { return c.ret(Value(static_cast<int>(o.e_->row_index()))); }),
      M("sectionRowIndex", { return c.ret(Value(static_cast<int>(o.e_->section_row_index()))); }),
      M("cellIndex", { return c.ret(Value(static_cast<int>(o.e_->cell_index()))); }),
      M("createTextRange", { return c.ret(element_text_range(*o.e_)); }),
      M("contentWindow", {
        auto w = o.e_->content_window();
        if (!w) return c.ret(Value(Null{}));
        CComPtr<IDispatch> d = window_com(*w);
        return c.ret(obj(d.p));
      }),
      M("readyState", {
        if (o.e_->is(u"iframe") || o.e_->is(u"frame")) {
          auto w = o.e_->content_window();
          return c.ret(Value(w ? w->document().ready_state() : String(u"uninitialized")));
        }
        auto d = o.doc();
        return c.ret(Value(d ? d->ready_state() : String(u"uninitialized")));
      }),
      M("XMLDocument", { IUnknown* x = o.e_->xml_document(); return c.ret(x ? Value(x) : Value(Null{})); }),
      M("canHaveChildren", { return c.ret(Value(!is_void_element(o.e_->local_name()))); }),
  };
  return m;
}

}  // namespace

CComPtr<IHTMLElement> element_com(Element& e) {
  if (e.com_face) return CComPtr<IHTMLElement>(static_cast<IHTMLElement*>(static_cast<ElementObject*>(static_cast<IHTMLElement*>(e.com_face))));
  CComPtr<ElementObject> o = atl::make<ElementObject>(std::static_pointer_cast<Element>(e.shared_from_this()));
  return CComPtr<IHTMLElement>(static_cast<IHTMLElement*>(o.p));
}

IUnknown* element_object(Element& e) { return element_com(e).p; }

Value node_value_owned(NodePtr n) { return node_value(n.get()); }

Value rect_value(const Rect& r) {
  CComPtr<RectObject> o = atl::make<RectObject>(r);
  return obj(o.p);
}

}  // namespace vlt::html
