// Page URLs: the plug-in GUID, path and query of a page address, and the trust class that decides
// whether a page is restricted. The one parser of vlt: addresses: every caller that asks which
// plug-in an address belongs to asks it.
#pragma once

#include <functional>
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

// Splits a page URL: the query follows the first "?", a fragment is dropped. For vlt: the host
// alone gives the GUID (a braced name), or, a plain name, "{theme}" with the theme default and a
// path that starts with the host. E_FAIL without "://", and for a vlt: URL that is not exactly a
// host and a path: braces or separators in the host, bad escapes, an escape or a control
// character left after decoding, braces in the path, or a path that climbs with "..".
HRESULT ParsePageUrl(std::u16string_view url, bool themeDefault, PageUrl& out);

// "vlt://a" only for a vlt: URL that parses and whose GUID is not the safe plug-in's; every
// other address is "vlt://b".
std::u16string_view GetUrlTrustClass(std::u16string_view url);
bool IsRestrictedUrl(std::u16string_view url);

// What an XML document made for a restricted page of plug-in `guid` may load or save: that
// plug-in's vlt: addresses and http(s), never a local path or file: URL.
std::function<bool(std::u16string_view)> RestrictedPageSources(std::u16string guid);

}  // namespace vlt::page
