// Windows: loading, dialogs and navigation through the host, timers on the thread's loop.
#include "mshtml/window.h"

#include <map>

#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/trust.h"
#include "win32/kernel.h"
#include "win32/thread.h"
#include "win32/message.h"

namespace vlt::html {

struct Window::Timer {
  std::function<void()> f;
  bool repeat;
  UINT_PTR system_id;
};

// Thread timers of this thread, by system id, leading back to their windows.
struct WindowTimers {
  static std::map<UINT_PTR, std::pair<std::weak_ptr<Window>, long>>& map() {
    thread_local std::map<UINT_PTR, std::pair<std::weak_ptr<Window>, long>> m;
    return m;
  }
  static void proc(HWND, UINT, UINT_PTR id, DWORD) {
    auto& m = map();
    auto it = m.find(id);
    if (it == m.end()) {
      KillTimer(nullptr, id);
      return;
    }
    auto w = it->second.first.lock();
    long mine = it->second.second;
    if (!w) {
      m.erase(it);
      KillTimer(nullptr, id);
      return;
    }
    w->fire_timer(mine);
  }
};

Window::Window(WindowHost* host, Window* parent) : doc_(Document::create()), host_(host), parent_(parent) {
  doc_->window_ = this;
}

std::shared_ptr<Window> Window::create(WindowHost* host, Window* parent) {
  return std::shared_ptr<Window>(new Window(host, parent));
}

Window::~Window() {
  release_page_objects(*doc_);
  for (auto& [id, t] : timers_) {
    KillTimer(nullptr, t->system_id);
    WindowTimers::map().erase(t->system_id);
  }
  if (doc_) doc_->window_ = nullptr;
}

Window* Window::top() {
  Window* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

void Window::load(std::u16string_view html, String url) {
  auto keep = shared_from_this();
  doc_->set_url(std::move(url));
  doc_->set_ready_state(u"loading");
  doc_->load_html(html);
  load_islands(*this);
  doc_->set_ready_state(u"interactive");
  // Behaviours are made before page script runs (script may call them); document-ready follows.
  attach_tag_behaviors(*doc_);
  if (doc_->script()) doc_->script()->page_parsed(*doc_);
  run_page_scripts(*this);
  // Frames load with their page, and say so to the page (about:blank is complete at once).
  std::vector<ElementPtr> frames;
  for (Element* el : doc_->all())
    if (el->is(u"iframe") || el->is(u"frame")) frames.push_back(std::static_pointer_cast<Element>(el->shared_from_this()));
  for (auto& f : frames) {
    f->content_window();
    EventObject rs;
    rs.type = u"readystatechange";
    doc_->dispatch(f.get(), rs);
  }
  doc_->set_ready_state(u"complete");
  attach_document_behaviors(*doc_);
  EventObject e;
  e.type = u"load";
  fire(u"onload", e);
  fire_body_handler(e);
}

// The body's onload and onunload attributes are the window's handlers of those events, as in IE.
void Window::fire_body_handler(EventObject& e) {
  Element* b = doc_->body();
  Handler h = b ? b->inline_handler(e.type) : nullptr;
  if (!h) return;
  Value r;
  doc_->events_.push_back(&e);
  HRESULT hr = h->call(b, e, r);
  event_finished(&e);
  doc_->events_.pop_back();
  if (FAILED(hr)) report_error(u"error in the " + e.type + u" handler");
}

void Window::own_script(std::unique_ptr<ScriptHost> s) {
  script_ = std::move(s);
  doc_->set_script(script_.get());
}

void Window::report_error(const String& message) {
  // Script of a page that was unloaded while it ran (a nested wait let the navigation through)
  // fails against objects that went with the page: the page is gone, and so is the error.
  if (unloaded_) return;
  if (host_) host_->error(*this, message);
}

void Window::alert(const String& m) {
  if (host_) host_->alert(*this, m);
}

bool Window::confirm(const String& m) { return host_ ? host_->confirm(*this, m) : false; }

std::optional<String> Window::prompt(const String& m, const String& def) {
  return host_ ? host_->prompt(*this, m, def) : std::nullopt;
}

Value Window::show_modal_dialog(const String& url, const Value& args, const String& features) {
  return host_ ? host_->show_modal_dialog(*this, url, args, features) : Value();
}
Value Window::show_modeless_dialog(const String& url, const Value& args, const String& features) {
  return host_ ? host_->show_modeless_dialog(*this, url, args, features) : Value();
}

std::shared_ptr<Window> Window::open(const String& url, const String& n, const String& features, bool replace) {
  auto w = host_ ? host_->open(*this, url, n, features, replace) : nullptr;
  if (w && w.get() != this) w->opener = weak_from_this();
  return w;
}

void Window::navigate(const String& url, const String& target, bool replace) {
  if (host_) host_->navigate(*this, url, target, replace);
}

HRESULT Window::exec_script(const String& code, const String& language, Value* result) {
  if (!doc_->script()) return E_NOTIMPL;
  return doc_->script()->exec(code, language, result);
}

long Window::set_timeout(std::function<void()> f, long ms) {
  if (!f || unloaded_) return 0;
  long id = next_timer_++;
  UINT_PTR sys = SetTimer(nullptr, 0, static_cast<UINT>(ms < 0 ? 0 : ms), &WindowTimers::proc);
  if (!sys) return 0;
  timers_[id] = std::make_unique<Timer>(Timer{std::move(f), false, sys});
  WindowTimers::map()[sys] = {weak_from_this(), id};
  return id;
}

long Window::set_interval(std::function<void()> f, long ms) {
  long id = set_timeout(std::move(f), ms);
  if (id) timers_[id]->repeat = true;
  return id;
}

void Window::clear_timer(long id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  KillTimer(nullptr, it->second->system_id);
  WindowTimers::map().erase(it->second->system_id);
  timers_.erase(it);
}

void Window::clear_timers() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    KillTimer(nullptr, it->second->system_id);
    WindowTimers::map().erase(it->second->system_id);
    it = timers_.erase(it);
  }
}

void Window::fire_timer(long id) {
  auto keep = shared_from_this();
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  std::function<void()> f = it->second->f;  // the callback may clear its own timer
  if (!it->second->repeat) clear_timer(id);
  try {
    f();
  } catch (...) {
    report_error(u"error in a timer callback");
  }
}

static String key_of(std::u16string_view name) {
  String n = to_lower(name);
  if (n.size() > 2 && n.compare(0, 2, u"on") == 0) n.erase(0, 2);
  return n;
}

bool Window::attach_event(std::u16string_view name, Handler h) {
  if (!h) return false;
  String k = key_of(name);
  for (auto& [n, x] : handlers_)
    if (n == k && x->identity() == h->identity()) return false;
  handlers_.emplace_back(k, std::move(h));
  return true;
}

bool Window::detach_event(std::u16string_view name, const void* identity) {
  String k = key_of(name);
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
    if (it->first == k && it->second->identity() == identity) {
      handlers_.erase(it);
      return true;
    }
  return false;
}

Handler Window::property_handler(std::u16string_view type) const { return html::property_handler(expandos, type, false); }

std::vector<Handler> Window::attached_handlers(std::u16string_view type) const {
  std::vector<Handler> hs;
  for (auto& [n, h] : handlers_)
    if (n == type) hs.push_back(h);
  return hs;
}

void Window::close() {
  ++close_requests_;
  if (host_) host_->close(*this);
}

bool Window::fire(std::u16string_view name, EventObject& e) {
  auto keep = shared_from_this();
  String k = key_of(name);
  if (e.type.empty()) e.type = k;
  // window.onload = function: the property handler runs first, then the attached ones.
  std::vector<Handler> hs = attached_handlers(k);
  if (Handler h = property_handler(k)) hs.insert(hs.begin(), h);
  doc_->events_.push_back(&e);
  for (auto& h : hs) {
    Value r;
    HRESULT hr;
    try {
      hr = h->call(nullptr, e, r);
    } catch (...) {
      hr = E_FAIL;
    }
    if (FAILED(hr)) report_error(u"error in the " + k + u" handler");
    else if (!r.empty() && e.return_value.empty() && k == u"beforeunload") e.return_value = r;
  }
  event_finished(&e);
  doc_->events_.pop_back();
  return !e.cancelled();
}

bool Window::unload() {
  if (unloaded_) return true;
  auto keep = shared_from_this();
  // Every page is asked before any goes: a frame that keeps the person keeps the others too.
  if (!may_unload()) return false;
  finish_unload();
  return true;
}

bool Window::may_unload() {
  if (unloaded_) return true;
  auto keep = shared_from_this();
  std::vector<std::shared_ptr<Window>> frames;
  for (Element* el : doc_->all())
    if (el->content_window_) frames.push_back(el->content_window_);
  EventObject before;
  before.type = u"beforeunload";
  fire(u"onbeforeunload", before);
  // A string answer asks the person whether to leave.
  if (before.return_value.is_string() || (!before.return_value.empty() && !before.return_value.is_bool())) {
    if (!confirm(before.return_value.to_string())) return false;
  }
  for (auto& f : frames)
    if (!f->may_unload()) return false;
  return true;
}

void Window::finish_unload() {
  if (unloaded_) return;
  auto keep = shared_from_this();
  std::vector<std::shared_ptr<Window>> frames;
  for (Element* el : doc_->all())
    if (el->content_window_) frames.push_back(el->content_window_);
  for (auto& f : frames) f->finish_unload();
  EventObject e;
  e.type = u"unload";
  fire(u"onunload", e);
  fire_body_handler(e);
  unloaded_ = true;
  clear_timers();
  for (Element* el : doc_->all()) detach_all_behaviors(*el);
  release_page_objects(*doc_);
  expandos.clear();
  doc_->expandos.clear();
  handlers_.clear();
  // The engine holds the window's object: closing it ends the cycle.
  if (script_) {
    doc_->set_script(nullptr);
    auto s = std::move(script_);
    s.reset();
  }
}

// What the page holds of objects (element.control = ..., element.self = element) goes with it,
// which also ends the cycles such references make through the elements and the document.
void release_page_objects(Document& d) {
  for (Element* el : d.all()) el->release_objects();
}

// ---- frames and islands -------------------------------------------------------------------------

Element* Window::frame_element() const {
  auto n = frame_.lock();
  return n ? n->as_element() : nullptr;
}

std::shared_ptr<Window> Element::content_window() {
  if (!(is(u"iframe") || is(u"frame"))) return nullptr;
  if (content_window_) return content_window_;
  auto doc = document();
  Window* parent = doc ? doc->parent_window() : nullptr;
  content_window_ = Window::create(parent ? parent->host() : nullptr, parent);
  content_window_->frame_ = weak_from_this();
  content_window_->name = attr(u"name");
  // A scripted page's frames run script too.
  if (parent && parent->script()) enable_script(*content_window_);
  String src = attr(u"src");
  // A page may not hand values to a more trusted page it frames: that one loads without its query.
  if (parent && !src.empty() && !iequals(src, u"about:blank")) {
    bool raised = false;
    String target = navigation_target(*parent, parent->host() ? parent->host()->resolve(*parent, src) : src, &raised);
    if (raised) src = target;
  }
  std::optional<String> text;
  if (!src.empty() && !iequals(src, u"about:blank") && parent && parent->host()) text = parent->host()->frame_page(*parent, src);
  auto w = content_window_;
  w->load(text ? *text : String(u"<html><head></head><body></body></html>"), src.empty() ? String(u"about:blank") : src);
  if (parent && parent->host() && w == content_window_) parent->host()->frame_loaded(*w);
  // A frame's page gets the registered default behaviours as a browser's page does (a page of
  // the system inside a frame is an application page too).
  if (parent && parent->script() && w == content_window_ && !src.empty() && !iequals(src, u"about:blank")) {
    auto attach = [](const std::shared_ptr<Window>& frame) {
      for (auto& name : default_behavior_names()) attach_default_behavior(frame->document(), name, nullptr, nullptr);
    };
    // A frame of a page still loading waits for the page's own behaviours: its page looks for them.
    if (doc && doc->ready_state() != u"complete") {
      std::weak_ptr<Window> weak = w;
      win32::post_task(GetCurrentThreadId(), [weak, attach] {
        if (auto frame = weak.lock())
          if (!frame->unloaded_) attach(frame);
      });
    } else {
      attach(w);
    }
  }
  return w;
}

// Frames taken out of their document end their pages once the running script has returned,
// unless they were put back in the meantime (a move).
void unload_removed_frames(Document& d, Node& removed) {
  struct Frame {
    std::weak_ptr<Node> element;
    std::shared_ptr<Window> window;
  };
  std::vector<Frame> frames;
  std::function<void(Node&)> walk = [&](Node& n) {
    if (Element* e = n.as_element())
      if (e->content_window_) frames.push_back({e->shared_from_this(), e->content_window_});
    for (auto& c : n.children()) walk(*c);
  };
  walk(removed);
  if (frames.empty()) return;
  std::weak_ptr<Node> doc = d.shared_from_this();
  win32::post_task(GetCurrentThreadId(), [frames, doc] {
    auto dd = doc.lock();
    for (auto& f : frames) {
      auto n = f.element.lock();
      auto e = n ? std::static_pointer_cast<Element>(n) : nullptr;
      if (e && dd && dd->contains(e.get())) continue;
      if (e && e->content_window_ == f.window) e->content_window_.reset();
      f.window->unload();
    }
  });
}

// Frames that came into a document of a window after its page stood (made by script) load their
// page, as the page's own frames did with it.
void load_inserted_frames(Document& d, Node& inserted) {
  if (!d.parent_window()) return;
  std::function<void(Node&)> walk = [&](Node& n) {
    if (Element* e = n.as_element())
      if ((e->is(u"iframe") || e->is(u"frame")) && !e->content_window_) e->frame_src_changed();
    for (auto& c : n.children()) walk(*c);
  };
  walk(inserted);
}

// A new src of a frame that shows a page: the page is unloaded and the new one loaded, after the
// running script has returned (the old page may be the one that asked). A frame in the document
// that has no page yet loads its first one so, unless script made its window meanwhile.
void Element::frame_src_changed() {
  if (!content_window_) {
    auto d = document();
    if (frame_load_pending_ || !d || !d->parent_window() || !d->contains(this)) return;
    frame_load_pending_ = true;
    std::weak_ptr<Node> weak = shared_from_this();
    win32::post_task(GetCurrentThreadId(), [weak] {
      auto n = weak.lock();
      if (!n) return;
      auto self = std::static_pointer_cast<Element>(n);
      self->frame_load_pending_ = false;
      auto doc = self->document();
      if (self->content_window_ || !doc || !doc->parent_window() || !doc->contains(self.get())) return;
      self->content_window();
      EventObject rs;
      rs.type = u"readystatechange";
      doc->dispatch(self.get(), rs);
    });
    return;
  }
  if (frame_reload_pending_) return;
  frame_reload_pending_ = true;
  std::weak_ptr<Node> weak = shared_from_this();
  win32::post_task(GetCurrentThreadId(), [weak] {
    auto n = weak.lock();
    if (!n) return;
    auto self = std::static_pointer_cast<Element>(n);
    self->frame_reload_pending_ = false;
    auto old = self->content_window_;
    if (!old) return;
    if (!old->unload()) return;  // the person stayed on the page
    if (self->content_window_ != old) return;
    self->content_window_.reset();
    auto doc = self->document();
    if (!doc || !doc->parent_window()) return;
    self->content_window();
    EventObject rs;
    rs.type = u"readystatechange";
    doc->dispatch(self.get(), rs);
  });
}

}  // namespace vlt::html
