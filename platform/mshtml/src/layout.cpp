// The headless layout: boxes from the styles, or from boxes a test fixed.
#include <algorithm>
#include <cmath>

#include "com/strings.h"
#include "mshtml/layout.h"

namespace vlt::html {

namespace {

constexpr int kCharW = kTextCharWidth, kLineH = kTextLineHeight;

bool positioned(const String& p) { return p == u"absolute" || p == u"relative" || p == u"fixed"; }

// The properties layout reads, by their number in this table.
enum Css : int {
  kDisplay, kPosition, kLeft, kTop, kWidth, kHeight, kVisibility, kZIndex,
  kBorderLeft, kBorderTop, kBorderRight, kBorderBottom,
  kPaddingLeft, kPaddingTop, kPaddingRight, kPaddingBottom,
  kMarginLeft, kMarginTop, kMarginRight, kMarginBottom, kCssCount
};
constexpr const char16_t* kCssNames[kCssCount] = {
    u"display", u"position", u"left", u"top", u"width", u"height", u"visibility", u"z-index",
    u"border-left-width", u"border-top-width", u"border-right-width", u"border-bottom-width",
    u"padding-left", u"padding-top", u"padding-right", u"padding-bottom",
    u"margin-left", u"margin-top", u"margin-right", u"margin-bottom"};

// What layout tells apart of display and position, read from the cascade's text at once.
enum class Display { none, inline_box, block, list_item, table, row_group, row, other };
enum class Position { other, relative, absolute, fixed };

Display display_of(const String& v) {
  if (v == u"none") return Display::none;
  if (v == u"inline") return Display::inline_box;
  if (v == u"block") return Display::block;
  if (v == u"list-item") return Display::list_item;
  if (v == u"table") return Display::table;
  if (v == u"table-row-group") return Display::row_group;
  if (v == u"table-row") return Display::row;
  return Display::other;
}

Position position_of(const String& v) {
  if (v == u"relative") return Position::relative;
  if (v == u"absolute") return Position::absolute;
  if (v == u"fixed") return Position::fixed;
  return Position::other;
}

int collapsed_length(std::u16string_view s) {
  int n = 0;
  bool sp = true;
  for (char16_t c : s) {
    bool w = c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    if (w) {
      if (!sp) ++n;
      sp = true;
    } else {
      ++n;
      sp = false;
    }
  }
  if (n > 0 && sp) --n;  // trailing space
  return n;
}

std::optional<int> length_of(const String& v, int relative_to) {
  if (auto px = css_pixels(v)) return px;
  if (v.size() > 1 && v.back() == u'%') {
    auto pct = css_pixels(std::u16string_view(v).substr(0, v.size() - 1));
    if (pct) return static_cast<int>(std::lround(relative_to * *pct / 100.0));
  }
  return std::nullopt;
}

}  // namespace

void HeadlessLayout::set_viewport(int w, int h) {
  vw_ = std::max(0, w);
  vh_ = std::max(0, h);
  ++fixed_version_;
  doc_.layout_changed();
}

void HeadlessLayout::set_box(Element& e, Rect r) {
  fixed_[e.uid()] = r;
  ++fixed_version_;
  doc_.layout_changed();
}

void HeadlessLayout::clear_box(Element& e) {
  fixed_.erase(e.uid());
  ++fixed_version_;
  doc_.layout_changed();
}

const String& HeadlessLayout::css(const Element& e, int property) {
  static_assert(std::extent_v<decltype(names_)> >= kCssCount);
  auto& name = names_[property];
  if (!name) name = doc_.cascade_name(kCssNames[property]);
  return name ? doc_.cascaded(e, name) : doc_.cascaded(e, kCssNames[property]);
}

Edges HeadlessLayout::edges(Element& e, const char16_t* what) {
  std::u16string_view w(what);
  const int first = w == u"border" ? kBorderLeft : w == u"padding" ? kPaddingLeft : kMarginLeft;
  auto side = [&](int i) {
    int v = css_pixels(css(e, first + i)).value_or(0);
    return first == kMarginLeft ? v : std::max(0, v);  // margins may be negative
  };
  return {side(0), side(1), side(2), side(3)};
}

void HeadlessLayout::refresh() {
  if (built_ == doc_.version() && built_fixed_ == fixed_version_) return;
  // A fixed box or the viewport moves what nothing marks; and boxes of elements gone from the
  // document pile up: both start afresh.
  if (built_fixed_ != fixed_version_ || laid_.size() > 2 * laid_after_rebuild_ + 1024) {
    boxes_.clear();
    laid_.clear();
    waiting_.clear();
  }
  bool rebuilt = laid_.empty();
  built_ = doc_.version();
  built_fixed_ = fixed_version_;
  if (Element* root = doc_.document_element()) {
    int used = 0;
    lay(*root, 0, 0, vw_, used);
  }
  if (rebuilt) laid_after_rebuild_ = laid_.size();
}

// The origin read from an offset parent counts for every subtree being laid out below it.
void HeadlessLayout::depend(const Origin& o) {
  std::size_t from = 0;
  for (std::size_t i = path_.size(); i-- > 0;)
    if (path_[i].element->uid() == o.parent) {
      from = i + 1;
      break;
    }
  for (std::size_t i = from; i < path_.size(); ++i) path_[i].origins.push_back(o);
}

bool HeadlessLayout::reuse(Element& e, Laid& l, int x, int y, int avail_w) {
  if (l.stamp <= e.changed() || l.stamp <= doc_.sheets_version() || l.avail_w != avail_w || l.shrinking != (shrinking_ > 0)) return false;
  for (const Origin& o : l.origins) {
    auto it = o.parent ? boxes_.find(o.parent) : boxes_.end();
    int ox = it == boxes_.end() ? 0 : it->second.border.left + it->second.borders.left;
    int oy = it == boxes_.end() ? 0 : it->second.border.top + it->second.borders.top;
    if (ox != o.x || oy != o.y) return false;
  }
  // Only content placed in the flow moves along with its box.
  if ((l.x != x || l.y != y) && !l.origins.empty()) return false;
  if (l.x != x || l.y != y) shift(e, x - l.x, y - l.y);
  for (const Origin& o : l.origins) depend(o);
  boxes_[e.uid()] = l.self;
  return true;
}

void HeadlessLayout::shift(Element& e, int dx, int dy) {
  std::vector<Element*> stack{&e};
  while (!stack.empty()) {
    Element* n = stack.back();
    stack.pop_back();
    if (auto b = boxes_.find(n->uid()); b != boxes_.end()) {
      b->second.border.left += dx;
      b->second.border.top += dy;
    }
    if (auto l = laid_.find(n->uid()); l != laid_.end()) {
      l->second.x += dx;
      l->second.y += dy;
      l->second.self.border.left += dx;
      l->second.self.border.top += dy;
      // What it read of offset parents, all of them inside the moved box.
      for (Origin& o : l->second.origins) o.x += dx, o.y += dy;
    }
    for (auto& c : n->children())
      if (Element* ce = c->as_element()) stack.push_back(ce);
  }
}

// A hidden element's content has no boxes, nor what it was laid out from.
void HeadlessLayout::forget_below(Element& e) {
  std::vector<Element*> stack;
  for (auto& c : e.children())
    if (Element* ce = c->as_element()) stack.push_back(ce);
  while (!stack.empty()) {
    Element* n = stack.back();
    stack.pop_back();
    boxes_.erase(n->uid());
    laid_.erase(n->uid());
    waiting_.erase(n->uid());
    for (auto& c : n->children())
      if (Element* ce = c->as_element()) stack.push_back(ce);
  }
}

const HeadlessLayout::Box* HeadlessLayout::box_of(Element& e, bool content) {
  refresh();
  Element* root = doc_.document_element();
  if (!root || !root->contains(&e)) return nullptr;
  lay_waiting(e, content);
  auto it = boxes_.find(e.uid());
  return it == boxes_.end() || !it->second.shown ? nullptr : &it->second;
}

void HeadlessLayout::lay_waiting(Element& e, bool content) {
  if (waiting_.empty()) return;
  Element* from = content ? &e : e.parent_element();
  Element* outermost = nullptr;
  for (Element* p = from; p; p = p->parent_element())
    if (waiting_.count(p->uid())) outermost = p;
  if (!outermost) return;
  // Outermost first: a box laid out may leave boxes of its own waiting on the way down.
  std::vector<Element*> chain;
  for (Element* p = from; p != outermost; p = p->parent_element()) chain.push_back(p);
  chain.push_back(outermost);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (waiting_.count((*it)->uid())) lay_content(**it);
}

void HeadlessLayout::lay_content(Element& e) {
  waiting_.erase(e.uid());
  // The boxes above as frames, so that what the content reads of offset parents counts for them
  // as it would have in the layout that left it waiting.
  path_.clear();
  for (Element* p = &e; p; p = p->parent_element()) path_.push_back({p, {}});
  std::reverse(path_.begin(), path_.end());
  Box& b = boxes_[e.uid()];
  const int frame_w = b.borders.left + b.borders.right + b.padding.left + b.padding.right;
  int inner_h = 0, inner_w = 0;
  layout_children(e, b.border.left + b.borders.left + b.padding.left, b.border.top + b.borders.top + b.padding.top,
                  std::max(0, b.border.width - frame_w), inner_h, inner_w);
  b.content_w = inner_w;
  b.content_h = inner_h;
  for (Frame& f : path_) {
    auto l = laid_.find(f.element->uid());
    if (l == laid_.end()) continue;
    l->second.origins.insert(l->second.origins.end(), f.origins.begin(), f.origins.end());
    if (f.element == &e) l->second.self.content_w = inner_w, l->second.self.content_h = inner_h;
  }
  path_.clear();
}

// Lays out e with its border box's top-left at (x, y); returns the border-box height.
int HeadlessLayout::lay(Element& e, int x, int y, int avail_w, int& used_w) {
  auto kept = laid_.find(e.uid());
  if (kept != laid_.end() && reuse(e, kept->second, x, y, avail_w)) {
    used_w = kept->second.used_w;
    return kept->second.height;
  }
  path_.push_back({&e, {}});
  int h = lay_afresh(e, x, y, avail_w, used_w);
  Laid& l = laid_[e.uid()];
  l = {doc_.version() + 1, x, y, avail_w, shrinking_ > 0, std::move(path_.back().origins), boxes_[e.uid()], h, used_w};
  path_.pop_back();
  return h;
}

int HeadlessLayout::lay_afresh(Element& e, int x, int y, int avail_w, int& used_w) {
  Box& b = boxes_[e.uid()];
  if (!waiting_.empty()) waiting_.erase(e.uid());
  const Display display = display_of(css(e, kDisplay));
  if (display == Display::none) {
    b = Box{};
    b.border = {x, y, 0, 0};
    used_w = 0;
    forget_below(e);
    return 0;
  }
  b.shown = true;
  b.borders = edges(e, u"border");
  b.padding = edges(e, u"padding");
  Edges margin = edges(e, u"margin");
  x += margin.left;
  y += margin.top;
  avail_w -= margin.left + margin.right;
  int frame_w = b.borders.left + b.borders.right + b.padding.left + b.padding.right;
  int frame_h = b.borders.top + b.borders.bottom + b.padding.top + b.padding.bottom;
  const Position position = position_of(css(e, kPosition));
  const bool out_of_flow = position == Position::absolute || position == Position::fixed;
  auto origin = [&]() {
    Element* op = offset_parent(e);
    if (!op) return std::pair<int, int>{0, 0};
    Box& ob = boxes_[op->uid()];
    Origin o{op->uid(), ob.border.left + ob.borders.left, ob.border.top + ob.borders.top};
    depend(o);
    return std::pair<int, int>{o.x, o.y};
  };
  if (out_of_flow) {
    if (position == Position::fixed) depend({0, 0, 0});
    auto [ox, oy] = position == Position::fixed ? std::pair<int, int>{0, 0} : origin();
    x = ox + margin.left + length_of(css(e, kLeft), avail_w).value_or(0);
    y = oy + margin.top + length_of(css(e, kTop), 0).value_or(0);
  } else if (position == Position::relative) {
    x += length_of(css(e, kLeft), avail_w).value_or(0);
    y += length_of(css(e, kTop), 0).value_or(0);
  }
  auto fixed = fixed_.find(e.uid());
  if (fixed != fixed_.end()) {
    auto [ox, oy] = origin();
    x = ox + fixed->second.left;
    y = oy + fixed->second.top;
  }
  bool block = display == Display::block || display == Display::list_item || display == Display::row_group ||
               display == Display::row;
  bool root = e.is(u"html") || e.is(u"body");
  // Replaced and form elements have a size of their own.
  std::optional<int> own_w, own_h;
  if (e.is(u"img") || e.is(u"iframe") || e.is(u"object")) {
    own_w = css_pixels(e.attr(u"width"));
    own_h = css_pixels(e.attr(u"height"));
    if (e.is(u"iframe")) {
      if (!own_w) own_w = 300;
      if (!own_h) own_h = 150;
    }
    if (!own_w) own_w = 0;
    if (!own_h) own_h = 0;
  } else if (e.is(u"input")) {
    String t = e.input_type();
    if (t == u"checkbox" || t == u"radio") own_w = 13, own_h = 13;
    else if (t == u"submit" || t == u"button" || t == u"reset") own_w = collapsed_length(e.value()) * kCharW + 12, own_h = 20;
    else own_w = 150, own_h = 20;
  } else if (e.is(u"select")) {
    own_w = 100, own_h = 20;
  } else if (e.is(u"textarea")) {
    own_w = 200, own_h = 40;
  }

  auto css_w = length_of(css(e, kWidth), avail_w - frame_w);
  auto css_h = length_of(css(e, kHeight), root ? vh_ : 0);
  // An inline box is as tall as its content: a height does not apply to it.
  if (display == Display::inline_box && !own_h && position == Position::other) css_h.reset();
  int content_w;
  bool shrink = false;
  if (css_w) content_w = std::max(0, *css_w);
  else if (own_w) content_w = *own_w;
  // An absolutely placed box without a width shrinks to its content, as in a browser; the blocks
  // inside it are measured by their content too, then laid out again across its width.
  else if ((block || root || position == Position::relative) && !out_of_flow &&
           (shrinking_ == 0 || root))
    content_w = std::max(0, avail_w - frame_w);
  else { content_w = std::max(0, avail_w - frame_w); shrink = true; }
  if (fixed != fixed_.end()) { content_w = std::max(0, fixed->second.width - frame_w); shrink = false; }
  b.border.left = x;
  b.border.top = y;
  b.border.width = content_w + frame_w;

  int inner_h = 0, inner_w = 0;
  // A box its styles size (not one a row or a shrinking box around it sizes) is what it is
  // whatever it holds: its content waits until a box inside it is read.
  const bool wait = css_w && css_h && !root && !shrink && shrinking_ == 0 && fixed == fixed_.end() && !e.is(u"tr") &&
                    display != Display::row_group;
  bool measure = shrink && out_of_flow;
  if (wait) {
    waiting_.insert(e.uid());
  } else {
    if (measure) ++shrinking_;
    layout_children(e, x + b.borders.left + b.padding.left, y + b.borders.top + b.padding.top, content_w, inner_h, inner_w);
    if (measure) --shrinking_;
    if (shrink) content_w = inner_w;
    if (measure && shrinking_ == 0)
      layout_children(e, x + b.borders.left + b.padding.left, y + b.borders.top + b.padding.top, content_w, inner_h, inner_w);
  }
  // A row, and a row group, is as wide as its cells, so that a table without a width shrinks
  // to them as in a browser.
  if (e.is(u"tr") || display == Display::row_group) content_w = inner_w;
  b.content_w = inner_w;
  b.content_h = inner_h;
  int content_h = css_h ? std::max(0, *css_h) : own_h ? *own_h : inner_h;
  // The page's canvas fills the viewport, the body too (as in IE's quirks mode), so that a press
  // or a drop anywhere in the window lands in the body's box.
  if (root && !css_h)
    content_h = std::max(content_h, e.is(u"html") ? vh_ : vh_ - frame_h - margin.top - margin.bottom);
  b.border.width = content_w + frame_w;
  b.border.height = content_h + frame_h;
  if (fixed != fixed_.end()) {
    b.border.width = fixed->second.width;
    b.border.height = fixed->second.height;
  }
  used_w = b.border.width + margin.left + margin.right;
  return out_of_flow ? 0 : b.border.height + margin.top + margin.bottom;
}

void HeadlessLayout::layout_children(Node& n, int cx, int cy, int width, int& out_h, int& out_w) {
  int y = cy, line_x = cx, line_h = 0;
  out_w = 0;
  auto flush = [&]() {
    if (line_x > cx || line_h > 0) y += line_h;
    line_x = cx;
    line_h = 0;
  };
  std::vector<Element*> row_cells;
  int row_h = 0;
  for (auto& c : n.children()) {
    if (c->type() == NodeType::text) {
      int chars = collapsed_length(static_cast<Text&>(*c).data());
      if (chars == 0) continue;
      int w = chars * kCharW;
      if (line_x + w <= cx + width || line_x == cx) {
        if (line_x == cx && w > width && width > 0) {
          int lines = (w + width - 1) / width;
          line_h = std::max(line_h, lines * kLineH);
          out_w = std::max(out_w, width);
          line_x = cx + width;
        } else {
          line_x += w;
          line_h = std::max(line_h, kLineH);
          out_w = std::max(out_w, line_x - cx);
        }
      } else {
        flush();
        line_x += std::min(w, width);
        line_h = std::max(kLineH, ((w + width - 1) / std::max(1, width)) * kLineH);
        out_w = std::max(out_w, line_x - cx);
      }
      continue;
    }
    Element* e = c->as_element();
    if (!e) continue;
    const Display display = display_of(css(*e, kDisplay));
    const Position position = position_of(css(*e, kPosition));
    int used = 0;
    if (display == Display::none) {
      lay(*e, line_x, y, width, used);
      continue;
    }
    if (position == Position::absolute || position == Position::fixed) {
      lay(*e, line_x, y, width, used);
      continue;
    }
    if (e->is(u"td") || e->is(u"th")) {
      // Cells sit side by side and take the row's height.
      int h = lay(*e, line_x, y, std::max(0, cx + width - line_x), used);
      line_x += used;
      line_h = std::max(line_h, h);
      row_h = std::max(row_h, h);
      out_w = std::max(out_w, line_x - cx);
      row_cells.push_back(e);
      continue;
    }
    bool block = display == Display::block || display == Display::list_item || display == Display::table ||
                 display == Display::row_group || display == Display::row;
    if (block) {
      flush();
      int h = lay(*e, cx, y, width, used);
      y += h;
      out_w = std::max(out_w, used);
    } else {
      int h = lay(*e, line_x, y, std::max(0, cx + width - line_x), used);
      if (line_x > cx && line_x + used > cx + width) {
        flush();
        h = lay(*e, cx, y, width, used);
      }
      line_x += used;
      line_h = std::max(line_h, h);
      out_w = std::max(out_w, line_x - cx);
    }
  }
  flush();
  for (Element* cell : row_cells) {
    Box& b = boxes_[cell->uid()];
    if (fixed_.count(cell->uid()) == 0) b.border.height = std::max(b.border.height, row_h);
  }
  out_h = y - cy;
}

Element* HeadlessLayout::offset_parent(Element& e) {
  if (e.is(u"body") || e.is(u"html")) return nullptr;
  if (!doc_.contains(&e)) return nullptr;
  if (css(e, kDisplay) == u"none") return nullptr;
  bool is_static = css(e, kPosition) == u"static";
  for (Element* p = e.parent_element(); p; p = p->parent_element()) {
    if (p->is(u"body")) return p;
    if (positioned(css(*p, kPosition))) return p;
    if (is_static && (p->is(u"td") || p->is(u"th") || p->is(u"table"))) return p;
  }
  return nullptr;
}

Rect HeadlessLayout::offset_rect(Element& e) {
  const Box* b = box_of(e);
  if (!b) return {};
  Rect r = b->border;
  if (Element* op = offset_parent(e)) {
    Box& ob = boxes_[op->uid()];
    r.left -= ob.border.left + (op->is(u"body") ? 0 : ob.borders.left);
    r.top -= ob.border.top + (op->is(u"body") ? 0 : ob.borders.top);
  }
  return r;
}

Rect HeadlessLayout::client_rect(Element& e) {
  refresh();
  if (e.is(u"body") || e.is(u"html")) return {0, 0, vw_, vh_};
  const Box* b = box_of(e);
  if (!b) return {};
  return {b->borders.left, b->borders.top, std::max(0, b->border.width - b->borders.left - b->borders.right),
          std::max(0, b->border.height - b->borders.top - b->borders.bottom)};
}

Rect HeadlessLayout::scroll_rect(Element& e) {
  Rect c = client_rect(e);
  int cw = 0, ch = 0;
  if (const Box* b = box_of(e, true)) {
    cw = b->content_w + b->padding.left + b->padding.right;
    ch = b->content_h + b->padding.top + b->padding.bottom;
    if (e.is(u"body") || e.is(u"html")) {
      cw = std::max(cw, b->border.width);
      ch = std::max(ch, b->border.height);
    }
  }
  Rect r{0, 0, std::max(c.width, cw), std::max(c.height, ch)};
  auto s = scroll_.find(e.uid());
  if (s != scroll_.end()) {
    r.left = std::clamp(s->second.first, 0, std::max(0, r.width - c.width));
    r.top = std::clamp(s->second.second, 0, std::max(0, r.height - c.height));
  }
  return r;
}

void HeadlessLayout::set_scroll(Element& e, int left, int top) {
  scroll_[e.uid()] = {left, top};
  Rect r = scroll_rect(e);  // clamps
  scroll_[e.uid()] = {r.left, r.top};
}

Rect HeadlessLayout::bounding_rect(Element& e) {
  const Box* b = box_of(e);
  if (!b) return {};
  Rect r = b->border;
  for (Element* p = e.parent_element(); p; p = p->parent_element()) {
    auto s = scroll_.find(p->uid());
    if (s != scroll_.end()) {
      r.left -= s->second.first;
      r.top -= s->second.second;
    }
  }
  return r;
}

Element* HeadlessLayout::element_from_point(Document& d, int x, int y) {
  refresh();
  Element* best = nullptr;
  int best_z = 0;
  for (Element* e : d.all()) {
    if (e->is(u"html") || !box_of(*e)) continue;
    if (css(*e, kVisibility) == u"hidden") continue;
    Rect r = bounding_rect(*e);
    if (x < r.left || y < r.top || x >= r.left + r.width || y >= r.top + r.height) continue;
    // The z-index of the nearest positioned ancestor decides; then the later box (descendants
    // come after their ancestors in document order) is on top.
    int z = 0;
    for (Element* p = e; p; p = p->parent_element()) {
      if (auto v = css_pixels(css(*p, kZIndex)); v && positioned(css(*p, kPosition))) {
        z = *v;
        break;
      }
    }
    if (!best || z >= best_z) {
      best = e;
      best_z = z;
    }
  }
  return best;
}

String HeadlessLayout::current_style(Element& e, std::u16string_view p) { return doc_.cascaded(e, p); }

std::vector<TextLine> wrap_text(std::u16string_view text, int width_px) {
  const std::size_t cols = static_cast<std::size_t>(std::max(1, width_px / kCharW));
  std::vector<TextLine> lines;
  std::size_t ps = 0;
  for (;;) {
    std::size_t nl = text.find(u'\n', ps);
    std::size_t pe = nl == std::u16string_view::npos ? text.size() : nl;
    std::size_t after = nl == std::u16string_view::npos ? text.size() : nl + 1;
    if (pe > ps && text[pe - 1] == u'\r' && nl != std::u16string_view::npos) --pe;
    std::size_t s = ps;
    if (s == pe) lines.push_back({s, s, after});
    while (s < pe) {
      // A space at the end of the paragraph hangs past the edge rather than wrapping.
      if (pe - s <= cols || (pe - s == cols + 1 && text[pe - 1] == u' ')) {
        lines.push_back({s, pe, after});
        break;
      }
      std::size_t k = s + cols;  // a space just past the line's last column still ends it
      while (k > s && text[k] != u' ') --k;
      if (k > s) {
        lines.push_back({s, k, k + 1});
        s = k + 1;
      } else {
        lines.push_back({s, s + cols, s + cols});
        s += cols;
      }
    }
    if (nl == std::u16string_view::npos) break;
    ps = after;
  }
  return lines;
}

}  // namespace vlt::html
