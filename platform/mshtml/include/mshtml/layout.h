// Geometry. Every offset*, client*, scroll*, getBoundingClientRect, elementFromPoint and
// currentStyle question goes through one LayoutProvider, so that a real view can answer in place
// of the headless one.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mshtml/dom.h"

namespace vlt::html {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << "{" << r.left << "," << r.top << " " << r.width << "x" << r.height << "}";
}

struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class LayoutProvider {
 public:
  virtual ~LayoutProvider() = default;
  virtual Element* offset_parent(Element& e) = 0;
  // offsetLeft/Top (from the offset parent's padding edge) and offsetWidth/Height (border box).
  virtual Rect offset_rect(Element& e) = 0;
  // clientLeft/Top (the border widths) and clientWidth/Height (the padding box).
  virtual Rect client_rect(Element& e) = 0;
  // scrollLeft/Top and scrollWidth/Height.
  virtual Rect scroll_rect(Element& e) = 0;
  virtual void set_scroll(Element& e, int left, int top) = 0;
  // The border box in viewport coordinates.
  virtual Rect bounding_rect(Element& e) = 0;
  virtual Element* element_from_point(Document& d, int x, int y) = 0;
  // currentStyle: the computed value of a CSS longhand ("border-left-width").
  virtual String current_style(Element& e, std::u16string_view css_longhand) = 0;
  virtual void set_viewport(int width, int height) = 0;
};

// Lays out boxes from the styles: block boxes stack, inline boxes and text share a line, table
// rows stack and their cells sit side by side, position absolute/relative with left/top; widths,
// heights, margins, borders and padding from the inline style, the runtime style and the page's
// rules (content-box sizing; no default margins). Text measures 8 px a character and 16 px a line. Tests may set any box.
// Layout waits for a read, and then lays out again only the subtrees a change reached: one whose
// content, styles and place are as they were keeps its boxes (moved along when only its place
// moved), so that a change far from a read element costs what it dirtied. A box whose width and
// height its styles fix lays out its content only when a box inside it (or its scroll size) is read:
// nothing outside it depends on what it holds.
class HeadlessLayout final : public LayoutProvider {
 public:
  explicit HeadlessLayout(Document& doc) : doc_(doc) {}
  Element* offset_parent(Element& e) override;
  Rect offset_rect(Element& e) override;
  Rect client_rect(Element& e) override;
  Rect scroll_rect(Element& e) override;
  void set_scroll(Element& e, int left, int top) override;
  Rect bounding_rect(Element& e) override;
  Element* element_from_point(Document& d, int x, int y) override;
  String current_style(Element& e, std::u16string_view css_longhand) override;
  void set_viewport(int width, int height) override;

  // Fixes an element's border box (offset position and size); its content lays out inside it.
  void set_box(Element& e, Rect offset_box);
  void clear_box(Element& e);

  struct Box {
    Rect border;  // in document coordinates
    Edges borders, padding;
    int content_w = 0, content_h = 0;  // extent of the content (for scroll sizes)
    bool shown = false;
  };

 private:
  // What a subtree's boxes were laid out from besides itself: its place, the width it had, and
  // the origins it read of offset parents above it (an id of 0: the viewport's, for fixed boxes).
  struct Origin {
    std::uint64_t parent;
    int x, y;
    bool operator==(const Origin&) const = default;
  };
  struct Laid {
    std::uint64_t stamp = 0;  // the document's version when laid out, plus one
    int x = 0, y = 0, avail_w = 0;
    bool shrinking = false;
    std::vector<Origin> origins;
    Box self;  // as lay() left it, before a row stretched a cell
    int height = 0, used_w = 0;
  };
  struct Frame {
    Element* element;
    std::vector<Origin> origins;
  };
  void refresh();
  void layout_children(Node& n, int x, int y, int width, int& out_h, int& out_w);
  int lay(Element& e, int x, int y, int avail_w, int& used_w);
  int lay_afresh(Element& e, int x, int y, int avail_w, int& used_w);
  bool reuse(Element& e, Laid& l, int x, int y, int avail_w);
  void depend(const Origin& o);
  void shift(Element& e, int dx, int dy);
  void forget_below(Element& e);
  // The box of an element laid out in the document now; null for one outside it or hidden. With
  // `content`, its own content laid out too (for its scroll size).
  const Box* box_of(Element& e, bool content = false);
  // Lays out the content left waiting in e's box and in those of the boxes above it.
  void lay_waiting(Element& e, bool content);
  void lay_content(Element& e);
  Edges edges(Element& e, const char16_t* what);
  // A property layout reads (a number of layout.cpp's table), its name found in the cascade once.
  const String& css(const Element& e, int property);
  Document& doc_;
  Document::CascadeName names_[24] = {};
  int vw_ = 1024, vh_ = 768;
  int shrinking_ = 0;  // inside a box that takes the width of its content
  std::uint64_t built_ = ~0ull;
  std::uint64_t fixed_version_ = 0, built_fixed_ = ~0ull;
  std::unordered_map<std::uint64_t, Box> boxes_;
  std::unordered_map<std::uint64_t, Laid> laid_;
  std::size_t laid_after_rebuild_ = 0;
  std::vector<Frame> path_;  // the elements being laid out, the outermost first
  std::unordered_set<std::uint64_t> waiting_;  // fixed-size boxes whose content is not laid out yet
  std::map<std::uint64_t, Rect> fixed_;  // by node id, relative to the offset parent
  std::map<std::uint64_t, std::pair<int, int>> scroll_;
};

// The visual lines of a text field's value in the engine's text metrics (8 px a character, 16 px
// a line), wrapped at a content width as browsers wrap: after the last space that fits, else
// inside a word longer than the line. Each line shows [start, end); `next` starts the following
// line (past the space or line break that ended this one). A "\r" before a "\n" is part of the break.
inline constexpr int kTextCharWidth = 8, kTextLineHeight = 16;
struct TextLine {
  std::size_t start = 0, end = 0, next = 0;
};
std::vector<TextLine> wrap_text(std::u16string_view text, int width_px);

// Parses a CSS length: "12px", "12", "12.5", "0"; nullopt for anything else ("auto", "50%").
std::optional<int> css_pixels(std::u16string_view v);

}  // namespace vlt::html
