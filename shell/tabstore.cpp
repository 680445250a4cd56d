#include "tabstore.h"

#include <algorithm>
#include <string>

#include "com/strings.h"
#include "page/page_url.h"
#include "vltbase/url_policy.h"
#include "win32/registry.h"

namespace vlt::shell {
namespace {

constexpr char16_t kKey[] = u"Software\\Veltrane\\Tabs";
constexpr char16_t kActive[] = u"Active";
constexpr char16_t kDataFile[] = u"DataFile";
// A stored list is read back at most this long: a damaged one cannot open tabs without end.
constexpr std::size_t kMaxTabs = 64;
constexpr std::size_t kMaxUrl = 8192;

}  // namespace

bool KeepTab(std::u16string_view url) {
  if (url.empty() || url.size() > kMaxUrl) return false;
  for (char16_t c : url)
    if (c < 0x20) return false;
  // Kept as given: only an address the main program may open that needs no normalising.
  auto address = vltbase::url::Check(url, vltbase::url::Use::kOpen, vltbase::url::Trust::kTrusted);
  if (!address || address.url.size() != url.size()) return false;
  if (address.scheme == u"vlt") {
    std::u16string_view path = url.substr(0, url.find_first_of(u"?#"));
    constexpr std::u16string_view kLogin = u"/login.htm";
    if (path.size() >= kLogin.size() && vlt::iequals(path.substr(path.size() - kLogin.size()), kLogin)) return false;
  }
  return true;
}

namespace {

// The query's arguments, names and values unescaped once; a framed page (url=) is looked into
// as well, escaped once or twice where it stands.
bool NamesItemIn(std::u16string_view url, int framedDepth) {
  if (url.size() < 4 || !vlt::iequals(url.substr(0, 4), u"vlt:")) return false;
  std::size_t q = url.find(u'?');
  if (q == std::u16string_view::npos) return false;
  std::u16string_view query = url.substr(q + 1);
  query = query.substr(0, query.find(u'#'));
  while (!query.empty()) {
    std::u16string_view arg = query.substr(0, query.find(u'&'));
    query.remove_prefix(std::min(query.size(), arg.size() + 1));
    std::size_t eq = arg.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    std::u16string name = vlt::page::UnescapeUrlUtf8(arg.substr(0, eq));
    std::u16string value = vlt::page::UnescapeUrlUtf8(arg.substr(eq + 1));
    if (vlt::iequals(name, u"ItemId") && !value.empty()) return true;
    if (vlt::iequals(name, u"url") && framedDepth > 0) {
      if (value.size() >= 6 && vlt::iequals(value.substr(0, 6), u"vlt%3a")) value = vlt::page::UnescapeUrlUtf8(value);
      if (NamesItemIn(value, framedDepth - 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool NamesItem(std::u16string_view url) { return NamesItemIn(url, 2); }

void SaveTabs(const std::vector<std::u16string>& urls, std::optional<std::size_t> active, std::u16string_view dataFile) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  if (reg::create_key(HKEY_CURRENT_USER, kKey) != ERROR_SUCCESS) return;
  if (!dataFile.empty()) reg::set_string(HKEY_CURRENT_USER, kKey, kDataFile, dataFile);
  DWORD n = 0;
  for (std::size_t i = 0; i < urls.size() && n < kMaxTabs; ++i) {
    if (!KeepTab(urls[i])) continue;
    if (active && *active == i) reg::set_dword(HKEY_CURRENT_USER, kKey, kActive, n);
    reg::set_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(++n)), urls[i]);
  }
}

StoredTabs LoadTabs(std::u16string_view openDataFile) {
  StoredTabs out;
  auto savedUnder = reg::get_string(HKEY_CURRENT_USER, kKey, kDataFile);
  // The item a page shows is looked for in the file open now: in another it is not there.
  bool sameFile = savedUnder && !savedUnder->empty() && *savedUnder == openDataFile;
  for (std::size_t n = 1; n <= kMaxTabs; ++n) {
    auto url = reg::get_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(n)));
    if (!url) break;
    if (!KeepTab(*url)) continue;  // written by hand, or by an older program
    if (!sameFile && NamesItem(*url)) continue;
    if (auto a = reg::get_dword(HKEY_CURRENT_USER, kKey, kActive); a && *a == n - 1) out.active = out.urls.size();
    out.urls.push_back(std::move(*url));
  }
  return out;
}

}  // namespace vlt::shell
