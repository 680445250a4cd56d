// The document: queries, event dispatch, injected input and default actions.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "atl/object.h"
#include "com/api.h"
#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/window.h"
#include "win32/kernel.h"
#include "win32/thread.h"

namespace vlt::html {

namespace {

class FunctionHandler final : public EventHandler {
 public:
  explicit FunctionHandler(std::function<Value(Node*, EventObject&)> f) : f_(std::move(f)) {}
  HRESULT call(Node* self, EventObject& e, Value& result) override {
    result = f_(self, e);
    return S_OK;
  }

 private:
  std::function<Value(Node*, EventObject&)> f_;
};

// As IE: activate and deactivate bubble (a page hears activation leaving it), focus and blur do not.
bool bubbles_by_type(std::u16string_view t) {
  static const char16_t* const kNo[] = {u"focus", u"blur", u"change", u"submit", u"reset", u"load", u"unload",
                                        u"beforeunload", u"readystatechange", u"error", u"scroll", u"resize",
                                        u"mouseenter", u"mouseleave", u"propertychange"};
  for (auto* n : kNo)
    if (t == n) return false;
  return true;
}

String event_type(std::u16string_view name) {
  String n = to_lower(name);
  if (n.size() > 2 && n.compare(0, 2, u"on") == 0) n.erase(0, 2);
  return n;
}

}  // namespace

Handler make_handler(std::function<Value(Node*, EventObject&)> f) { return std::make_shared<FunctionHandler>(std::move(f)); }

const Value* EventObject::expando(std::u16string_view name) const {
  for (auto& [n, v] : expandos_)
    if (iequals(n, name)) return &v;
  return nullptr;
}

void EventObject::set_expando(std::u16string_view name, Value v) {
  for (auto& [n, x] : expandos_)
    if (iequals(n, name)) { x = std::move(v); return; }
  expandos_.emplace_back(String(name), std::move(v));
}

// ---- document -----------------------------------------------------------------------------------

Document::Document() : Node(NodeType::document, {}) { names_may_change(); }

void Document::names_may_change() {
  // One count for all documents: a stamp kept from one document never matches another's.
  static std::atomic<std::uint64_t> stamps{0};
  names_stamp_ = ++stamps;
}

std::shared_ptr<Document> Document::create() {
  std::shared_ptr<Document> d(new Document());
  d->doc_ = d;
  return d;
}

Document::~Document() {
  // Behaviours end with their document.
  std::vector<Element*> els;
  for_each_element(*this, [&](Element* e) { els.push_back(e); return true; });
  for (Element* e : els) detach_all_behaviors(*e);
  release_page_objects(*this);
}

NodePtr Document::clone(bool deep) const {
  auto d = create();
  d->url_ = url_;
  if (deep)
    for (auto& c : children()) d->append_child(c->clone(true));
  return d;
}

NodePtr Document::create_text(String data) { return std::make_shared<Text>(std::static_pointer_cast<Document>(shared_from_this()), std::move(data)); }
NodePtr Document::create_comment(String data) { return std::make_shared<Comment>(std::static_pointer_cast<Document>(shared_from_this()), std::move(data)); }

Element* Document::document_element() const {
  for (auto& c : children())
    if (Element* e = c->as_element()) return e;
  return nullptr;
}

static Element* child_named(const Node* n, std::u16string_view name) {
  if (!n) return nullptr;
  for (auto& c : n->children())
    if (Element* e = c->as_element(); e && e->is(name)) return e;
  return nullptr;
}

Element* Document::head() const { return child_named(document_element(), u"head"); }

Element* Document::body() const {
  Element* root = document_element();
  if (Element* b = child_named(root, u"body")) return b;
  return child_named(root, u"frameset");
}

namespace {

String fold_id(std::u16string_view id) {
  String key(id);
  for (char16_t& c : key) c = fold_case(c);
  return key;
}

// Whether a comes before b in document order (both in one tree).
bool precedes(const Node* a, const Node* b) {
  std::vector<const Node*> up_a, up_b;
  for (const Node* n = a; n; n = n->parent()) up_a.push_back(n);
  for (const Node* n = b; n; n = n->parent()) up_b.push_back(n);
  auto x = up_a.rbegin(), y = up_b.rbegin();
  while (x != up_a.rend() && y != up_b.rend() && *x == *y) ++x, ++y;
  if (x == up_a.rend()) return y != up_b.rend();  // a holds b
  if (y == up_b.rend()) return false;
  return (*x)->index() < (*y)->index();
}

const String* id_text(const Element& e, String& scratch) {
  const Value* v = e.attribute(u"id");
  if (!v) return nullptr;
  // Ids are text nearly always: read where they lie, without a copy.
  const String* s = v->string_ptr();
  return s ? s : &(scratch = v->to_string());
}

}  // namespace

// The first element in document order whose id is `id`, else the first whose id differs from it
// in case only.
Element* Document::get_element_by_id(std::u16string_view id) const {
  auto it = ids_.find(fold_id(id));
  if (it == ids_.end() || it->second.empty()) return nullptr;
  const auto& filed = it->second;
  if (filed.size() == 1) return filed.front();
  Element* found = nullptr;
  Element* loose = nullptr;
  for (Element* e : filed) {
    String scratch;
    const String* s = id_text(*e, scratch);
    if (s && *s == id) {
      if (!found || precedes(e, found)) found = e;
    } else if (!found && (!loose || precedes(e, loose))) {
      loose = e;
    }
  }
  return found ? found : loose;
}

void Document::file_id(Element& e, bool in_tree) {
  if (e.id_key_) {
    if (auto it = ids_.find(*e.id_key_); it != ids_.end()) {
      auto& filed = it->second;
      if (auto at = std::find(filed.begin(), filed.end(), &e); at != filed.end()) {
        *at = filed.back();
        filed.pop_back();
      }
      if (filed.empty()) ids_.erase(it);
    }
    e.id_key_.reset();
  }
  if (!in_tree) return;
  String scratch;
  if (const String* s = id_text(e, scratch)) {
    String key = fold_id(*s);
    ids_[key].push_back(&e);
    e.id_key_ = std::move(key);
  }
}

std::vector<Element*> Document::get_elements_by_tag_name(std::u16string_view name) const {
  std::vector<Element*> out;
  bool any = name == u"*";
  for_each_element(*this, [&](Element* e) {
    if (any || iequals(e->local_name(), name) || (!e->is_html() && iequals(e->scope_name() + u":" + e->tag_name(), name)))
      out.push_back(e);
    return true;
  });
  return out;
}

std::vector<Element*> Document::all() const { return get_elements_by_tag_name(u"*"); }

Element* Document::first_named(std::u16string_view name, std::initializer_list<std::u16string_view> tags) const {
  auto named_tag = [](const Element& e) { return e.is(u"form") || e.is(u"img") || e.is(u"iframe") || e.is(u"frame"); };
  if (names_built_ != names_changed_) {
    names_.clear();
    for_each_element(*this, [&](Element* e) {
      if (named_tag(*e)) names_[fold_id(e->attr(u"name"))].push_back(e);
      return true;
    });
    names_built_ = names_changed_;
  }
  auto it = names_.find(fold_id(name));
  if (it == names_.end()) return nullptr;
  for (Element* e : it->second)
    for (auto tag : tags)
      if (e->is(tag)) return e;
  return nullptr;
}

std::vector<Element*> Document::all_named(std::u16string_view name) const {
  std::vector<Element*> out;
  for_each_element(*this, [&](Element* e) {
    if (iequals(e->attr(u"id"), name) || iequals(e->attr(u"name"), name)) out.push_back(e);
    return true;
  });
  return out;
}

// The first TITLE in document order; the walk stops there (a view asks after every batch).
static Element* first_title(const Node& root) {
  Element* found = nullptr;
  for_each_element(root, [&](Element* e) {
    if (e->local_name() == u"title") found = e;
    return !found;
  });
  return found;
}

String Document::title() const {
  Element* t = first_title(*this);
  return t ? t->text_content() : String();
}

void Document::set_title(const String& text) {
  Element* el = first_title(*this);
  if (!el) {
    Element* h = head();
    if (!h) return;
    auto made = std::make_shared<Element>(std::static_pointer_cast<Document>(shared_from_this()), u"HTML", u"title");
    h->append_child(made);
    el = made.get();
  }
  el->set_inner_text(text);
}

LayoutProvider& Document::layout() {
  if (!layout_) layout_ = std::make_unique<HeadlessLayout>(*this);
  return *layout_;
}

void Document::set_layout(std::unique_ptr<LayoutProvider> p) {
  layout_ = std::move(p);
  layout_changed();
}

// ---- element resize ------------------------------------------------------------------------------

namespace {

bool has_resize_handler(Element& e) { return !e.handlers(u"resize").empty() || e.has_attribute(u"onresize"); }

}  // namespace

void Document::watch_resize(Element& e) {
  ResizeWatch* w = nullptr;
  for (auto& x : resize_watch_)
    if (x.element.lock().get() == &e) w = &x;
  if (!w) {
    resize_watch_.push_back({std::static_pointer_cast<Element>(e.shared_from_this())});
    w = &resize_watch_.back();
  }
  // The size when the handler came is what a later layout is compared with (an element not in
  // the tree yet takes its first laid-out size as that).
  if (w->width < 0 && contains(&e)) {
    Rect r = layout().offset_rect(e);
    w->width = r.width;
    w->height = r.height;
  }
  layout_changed();
}

void Document::layout_changed() {
  if (resize_watch_.empty() || resize_pending_) return;
  resize_pending_ = true;
  std::weak_ptr<Document> weak = std::static_pointer_cast<Document>(shared_from_this());
  // A thread without a loop yet has nothing to run the pass: the next change asks again.
  resize_pending_ = win32::post_task(GetCurrentThreadId(), [weak] {
    if (auto d = weak.lock()) {
      d->resize_pending_ = false;
      d->check_resizes();
    }
  });
}

void Document::check_resizes(bool reported) {
  if (in_resize_) {
    reported_in_resize_ = reported_in_resize_ || reported;
    return;
  }
  auto keep = shared_from_this();
  std::vector<ElementPtr> changed;
  for (auto it = resize_watch_.begin(); it != resize_watch_.end();) {
    ElementPtr e = it->element.lock();
    if (!e || !has_resize_handler(*e)) {
      it = resize_watch_.erase(it);
      continue;
    }
    if (contains(e.get())) {
      Rect r = layout().offset_rect(*e);
      bool first = it->width < 0;
      if (r.width != it->width || r.height != it->height) {
        it->width = r.width;
        it->height = r.height;
        if (!first) changed.push_back(e);
      }
    }
    ++it;
  }
  if (changed.empty()) return;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{in_resize_};
  in_resize_ = true;
  reported_in_resize_ = false;
  for (auto& e : changed)
    if (contains(e.get())) fire_event(e.get(), u"onresize");
  // Boxes the view reported while the handlers ran (they wait on calls that serve the thread)
  // may hold sizes the handlers never heard of: they are compared in a pass of their own.
  if (reported_in_resize_) {
    reported_in_resize_ = false;
    layout_changed();
    return;
  }
  // A handler that lays its own element out again hears no second resize for that: a handler
  // sizing its element by its size would otherwise never stop.
  for (auto& w : resize_watch_) {
    ElementPtr e = w.element.lock();
    if (!e || std::find(changed.begin(), changed.end(), e) == changed.end() || !contains(e.get())) continue;
    Rect r = layout().offset_rect(*e);
    w.width = r.width;
    w.height = r.height;
  }
}

Element* Document::element_from_point(int x, int y) { return layout().element_from_point(*this, x, y); }

void Document::record(Mutation m, Node& at, Node* removed_from) {
  ++version_;
  // What the id index must learn: a subtree that came into or left the tree, or one id.
  bool ids = false;
  if (m.kind == Mutation::insert) ids = contains(at.parent_);
  else if (m.kind == Mutation::remove) ids = contains(removed_from);
  else if (m.kind == Mutation::attribute && iequals(m.name, u"id"))
    if (Element* e = at.as_element()) file_id(*e, contains(e));
  const bool moved = m.kind == Mutation::insert || m.kind == Mutation::remove;
  const bool elements_moved = moved && (at.as_element() || !at.children_.empty());
  if (moved ? elements_moved : m.kind == Mutation::attribute && iequals(m.name, u"name")) ++names_changed_;
  // An element answers its attributes and a form its controls by name; a control brings members.
  if (moved ? elements_moved : m.kind == Mutation::attribute || m.kind == Mutation::control) names_may_change();
  mark_changed(m, at, removed_from, ids);
  layout_changed();
  if (!logging_) return;
  log_.push_back(std::move(m));
  if (log_.size() == 1 && first_mutation_) first_mutation_();
}

// Stamps what a change can reach with this version: the nodes above it (their boxes hold what
// changed), and what it put in place or restyled below (its styles and boxes start afresh). What
// layout and the cascade kept for other nodes stands.
void Document::mark_changed(const Mutation& m, Node& at, Node* removed_from, bool file_ids) {
  const Mutation::Kind kind = m.kind;
  // One property set on an element reaches below it only as far as it can: the cascade through
  // inherited properties (selectors read names, ids and classes), the boxes through what layout
  // keeps each box with (its place, its width, the origins of its offset parents) and through an
  // element hidden, shown or placed. Past that, only the element itself starts afresh.
  const bool restyles_below = kind != Mutation::style || style_reaches_descendants(m.name);
  const bool lays_out_below = restyles_below || m.name == u"display" || m.name == u"position";
  auto is_sheet = [](const Node* n) { return n && n->as_element() && n->as_element()->is(u"style"); };
  Node* above = kind == Mutation::insert ? at.parent_ : kind == Mutation::remove ? removed_from : &at;
  if (kind == Mutation::text) above = at.parent_;
  for (Node* n = above; n && n->changed_ != version_; n = n->parent_) n->changed_ = version_;
  bool sheet = is_sheet(above) || is_sheet(&at);
  if (kind != Mutation::text) {
    bool moved = kind == Mutation::insert || kind == Mutation::remove;
    // Every change walks from here: the walk's stack is kept between changes, not made anew.
    std::vector<Node*> stack = std::move(mark_stack_);
    stack.assign(1, &at);
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      n->changed_ = version_;
      if (Element* e = n->as_element()) {
        if (restyles_below || n == &at) e->cascade_.restyled = version_;
        if (file_ids) file_id(*e, kind == Mutation::insert);
      }
      if (moved && is_sheet(n)) sheet = true;
      if (lays_out_below) for (auto& c : n->children_) stack.push_back(c.get());
    }
    mark_stack_ = std::move(stack);
  }
  if (sheet) sheets_version_ = version_;
}

void Document::report_error(const String& message) {
  if (window_) window_->report_error(message);
}

// ---- dispatch -----------------------------------------------------------------------------------

bool Document::dispatch(Element* target, EventObject& e) {
  if (!target) return true;
  auto keep_doc = shared_from_this();
  if (!e.src) e.src = std::static_pointer_cast<Element>(target->shared_from_this());
  bool bubbles = e.bubbles.value_or(bubbles_by_type(e.type));
  // The path is fixed before any handler runs, so that a handler removing nodes is safe.
  std::vector<NodePtr> path;
  for (Node* n = target; n; n = n->parent()) {
    path.push_back(n->shared_from_this());
    if (!bubbles) break;
  }
  events_.push_back(&e);
  struct Pop {
    std::vector<EventObject*>& v;
    ~Pop() {
      event_finished(v.back());
      v.pop_back();
    }
  } pop{events_};
  auto run = [&](const Handler& h, Node* self, bool inline_handler) {
    Value result;
    HRESULT hr;
    String what;
    SetErrorInfo(0, nullptr);  // what a failing handler reports is its own
    try {
      hr = h->call(self, e, result);
    } catch (const std::exception& ex) {
      hr = E_FAIL;
      what = from_utf8(ex.what());
    } catch (...) {
      hr = E_FAIL;
    }
    if (FAILED(hr)) {
      String m = u"error in the " + e.type + u" handler";
      if (what.empty()) what = atl::TakeErrorDescription();
      // A failure without a description still says which one it was.
      if (what.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        what = u"failed with " + from_utf8(code);
      }
      m += u": " + what;
      report_error(m);
    } else if (inline_handler && result.is_bool() && !result.to_bool()) {
      e.return_value = false;
    }
  };
  for (auto& n : path) {
    if (Element* el = n->as_element()) {
      if (Handler h = el->inline_handler(e.type)) run(h, el, true);
    } else if (n.get() == this) {
      if (Handler h = property_handler(expandos, e.type, true)) run(h, this, true);
    }
    for (auto& h : n->handlers(e.type)) run(h, n.get(), false);
    if (e.cancel_bubble) break;
  }
  // Past its document an event reaches the window, as in browsers (window.onkeydown).
  if (bubbles && !e.cancel_bubble && path.back().get() == this && window_) {
    auto keep_window = window_->shared_from_this();
    if (Handler h = window_->property_handler(e.type)) run(h, nullptr, true);
    for (auto& h : window_->attached_handlers(e.type)) run(h, nullptr, false);
  }
  return !e.cancelled();
}

bool Document::heard(Element* target, std::u16string_view type, bool bubbles) {
  if (!target) return false;
  Node* last = nullptr;
  for (Node* n = target; n; n = n->parent()) {
    last = n;
    if (Element* el = n->as_element()) {
      if (el->inline_handler(type)) return true;
    } else if (n == this) {
      if (property_handler(expandos, type, true)) return true;
    }
    if (!n->handlers(type).empty()) return true;
    if (!bubbles) break;
  }
  return bubbles && last == this && window_ &&
         (window_->property_handler(type) || !window_->attached_handlers(type).empty());
}

bool Document::fire_event(Element* target, std::u16string_view name, EventObject* templ) {
  EventObject e;
  if (templ) e = *templ;
  e.type = event_type(name);
  e.src = target ? std::static_pointer_cast<Element>(target->shared_from_this()) : nullptr;
  e.return_value = Value();
  e.cancel_bubble = false;
  bool ok = dispatch(target, e);
  if (templ) {
    templ->return_value = e.return_value;
    templ->cancel_bubble = e.cancel_bubble;
  }
  return ok;
}

// ---- input and default actions ------------------------------------------------------------------

static Element* ancestor_or_self(Element* e, std::u16string_view tag) {
  for (; e; e = e->parent_element())
    if (e->is(tag)) return e;
  return nullptr;
}

bool Document::mouse(Element* target, std::u16string_view type, int x, int y, int button, int mods, int detail) {
  if (!target) return true;
  auto keep = target->shared_from_this();
  auto keep_doc = shared_from_this();
  EventObject e;
  e.type = event_type(type);
  e.client_x = e.screen_x = x;
  e.client_y = e.screen_y = y;
  Rect r = layout().bounding_rect(*target);
  e.offset_x = x - r.left;
  e.offset_y = y - r.top;
  e.detail = detail;
  e.button = e.type == u"click" || e.type == u"dblclick" ? 0 : button;
  if (e.type == u"contextmenu") e.button = 2;
  e.shift = mods & kShift;
  e.ctrl = mods & kCtrl;
  e.alt = mods & kAlt;
  cursor_x_ = x;
  cursor_y_ = y;
  // A check box changes before its click handlers see it, and changes back when they cancel.
  bool toggles = e.type == u"click" && target->is(u"input") && !target->disabled() &&
                 (target->input_type() == u"checkbox" || target->input_type() == u"radio");
  bool was = toggles && target->checked();
  if (toggles) target->set_checked(target->input_type() == u"radio" ? true : !was);
  if (e.type == u"click" && target->disabled()) return true;
  bool ok = dispatch(target, e);
  if (toggles && !ok) target->set_checked(was);
  if (!ok) return false;
  if (e.type == u"click") {
    if (Element* a = ancestor_or_self(target, u"a"); a && a->has_attribute(u"href")) {
      if (window_) window_->navigate(a->attr(u"href"), a->attr(u"target"));
      return true;
    }
    if (target->is(u"input") || target->is(u"button")) {
      String t = target->input_type();
      Element* f = target->form();
      if (f && (t == u"submit" || t == u"image")) submit_form(f);
      else if (f && t == u"reset") reset_form(f);
    }
  } else if (e.type == u"contextmenu") {
    if (window_ && window_->host()) window_->host()->context_menu(*window_, *target, x, y);
  }
  return true;
}

void Document::drop(Element* target, const String& text, int x, int y) {
  if (!target) return;
  auto keep = target->shared_from_this();
  auto keep_doc = shared_from_this();
  EventObject e;
  e.type = u"drop";
  e.client_x = e.screen_x = x;
  e.client_y = e.screen_y = y;
  e.transfer = std::make_shared<std::vector<std::pair<String, String>>>();
  e.transfer->emplace_back(u"Text", text);
  if (!dispatch(target, e)) return;
  bool field = target->is(u"textarea") || (target->is(u"input") && (target->input_type() == u"text" ||
                                                                     target->input_type() == u"password"));
  if (field && !target->disabled()) target->set_value(target->value() + text);
}

void Document::key(Element* target, std::u16string_view type, int key_code, int mods) {
  if (!target) return;
  auto keep = target->shared_from_this();
  auto keep_doc = shared_from_this();
  EventObject e;
  e.type = event_type(type);
  e.key_code = key_code;
  e.shift = mods & kShift;
  e.ctrl = mods & kCtrl;
  e.alt = mods & kAlt;
  std::shared_ptr<Window> top = window_ ? window_->top()->shared_from_this() : nullptr;
  std::uint64_t closes = top ? top->close_requests() : 0;
  if (!dispatch(target, e)) return;
  // Escape not taken by the page closes its modal dialog, with no answer. A page whose handler
  // closed it already gave its answer: it is neither cleared nor closed a second time.
  if (e.type == u"keydown" && key_code == 27 && top && top->close_requests() == closes) {
    if (top->dialog && top->host()) {
      top->return_value = Value();
      top->close();
      return;
    }
  }
  // Enter on a button or a link, and Space on a button, are its click: what the mouse reaches,
  // the keyboard reaches too.
  String kind = target->is(u"input") ? target->input_type() : String();
  bool button = target->is(u"button") ||
                (target->is(u"input") && (kind == u"submit" || kind == u"button" || kind == u"reset" || kind == u"image"));
  // An element the page put in the tab order acts on Enter as on its click, as buttons do.
  String tab = target->attr(u"tabindex");
  bool stop = !target->is(u"input") && !target->is(u"textarea") && !target->is(u"select") && !tab.empty() && tab[0] != u'-';
  if ((e.type == u"keydown" && key_code == 13 && (button || stop || (target->is(u"a") && target->has_attribute(u"href")))) ||
      (e.type == u"keyup" && key_code == 32 && target->is(u"button"))) {
    mouse(target, u"click");
    return;
  }
  // Enter in a single-line field submits its form: through its submit button when it has one.
  if (e.type == u"keydown" && key_code == 13 && target->is(u"input")) {
    String t = target->input_type();
    if (t != u"text" && t != u"password" && t != u"search" && t != u"email" && t != u"url" && t != u"number") return;
    Element* f = target->form();
    if (!f) return;
    for (Element* c : f->form_elements()) {
      String ct = c->input_type();
      if ((c->is(u"input") || c->is(u"button")) && (ct == u"submit" || ct == u"image") && !c->disabled()) {
        mouse(c, u"click");
        return;
      }
    }
    submit_form(f);
  }
}

bool Document::submit_form(Element* form) {
  if (!form || !form->is(u"form")) return false;
  auto keep = form->shared_from_this();
  EventObject e;
  e.type = u"submit";
  if (!dispatch(form, e)) return false;
  std::vector<FormField> fields;
  for (Element* c : form->form_elements()) {
    String name = c->attr(u"name");
    if (name.empty() || c->disabled()) continue;
    String t = c->input_type();
    if (c->is(u"input")) {
      if (t == u"submit" || t == u"reset" || t == u"button" || t == u"image" || t == u"file") continue;
      if ((t == u"checkbox" || t == u"radio") && !c->checked()) continue;
      String v = c->value();
      if ((t == u"checkbox" || t == u"radio") && !c->has_attribute(u"value")) v = u"on";
      fields.push_back({name, v});
    } else if (c->is(u"select") || c->is(u"textarea")) {
      if (c->is(u"select") && c->selected_index() < 0) continue;
      fields.push_back({name, c->value()});
    }
  }
  for (auto& f : behavior_submit_fields(*form)) fields.push_back(f);
  if (window_ && window_->host()) {
    String method = to_lower(form->attr(u"method"));
    window_->host()->submit(*window_, *form, method.empty() ? String(u"get") : method, form->attr(u"action"), fields);
  }
  return true;
}

bool Document::reset_form(Element* form) {
  if (!form || !form->is(u"form")) return false;
  auto keep = form->shared_from_this();
  EventObject e;
  e.type = u"reset";
  if (!dispatch(form, e)) return false;
  for (Element* c : form->form_elements()) c->reset_field();
  reset_behaviors(*form);
  return true;
}

void Document::focus(Element* target) {
  if (target == active_.get()) return;
  auto keep_doc = shared_from_this();
  ElementPtr old = active_;
  ElementPtr next = target ? std::static_pointer_cast<Element>(target->shared_from_this()) : nullptr;
  if (old) {
    if ((old->is(u"input") || old->is(u"textarea") || old->is(u"select")) && old->value_changed_since_focus()) {
      old->focus_value_ = old->value();
      EventObject c;
      c.type = u"change";
      dispatch(old.get(), c);
    }
    EventObject d;
    d.type = u"deactivate";
    d.to = next;
    dispatch(old.get(), d);
    EventObject b;
    b.type = u"blur";
    b.to = next;
    dispatch(old.get(), b);
  }
  active_ = next;
  selection_or_focus_moved();
  if (next) {
    next->focus_value_ = next->value();
    EventObject a;
    a.type = u"activate";
    a.from = old;
    dispatch(next.get(), a);
    EventObject f;
    f.type = u"focus";
    f.from = old;
    dispatch(next.get(), f);
  }
}

void Document::blur() { focus(nullptr); }

void Document::move_mouse_to(Element* target, int x, int y) {
  auto keep_doc = shared_from_this();
  ElementPtr next = target ? std::static_pointer_cast<Element>(target->shared_from_this()) : nullptr;
  ElementPtr old = hover_;
  cursor_x_ = x;
  cursor_y_ = y;
  if (old != next) {
    hover_ = next;
    auto fill = [&](EventObject& e, const char16_t* t) {
      e.type = t;
      e.from = old;
      e.to = next;
      e.client_x = e.screen_x = x;
      e.client_y = e.screen_y = y;
    };
    if (old) {
      EventObject e;
      fill(e, u"mouseout");
      dispatch(old.get(), e);
    }
    if (next) {
      EventObject e;
      fill(e, u"mouseover");
      dispatch(next.get(), e);
    }
  }
  if (next) mouse(next.get(), u"mousemove", x, y, 0);
}

}  // namespace vlt::html
