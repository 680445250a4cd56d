// Stored values read from arbitrary bytes: they decode or fail cleanly, never crash, and what
// decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "valuestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  (void)init;
  std::vector<std::uint8_t> bytes(data, data + size);
  CComVariant v;
  if (SUCCEEDED(server::DecodeValue(bytes, &v))) {
    std::vector<std::uint8_t> again;
    server::EncodeValue(v, again);
  }
  return 0;
}
