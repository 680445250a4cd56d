#include "image_cache.h"

#include <fstream>
#include <iterator>

#include "com/strings.h"
#include "inet/urlmon.h"
#include "win32/hash.h"

namespace bars {

namespace {

constexpr std::size_t kMaxPicture = 1 << 20;  // a toolbar image is small; anything larger is no icon

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && vlt::iequals(s.substr(0, prefix.size()), prefix);
}

// The bytes of a picture file, none when it cannot be read or is too large.
bool ReadPicture(const std::u16string& path, std::string& bytes) {
  std::ifstream in(vlt::to_utf8(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !bytes.empty() && bytes.size() <= kMaxPicture;
}

}  // namespace

std::string PictureType(std::string_view b) {
  auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (at(0) == 0 && at(1) == 0 && at(2) == 1 && at(3) == 0 && (at(4) | at(5)) != 0) return "image/x-icon";
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return "image/gif";
  if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "image/jpeg";
  return {};
}

unsigned long ImageCache::AddRef() { return ++refs_; }

unsigned long ImageCache::Release() {
  if (refs_ == 0) return 0;
  if (--refs_ == 0) {
    bitmaps_.clear();
    images_.clear();
    names_.clear();
  }
  return refs_;
}

long ImageCache::AddImage(std::u16string_view name) {
  std::u16string key = vlt::to_lower(name);
  if (auto it = names_.find(key); it != names_.end()) return it->second;
  // The first spelling is the one loaded: file names here tell letter case apart.
  std::u16string source(name);
  if (!source.empty() && source[0] == u'/') source = u"vlt:/" + source;
  std::u16string address;
  std::u16string file;
  if (StartsWithNoCase(source, u"file://")) {
    file = source.substr(7);
  } else if (StartsWithNoCase(source, u"vlt://")) {
    // Through the vlt: protocol, as the view fetches it later.
    char16_t cached[260] = {};
    if (FAILED(URLDownloadToCacheFileW(nullptr, source.c_str(), cached, 260, 0, nullptr))) return -1;
    file = cached;
    address = source;
  } else {
    return -1;  // only the two kinds of name the view can show
  }
  std::string bytes;
  if (!ReadPicture(file, bytes)) return -1;
  std::string type = PictureType(bytes);
  if (type.empty()) return -1;
  if (address.empty()) address = vlt::from_utf8("data:" + type + ";base64," + vlt::win32::base64_encode(bytes, false));
  long index = static_cast<long>(images_.size());
  images_.push_back(std::move(address));
  names_.emplace(std::move(key), index);
  return index;
}

std::u16string ImageCache::ImageAddress(long index) const {
  return index >= 0 && static_cast<std::size_t>(index) < images_.size() ? images_[static_cast<std::size_t>(index)] : std::u16string();
}

std::int64_t ImageCache::MenuBitmap(long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return 0;
  // A handle the menu keeps: the index itself, offset so that no handle is 0.
  auto [it, added] = bitmaps_.emplace(index, static_cast<std::int64_t>(index) + 1);
  return it->second;
}

}  // namespace bars
