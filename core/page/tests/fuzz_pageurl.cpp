// Page URLs of any shape: a trusted one names its plug-in by its host alone, never the safe
// plug-in anywhere in it, and its path never climbs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "com/strings.h"
#include "page/page_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string url = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  vlt::page::PageUrl parts;
  vlt::page::ParsePageUrl(url, true, parts);  // any text: an answer, never a crash
  if (vlt::page::IsRestrictedUrl(url)) return 0;
  vlt::page::PageUrl trimmed;
  std::u16string_view s = url;
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.front() == u'\r' || s.front() == u'\n' || s.front() == u'/'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r' || s.back() == u'\n' || s.back() == u'/'))
    s.remove_suffix(1);
  if (FAILED(vlt::page::ParsePageUrl(s, true, trimmed)) || !trimmed.isVlt) std::abort();
  std::u16string before = vlt::to_lower(vlt::page::UnescapeUrlUtf8(s.substr(0, s.find_first_of(u"?#"))));
  for (std::u16string_view safe : {u"{safe}", u"{00000000-0000-0000-0001-000000000002}"})
    if (before.find(safe) != std::u16string::npos) std::abort();
  std::u16string p = u"\\" + trimmed.path + u"\\";
  if (p.find(u"\\..\\") != std::u16string::npos || p.find(u'\0') != std::u16string::npos) std::abort();
  return 0;
}
