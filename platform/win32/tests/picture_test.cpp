// Memory drawing and the desktop's picture thumbnails: fills and copies clipped to their
// bitmaps, stale handles refused, PNG, JPEG and GIF pictures scaled to fit, and files that are
// no picture, or too large, refused.
#include <gtest/gtest.h>

#include <string>

#include "atl/ptr.h"
#include "com/strings.h"
#include "win32/gdi.h"
#include "win32/thumbnail.h"

namespace {

std::u16string Fixture(const char* name) { return vlt::from_utf8(std::string(VLT_WIN32_FIXTURES) + "/pictures/" + name); }

TEST(Gdi, FillsAndCopiesStayInsideTheirBitmaps) {
  HBITMAP target = CreateBitmap32(4, 3);
  std::uint32_t src[] = {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0)};  // 2 by 2
  HBITMAP picture = CreateBitmap32(2, 2, src);
  ASSERT_TRUE(target && picture);
  HDC dc = CreateCompatibleDC(nullptr), mem = CreateCompatibleDC(dc);
  HGDIOBJ oldT = SelectObject(dc, target), oldP = SelectObject(mem, picture);
  ASSERT_TRUE(oldT && oldP);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{-5, -5, 50, 50};
  EXPECT_EQ(FillRect(dc, &all, white), 1);
  // A copy hanging over the top left corner: only the picture's lower right pixel lands.
  EXPECT_TRUE(BitBlt(dc, -1, -1, 2, 2, mem, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dc, 3, 2, 2, 2, mem, 0, 0, SRCCOPY));  // over the bottom right: one pixel
  auto row = [&](int y) {
    std::string s;
    for (int x = 0; x < 4; ++x) s += std::to_string(GetPixel(dc, x, y) == RGB(255, 255, 255) ? 0 : GetRValue(GetPixel(dc, x, y))) + " ";
    return s;
  };
  EXPECT_EQ(row(0), "4 0 0 0 ");
  EXPECT_EQ(row(2), "0 0 0 1 ");
  EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(target, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 3);
  // A bitmap still selected is not deleted under the device context; once put back it is.
  EXPECT_FALSE(DeleteObject(picture));
  SelectObject(mem, oldP);
  EXPECT_TRUE(DeleteObject(picture));
  EXPECT_FALSE(DeleteObject(picture));  // gone: refused, not followed
  EXPECT_EQ(GetObjectW(picture, sizeof bm, &bm), 0);
  SelectObject(dc, oldT);
  EXPECT_TRUE(DeleteDC(mem));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(target));
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_EQ(CreateBitmap32(0, 5), nullptr);
  EXPECT_EQ(CreateBitmap32(100000, 100000), nullptr);
}

struct Thumb {
  HRESULT hr = E_FAIL;
  int w = 0, h = 0;
  COLORREF first = 0, last = 0;  // the top left and bottom right pixels
};
Thumb Extract(const char* name, SIZE size) {
  Thumb t;
  CComPtr<IExtractImage> x;
  t.hr = vlt::win32::CreateImageExtractor(Fixture(name), &x);
  if (FAILED(t.hr)) return t;
  char16_t path[260];
  DWORD prio = 0, flags = IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY;
  EXPECT_EQ(x->GetLocation(path, 260, &prio, &size, 24, &flags), S_OK);
  HBITMAP bmp = nullptr;
  t.hr = x->Extract(&bmp);
  if (FAILED(t.hr)) return t;
  BITMAP bm{};
  GetObjectW(bmp, sizeof bm, &bm);
  t.w = bm.bmWidth;
  t.h = bm.bmHeight;
  auto* px = static_cast<std::uint32_t*>(bm.bmBits);
  t.first = px[0];
  t.last = px[bm.bmWidth * bm.bmHeight - 1];
  DeleteObject(bmp);
  return t;
}

bool Near(COLORREF a, COLORREF b) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) < 8 && d(GetGValue(a), GetGValue(b)) < 8 && d(GetBValue(a), GetBValue(b)) < 8;
}

TEST(Thumbnails, PicturesAreScaledDownToFitAndTransparencyIsWhite) {
  struct Case {
    const char* file;
    SIZE size;
    int w, h;
    COLORREF first, last;
  };
  const Case cases[] = {
      {"wide.png", {20, 20}, 20, 10, RGB(255, 0, 0), RGB(255, 255, 255)},  // 40 by 20, its right half transparent
      {"wide.png", {100, 100}, 40, 20, RGB(255, 0, 0), RGB(255, 255, 255)},  // never enlarged
      {"tall.jpg", {10, 10}, 5, 10, RGB(0, 0, 255), RGB(0, 0, 255)},
      {"small.gif", {64, 64}, 10, 10, RGB(255, 255, 255), RGB(0, 255, 0)},  // interlaced, a transparent corner
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Thumb t = Extract(c.file, c.size);
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.w, c.w);
    EXPECT_EQ(t.h, c.h);
    EXPECT_TRUE(Near(t.first, c.first)) << std::hex << t.first;
    EXPECT_TRUE(Near(t.last, c.last)) << std::hex << t.last;
  }
}

TEST(Thumbnails, FilesThatAreNoPictureOrTooLargeHaveNone) {
  EXPECT_EQ(Extract("not-a-picture.png", {10, 10}).hr, E_FAIL);  // the name says PNG, the content does not
  EXPECT_EQ(Extract("missing.png", {10, 10}).hr, E_FAIL);
  EXPECT_EQ(Extract("huge.png", {10, 10}).hr, E_FAIL);  // 10000 pixels wide
  std::string truncated = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::string why;
  EXPECT_FALSE(vlt::win32::DecodePicture(truncated, w, h, px, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(px.empty());
}

}  // namespace
