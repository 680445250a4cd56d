// Memory drawing: every object lives in one table of live handles, so that a stale or foreign
// handle is refused instead of followed.
#include "win32/gdi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr long long kMaxPixels = 64ll * 1024 * 1024;

struct Object {
  enum Kind { bitmap, brush, dc } kind;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // bitmaps
  COLORREF color = 0;                 // brushes
  HGDIOBJ selected = nullptr;         // device contexts
  HGDIOBJ own = nullptr;              // the DC's first bitmap
  int selections = 0;                 // bitmaps: how many DCs hold it
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<void*, std::unique_ptr<Object>>& table() {
  static std::unordered_map<void*, std::unique_ptr<Object>> t;
  return t;
}
Object* find(void* h, Object::Kind kind) {
  auto it = table().find(h);
  return it != table().end() && it->second->kind == kind ? it->second.get() : nullptr;
}
void* add(std::unique_ptr<Object> o) {
  void* h = o.get();
  table().emplace(h, std::move(o));
  return h;
}
HGDIOBJ make_bitmap(int w, int h, const std::uint32_t* pixels) {
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPixels) return nullptr;
  auto o = std::make_unique<Object>();
  o->kind = Object::bitmap;
  o->width = w;
  o->height = h;
  o->pixels.assign(static_cast<std::size_t>(w) * h, 0);
  if (pixels) std::copy(pixels, pixels + o->pixels.size(), o->pixels.begin());
  return static_cast<HGDIOBJ>(add(std::move(o)));
}
Object* bitmap_of(HDC dc) {
  Object* d = find(dc, Object::dc);
  return d ? find(d->selected, Object::bitmap) : nullptr;
}
// The part of (x, y, cx, cy) inside a w by h bitmap.
bool clip(int& x, int& y, int& cx, int& cy, int w, int h, int* sx = nullptr, int* sy = nullptr) {
  if (x < 0) {
    if (sx) *sx -= x;
    cx += x;
    x = 0;
  }
  if (y < 0) {
    if (sy) *sy -= y;
    cy += y;
    y = 0;
  }
  cx = std::min(cx, w - x);
  cy = std::min(cy, h - y);
  return cx > 0 && cy > 0;
}

}  // namespace

HBITMAP CreateBitmap32(int width, int height, const std::uint32_t* pixels) {
  std::lock_guard g(lock());
  return make_bitmap(width, height, pixels);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard g(lock());
  auto o = std::make_unique<Object>();
  o->kind = Object::brush;
  o->color = color & 0x00FFFFFF;
  return static_cast<HBRUSH>(add(std::move(o)));
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard g(lock());
  auto it = table().find(object);
  if (it == table().end() || it->second->kind == Object::dc) return FALSE;
  // A bitmap still selected into a device context stays until it is deselected.
  if (it->second->kind == Object::bitmap && it->second->selections > 0) return FALSE;
  table().erase(it);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  std::lock_guard g(lock());
  Object* b = find(object, Object::bitmap);
  if (!b) return 0;
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP* bm = static_cast<BITMAP*>(out);
  *bm = BITMAP{0, b->width, b->height, b->width * 4, 1, 32, b->pixels.data()};
  return static_cast<int>(sizeof(BITMAP));
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard g(lock());
  HGDIOBJ first = make_bitmap(1, 1, nullptr);
  auto o = std::make_unique<Object>();
  o->kind = Object::dc;
  o->selected = o->own = first;
  find(first, Object::bitmap)->selections = 1;
  return static_cast<HDC>(add(std::move(o)));
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard g(lock());
  Object* d = find(dc, Object::dc);
  if (!d) return FALSE;
  if (Object* b = find(d->selected, Object::bitmap)) --b->selections;
  HGDIOBJ own = d->own;
  table().erase(dc);
  if (Object* b = find(own, Object::bitmap); b && b->selections == 0) table().erase(own);
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard g(lock());
  Object* d = find(dc, Object::dc);
  Object* b = find(object, Object::bitmap);
  if (!d || !b) return nullptr;
  HGDIOBJ old = d->selected;
  if (Object* ob = find(old, Object::bitmap)) --ob->selections;
  ++b->selections;
  d->selected = object;
  return old;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  std::lock_guard g(lock());
  Object* b = bitmap_of(dc);
  Object* br = find(brush, Object::brush);
  if (!b || !br || !rect) return 0;
  int x = rect->left, y = rect->top, cx = rect->right - rect->left, cy = rect->bottom - rect->top;
  if (!clip(x, y, cx, cy, b->width, b->height)) return 1;
  for (int r = y; r < y + cy; ++r)
    std::fill_n(b->pixels.begin() + static_cast<std::ptrdiff_t>(r) * b->width + x, cx, br->color);
  return 1;
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  std::lock_guard g(lock());
  Object* to = bitmap_of(dst);
  Object* from = bitmap_of(src);
  if (!to || !from || rop != SRCCOPY) return FALSE;
  // Clip to the source, then to the destination, moving the other side along.
  int dx = x, dy = y;
  if (!clip(x1, y1, cx, cy, from->width, from->height, &dx, &dy)) return TRUE;
  if (!clip(dx, dy, cx, cy, to->width, to->height, &x1, &y1)) return TRUE;
  for (int r = 0; r < cy; ++r) {
    const std::uint32_t* s = from->pixels.data() + static_cast<std::ptrdiff_t>(y1 + r) * from->width + x1;
    std::uint32_t* d = to->pixels.data() + static_cast<std::ptrdiff_t>(dy + r) * to->width + dx;
    std::copy(s, s + cx, d);
  }
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::lock_guard g(lock());
  Object* b = bitmap_of(dc);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
  return b->pixels[static_cast<std::size_t>(y) * b->width + x];
}
