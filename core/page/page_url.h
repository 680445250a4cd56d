// Page URLs: the plug-in GUID, path and query of a page address, and the trust class that decides
// whether a page is restricted.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace vlt::page {

inline constexpr std::u16string_view kTrusted = u"vlt://a";
inline constexpr std::u16string_view kRestricted = u"vlt://b";

struct PageUrl {
  std::u16string guid, path, query;
  bool isVlt = false;
};

// Percent escapes decoded as UTF-8 bytes; an invalid escape ends the decoding there.
std::u16string UnescapeUrlUtf8(std::u16string_view text);

// Splits a page URL. E_FAIL without "://" or for a vlt: path that climbs with "..".
HRESULT ParsePageUrl(std::u16string_view url, bool themeDefault, PageUrl& out);

// "vlt://a" only for a vlt: URL whose host is not the safe plug-in; every other address,
// one that does not parse included, is "vlt://b".
std::u16string_view GetUrlTrustClass(std::u16string_view url);
bool IsRestrictedUrl(std::u16string_view url);

}  // namespace vlt::page
