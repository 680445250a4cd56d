// The toolbar area's images: each image name a button gives (a vlt: address, a name beginning with
// "/" for one, or a file:// address of this machine) gets one index, loaded once for the cache's
// life, and the address the window's view shows it from. Menu items use the same images, one
// handle per index. Used on the toolbar's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bars {

class ImageCache {
 public:
  // Created by the first reference, emptied by the last release.
  unsigned long AddRef();
  unsigned long Release();
  // The index of a name, loading it the first time; -1 when it yields no image (tried again later).
  long AddImage(std::u16string_view name);
  // The address the view shows an image from: the vlt: address it came from, or the picture
  // itself as a data: address for a file of this machine. Empty for an index it does not hold.
  std::u16string ImageAddress(long index) const;
  // The handle menu items show an index by: the same for every caller, 0 for an unknown index.
  std::int64_t MenuBitmap(long index);
  std::size_t Count() const { return images_.size(); }

 private:
  unsigned long refs_ = 0;
  std::unordered_map<std::u16string, long> names_;
  std::vector<std::u16string> images_;
  std::unordered_map<long, std::int64_t> bitmaps_;
};

// The kind of picture a file's first bytes show ("image/x-icon", "image/png", "image/gif",
// "image/jpeg"), empty for anything else.
std::string PictureType(std::string_view bytes);

}  // namespace bars
