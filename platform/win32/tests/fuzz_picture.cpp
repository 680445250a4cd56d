// Any bytes decode or are refused without crashing; a decoded picture is as large as it says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  if (vlt::win32::DecodePicture(bytes, w, h, px)) {
    if (w <= 0 || h <= 0 || w > vlt::win32::kMaxPictureSide || h > vlt::win32::kMaxPictureSide) abort();
    if (px.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) abort();
  } else if (!px.empty()) {
    abort();
  }
  return 0;
}
