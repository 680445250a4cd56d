// What the feed plug-in reads or opens of an address that came from outside.
#pragma once

#include <string_view>

namespace vlt::feed {

// Feeds are read over the web: true for an http:// or https:// address only (never file:, vlt:,
// javascript:), whoever added the feed. Articles' links are opened by the same rule.
bool IsWebAddress(std::u16string_view url);

}  // namespace vlt::feed
