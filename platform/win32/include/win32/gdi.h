// Drawing in memory, as GDI draws: bitmaps of 32-bit pixels, memory device contexts with one
// selected bitmap, solid brushes, rectangle fills and copies. A painter draws into the device
// context it is given; whoever shows the result reads the bitmap's pixels.
#pragma once

#include <cstdint>

#include "com/types.h"

struct RECT {
  LONG left, top, right, bottom;
};
struct SIZE {
  LONG cx, cy;
};
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return static_cast<COLORREF>(r | (g << 8) | (b << 16)); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
struct HDC__;
using HDC = HDC__*;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // rows top-down, one COLORREF-ordered 32-bit pixel (0x00BBGGRR) each
};

inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// A bitmap of width by height pixels, all black, or filled from `pixels` (rows top-down,
// 0x00BBGGRR each) when given. Null for a size that is not positive or too large.
HBITMAP CreateBitmap32(int width, int height, const std::uint32_t* pixels = nullptr);
HBRUSH CreateSolidBrush(COLORREF color);
// Handles that are not live GDI objects are refused (false, 0 or null), never followed.
BOOL DeleteObject(HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, void* out);
// A memory device context holding a 1 by 1 bitmap until another is selected.
HDC CreateCompatibleDC(HDC like);
BOOL DeleteDC(HDC dc);
// Selects a bitmap into a memory device context; answers the one it held (null on failure).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Both clipped to the bitmaps they touch.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
