#include <cstdint>
#include <string>

#include "inet/wininet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\n');
  std::u16string base = vlt::from_utf8(in.substr(0, cut));
  std::u16string rel = cut == std::string::npos ? u"" : vlt::from_utf8(in.substr(cut + 1));
  vlt::inet::combine_url(base, rel);
  SYSTEMTIME st{};
  InternetTimeToSystemTimeW(base.c_str(), &st, 0);
  vlt::inet::store_cookie(base, vlt::to_utf8(rel));
  vlt::inet::cookies_for(base);
  return 0;
}
