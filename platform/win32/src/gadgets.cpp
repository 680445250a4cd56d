#include "win32/gadgets.h"

#include <cctype>
#include <filesystem>

#include "com/strings.h"
#include "win32/registry.h"

namespace vlt::desktop {

namespace fs = std::filesystem;

std::string gadgets_folder() { return reg::home() + "/gadgets"; }

bool is_plain_step(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s[0] != '.' && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos && s.size() < 256;
}

bool is_gadget_page(std::u16string_view url) {
  if (url.size() < 8 || !vlt::iequals(url.substr(0, 8), u"file:///")) return false;
  std::string raw = vlt::to_utf8(url.substr(7)), path;
  if (raw.find_first_of("?#") != std::string::npos) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      path += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += raw[i];
    }
  }
  fs::path p(path);
  for (const fs::path& step : p)
    if (step == "." || step == "..") return false;
  std::error_code ec;
  if (p.extension() != ".htm" || !is_plain_step(p.filename().string()) || fs::is_symlink(p, ec) || !fs::is_regular_file(p, ec))
    return false;
  fs::path folder = p.parent_path();
  if (!is_plain_step(folder.filename().string())) return false;
  fs::path root = fs::canonical(gadgets_folder(), ec);
  if (ec) return false;
  fs::path real = fs::canonical(p, ec);
  return !ec && real.parent_path().parent_path() == root && real.parent_path().filename() == folder.filename() &&
         real.filename() == p.filename();
}

}  // namespace vlt::desktop
