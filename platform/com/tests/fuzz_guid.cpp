#include <cstdint>
#include <string>

#include "com/com.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  GUID g{};
  if (SUCCEEDED(IIDFromString(text.c_str(), &g))) {
    OLECHAR buf[39];
    StringFromGUID2(g, buf, 39);
    GUID back{};
    if (FAILED(IIDFromString(buf, &back)) || !(back == g)) __builtin_trap();
  }
  UuidFromStringW(text.c_str(), &g);
  return 0;
}
