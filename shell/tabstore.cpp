#include "tabstore.h"

#include <string>

#include "com/strings.h"
#include "vltbase/url_policy.h"
#include "win32/registry.h"

namespace vlt::shell {
namespace {

constexpr char16_t kKey[] = u"Software\\Veltrane\\Tabs";
constexpr char16_t kActive[] = u"Active";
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

bool NamesItem(std::u16string_view url) {
  if (url.size() < 4 || !vlt::iequals(url.substr(0, 4), u"vlt:")) return false;
  std::u16string u(url);
  for (char16_t& c : u)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  // The separators as they stand in an address framed once or twice (%xx, then %25xx).
  auto follows = [&](std::size_t at, std::initializer_list<std::u16string_view> marks) {
    for (auto m : marks)
      if (at >= m.size() && std::u16string_view(u).substr(at - m.size(), m.size()) == m) return true;
    return false;
  };
  auto starts = [&](std::size_t at, std::initializer_list<std::u16string_view> marks) -> std::size_t {
    for (auto m : marks)
      if (std::u16string_view(u).substr(at, m.size()) == m) return m.size();
    return 0;
  };
  constexpr std::u16string_view kName = u"itemid";
  for (std::size_t at = u.find(kName); at != std::u16string::npos; at = u.find(kName, at + 1)) {
    if (!follows(at, {u"?", u"&", u"%3f", u"%26", u"%253f", u"%2526"})) continue;
    std::size_t value = at + kName.size();
    std::size_t eq = starts(value, {u"=", u"%3d", u"%253d"});
    if (!eq) continue;
    value += eq;
    if (value < u.size() && !starts(value, {u"&", u"#", u"%26", u"%23", u"%2526", u"%2523"})) return true;
  }
  return false;
}

void SaveTabs(const std::vector<std::u16string>& urls, std::optional<std::size_t> active) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  if (reg::create_key(HKEY_CURRENT_USER, kKey) != ERROR_SUCCESS) return;
  DWORD n = 0;
  for (std::size_t i = 0; i < urls.size() && n < kMaxTabs; ++i) {
    if (!KeepTab(urls[i])) continue;
    if (active && *active == i) reg::set_dword(HKEY_CURRENT_USER, kKey, kActive, n);
    reg::set_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(++n)), urls[i]);
  }
}

StoredTabs LoadTabs() {
  StoredTabs out;
  for (std::size_t n = 1; n <= kMaxTabs; ++n) {
    auto url = reg::get_string(HKEY_CURRENT_USER, kKey, vlt::from_utf8(std::to_string(n)));
    if (!url) break;
    if (!KeepTab(*url)) continue;  // written by hand, or by an older program
    if (auto a = reg::get_dword(HKEY_CURRENT_USER, kKey, kActive); a && *a == n - 1) out.active = out.urls.size();
    out.urls.push_back(std::move(*url));
  }
  return out;
}

}  // namespace vlt::shell
