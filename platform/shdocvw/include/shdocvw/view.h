// The view: a real browser shows the engine's documents by mirroring them. The engine stays
// authoritative; the browser gets each document as a tree without script or event attributes,
// then ordered batches of the document's mutations over a WebSocket, and sends back the person's
// input (injected as the engine's own events) and the boxes it laid out (fed to the layout
// provider). Everything here runs on the thread that made the server, except the network I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mshtml/layout.h"
#include "mshtml/window.h"
#include "win32/message.h"

namespace vlt::shdocvw {

using html::String;

class ViewServer;
class DocumentView;

// What the main window page lists: one entry per open tab.
struct TabInfo {
  std::uint64_t id = 0;
  std::u16string title, url;
  bool active = false;
  bool can_back = false, can_forward = false;  // its history has a page before, after this one
};

// The showing program's side of the main window page (tab strip) and of resources.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  virtual std::vector<TabInfo> tabs() = 0;
  virtual void activate_tab(std::uint64_t id) = 0;
  virtual void close_tab(std::uint64_t id) = 0;
  virtual void new_tab() = 0;
  // A step back (-1) or forward (1) in the tab's history.
  virtual void go(std::uint64_t id, int delta) = 0;
  // The view of the document drawn as the window's toolbar area under the tab strip; 0 for none.
  virtual std::uint64_t toolbar_view() { return 0; }
};

// Listens on 127.0.0.1 on a port of the system's choice with a secret token made for this start.
// Only requests that carry the token, come from the view's own origin and, where the system can
// tell, from this user's processes are served.
class ViewServer {
 public:
  // Null with a reason when it cannot listen.
  static std::unique_ptr<ViewServer> start(ViewHost* host, std::string* error = nullptr);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  unsigned short port() const;
  const std::string& token() const;
  std::string origin() const;               // http://127.0.0.1:<port>
  std::string address() const;              // the main window page
  std::string view_address(std::uint64_t view) const;  // one document's page
  // The tab strip changed (titles, tabs, the active one): main window pages are told.
  void tabs_changed();
  // A view number for a window of its own (numbered apart from the program's tabs).
  std::uint64_t new_view_id();
  // The one server of this process, which its windows are shown through; null until set.
  static ViewServer* of_process();
  static void set_process(ViewServer* server);

  // Counters for tests and diagnostics.
  std::uint64_t refused() const;  // requests and messages refused

  struct Impl;

 private:
  friend class DocumentView;
  ViewServer() = default;
  std::shared_ptr<Impl> impl_;
};

// One tab's document as the browser shows it. show() switches it to a newly loaded window.
// Serves the thread's messages, as a modal dialog's loop does, until done() holds (looked at after
// every message; who makes it hold posts a message to wake the loop) or the thread is asked to quit
// (the quit then reaches the outer loop too).
void run_modal(const std::function<bool()>& done);

class DocumentView {
 public:
  DocumentView(ViewServer& server, std::uint64_t id);
  ~DocumentView();
  DocumentView(const DocumentView&) = delete;
  DocumentView& operator=(const DocumentView&) = delete;

  std::uint64_t id() const { return id_; }
  // Mirrors this window's document from now on (snapshot to every attached browser).
  void show(std::shared_ptr<html::Window> window);
  // Sends the pending mutations now (they are also sent once per batch on their own).
  void flush();
  // Handles one message from a browser (an event, or a batch of them); false (and an error
  // answer) when it, or a message of the batch, is refused. Without flush_after the changes wait
  // for flush() (the server handles a connection's backlog with one batch out).
  bool receive(std::uint64_t connection, const std::string& text, bool flush_after = true);
  // The snapshot message of the current document (for a browser that attaches).
  std::string snapshot();
  std::size_t connections() const { return connections_.size(); }
  // Called after each batch of changes (the browser rereads its title).
  void on_changed(std::function<void()> f) { changed_ = std::move(f); }
  std::uint64_t boxes_reports() const { return reports_; }
  // A frame of this view's pages (at any depth) loaded a page: the frame's own view shows it.
  void frame_loaded(html::Window& frame);
  // Asks the person through the browser that shows `window` (this view's page or one of its
  // frames): kind "alert", "confirm" or "prompt". Waits for the answer while the thread's messages
  // are served, as a modal dialog does. The prompt's text, or empty for an OK; nothing for a
  // cancel, and when no browser shows it or all of them left.
  std::optional<String> ask(html::Window& window, const std::string& kind, const String& text, const String& value);
  // While held, the person's mouse, keys, focus and typing in this view's pages are dropped: its
  // page waits for a modal dialog, whose tab is the one to answer. A press or a key there calls
  // the latest hold's `forward` (its dialog brought to the front, as a click on an owner window
  // does), so that the page does not look merely stuck. Its browsers show a strip that says which
  // dialog waits (name_hold names it once its page has a title) until the last hold ends.
  // Answers the hold, for release_input.
  std::uint64_t hold_input(std::function<void()> forward = {}) {
    holds_.push_back({++last_hold_, std::move(forward), {}});
    tell_held();
    return last_hold_;
  }
  void release_input(std::uint64_t hold) {
    for (auto it = holds_.begin(); it != holds_.end(); ++it)
      if (it->id == hold) {
        holds_.erase(it);
        tell_held();
        if (holds_.empty()) pointer_after_hold();
        return;
      }
  }
  void name_hold(std::uint64_t hold, const String& dialog) {
    for (auto& h : holds_)
      if (h.id == hold && h.dialog != dialog) {
        h.dialog = dialog;
        tell_held();
      }
  }
  // What the strip says while a hold stands (the latest hold's dialog); nothing when none does.
  std::optional<String> held_text() const;
  // A window of its own that shows this view ends: its browsers close their windows.
  void close_windows();
  // The view's browser closed for good: its windows end, and a browser that comes later is told
  // the window ended (it is shown no document).
  void end();
  // A window of its own that shows this view: `closed` runs, on this view's thread, once every
  // browser that showed it has left and none came back within `grace_ms`, as a desktop window
  // closed by its frame. A page reloaded, or cut off for a moment, comes back within it; browsers
  // that close_windows() sent away do not count until one attaches again.
  static constexpr UINT kWindowCloseGraceMs = 3000;
  void on_windows_closed(std::function<void()> closed, UINT grace_ms = kWindowCloseGraceMs) {
    windows_closed_ = std::move(closed);
    close_grace_ms_ = grace_ms;
  }
  // How many browsers attached so far, those that left included.
  std::uint64_t attachments() const { return attachments_; }
  // The browser reported its size (the person resized its window).
  void on_resized(std::function<void(int, int)> f) { resized_ = std::move(f); }
  // The window's dock button (a gadget's window), outside the page: labelled by whether the window
  // is `docked`, pressed by the person (a click, Enter or Space) it calls `toggled`.
  void show_dock_control(bool docked, std::function<void()> toggled);
  // A window of its own that shows this view takes a new size for its page (a gadget docked or
  // undocked): its browsers resize their windows, which they then report as the person's resize.
  void size_windows(int width, int height);
  // The size the page needs to show its content, and that of its frames, without scrolling, as
  // the browser last laid it out: never less than its viewport (a page that fills its window
  // needs the window); nothing before the browser reported its boxes.
  std::optional<std::pair<int, int>> content_size();
  // The page's viewport as the browser last reported it (0 x 0 before).
  std::pair<int, int> viewport_size() const;
  // Told after the browser laid out this view's page or one of its frames anew (on the top view).
  void on_laid_out(std::function<void()> f) { laid_out_ = std::move(f); }
  // The views of the frames of this view's pages (for tests and diagnostics).
  std::size_t frame_views() const { return frames_.size(); }

  struct Index;

 private:
  friend struct ViewServer::Impl;
  // Each frame's window is a document of its own in the browser: an inline frame of the view's
  // page that loads the frame's view, made on first use. Only the top view keeps them.
  struct FrameView {
    std::weak_ptr<html::Node> element;
    std::unique_ptr<DocumentView> view;
  };
  DocumentView(std::shared_ptr<ViewServer::Impl> server, std::uint64_t id, DocumentView* top);
  std::optional<std::string> frame_address(html::Element& frame);
  DocumentView* view_of(html::Window* window);
  void attach(std::uint64_t connection);
  void detach(std::uint64_t connection);
  void send_all(const std::string& text);
  void schedule_flush();
  // A press in this view's page moves the browser's focus here: the top's other pages lose theirs
  // now (their browsers say so on connections of their own, which may be heard after the press).
  void leave_other_pages();
  // The page is laid out for the browser's size and hears it as a resize.
  void resize_to(int width, int height);
  std::shared_ptr<ViewServer::Impl> server_;  // outlives the server object for late releases
  std::uint64_t id_;
  std::shared_ptr<html::Window> window_;
  std::shared_ptr<Index> index_;
  std::vector<std::uint64_t> connections_;
  std::uint64_t reports_ = 0;
  std::uint64_t flushes_ = 0;
  std::uint64_t typed_ = 0;  // the field whose value came from the browser
  std::uint64_t focus_shown_ = 0;  // the element the browser has the focus on, as far as this view knows
  // The engine's text field selection moves the browser knows of: those it reported and those
  // it was told. A value the browser typed moves nothing here (its own caret is already right).
  std::uint64_t selection_moves_seen_ = 0;
  std::uint64_t selection_told_ = 0;  // the move the last selection op told the browser of
  // The browser's count of its field and editable content edits, as its last one said.
  std::uint64_t edits_seen_ = 0;
  // The engine's moves of the selection outside fields that the browser knows of.
  std::uint64_t range_moves_seen_ = 0;
  // The browser holds the keys after one it left to the engine until the batch answering it
  // comes: the last such key heard, and the last answered.
  std::uint64_t keys_seen_ = 0, keys_answered_ = 0;
  // Editable content the person edited in the browser becomes the element's content here,
  // sanitised, without being sent back: the browser's nodes only learn their ids.
  void take_content(html::Element& host, const String& markup);
  // Sends the browsers what the engine holds for a field (its value) or editable content (its nodes).
  void give_back(html::Element& e);
  // By element: the sanitised content last taken from the browser, and the markup it made here.
  std::map<std::uint64_t, std::pair<String, String>> taken_;
  // A selection the engine moved since the browser was told: the op that tells it, or nothing.
  bool selection_news(html::Document& doc, std::vector<std::uint64_t>& op);
  bool flush_pending_ = false;
  // Modal dialogs open over this view's pages, in the order opened; released in any order.
  struct Hold {
    std::uint64_t id;
    std::function<void()> forward;
    String dialog;  // its page's title, once known
  };
  std::vector<Hold> holds_;
  void tell_held();
  std::uint64_t last_hold_ = 0;
  // The pointer's last move or leave that a hold dropped, with its connection: its page hears it
  // once the last hold ends (on the top view, for its pages and their frames).
  std::optional<std::pair<std::uint64_t, std::string>> held_pointer_;
  void pointer_after_hold();
  std::function<void()> changed_;
  std::function<void(int, int)> resized_;
  std::function<void()> laid_out_;
  struct { int x = 0, y = 0; } origin_;  // the page's client area on the screen, as the browser last said
  std::function<void()> dock_toggled_;
  bool docked_ = false;
  std::uint64_t attachments_ = 0;
  std::function<void()> windows_closed_;
  UINT close_grace_ms_ = kWindowCloseGraceMs;
  bool sent_away_ = false;   // close_windows() ended the browsers' windows
  bool ended_ = false;       // end(): no browser is shown this view again
  UINT_PTR close_timer_ = 0;  // running while no browser shows a window of its own
  void arm_close_timer();
  void disarm_close_timer();
  static void on_close_timer(HWND, UINT, UINT_PTR id, DWORD);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  DocumentView* top_ = this;
  void wake_asker();
  std::uint64_t asked_ = 0;
  struct Answer {
    bool given = false;
    std::optional<String> value;
    std::string question;  // the message that asks it, for a browser that comes back
  };
  std::map<std::uint64_t, Answer> answers_;  // by question
  std::map<std::uint64_t, FrameView> frames_;  // by the frame element's id
  // Frames of this view sent to another page, whose browser frame loads anew once that page stands.
  std::set<std::uint64_t> frames_going_;
};

// The browser-side client (applies batches, captures input, reports boxes) and the pages.
const char* client_script();

}  // namespace vlt::shdocvw
