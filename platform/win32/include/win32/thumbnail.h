// The desktop's thumbnail extractor: a picture file's thumbnail as a bitmap. Only PNG, JPEG and
// GIF pictures are read (known by their content, whatever the file is called), within limits of
// file size and picture size; everything else has no thumbnail here.
#pragma once

#include <string>
#include <vector>

#include "com/interfaces.h"
#include "win32/gdi.h"

struct IExtractImage : IUnknown {
  VLT_IID("BB2E617C-0920-11D1-9A0B-00C04FC2D6C1");
  using base_type = IUnknown;
  // Fixes the size (and asks nothing of priority or colour depth); the path buffer gets the file.
  virtual HRESULT GetLocation(LPWSTR path, DWORD chars, DWORD* priority, const SIZE* size, DWORD depth, DWORD* flags) = 0;
  // The picture scaled down to fit the size with its proportions kept (never enlarged), drawn
  // over white where it is transparent.
  virtual HRESULT Extract(HBITMAP* bitmap) = 0;
};

inline constexpr DWORD IEIFLAG_ASYNC = 0x0001, IEIFLAG_ORIGSIZE = 0x0040, IEIFLAG_QUALITY = 0x0200;

namespace vlt::win32 {

inline constexpr std::size_t kMaxPictureFile = 32u << 20;  // bytes
inline constexpr int kMaxPictureSide = 8192;               // pixels, either way

// The extractor for a file; E_FAIL (with its reason as error information) when the file is
// missing or is no picture of a known format.
HRESULT CreateImageExtractor(const std::u16string& path, IExtractImage** out);

// Decodes a picture held in memory into rows of 0x00BBGGRR pixels over white; false with a
// reason for unknown formats, damaged data and pictures beyond the limits.
bool DecodePicture(const std::string& bytes, int& width, int& height, std::vector<std::uint32_t>& pixels,
                   std::string* why = nullptr);

// A bitmap as PNG bytes (what a view shows of a painted element); false for no bitmap.
bool EncodePng(HBITMAP bitmap, std::string& out);

}  // namespace vlt::win32
