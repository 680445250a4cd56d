// The document mirror: snapshot and mutation batches out, input and boxes in.
#include <algorithm>
#include <cmath>

#include "com/apartment.h"
#include "com/strings.h"
#include "inet/http.h"
#include "inet/html_sanitize.h"
#include "inet/url_policy.h"
#include "mshtml/paint.h"
#include "mshtml/player.h"
#include "internal.h"
#include "win32/hash.h"
#include "win32/kernel.h"
#include "win32/thread.h"
#include "win32/thumbnail.h"

namespace vlt::shdocvw {

using html::Element;
using html::Node;
using html::NodeType;

std::shared_ptr<Node> DocumentView::Index::find(std::uint64_t id) const {
  auto it = nodes.find(id);
  if (it == nodes.end()) return nullptr;
  auto n = it->second.lock();
  auto d = doc.lock();
  if (!n || !d || n->document() != d || !d->contains(n.get())) return nullptr;
  return n;
}

Element* DocumentView::Index::element(std::uint64_t id) const {
  auto n = find(id);
  return n ? n->as_element() : nullptr;
}

// ---- layout -------------------------------------------------------------------------------------

const DocumentView::Index::Box* ViewLayout::box(Element& e) const {
  auto it = index_->boxes.find(e.uid());
  return it == index_->boxes.end() ? nullptr : &it->second;
}

Element* ViewLayout::offset_parent(Element& e) {
  if (auto* b = box(e)) return b->offset_parent ? index_->element(b->offset_parent) : nullptr;
  return headless_.offset_parent(e);
}
html::Rect ViewLayout::offset_rect(Element& e) {
  auto* b = box(e);
  return b ? b->offset : headless_.offset_rect(e);
}
html::Rect ViewLayout::client_rect(Element& e) {
  auto* b = box(e);
  return b ? b->client : headless_.client_rect(e);
}
html::Rect ViewLayout::scroll_rect(Element& e) {
  auto* b = box(e);
  return b ? b->scroll : headless_.scroll_rect(e);
}
void ViewLayout::set_scroll(Element& e, int left, int top) {
  if (auto it = index_->boxes.find(e.uid()); it != index_->boxes.end()) {
    // As the browser does: a scroll stays within what the element has to scroll over. Kept
    // unclamped, it would stand where the browser never scrolls, and every box inside would be
    // placed that far off.
    auto& b = it->second;
    left = std::clamp(left, 0, std::max(0, b.scroll.width - b.client.width));
    top = std::clamp(top, 0, std::max(0, b.scroll.height - b.client.height));
    b.scroll.left = left;
    b.scroll.top = top;
  }
  headless_.set_scroll(e, left, top);
  if (index_->scrolled) index_->scrolled(e, left, top);
}
html::Rect ViewLayout::bounding_rect(Element& e) {
  auto* b = box(e);
  return b ? b->bounding : headless_.bounding_rect(e);
}
Element* ViewLayout::element_from_point(html::Document& d, int x, int y) {
  if (index_->boxes.empty()) return headless_.element_from_point(d, x, y);
  // The deepest element whose box holds the point: the last such in document order.
  Element* hit = nullptr;
  for (Element* e : d.all()) {
    auto* b = box(*e);
    if (!b) continue;
    const html::Rect& r = b->bounding;
    if (x >= r.left && y >= r.top && x < r.left + r.width && y < r.top + r.height) hit = e;
  }
  return hit ? hit : headless_.element_from_point(d, x, y);
}
String ViewLayout::current_style(Element& e, std::u16string_view css_longhand) {
  return headless_.current_style(e, css_longhand);
}
void ViewLayout::set_viewport(int width, int height) {
  index_->viewport_w = width;
  index_->viewport_h = height;
  headless_.set_viewport(width, height);
}

// ---- the tree as the browser gets it -------------------------------------------------------------

namespace {

constexpr std::size_t kMaxText = 1 << 20;  // one value of a message
constexpr double kMaxCoordinate = 1e7;
constexpr std::size_t kMaxBatch = 256;  // messages in one input batch

bool is_move(const json& m) {
  return m.is_array() && m.size() == 7 && m[0] == "m" && m[1] == "mousemove";
}

std::string u8(const String& s) { return to_utf8(s); }

// Attributes the browser may see: what shapes and labels the document, none that loads, submits,
// runs or names a document (srcdoc, formaction, action, target, xml:base, is). Names that are not
// HTML's (a behaviour's own: index, guid) have no meaning to the browser and pass too.
bool attribute_allowed(const String& lower) {
  static const char16_t* const kAllowed[] = {
      u"id", u"class", u"title", u"name", u"type", u"value", u"alt", u"width", u"height", u"align", u"valign",
      u"colspan", u"rowspan", u"cellpadding", u"cellspacing", u"border", u"bgcolor", u"color", u"face", u"size",
      u"nowrap", u"dir", u"lang", u"tabindex", u"accesskey", u"disabled", u"checked", u"selected", u"readonly",
      u"multiple", u"maxlength", u"rows", u"cols", u"wrap", u"for", u"label", u"placeholder", u"hidden", u"role",
      u"scope", u"headers", u"summary", u"frame", u"rules", u"span", u"start", u"clear", u"noshade", u"hspace",
      u"vspace", u"unselectable", u"contenteditable", u"draggable", u"spellcheck", u"rel", u"media", u"content",
      u"charset", u"frameborder", u"scrolling", u"marginwidth", u"marginheight", u"usemap", u"shape", u"coords",
      u"reversed", u"open", u"language"};
  for (auto* a : kAllowed)
    if (lower == a) return true;
  if (lower.rfind(u"data-", 0) == 0 || lower.rfind(u"aria-", 0) == 0) return true;
  // HTML's and SVG's names that load, submit, run or change how the document is read.
  static const char16_t* const kActive[] = {
      u"srcdoc", u"formaction", u"formmethod", u"formtarget", u"formenctype", u"formnovalidate", u"form", u"action",
      u"method", u"enctype", u"target", u"download", u"ping", u"is", u"slot", u"nonce", u"integrity",
      u"crossorigin", u"referrerpolicy", u"autofocus", u"sandbox", u"allow", u"allowfullscreen", u"http-equiv",
      u"srcset", u"sizes", u"imagesrcset", u"manifest", u"popover", u"popovertarget", u"popovertargetaction",
      u"inert", u"attributionsrc", u"shadowrootmode", u"values", u"from", u"to", u"by", u"attributename",
      u"begin", u"end", u"dur", u"fill", u"filter", u"mask", u"clip-path", u"marker-start", u"marker-mid",
      u"marker-end", u"cursor"};
  for (auto* a : kActive)
    if (lower == a) return false;
  // A plain name only: a prefixed one (xlink:href, xml:base) or an odd one is not passed on.
  if (lower.empty()) return false;
  for (char16_t c : lower)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')) return false;
  return true;
}

bool url_attribute(const String& lower) {
  static const char16_t* const kUrls[] = {u"src", u"href", u"background", u"action", u"formaction", u"data",
                                          u"poster", u"codebase", u"lowsrc", u"dynsrc", u"longdesc", u"cite",
                                          u"ping", u"srcset", u"xlink:href", u"classid", u"manifest"};
  for (auto* u : kUrls)
    if (lower == u) return true;
  return false;
}

class Serializer {
 public:
  using FrameSource = std::function<std::optional<std::string>(Element&)>;
  Serializer(DocumentView::Index& index, ViewServer::Impl& server, const String& base, FrameSource frames)
      : index_(index), server_(server), base_(base), frames_(std::move(frames)) {}
  // Ids sent in their current state by this serializer.
  std::set<std::uint64_t> fresh;

  json node(Node& n) {
    index_.add(n);
    fresh.insert(n.uid());
    json j;
    j["i"] = n.uid();
    if (n.type() == NodeType::text) {
      j["x"] = u8(static_cast<html::Text&>(n).data());
      return j;
    }
    if (n.type() != NodeType::element) {
      j["m"] = 0;  // comments keep their place among the siblings, nothing else
      return j;
    }
    Element& e = *n.as_element();
    j["n"] = u8(e.is_html() ? e.local_name() : to_lower(e.scope_name()) + u":" + e.local_name());
    // Script and XML islands stay in the engine: the browser gets an empty, hidden element.
    if (e.is(u"script") || e.local_name() == u"xml") return j;
    // A media player control shows as the browser's media element (its state under "pl").
    if (auto v = html::player_view(e)) j["pl"] = player(e, *v);
    json attrs = json::array();
    for (auto& [name, value] : attributes(e)) attrs.push_back(json::array({u8(name), u8(value)}));
    // A frame shows its window's own view, whatever its src said (also when it has none).
    if (is_frame(e) && !e.has_attribute(u"src"))
      if (auto src = frames_(e)) attrs.push_back(json::array({"src", *src}));
    if (!attrs.empty()) j["a"] = std::move(attrs);
    String css = style_text(e);
    if (!css.empty()) j["s"] = u8(css);
    json props = properties(e);
    if (!props.empty()) j["p"] = std::move(props);
    if (!e.children().empty() && !e.is(u"iframe") && !e.is(u"frame")) {
      json kids = json::array();
      for (auto& c : e.children()) kids.push_back(node(*c));
      j["c"] = std::move(kids);
    }
    return j;
  }

  // The attributes the browser may see, URLs made absolute and resources routed through the
  // view server. No event handler attribute and no URL that runs code reaches the browser.
  std::vector<std::pair<String, String>> attributes(Element& e) {
    std::vector<std::pair<String, String>> out;
    for (auto& a : e.attributes()) {
      std::optional<String> v = attribute(e, a.name, a.value);
      if (v) out.emplace_back(a.name, *v);
    }
    return out;
  }

  std::optional<String> attribute(Element& e, const String& name, const html::Value& value) {
    if (value.is_object() || value.empty() || value.null()) return std::nullopt;
    String lower = to_lower(name);
    if (lower.size() > 2 && lower.rfind(u"on", 0) == 0) return std::nullopt;
    if (lower == u"style") return std::nullopt;  // the style goes as one text of its own
    String v = value.to_string();
    if (!url_attribute(lower)) {
      if (!attribute_allowed(lower)) return std::nullopt;
      return v;
    }
    if (lower == u"src" && is_frame(e)) {
      auto src = frames_(e);
      return src ? std::optional<String>(from_utf8(*src)) : std::nullopt;
    }
    bool resource = (lower == u"src" && (e.is(u"img") || (e.is(u"input") && e.input_type() == u"image"))) ||
                    (lower == u"href" && e.is(u"link")) || lower == u"background";
    // A refused resource is never fetched: the browser lays out no image, so its size tells nothing.
    if (resource) return resource_src(v);
    if (lower == u"href" && (e.is(u"a") || e.is(u"area")))
      if (auto link = inet::url::CheckShown(v, inet::url::Shown::kLink, base_)) return link.url;
    return std::nullopt;  // frames, objects, forms and the rest load nothing in the browser
  }

  static bool is_frame(Element& e) { return e.is(u"iframe") || e.is(u"frame"); }

  // What the browser's media element shows of a player control, which the view plays from now
  // on. Its source is fetched through the view server where the view lets the page play it; a
  // local path is checked as the file it names.
  json player(Element& e, const html::PlayerView& v) {
    html::player_mirror(e);
    String url = v.url.starts_with(u"/") ? inet::url::FileAddress(v.url) : v.url;
    inet::url::Decision d;
    if (!url.empty()) d = inet::url::CheckShown(url, inet::url::Shown::kMedia, base_);
    String name = url.substr(0, url.find_first_of(u"?#"));
    bool audio = inet::mime_type_for(name).starts_with(u"audio/");
    return json{{"k", audio ? "audio" : "video"}, {"src", d ? server_.resource_path(d.url) : std::string()},
                {"play", v.playing}, {"stop", v.stopped}, {"mute", v.muted}, {"vol", v.volume}, {"at", v.seek_to},
                {"seek", v.seeks}, {"ctl", v.controls}, {"g", v.generation}};
  }

  // A resource the browser fetches through the view server, when the page may load it.
  std::optional<String> resource_src(const String& v) const {
    auto d = inet::url::CheckShown(v, inet::url::Shown::kResource, base_);
    if (!d) return std::nullopt;
    return from_utf8(server_.resource_path(d.url));
  }

  // Every url() of a style routed like an image's src: the browser cannot fetch vlt: itself, and
  // the view's policy loads nothing from elsewhere.
  String style_urls(const String& css) const {
    String out;
    std::size_t at = 0;
    for (;;) {
      std::size_t u = at;
      while ((u = css.find(u'(', u)) != String::npos &&
             !(u >= 3 && to_lower(std::u16string_view(css).substr(u - 3, 3)) == u"url"))
        ++u;
      if (u == String::npos) break;
      std::size_t b = u + 1;
      while (b < css.size() && css[b] == u' ') ++b;
      char16_t quote = b < css.size() && (css[b] == u'"' || css[b] == u'\'') ? css[b] : 0;
      std::size_t vb = quote ? b + 1 : b;
      std::size_t ve = quote ? css.find(quote, vb) : css.find(u')', vb);
      std::size_t close = ve == String::npos ? String::npos : css.find(u')', ve);
      if (close == String::npos) break;
      String v = css.substr(vb, ve - vb);
      if (!quote)
        while (!v.empty() && v.back() == u' ') v.pop_back();
      std::optional<String> src = v.empty() ? std::nullopt : resource_src(v);
      out += css.substr(at, u + 1 - at);
      out += u"\"" + src.value_or(u"") + u"\")";
      at = close + 1;
    }
    return out + css.substr(at);
  }

  String style_text(Element& e) const {
    String css = e.style().css_text();
    String rt = e.runtime_style().css_text();
    if (!rt.empty()) css += (css.empty() ? u"" : u"; ") + rt;
    if (css.find(u'(') != String::npos) css = style_urls(css);
    // An element its behaviours paint shows their picture as its background: a PNG the engine
    // made itself, so nothing of the page's own reaches the browser this way.
    if (HBITMAP painted = html::paint_element(e)) {
      std::string png;
      bool ok = win32::EncodePng(painted, png);
      DeleteObject(painted);
      if (ok)
        css += (css.empty() ? u"" : u"; ") + String(u"background-image: url(\"data:image/png;base64,") +
               from_utf8(win32::base64_encode(png, false)) + u"\"); background-size: 100% 100%; background-repeat: no-repeat";
    }
    return css;
  }

  static json properties(Element& e) {
    json p = json::object();
    if (e.is(u"input") || e.is(u"textarea") || e.is(u"select")) {
      String t = e.input_type();
      if (e.is(u"input") && (t == u"checkbox" || t == u"radio")) p["checked"] = e.checked();
      else if (e.is(u"select")) p["selectedIndex"] = e.selected_index();
      else p["value"] = u8(e.value());
    }
    return p;
  }

 private:
  DocumentView::Index& index_;
  ViewServer::Impl& server_;
  String base_;
  FrameSource frames_;
};

// A number from a message: integral and in range, else nullopt.
std::optional<int> integer(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > kMaxCoordinate) return std::nullopt;
  return static_cast<int>(d);
}
std::optional<std::uint64_t> node_id(const json& v) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return std::nullopt;
  return v.get<std::uint64_t>();
}

}  // namespace

// ---- the view -----------------------------------------------------------------------------------

DocumentView::DocumentView(ViewServer& server, std::uint64_t id) : DocumentView(server.impl_, id, nullptr) {}

DocumentView::DocumentView(std::shared_ptr<ViewServer::Impl> server, std::uint64_t id, DocumentView* top)
    : server_(std::move(server)), id_(id), index_(std::make_shared<Index>()), top_(top ? top : this) {
  std::lock_guard lk(server_->views_mu);
  server_->views[id_] = this;
  server_->view_threads[id_] = GetCurrentThreadId();
}

std::optional<std::string> DocumentView::frame_address(Element& frame) {
  const std::shared_ptr<html::Window>& window = frame.loaded_content_window();
  if (!window) return std::nullopt;
  auto it = frames_.find(frame.uid());
  if (it == frames_.end() || it->second.element.expired()) {
    if (it != frames_.end()) frames_.erase(it);
    // Frames whose element is gone take their views with them.
    for (auto f = frames_.begin(); f != frames_.end();) f = f->second.element.expired() ? frames_.erase(f) : std::next(f);
    FrameView f{frame.shared_from_this(),
                std::unique_ptr<DocumentView>(new DocumentView(server_, server_->next_frame_view++, this))};
    it = frames_.emplace(frame.uid(), std::move(f)).first;
  }
  DocumentView& view = *it->second.view;
  if (view.window_ != window) view.show(window);
  return server_->origin_text + "/v/" + std::to_string(view.id_) + "?t=" + server_->token;
}

DocumentView* DocumentView::view_of(html::Window* window) {
  if (window_.get() == window) return this;
  for (auto& [uid, f] : frames_)
    if (f.view->window_.get() == window) return f.view.get();
  return nullptr;
}

void run_modal(const std::function<bool()>& done) {
  com::ModalScope modal;  // calls that come in meanwhile are served, whatever this thread waited on
  MSG msg;
  while (!done()) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::optional<String> DocumentView::ask(html::Window& window, const std::string& kind, const String& text,
                                        const String& value) {
  DocumentView* view = top_->view_of(&window);
  if (view && view != this) return view->ask(window, kind, text, value);
  if (connections_.empty()) return std::nullopt;
  std::uint64_t id = ++asked_;
  Answer& pending = answers_[id];
  pending.question = json{{"op", "ask"}, {"id", id}, {"kind", kind}, {"text", u8(text)}, {"value", u8(value)}}.dump();
  send_all(pending.question);
  std::shared_ptr<bool> alive = alive_;
  // The tab going away ends the question too; a window of its own keeps it while its browser may
  // still come back, and asks that browser again.
  run_modal([&] { return !*alive || answers_[id].given || (connections_.empty() && !top_->close_timer_); });
  if (!*alive) return std::nullopt;
  std::optional<String> answer = std::move(answers_[id].value);
  answers_.erase(id);
  return answer;
}

void DocumentView::wake_asker() {
  // GetMessageW runs posted work without returning; a message makes the waiting loop look again.
  if (!answers_.empty()) PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void DocumentView::frame_loaded(html::Window& frame) {
  if (top_ != this) return top_->frame_loaded(frame);
  Element* element = frame.frame_element();
  DocumentView* parent = view_of(frame.parent());
  if (!element || !parent) return;
  auto it = frames_.find(element->uid());
  bool known = it != frames_.end();
  // A view that took the window up while its page was still being fetched (a flush of the parent
  // that ran meanwhile) sent the empty document: now that the page stands, it sends it again.
  if (known && !it->second.element.expired() && it->second.view->window_.get() == &frame)
    it->second.view->show(it->second.view->window_);
  auto src = frame_address(*element);
  // A frame the browser already shows keeps its view, which now sends the new page; one shown
  // before its window was made gets the view's address now, and one sent to this page by its
  // src loads it anew now that the old page has let it go.
  bool going = parent->frames_going_.erase(element->uid()) > 0;
  if (src && (!known || going) && parent->index_->nodes.count(element->uid()))
    parent->send_all(json{{"op", "batch"}, {"m", json::array({json::array({"a", element->uid(), "src", *src})})}}.dump());
}

DocumentView::~DocumentView() {
  *alive_ = false;
  disarm_close_timer();
  wake_asker();
  if (window_) {
    window_->document().on_first_mutation({});
    window_->document().log_mutations(false);
  }
  {
    std::lock_guard lk(server_->views_mu);
    server_->views.erase(id_);
    server_->view_threads.erase(id_);
  }
  for (auto c : connections_) server_->close(c);
}

void DocumentView::show(std::shared_ptr<html::Window> window) {
  if (window_) {
    window_->document().on_first_mutation({});
    window_->document().log_mutations(false);
  }
  window_ = std::move(window);
  // The browser tells its size when it connects and when it is resized, not for each new page:
  // the next page of this view takes the size it was last told, and hears it as a resize (it
  // was built for the engine's default size, and pages lay themselves out on their resize).
  int width = index_ ? index_->viewport_w : 0, height = index_ ? index_->viewport_h : 0;
  index_ = std::make_shared<Index>();
  taken_.clear();
  flush_pending_ = false;
  if (top_ == this) frames_.clear();  // a new page: its frames are new too
  if (!window_) return;
  // The browser tells where it shows the page when it moves, not for each new page.
  window_->screen_left = origin_.x;
  window_->screen_top = origin_.y;
  html::Document& doc = window_->document();
  index_->doc = window_->document_ptr();
  std::weak_ptr<Index> weak = index_;
  std::weak_ptr<bool> alive = alive_;
  index_->scrolled = [this, alive](Element& e, int left, int top) {
    if (auto a = alive.lock(); a && *a) send_all(json{{"op", "batch"}, {"m", json::array({json::array({"sc", e.uid(), left, top})})}}.dump());
  };
  doc.set_layout(std::make_unique<ViewLayout>(doc, index_));
  if (width > 0 && height > 0) {
    auto keep = window_;
    resize_to(width, height);
    if (window_ != keep) return;  // the handler showed another page
  }
  doc.log_mutations(true);
  doc.take_mutations();
  doc.on_first_mutation([this, alive] {
    if (auto a = alive.lock(); a && *a) schedule_flush();
  });
  if (!connections_.empty()) send_all(snapshot());
}

void DocumentView::resize_to(int width, int height) {
  auto keep = window_;  // a handler may show another page
  keep->document().layout().set_viewport(width, height);
  html::EventObject e;
  e.type = u"resize";
  keep->fire(u"onresize", e);
}

// The pointer went on moving while a dialog held the input: once the dialog is gone each page
// hears where the pointer is now, as an owner window does when its dialog closes, so that an
// element it left meanwhile loses its hover instead of keeping it until the pointer comes back.
void DocumentView::pointer_after_hold() {
  std::vector<DocumentView*> views{this};
  for (auto& [id, f] : frames_)
    if (f.view) views.push_back(f.view.get());
  for (DocumentView* v : views) {
    if (!v->held_pointer_) continue;
    auto [connection, text] = std::move(*v->held_pointer_);
    v->held_pointer_.reset();
    std::weak_ptr<bool> alive = v->alive_;
    // After the dialog's caller went on; a hold made again meanwhile keeps it for its own end.
    win32::post_task(GetCurrentThreadId(), [v, alive, connection, text] {
      auto a = alive.lock();
      if (!a || !*a || !v->window_) return;
      json m = json::parse(text, nullptr, false);
      // The node it was over is gone (the page drew anew): the page then has nothing under it.
      auto id = m.is_array() && m.size() > 2 ? node_id(m[2]) : std::nullopt;
      if (m.is_array() && m.size() > 2 && m[1] == "mousemove" && !(id && v->index_->element(*id))) m[1] = "mouseleave";
      v->receive(connection, m.dump());
    });
  }
}

void DocumentView::schedule_flush() {
  if (flush_pending_) return;
  flush_pending_ = true;
  std::weak_ptr<bool> alive = alive_;
  // After the running script or event: one batch for everything it changed.
  win32::post_task(GetCurrentThreadId(), [this, alive] {
    if (auto a = alive.lock(); a && *a) {
      flush_pending_ = false;
      flush();
    }
  });
}

std::string DocumentView::snapshot() {
  json j{{"op", "snap"}};
  if (!window_) return j.dump();
  html::Document& doc = window_->document();
  index_->nodes.clear();
  doc.take_mutations();  // the snapshot holds them
  Serializer s(*index_, *server_, doc.url(), [this](Element& e) { return top_->frame_address(e); });
  j["v"] = doc.version();
  j["url"] = u8(doc.url());
  j["title"] = u8(doc.title());
  if (Element* root = doc.document_element()) {
    json r = s.node(*root);
    j["root"] = std::move(r);
  }
  range_moves_seen_ = doc.element_selection_moves();
  focus_shown_ = doc.active_element() ? doc.active_element()->uid() : 0;
  if (focus_shown_) j["focus"] = focus_shown_;
  if (dock_toggled_) j["dock"] = docked_;
  if (auto held = held_text()) j["held"] = u8(*held);
  return j.dump();
}

std::optional<String> DocumentView::held_text() const {
  if (holds_.empty()) return std::nullopt;
  const String& dialog = holds_.back().dialog;
  String what = dialog.empty() ? String(u"A dialog") : u"The dialog \u201C" + dialog + u"\u201D";
  return what + u" is waiting for your answer; this page takes no input until it is closed.";
}

void DocumentView::tell_held() {
  json j{{"op", "held"}};
  if (auto held = held_text()) j["text"] = u8(*held);
  send_all(j.dump());
}

void DocumentView::show_dock_control(bool docked, std::function<void()> toggled) {
  docked_ = docked;
  dock_toggled_ = std::move(toggled);
  send_all(json{{"op", "dock"}, {"docked", docked}}.dump());
}

void DocumentView::leave_other_pages() {
  std::vector<std::shared_ptr<html::Document>> others;
  auto add = [&](DocumentView* v) {
    if (v && v != this && v->window_ && v->window_->document().active_element()) others.push_back(v->window_->document_ptr());
  };
  add(top_);
  for (auto& [uid, f] : top_->frames_) add(f.view.get());
  for (auto& d : others) d->blur();
}

std::pair<int, int> DocumentView::viewport_size() const { return {index_->viewport_w, index_->viewport_h}; }

std::optional<std::pair<int, int>> DocumentView::content_size() {
  if (!window_ || !reports_) return std::nullopt;
  html::Document& doc = window_->document();
  auto box = [&](Element* e) -> const Index::Box* {
    if (!e) return nullptr;
    auto it = index_->boxes.find(e->uid());
    return it == index_->boxes.end() ? nullptr : &it->second;
  };
  // What the root and the body scroll over (whichever scrolls the page, quirks or not).
  int width = index_->viewport_w, height = index_->viewport_h;
  for (Element* e : {doc.document_element(), doc.body()})
    if (const Index::Box* b = box(e)) {
      width = std::max(width, b->scroll.width);
      height = std::max(height, b->scroll.height);
    }
  // A frame's page scrolls inside its element: the page needs where the element stands, its
  // borders and what the frame's page needs.
  for (auto& [uid, f] : top_->frames_) {
    auto element = f.element.lock();
    Element* e = element ? element->as_element() : nullptr;
    if (!e || e->document().get() != &doc || !f.view || f.view.get() == this) continue;
    const Index::Box* b = box(e);
    std::optional<std::pair<int, int>> inner = f.view->content_size();
    if (!b || !inner) continue;
    int scrollX = 0, scrollY = 0;
    for (Element* s : {doc.document_element(), doc.body()})
      if (const Index::Box* sb = box(s)) scrollX += sb->scroll.left, scrollY += sb->scroll.top;
    int bordersX = 2 * b->client.left, bordersY = 2 * b->client.top;  // clientLeft/Top: the border widths
    width = std::max(width, b->bounding.left + scrollX + bordersX + inner->first);
    height = std::max(height, b->bounding.top + scrollY + bordersY + inner->second);
  }
  return std::make_pair(width, height);
}

void DocumentView::size_windows(int width, int height) {
  send_all(json{{"op", "size"}, {"width", width}, {"height", height}}.dump());
}

bool DocumentView::selection_news(html::Document& doc, std::vector<std::uint64_t>& op) {
  std::uint64_t moves = doc.text_selection_moves();
  if (moves == selection_moves_seen_) return false;
  selection_moves_seen_ = moves;
  Element* a = doc.active_element();
  std::size_t start = 0, end = 0;
  if (!a || !index_->nodes.count(a->uid()) || !doc.text_selection(a, start, end)) return false;
  op = {a->uid(), start, end, moves};
  selection_told_ = moves;
  return true;
}

void DocumentView::flush() {
  if (!window_) return;
  html::Document& doc = window_->document();
  auto log = doc.take_mutations();
  // A focus moved by script without a change of the tree is news to the browser too, and so is a
  // selection that script or a range moved in the focused field.
  Element* active = doc.active_element();
  bool refocus = active && active->uid() != focus_shown_;
  std::vector<std::uint64_t> selected;
  bool reselect = selection_news(doc, selected);
  // The selection in editable content that the engine moved (a command, a range's select).
  Element* ranged = nullptr;
  bool ranged_collapsed = true;
  if (std::uint64_t moves = doc.element_selection_moves(); moves != range_moves_seen_) {
    range_moves_seen_ = moves;
    if (!doc.element_selection(ranged, ranged_collapsed) || !ranged->content_editable()) ranged = nullptr;
  }
  bool keys = keys_seen_ != keys_answered_;
  if (log.empty() && !refocus && !reselect && !ranged && !keys) return;
  std::set<std::uint64_t> players;  // told of their player's state in this batch
  if (changed_ && !log.empty()) {
    std::shared_ptr<bool> alive = alive_;
    auto changed = changed_;  // outlives this view if the handler closes the tab
    changed();
    if (!*alive) return;
  }
  if (connections_.empty()) return;
  Serializer s(*index_, *server_, doc.url(), [this](Element& e) { return top_->frame_address(e); });
  json ops = json::array();
  for (auto& m : log) {
    auto node = index_->nodes.count(m.node) ? index_->nodes[m.node].lock() : nullptr;
    // Sent in its current state earlier in this batch: what the entry says is already there.
    if (m.kind != html::Mutation::remove && s.fresh.count(m.node)) continue;
    switch (m.kind) {
      case html::Mutation::insert: {
        // The node as it is now; later entries of the batch then apply as no-ops or moves.
        std::shared_ptr<Node> n;
        if (!node) {
          // A node the browser has not seen: find it under its parent.
          if (auto p = index_->find(m.parent))
            for (auto& c : p->children())
              if (c->uid() == m.node) n = c;
        } else {
          n = node;
        }
        if (!n || !n->parent() || n->parent()->uid() != m.parent) {
          // Moved or removed again within the batch: a later entry says where it went.
          if (n && !n->parent()) continue;
          if (!n) continue;
        }
        if (n->parent() && n->parent()->type() == NodeType::element &&
            (n->parent()->as_element()->is(u"script") || n->parent()->as_element()->local_name() == u"xml"))
          continue;
        ops.push_back(json::array({"i", m.parent, m.before, s.node(*n)}));
        break;
      }
      case html::Mutation::remove:
        s.fresh.erase(m.node);
        // A node made and dropped again since the browser last heard is not the browser's to remove
        // (a text set many times over in one batch).
        if (index_->sent(m.node)) ops.push_back(json::array({"r", m.node}));
        break;
      case html::Mutation::attribute: {
        if (!node || node->type() != NodeType::element) break;
        Element& e = *node->as_element();
        String lower = to_lower(m.name);
        // The value the person just typed is the browser's already: echoing it would undo keys
        // typed meanwhile.
        if (lower == u"value" && m.node == typed_) break;
        if (lower == u"value" || lower == u"checked" || lower == u"selectedindex") {
          json p = Serializer::properties(e);
          for (auto& [k, v] : p.items()) ops.push_back(json::array({"p", m.node, k, v}));
          if (!(lower == u"value" && e.has_attribute(u"value"))) break;
        }
        // A frame the browser shows loads anew once its next page stands (frame_loaded), not when
        // it is sent there: the page it shows may still ask whether to leave it, and a browser
        // frame loaded anew meanwhile would take that page, and the question, away.
        if (lower == u"src" && (e.is(u"iframe") || e.is(u"frame")) && index_->sent(m.node)) {
          auto known = top_->frames_.find(e.uid());
          if (known != top_->frames_.end() && !known->second.element.expired()) {
            frames_going_.insert(m.node);
            break;
          }
        }
        const html::Value* v = e.attribute(m.name);
        std::optional<String> shown = v ? s.attribute(e, m.name, *v) : std::nullopt;
        if (shown) ops.push_back(json::array({"a", m.node, u8(m.name), u8(*shown)}));
        else ops.push_back(json::array({"a", m.node, u8(m.name), nullptr}));
        break;
      }
      case html::Mutation::text:
        if (node && node->type() == NodeType::text)
          ops.push_back(json::array({"t", m.node, u8(static_cast<html::Text&>(*node).data())}));
        break;
      case html::Mutation::style:
        if (node && node->type() == NodeType::element)
          ops.push_back(json::array({"s", m.node, u8(s.style_text(*node->as_element()))}));
        break;
      case html::Mutation::control:
        if (node && node->type() == NodeType::element && players.insert(m.node).second)
          if (auto v = html::player_view(*node->as_element()))
            ops.push_back(json::array({"pl", m.node, s.player(*node->as_element(), *v)}));
        break;
    }
  }
  if (++flushes_ % 64 == 0) {
    index_->dropped.clear();
    for (auto it = index_->nodes.begin(); it != index_->nodes.end();) {
      if (!it->second.expired()) {
        ++it;
        continue;
      }
      index_->dropped.insert(it->first);
      it = index_->nodes.erase(it);
    }
    // Boxes of nodes the engine dropped that the browser has not yet said are gone.
    for (auto it = index_->boxes.begin(); it != index_->boxes.end();)
      it = index_->nodes.count(it->first) ? std::next(it) : index_->boxes.erase(it);
  }
  // A field the page's script focused gets the browser's focus too, so that typing goes there.
  if (Element* a = doc.active_element(); a && a->uid() != focus_shown_ && index_->nodes.count(a->uid())) {
    focus_shown_ = a->uid();
    ops.push_back(json::array({"fo", focus_shown_}));
  }
  // After the value: the browser's field takes the range the engine's field has.
  if (reselect) ops.push_back(json::array({"sl", selected[0], selected[1], selected[2], selected[3]}));
  if (ranged && index_->nodes.count(ranged->uid())) ops.push_back(json::array({"rs", ranged->uid(), ranged_collapsed ? 1 : 0}));
  if (ops.empty() && !keys) return;
  // "e": the browser's edits this batch answers, so that it drops what it typed past since; "k":
  // the last key left to the engine that it answers, so that the browser lets the keys after it go.
  json batch{{"op", "batch"}, {"v", doc.version()}, {"e", edits_seen_}, {"m", std::move(ops)}};
  if (keys) batch["k"] = keys_answered_ = keys_seen_;
  send_all(batch.dump());
}

void DocumentView::take_content(Element& host, const String& markup) {
  html::Document& doc = *host.document();
  // Resources show in the browser under the view server's addresses: they are stored under their own.
  String prefix = from_utf8("/r/" + server_->token + "/"), own;
  for (std::size_t at = 0;;) {
    std::size_t p = markup.find(prefix, at);
    if (p == String::npos) {
      own += markup.substr(at);
      break;
    }
    std::size_t d = p + prefix.size(), e = d;
    while (e < markup.size() && e - d < 9 && markup[e] >= u'0' && markup[e] <= u'9') ++e;
    String url = e > d ? server_->resource_url(std::stoul(to_utf8(markup.substr(d, e - d)))) : String();
    own += markup.substr(at, p - at);
    own += url.empty() ? markup.substr(p, e - p) : inet::html::HtmlEscape(url);
    at = e;
  }
  // What a browser sends is never trusted as markup: no script, handler or unchecked address.
  String content = inet::html::SanitizeHtmlFragment(own, doc.url());
  // The same content again (the browser's edit changed no markup) leaves the engine's nodes be.
  auto& [taken, made] = taken_[host.uid()];
  if (content != taken || host.inner_html() != made) {
    host.set_inner_html(content);
    doc.take_mutations();  // the browser shows this already
    taken = content;
    made = host.inner_html();
  }
  give_back(host);
}

void DocumentView::give_back(Element& e) {
  html::Document& doc = *e.document();
  json ops = json::array();
  if (e.content_editable()) {
    Serializer s(*index_, *server_, doc.url(), [this](Element& f) { return top_->frame_address(f); });
    json kids = json::array();
    for (auto& c : e.children()) kids.push_back(s.node(*c));
    ops.push_back(json::array({"ed", e.uid(), std::move(kids)}));
  } else {
    json p = Serializer::properties(e);
    for (auto& [k, v] : p.items()) ops.push_back(json::array({"p", e.uid(), k, v}));
  }
  if (!ops.empty()) send_all(json{{"op", "batch"}, {"v", doc.version()}, {"e", edits_seen_}, {"m", std::move(ops)}}.dump());
}

void DocumentView::attach(std::uint64_t connection) {
  if (ended_) {
    server_->send(connection, json{{"op", "ended"}}.dump());
    server_->close(connection);
    return;
  }
  connections_.push_back(connection);
  ++attachments_;
  sent_away_ = false;
  disarm_close_timer();
  flush();  // what is pending belongs to the browsers already attached
  server_->send(connection, snapshot());
  for (auto& [id, a] : answers_)
    if (!a.given) server_->send(connection, a.question);
}

void DocumentView::detach(std::uint64_t connection) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
  if (connections_.empty()) {
    if (windows_closed_ && !sent_away_) arm_close_timer();
    wake_asker();
  }
}

void DocumentView::send_all(const std::string& text) {
  for (auto c : connections_) server_->send(c, text);
}

void DocumentView::close_windows() {
  sent_away_ = true;
  disarm_close_timer();
  send_all(json{{"op", "close"}}.dump());
}

void DocumentView::end() {
  if (ended_) return;
  close_windows();
  ended_ = true;
}

namespace {
// The views waiting out the grace of their windows' close, by timer (timers are the thread's own).
std::map<UINT_PTR, std::pair<std::weak_ptr<bool>, DocumentView*>>& close_timers() {
  thread_local std::map<UINT_PTR, std::pair<std::weak_ptr<bool>, DocumentView*>> timers;
  return timers;
}
}  // namespace

void DocumentView::arm_close_timer() {
  disarm_close_timer();
  close_timer_ = SetTimer(nullptr, 0, close_grace_ms_, &DocumentView::on_close_timer);
  if (close_timer_) close_timers()[close_timer_] = {alive_, this};
}

void DocumentView::disarm_close_timer() {
  if (!close_timer_) return;
  KillTimer(nullptr, close_timer_);
  close_timers().erase(close_timer_);
  close_timer_ = 0;
}

void DocumentView::on_close_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = close_timers().find(id);
  if (it == close_timers().end()) return;
  auto [alive, view] = it->second;
  close_timers().erase(it);
  auto a = alive.lock();
  if (!a || !*a) return;
  view->close_timer_ = 0;
  if (!view->connections_.empty() || view->sent_away_ || !view->windows_closed_) return;
  // Its owner may end the view here: nothing of it is touched after the call.
  std::function<void()> closed = view->windows_closed_;
  closed();
}

bool DocumentView::receive(std::uint64_t connection, const std::string& text, bool flush_after) {
  auto refuse = [&](const char* why) {
    ++server_->refused;
    server_->send(connection, json{{"op", "error"}, {"reason", why}}.dump());
    return false;
  };
  if (!window_) return refuse("no document");
  json all = json::parse(text, nullptr, false);
  if (all.is_discarded() || !all.is_array() || all.empty() || !all[0].is_string()) return refuse("not an event message");
  std::shared_ptr<html::Document> doc = window_->document_ptr();
  std::shared_ptr<html::Window> keep = window_;
  // A handler may wait, and the tab be closed meanwhile: this view is then gone, and nothing here
  // may be touched any more.
  std::shared_ptr<bool> alive = alive_;
  auto one = [&](const json& m) -> bool {
  if (m.empty() || !m[0].is_string()) return refuse("not an event message");
  std::string kind = m[0].get<std::string>();
  // A key the browser left to the engine is answered however it fares, so that the browser lets
  // the keys it holds after it go.
  if (kind == "k" && m.size() == 6)
    if (auto seq = node_id(m[5]); seq && *seq > keys_seen_) keys_seen_ = *seq;
  // Input for a page that waits on its dialog is dropped, as an owner window's is; a press or a
  // key shows the dialog instead.
  if (!top_->holds_.empty() && (kind == "m" || kind == "k" || kind == "f" || kind == "v" || kind == "c" || kind == "r" || kind == "h" || kind == "g")) {
    bool asks = m.size() > 1 && m[1].is_string() && ((kind == "m" && m[1] == "mousedown") || (kind == "k" && m[1] == "keydown"));
    if (asks && top_->holds_.back().forward) top_->holds_.back().forward();
    if (kind == "m" && m.size() > 1 && (m[1] == "mousemove" || m[1] == "mouseleave")) held_pointer_.emplace(connection, m.dump());
    // Typing dropped here would stay in the browser's field while the engine keeps the old text,
    // and a later save would silently lose it: the field is given the engine's content back.
    if ((kind == "v" || kind == "h") && m.size() == 4)
      if (auto id = node_id(m[1]), edits = node_id(m[3]); id && edits)
        if (Element* e = index_->element(*id)) {
          edits_seen_ = std::max(edits_seen_, *edits);
          give_back(*e);
        }
    return true;
  }
  auto target = [&](std::size_t i) -> Element* {
    auto id = node_id(m[i]);
    return id ? index_->element(*id) : nullptr;
  };
  // Input for a node the browser was sent and the page removed since, with nothing else to take
  // it (no focus for a key, nothing new at a release's point): the body takes it, as input with
  // no target does, so that the page's handlers still hear it. A node never sent stays refused.
  auto to_body_if_sent = [&](std::optional<std::uint64_t> id) -> Element* {
    return id && index_->sent(*id) ? doc->body() : nullptr;
  };
  auto ints = [&](std::size_t from, std::size_t count, int* out) {
    for (std::size_t k = 0; k < count; ++k) {
      auto v = integer(m[from + k]);
      if (!v) return false;
      out[k] = *v;
    }
    return true;
  };
  if (kind == "d") {  // ["d", question, answer]: the person answered a dialog (null: cancelled)
    auto id = node_id(m.size() == 3 ? m[1] : json());
    auto it = id ? answers_.find(*id) : answers_.end();
    if (it == answers_.end() || it->second.given) {
      if (id && *id <= asked_) return true;  // answered already in another browser
      return refuse("no such question");
    }
    const json& a = m[2];
    if (a.is_string() && a.get_ref<const std::string&>().size() > kMaxText) return refuse("bad answer");
    if (!(a.is_null() || a.is_boolean() || a.is_string())) return refuse("bad answer");
    it->second.given = true;
    if (a.is_string()) it->second.value = from_utf8(a.get<std::string>());
    else if (a.is_boolean() && a.get<bool>()) it->second.value = String();
    wake_asker();
  } else if (kind == "m") {
    // ["m", type, id, x, y, button, mods(, the browser's insertions so far; -1: sent again(, the
    // press's count in a quick run: 2 on the second click of a double-click))]
    static const char* const kTypes[] = {"click", "dblclick", "mousedown", "mouseup", "contextmenu", "mousemove", "mouseleave"};
    if (m.size() < 7 || m.size() > 9 || (m.size() >= 8 && !m[7].is_number_integer()) || !m[1].is_string())
      return refuse("bad mouse message");
    int count = 0;
    if (m.size() == 9) {
      auto c = integer(m[8]);
      if (!c || *c < 0) return refuse("bad mouse message");
      count = *c;
    }
    std::string type = m[1].get<std::string>();
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) return refuse("unknown mouse event");
    int v[4];
    if (!ints(3, 4, v)) return refuse("bad mouse message");
    if (type == "mouseleave") {  // the pointer left the page: nothing of it is under the pointer
      doc->move_mouse_to(nullptr, v[0], v[1]);
      return true;
    }
    Element* e = target(2);
    auto id = node_id(m[2]);
    if (!e && m.size() >= 8 && m[7].get<std::int64_t>() >= 0 && type != "mousemove" && id && index_->sent(*id)) {
      // The page replaced the node under the pointer before the browser heard (a list drawn
      // again): once the browser has the new nodes, it sends the press again for the one now at
      // its point, which is where the person pressed.
      flush();
      if (!*alive) return true;
      if (!window_ || window_->document_ptr() != doc) return true;  // another page: the press is moot
      json again = m;
      server_->send(connection, json{{"op", "again"}, {"m", std::move(again)}}.dump());
      return true;
    }
    // A release sent again where nothing new lay at its point: dropped, it would leave what its
    // press began (a drag, a pressed look) going until the next press.
    if (!e && type == "mouseup" && m.size() >= 8 && m[7].get<std::int64_t>() == -1) e = to_body_if_sent(id);
    if (!e) return refuse("no such node");
    if (type == "mousedown") {
      leave_other_pages();
      if (!*alive) return true;
      if (!(e = target(2))) return true;  // a blur handler took it away
    }
    if (type == "mousemove") {
      doc->move_mouse_to(e, v[0], v[1]);
    } else if (!doc->mouse(e, from_utf8(type), v[0], v[1], v[2], v[3], count) && type == "mousedown" && *alive) {
      // The page took the press for its own (a drag): the browser keeps the pointer on this page
      // until the release.
      server_->send(connection, json{{"op", "hold"}, {"m", m}}.dump());
    }
  } else if (kind == "k") {  // ["k", type, id, keyCode, mods(, seq: a key left to the engine)]
    if ((m.size() != 5 && m.size() != 6) || !m[1].is_string()) return refuse("bad key message");
    std::string type = m[1].get<std::string>();
    if (type != "keydown" && type != "keypress" && type != "keyup") return refuse("unknown key event");
    Element* e = target(2);
    // The browser sends a key to the node it has focused; the page may have replaced that node
    // since (a list redrawn under the keys). The key then goes where the page moved the focus,
    // as it would have had the browser heard first, rather than being lost.
    if (auto id = node_id(m[2]); id && !(e && doc->contains(e))) {
      Element* a = doc->active_element();
      if (a && doc->contains(a)) e = a;
      else if (Element* b = to_body_if_sent(id)) e = b;
    }
    if (!e) return refuse("no such node");
    int v[2];
    if (!ints(3, 2, v) || v[0] < 0 || v[0] > 0x10FFFF) return refuse("bad key message");
    doc->key(e, from_utf8(type), v[0], v[1]);
  } else if (kind == "f") {  // ["f", id]: focus moved (0: to nothing)
    if (m.size() != 2) return refuse("bad focus message");
    auto id = node_id(m[1]);
    if (!id) return refuse("bad focus message");
    if (*id == 0) {
      // A blur the browser reports before it heard of a focus the page's script gave since (a
      // list drawn again, its first item focused) is about the element left behind: the browser
      // is told of the new focus next, and the page keeps it.
      Element* a = doc->active_element();
      if (!(a && a->uid() != focus_shown_)) doc->blur();
    } else {
      Element* e = target(1);
      if (!e) return refuse("no such node");
      doc->focus(e);
    }
    if (!*alive) return true;
    focus_shown_ = *id;
  } else if (kind == "v") {  // ["v", id, value(, edits)]: the person edited a field, the browser's nth edit
    if ((m.size() != 3 && m.size() != 4) || !m[2].is_string()) return refuse("bad input message");
    std::optional<std::uint64_t> edits = m.size() == 4 ? node_id(m[3]) : std::optional<std::uint64_t>(edits_seen_);
    if (!edits) return refuse("bad input message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    if (!e->is(u"input") && !e->is(u"textarea") && !e->is(u"select")) return refuse("not a field");
    std::string v = m[2].get<std::string>();
    if (v.size() > kMaxText) return refuse("value too long");
    String value;
    if (!from_utf8_strict(v, value)) return refuse("bad input message");
    edits_seen_ = *edits;
    if (e->is(u"select")) {
      auto opts = e->options();
      for (std::size_t i = 0; i < opts.size(); ++i)
        if (opts[i]->value() == value) e->set_selected_index(static_cast<long>(i));
      doc->fire_event(e, u"onchange");
    } else {
      typed_ = e->uid();
      e->set_value(value);
      flush();
      if (!*alive) return true;
      typed_ = 0;
      doc->fire_event(e, u"onpropertychange");
    }
  } else if (kind == "c") {  // ["c", id, start, end(, moves)]: a text field's selection as the browser has it,
    // after it applied the engine's selection move `moves`
    if (m.size() != 4 && m.size() != 5) return refuse("bad selection message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    if (!e->is(u"input") && !e->is(u"textarea")) return refuse("not a field");
    int v[2];
    if (!ints(2, 2, v) || v[0] < 0 || v[1] < v[0]) return refuse("bad selection message");
    std::optional<std::uint64_t> applied = m.size() == 5 ? node_id(m[4]) : std::optional<std::uint64_t>(selection_told_);
    if (!applied) return refuse("bad selection message");
    // Reported before the browser had the engine's own last move (told or not yet told): stale.
    if (*applied < selection_told_ || doc->text_selection_moves() != selection_moves_seen_) return true;
    doc->select_text(e, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]));
    selection_moves_seen_ = doc->text_selection_moves();
  } else if (kind == "r") {  // ["r", id, collapsed]: the element holding the selection of editable content
    if (m.size() != 3) return refuse("bad range message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    int v[1];
    if (!ints(2, 1, v) || (v[0] != 0 && v[0] != 1)) return refuse("bad range message");
    doc->select_element(e, v[0] == 1);
    range_moves_seen_ = doc->element_selection_moves();
  } else if (kind == "pl") {
    // ["pl", id, what(, position)]: the person's doing in a player's media element, where it stood
    // then (ms); ["pl", id, "seeked", position]; ["pl", id, "volume", muted, volume (0-100)];
    // ["pl", id, "time", position, length]: where it stands while it plays, and the source's
    // length (0 while unknown).
    static const std::pair<const char*, html::PlayerEvent> kEvents[] = {
        {"play", html::PlayerEvent::play}, {"pause", html::PlayerEvent::pause},
        {"ended", html::PlayerEvent::ended}, {"error", html::PlayerEvent::error}};
    if (m.size() < 3 || m.size() > 5 || !m[2].is_string()) return refuse("bad player message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    const std::string& what = m[2].get_ref<const std::string&>();
    int v[2];
    if (what == "volume") {
      if (m.size() != 5 || !ints(3, 2, v) || (v[0] != 0 && v[0] != 1) || v[1] < 0 || v[1] > 100) return refuse("bad player message");
      if (!html::player_report_volume(*e, v[0] == 1, v[1])) return refuse("no player there");
      return true;
    }
    if (what == "time") {
      auto at = m.size() == 5 ? node_id(m[3]) : std::nullopt, length = m.size() == 5 ? node_id(m[4]) : std::nullopt;
      if (!at || !length) return refuse("bad player message");
      auto ms = [](std::uint64_t n) { return static_cast<long>(std::min<std::uint64_t>(n, 1'000'000'000)); };
      if (!html::player_report_time(*e, ms(*at), ms(*length))) return refuse("no player there");
      return true;
    }
    std::optional<long> position;
    if (m.size() == 4) {
      auto at = node_id(m[3]);  // any whole number of milliseconds from 0
      if (!at) return refuse("bad player message");
      position = static_cast<long>(std::min<std::uint64_t>(*at, 1'000'000'000));
    }
    if (m.size() == 5) return refuse("bad player message");
    if (what == "seeked") {
      if (!position) return refuse("bad player message");
      if (!html::player_report_position(*e, *position)) return refuse("no player there");
      return true;
    }
    auto it = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const auto& p) { return what == p.first; });
    if (it == std::end(kEvents)) return refuse("unknown player event");
    if (!html::player_report(*e, it->second, position)) return refuse("no player there");
  } else if (kind == "h") {  // ["h", id, markup, edits]: the person edited editable content, the browser's nth edit
    if (m.size() != 4 || !m[2].is_string()) return refuse("bad content message");
    auto edits = node_id(m[3]);
    if (!edits) return refuse("bad content message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    if (!e->content_editable()) return refuse("not editable");
    const std::string& v = m[2].get_ref<const std::string&>();
    if (v.size() > kMaxText) return refuse("content too long");
    String markup;
    if (!from_utf8_strict(v, markup)) return refuse("bad content message");
    flush();  // what the engine changed before goes out as it was, answering the edits before
    if (!*alive) return true;
    edits_seen_ = *edits;
    if (Element* still = target(1)) take_content(*still, markup);
  } else if (kind == "s") {  // ["s", id, left, top]
    if (m.size() != 4) return refuse("bad scroll message");
    Element* e = target(1);
    if (!e) return refuse("no such node");
    int v[2];
    if (!ints(2, 2, v)) return refuse("bad scroll message");
    if (auto it = index_->boxes.find(e->uid()); it != index_->boxes.end()) {
      it->second.scroll.left = v[0];
      it->second.scroll.top = v[1];
    }
    doc->fire_event(e, u"onscroll");
  } else if (kind == "g") {  // ["g"]: the person pressed the window's dock button
    if (m.size() != 1 || !dock_toggled_ || top_ != this) return refuse("no dock button");
    std::function<void()> toggled = dock_toggled_;  // it may replace itself
    toggled();
    if (!*alive) return true;
  } else if (kind == "o") {  // ["o", left, top]: where the browser shows the page on the screen
    int v[2];
    if (m.size() != 3 || !ints(1, 2, v)) return refuse("bad place message");
    origin_ = {v[0], v[1]};
    if (window_) {
      window_->screen_left = v[0];
      window_->screen_top = v[1];
    }
  } else if (kind == "z") {  // ["z", width, height]
    int v[2];
    if (m.size() != 3 || !ints(1, 2, v) || v[0] < 0 || v[1] < 0) return refuse("bad resize message");
    resize_to(v[0], v[1]);
    if (resized_) resized_(v[0], v[1]);
  } else if (kind == "b") {  // ["b", version, width, height, [[id, parent, 16 numbers]...], gone ids]
    // Without the gone ids the rows are every box; with them, the boxes that changed.
    bool delta = m.size() == 6;
    if ((m.size() != 5 && !delta) || !m[4].is_array() || (delta && !m[5].is_array())) return refuse("bad boxes message");
    int vp[2];
    if (!ints(2, 2, vp)) return refuse("bad boxes message");
    std::unordered_map<std::uint64_t, Index::Box> boxes;
    for (auto& row : m[4]) {
      if (!row.is_array() || row.size() != 18) return refuse("bad box");
      auto id = node_id(row[0]);
      auto parent = node_id(row[1]);
      int v[16];
      bool ok = id && parent;
      for (int k = 0; ok && k < 16; ++k) {
        auto n = integer(row[2 + k]);
        ok = n.has_value();
        if (ok) v[k] = *n;
      }
      if (!ok) return refuse("bad box");
      if (!index_->element(*id)) continue;  // gone since the browser laid it out
      Index::Box b;
      b.offset_parent = *parent;
      b.offset = {v[0], v[1], v[2], v[3]};
      b.client = {v[4], v[5], v[6], v[7]};
      b.scroll = {v[8], v[9], v[10], v[11]};
      b.bounding = {v[12], v[13], v[14], v[15]};
      boxes[*id] = b;
    }
    if (delta) {
      std::vector<std::uint64_t> ended;
      for (auto& g : m[5]) {
        auto id = node_id(g);
        if (!id) return refuse("bad boxes message");
        ended.push_back(*id);
      }
      for (auto id : ended) index_->boxes.erase(id);
      for (auto& [id, b] : boxes) index_->boxes[id] = b;
    } else {
      index_->boxes = std::move(boxes);
    }
    index_->viewport_w = vp[0];
    index_->viewport_h = vp[1];
    ++reports_;
    // Elements the browser laid out anew hear it now, before the next input.
    doc->check_resizes(true);
    if (!*alive) return true;
    if (std::function<void()> told = top_->laid_out_) told();  // it may close the view
    if (!*alive) return true;
  } else {
    return refuse("unknown message");
  }
  return true;
  };
  bool ok = true;
  if (all[0].get<std::string>() == "B") {  // ["B", [message...]]: the input of one browser task
    if (all.size() != 2 || !all[1].is_array() || all[1].empty() || all[1].size() > kMaxBatch)
      return refuse("bad input batch");
    const json& list = all[1];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& m = list[i];
      if (!m.is_array()) {
        ok = refuse("not an event message") && ok;
        continue;
      }
      // Only the last of consecutive moves matters: the pointer is where that one says.
      if (is_move(m) && i + 1 < list.size() && is_move(list[i + 1])) continue;
      ok = one(m) && ok;
      if (!*alive) return ok;
      if (!window_) break;  // the document went away under a handler
    }
  } else {
    ok = one(all);
    if (!*alive) return ok;
  }
  if (flush_after) flush();
  return ok;
}

}  // namespace vlt::shdocvw
