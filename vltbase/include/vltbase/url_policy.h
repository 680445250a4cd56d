// The URL policy as the layers above the platform name it; the policy itself is the platform's
// (inet/url_policy.h), so that the browser view decides by it too.
#pragma once

#include <string>
#include <string_view>

#include "com/strings.h"
#include "inet/url_policy.h"

namespace vltbase {
namespace url = vlt::inet::url;

// The address as the one argument the main program takes: an absolute URL of a scheme the main
// program shows (vlt, http, https, ftp, file), with blanks, quotes, control characters and
// other bytes outside printable ASCII percent-encoded, so that it needs no quoting and cannot
// become a switch or a second argument. Empty when the address is no such URL.
inline std::u16string MainProgramArgument(std::u16string_view text) {
  auto address = url::Check(text, url::Use::kOpen, url::Trust::kTrusted);
  if (!address) return {};
  std::string bytes = vlt::to_utf8(address.url);
  std::u16string out;
  static const char* const kHex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (c <= 0x20 || c == '"' || c >= 0x7F) {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 0xF]);
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace vltbase
