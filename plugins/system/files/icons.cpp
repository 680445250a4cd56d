#include "files/icons.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "com/strings.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace vlt::system {
namespace {

constexpr size_t kHeader = 6, kEntry = 16;
constexpr size_t kMaxIconFile = 16u << 20;  // bytes: item icons are small; anything larger is refused

std::uint16_t U16(std::string_view b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(std::string_view b, size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool ReadFile(std::u16string_view path, std::string& bytes) {
  std::string native;
  if (!vlt::win32::native_path(path, native)) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff n = in.tellg();
  if (n < 0 || static_cast<size_t>(n) > kMaxIconFile) return false;
  in.seekg(0);
  bytes.resize(static_cast<size_t>(n));
  return static_cast<bool>(in.read(bytes.data(), n));
}

HRESULT Write(IStream* stream, const std::string& bytes) {
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// The header and directory of the kept images with their offsets recomputed, then their bytes.
HRESULT WriteIcon(IStream* stream, std::string_view source, const std::vector<IconEntry>& kept) {
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(kept.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(kHeader + kEntry * kept.size());
  for (const auto& e : kept) {
    out += static_cast<char>(e.width);
    out += static_cast<char>(e.height);
    out += static_cast<char>(e.colors);
    out += '\0';
    Put16(out, e.planes);
    Put16(out, e.bits);
    Put32(out, e.size);
    Put32(out, offset);
    offset += e.size;
  }
  for (const auto& e : kept) out.append(source.substr(e.offset, e.size));
  return Write(stream, out);
}

std::u16string Extension(std::u16string_view path) {
  size_t last = path.find_last_of(u"\\/");
  std::u16string_view name = last == std::u16string_view::npos ? path : path.substr(last + 1);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

// A DefaultIcon text: "file,index", the file possibly quoted and holding %VARIABLES%.
std::u16string DefaultIconFile(std::u16string entry) {
  size_t comma = entry.rfind(u',');
  if (comma != std::u16string::npos) entry.resize(comma);
  while (!entry.empty() && entry.back() == u' ') entry.pop_back();
  if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"') entry = entry.substr(1, entry.size() - 2);
  char16_t expanded[4096] = {};
  DWORD n = ExpandEnvironmentStringsW(entry.c_str(), expanded, 4096);
  return n > 0 && n <= 4096 ? std::u16string(expanded) : entry;
}

std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) dirs.emplace_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::string(h) + "/.local/share");
  const char* list = std::getenv("XDG_DATA_DIRS");
  std::string all = list && *list ? list : "/usr/local/share:/usr/share";
  std::istringstream in(all);
  for (std::string d; std::getline(in, d, ':');)
    if (!d.empty()) dirs.push_back(d);
  return dirs;
}

// The MIME type of "*.ext" from the shared MIME database's weighted globs, heaviest first.
std::string MimeOfExtension(const std::string& ext, const std::vector<std::string>& dirs) {
  std::string best;
  int bestWeight = -1;
  std::string pattern = "*" + ext;
  for (const auto& d : dirs) {
    std::ifstream in(d + "/mime/globs2");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:glob[:flags]
      size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      size_t c = line.find(':', b + 1);
      std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      bool caseSensitive = c != std::string::npos && line.find("cs", c) != std::string::npos;
      if (caseSensitive ? glob != pattern : vlt::to_lower(vlt::from_utf8(glob)) != vlt::from_utf8(pattern)) continue;
      int weight = std::atoi(line.substr(0, a).c_str());
      if (weight > bestWeight) bestWeight = weight, best = line.substr(a + 1, b - a - 1);
    }
    if (!best.empty()) return best;
  }
  return best;
}

std::string GenericIcon(const std::string& mime, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    std::ifstream in(d + "/mime/generic-icons");
    for (std::string line; std::getline(in, line);) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && line.compare(0, colon, mime) == 0) return line.substr(colon + 1);
    }
  }
  return mime.substr(0, mime.find('/')) + "-x-generic";
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

std::vector<size_t> SelectIconImages(const std::vector<IconEntry>& entries) {
  struct Pass {
    int size, minBits;
  } passes[] = {{16, 8}, {16, 0}, {32, 8}, {32, 0}};
  for (const auto& p : passes) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].width == p.size && entries[i].height == p.size && entries[i].bits >= p.minBits) kept.push_back(i);
    if (!kept.empty()) return kept;
  }
  std::vector<size_t> all(entries.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

HRESULT CopyIconFile(std::string_view bytes, IStream* stream, bool reverse) {
  if (!stream) return E_POINTER;
  if (bytes.size() < kHeader) return E_FAIL;
  std::uint16_t type = U16(bytes, 2), count = U16(bytes, 4);
  if (U16(bytes, 0) != 0 || (type != 1 && type != 2)) return E_FAIL;
  if (bytes.size() < kHeader + kEntry * count) return E_FAIL;
  std::vector<IconEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kHeader + kEntry * i;
    IconEntry e{static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1]),
                static_cast<std::uint8_t>(bytes[at + 2]), U16(bytes, at + 4), U16(bytes, at + 6),
                U32(bytes, at + 8), U32(bytes, at + 12)};
    // An image that lies outside the data makes the file unusable.
    if (e.offset > bytes.size() || e.size > bytes.size() - e.offset) return E_FAIL;
    entries.push_back(e);
  }
  std::vector<size_t> selected = SelectIconImages(entries);
  std::vector<IconEntry> kept;
  if (reverse)
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) kept.push_back(entries[*it]);
  else
    for (size_t i : selected) kept.push_back(entries[i]);
  return WriteIcon(stream, bytes, kept);
}

HRESULT CopyPngAsIcon(std::string_view bytes, IStream* stream) {
  if (!stream) return E_POINTER;
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  // The signature, then the IHDR chunk: its length and name, width and height (big-endian), depth.
  if (bytes.size() < 33 || bytes.substr(0, 8) != std::string_view(kSignature, 8) || bytes.substr(12, 4) != "IHDR")
    return E_FAIL;
  auto be32 = [&](size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  std::uint32_t w = be32(16), h = be32(20);
  if (!w || !h || w > 256 || h > 256) return E_FAIL;
  IconEntry e{static_cast<std::uint8_t>(w == 256 ? 0 : w), static_cast<std::uint8_t>(h == 256 ? 0 : h), 0, 1, 32,
              static_cast<std::uint32_t>(bytes.size()), 0};
  return WriteIcon(stream, bytes, {e});
}

std::u16string DesktopIconOfExtension(std::u16string_view extension) {
  if (extension.size() < 2 || extension[0] != u'.') return {};
  auto dirs = DataDirs();
  std::string mime = MimeOfExtension(vlt::to_utf8(vlt::to_lower(extension)), dirs);
  if (mime.empty() || mime.find('/') == std::string::npos) return {};
  std::string specific = mime;
  for (char& c : specific)
    if (c == '/') c = '-';
  for (const std::string& name : {specific, GenericIcon(mime, dirs)})
    for (const char* theme : {"hicolor", "Adwaita"})
      for (const char* size : {"16x16", "32x32"})
        for (const auto& d : dirs) {
          std::string path = d + "/icons/" + theme + "/" + size + "/mimetypes/" + name + ".png";
          if (Exists(path)) return vlt::from_utf8(path);
        }
  return {};
}

HRESULT ExtractIconToStream(std::u16string_view path, IStream* stream) {
  if (!stream) return E_POINTER;
  std::u16string ext = vlt::to_lower(Extension(path));
  std::string bytes;
  if (ext == u".ico") return ReadFile(path, bytes) ? CopyIconFile(bytes, stream, true) : E_FAIL;
  if (ext == u".png") return ReadFile(path, bytes) ? CopyPngAsIcon(bytes, stream) : E_FAIL;
  if (ext.empty()) return E_FAIL;
  // The registered type's icon, when it names an icon or picture file.
  std::u16string progid = vlt::reg::get_string(HKEY_CLASSES_ROOT, ext, u"").value_or(u"");
  if (!progid.empty() && progid.find(u'\\') == std::u16string::npos) {
    std::u16string entry = vlt::reg::get_string(HKEY_CLASSES_ROOT, progid + u"\\DefaultIcon", u"").value_or(u"");
    if (!entry.empty()) {
      std::u16string file = DefaultIconFile(entry);
      std::u16string fileExt = vlt::to_lower(Extension(file));
      if ((fileExt == u".ico" || fileExt == u".png") && SUCCEEDED(ExtractIconToStream(file, stream))) return S_OK;
    }
  }
  std::u16string desktop = DesktopIconOfExtension(ext);
  return desktop.empty() ? E_FAIL : ExtractIconToStream(desktop, stream);
}

}  // namespace vlt::system
