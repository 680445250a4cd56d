#include "windows/placement.h"

#include <string>
#include <vector>

#include "com/strings.h"

namespace vltsystem {

namespace {

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

RECT DefaultRect(const RECT& area) {
  return {area.left + 100, area.top + 10, area.left + 100 + Width(area) - 200, area.top + 10 + Height(area) - 20};
}

}  // namespace

RECT PopupPlacement(std::u16string_view mode, LONG x, LONG y, SIZE size, const RECT& area) {
  if (vlt::iequals(mode, u"TopLeft")) return {x, y, x + size.cx, y + size.cy};
  if (vlt::iequals(mode, u"BottomRight")) return {x - size.cx, y - size.cy, x, y};
  if (vlt::iequals(mode, u"TopRight")) return {x - size.cx, y, x, y + size.cy};
  return DefaultRect(area);
}

RECT ShiftIntoWorkArea(RECT r, const RECT& area) {
  auto shift = [&](LONG dx, LONG dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  };
  if (r.right > area.right) shift(area.right - r.right, 0);
  if (r.left < area.left) shift(area.left - r.left, 0);
  if (r.top < area.top) shift(0, area.top - r.top);
  if (r.bottom > area.bottom) shift(0, area.bottom - r.bottom);
  return r;
}

RECT CentredPlacement(LONG width, LONG height, const RECT& area) {
  RECT r = DefaultRect(area);
  if (height != -1) {
    r.top = area.top + (Height(area) - height) / 2;
    r.bottom = r.top + height;
  }
  if (width != -1) {
    r.left = area.left + (Width(area) - width) / 2;
    r.right = r.left + width;
  }
  return r;
}

RECT NoticePlacement(const RECT& area) { return {area.right - 450, area.bottom - 350, area.right, area.bottom}; }

std::optional<RememberedSize> ParseRememberedSize(std::u16string_view text) {
  std::vector<std::string> items(1);
  for (char16_t c : text) {
    if (c == u',') items.emplace_back();
    else items.back() += static_cast<char>(c < 128 ? c : '?');
  }
  if (text.empty() || items.size() != 3) return std::nullopt;
  auto number = [](const std::string& s, LONG fallback) -> LONG {
    try {
      std::size_t used = 0;
      long v = std::stol(s, &used);
      return used == s.size() ? static_cast<LONG>(v) : fallback;
    } catch (...) {
      return fallback;
    }
  };
  RememberedSize s;
  s.width = number(items[0], -1);
  s.height = number(items[1], -1);
  s.normal = number(items[2], 1) != 0;
  return s;
}

std::u16string FormatRememberedSize(const RememberedSize& s) {
  return vlt::from_utf8(std::to_string(s.width) + "," + std::to_string(s.height) + "," + (s.normal ? "1" : "0"));
}

}  // namespace vltsystem
