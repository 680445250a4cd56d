// Windows: the document's script global in IE's model. Dialogs, navigation, new windows and
// fetches are answered by the host (a view, the page runtime, or a test's scripted answers);
// timers run on the thread's apartment loop.
#pragma once

#include <functional>

#include <memory>
#include <optional>

#include "mshtml/dom.h"

namespace vlt::html {

struct FormField {
  String name, value;
};

// A dialog's size in a features text or its page's dialogWidth ("400px", "400"): whole pixels,
// else -1.
int dialog_pixels(std::u16string_view value);

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // replace (location.replace): the page takes the place of the one asking in the history.
  virtual void navigate(Window& w, const String& url, const String& target, bool replace) {}
  virtual void submit(Window& w, Element& form, const String& method, const String& action,
                      const std::vector<FormField>& fields) {}
  // The browser's context menu (after oncontextmenu was not cancelled).
  virtual void context_menu(Window& w, Element& target, int x, int y) {}
  virtual void alert(Window& w, const String& message) {}
  virtual bool confirm(Window& w, const String& message) { return false; }
  virtual std::optional<String> prompt(Window& w, const String& message, const String& def) { return std::nullopt; }
  virtual Value show_modal_dialog(Window& w, const String& url, const Value& args, const String& features) { return {}; }
  // A dialog that does not wait: its window, or nothing when none opened.
  virtual Value show_modeless_dialog(Window& w, const String& url, const Value& args, const String& features) { return {}; }
  virtual std::shared_ptr<Window> open(Window& w, const String& url, const String& name, const String& features,
                                       bool replace) { return nullptr; }
  // A handler or script failed: message as the engine gave it.
  virtual void error(Window& w, const String& message) {}
  // window.close() and history.go(n) (back is -1).
  virtual void close(Window& w) {}
  // A dialog's page asks for its size (window.dialogWidth, dialogHeight), in pixels; -1 leaves
  // that side as it is.
  virtual void resize_dialog(Window& w, int width, int height) {}
  virtual void history(Window& w, int delta) {}
  // Text of a frame's or island's src; nullopt when it cannot be fetched.
  virtual std::optional<String> fetch(Window& w, const String& url) { return std::nullopt; }
  // The page a frame shows for its src: what fetch gives, or the host's page saying why there is
  // none (nullopt: an empty page).
  virtual std::optional<String> frame_page(Window& w, const String& url) { return fetch(w, url); }
  // A frame's window has loaded its page (the first one, or a new one after its src changed).
  virtual void frame_loaded(Window& frame) {}
  // The absolute address of what the window's page names (a frame's src).
  virtual String resolve(Window& w, const String& url) { return url; }
  // IServiceProvider of the window's COM face (a browser answers for itself).
  virtual HRESULT query_service(Window& w, REFGUID sid, REFIID riid, void** ppv) { return E_NOINTERFACE; }
};

class Window final : public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> create(WindowHost* host = nullptr, Window* parent = nullptr);
  ~Window();

  Document& document() { return *doc_; }
  std::shared_ptr<Document> document_ptr() { return doc_; }
  WindowHost* host() const { return host_; }
  void set_host(WindowHost* h) { host_ = h; }
  // What the XML documents of this window's islands may load and save (see msxml's source
  // filter); empty: anything. Set for pages that must not reach local files.
  std::function<bool(std::u16string_view)> xml_sources;
  // Loads a page: parses, sets URL, attaches behaviours, readyState "complete", onload.
  void load(std::u16string_view html, String url = u"about:blank");

  Window* parent() { return parent_ ? parent_ : this; }  // a top window is its own parent
  Window* top();
  // None once the element went: the window may outlive it (a call into its page still running).
  Element* frame_element() const;
  String name;
  std::weak_ptr<Window> opener;  // the window whose open() made this one

  EventObject* event() const { return doc_->current_event(); }

  // Dialogs and navigation, through the host.
  void alert(const String& m);
  bool confirm(const String& m);
  std::optional<String> prompt(const String& m, const String& def);
  Value show_modal_dialog(const String& url, const Value& args, const String& features);
  Value show_modeless_dialog(const String& url, const Value& args, const String& features);
  std::shared_ptr<Window> open(const String& url, const String& name, const String& features, bool replace);
  void navigate(const String& url, const String& target = {}, bool replace = false);
  HRESULT exec_script(const String& code, const String& language, Value* result = nullptr);

  // Timers on the apartment loop. The callback runs in a handler context (errors reported).
  long set_timeout(std::function<void()> f, long ms);
  long set_interval(std::function<void()> f, long ms);
  void clear_timeout(long id) { clear_timer(id); }
  void clear_interval(long id) { clear_timer(id); }
  void clear_timer(long id);
  // Ends every timer of the window (its page's script is gone, or the window unloads).
  void clear_timers();
  std::size_t timer_count() const { return timers_.size(); }

  // onload, onbeforeunload, onunload, onresize, and what bubbles past the document.
  bool attach_event(std::u16string_view name, Handler h);
  bool detach_event(std::u16string_view name, const void* identity);
  bool fire(std::u16string_view name, EventObject& e);
  // The window's handlers of an event type (without "on"): its property (window.onload = f),
  // and those attached, in attach order.
  Handler property_handler(std::u16string_view type) const;
  std::vector<Handler> attached_handlers(std::u16string_view type) const;
  // window.close(): the host closes the window (it may do so later, or the page may stay).
  void close();
  // How many times the page asked to close the window.
  std::uint64_t close_requests() const { return close_requests_; }
  // Asks onbeforeunload of the window and of every frame in it (a string returnValue goes to the
  // host's confirm); false when the user stayed, with every page still standing. Then onunload,
  // frames first, and the timers end.
  bool unload();
  bool unloaded() const { return unloaded_; }

  void report_error(const String& message);
  // The script engine this window owns (enable_script); closed by unload().
  void own_script(std::unique_ptr<ScriptHost> s);
  ScriptHost* script() const { return doc_->script(); }
  // Expandos on the window (replaced alert, VeltraneOptions, ...).
  std::map<String, Value> expandos;
  IUnknown* com_face = nullptr;  // the COM object while one is held (it clears this)
  Value dialog_arguments, return_value;  // of a modal dialog's window
  bool dialog = false;                   // a modal dialog's window: Escape closes it
  int dialog_width = -1, dialog_height = -1;  // the size its page asked, -1 until it asks
  String clipboard_text;                 // clipboardData ("Text"), in memory
  // The client area's corner on the screen (screenLeft, screenTop), as the browser showing it says.
  int screen_left = 0, screen_top = 0;

 private:
  void fire_body_handler(EventObject& e);
  Window(WindowHost* host, Window* parent);
  friend class Element;
  friend struct WindowTimers;
  struct Timer;
  void fire_timer(long id);
  std::shared_ptr<Document> doc_;
  WindowHost* host_;
  Window* parent_;
  std::weak_ptr<Node> frame_;
  std::vector<std::pair<String, Handler>> handlers_;
  std::map<long, std::unique_ptr<Timer>> timers_;
  long next_timer_ = 1;
  bool unloaded_ = false;
  bool may_unload();    // the before-unload questions of the window and its frames
  void finish_unload();  // onunload of its frames and itself, once all may go
  std::uint64_t close_requests_ = 0;
  std::unique_ptr<ScriptHost> script_;
};

}  // namespace vlt::html
