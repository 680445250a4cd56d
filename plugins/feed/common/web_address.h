// What the feed plug-in reads or opens of an address that came from outside.
#pragma once

#include <string>
#include <string_view>

namespace vlt::feed {

// Feeds are read over the web: the address as the URL policy checked it when it is an absolute
// address restricted content may fetch (http:// or https://, never file:, vlt:, javascript:),
// whoever added the feed; empty otherwise. Articles' links are opened by the same rule.
std::u16string WebAddress(std::u16string_view url);

}  // namespace vlt::feed
