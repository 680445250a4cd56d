// Favourites as internet shortcut files in the favourites folder.
#include "mshtml/favorites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atl/object.h"
#include "com/strings.h"
#include "inet/url_policy.h"
#include "win32/files.h"

namespace vlt::html {

namespace {

// Room for " (999).url" in a file name of 255 bytes.
constexpr std::size_t kNameBytes = 200;
constexpr int kMostCopies = 999;

bool space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u3000'; }

String trimmed(std::u16string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return String(s.substr(a, b - a));
}

// The host of an absolute "scheme://host/..." address, without user or port.
String host_of(std::u16string_view url) {
  auto colon = url.find(u':');
  if (colon == std::u16string_view::npos || url.substr(colon + 1, 2) != u"//") return {};
  std::u16string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of(u"/?#\\"));
  if (auto at = rest.rfind(u'@'); at != std::u16string_view::npos) rest = rest.substr(at + 1);
  if (auto port = rest.rfind(u':'); port != std::u16string_view::npos && rest.find(u']') == std::u16string_view::npos)
    rest = rest.substr(0, port);
  return String(rest);
}

String one_name(std::u16string_view name) {
  String out;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
    std::size_t need = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + need > kNameBytes) break;
    bytes += need;
    if (pair) {
      out += c;
      out += name[++i];
    } else {
      bool lone_surrogate = c >= 0xD800 && c <= 0xDFFF;
      out += c == u'/' || c < 0x20 || c == 0x7F || lone_surrogate ? u'_' : c;
    }
  }
  return trimmed(out);
}

bool usable(const String& n) { return !n.empty() && n != u"." && n != u".."; }

HRESULT fail(HRESULT hr, const String& why) { return atl::SetErrorInfoText(hr, u"cannot add the favourite: " + why); }

}  // namespace

String favorite_file_name(std::u16string_view name, std::u16string_view url) {
  String n = one_name(trimmed(name));
  if (usable(n)) return n;
  n = one_name(host_of(url));
  return usable(n) ? n : String(u"Favourite");
}

HRESULT add_favorite(std::u16string_view url, std::u16string_view name, const AskFavoriteName& ask, String* written) {
  if (written) written->clear();
  // Only an address the organiser opens goes into the shortcut, and as the policy wrote it out.
  auto checked = inet::url::Check(url, inet::url::Use::kOpen, inet::url::Trust::kTrusted);
  if (!checked.allowed || checked.url.empty())
    return fail(E_INVALIDARG, u"the address \"" + String(url) + u"\" is not one the organiser opens");
  String chosen(name);
  if (ask) {
    std::optional<String> answer = ask(chosen);
    if (!answer) return S_FALSE;
    chosen = *answer;
  }
  String file_name = favorite_file_name(chosen, checked.url);

  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_FAVORITES | CSIDL_FLAG_CREATE, nullptr, 0, folder)))
    return fail(E_FAIL, u"the favourites folder cannot be made");
  const std::string first = to_utf8(vlt::view(folder)) + "/" + to_utf8(file_name) + ".url";
  const std::string text = "[InternetShortcut]\r\nURL=" + to_utf8(checked.url) + "\r\n";
  for (int copy = 1; copy <= kMostCopies; ++copy) {
    std::string path = vlt::win32::numbered_path(first, copy);
    // O_EXCL: a favourite of that name made meanwhile is never replaced.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(E_FAIL, from_utf8(path) + u" cannot be made: " + from_utf8(std::strerror(errno)));
    }
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && !error) error = errno;
    if (error) {
      unlink(path.c_str());
      return fail(E_FAIL, from_utf8(path) + u" cannot be written: " + from_utf8(std::strerror(error)));
    }
    if (written) *written = from_utf8(path);
    return S_OK;
  }
  return fail(E_FAIL, u"the favourites folder holds too many favourites named \"" + file_name + u"\"");
}

}  // namespace vlt::html
