// Marshal packets from untrusted streams: unmarshalling and releasing fail cleanly.
#include <stdlib.h>

#include <filesystem>

#include "../src/apartment_internal.h"

using namespace vlt::com;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool home = [] {
    auto dir = std::filesystem::temp_directory_path() / "vlt-fuzz-marshal";
    std::filesystem::create_directories(dir);
    setenv("VELTRANE_HOME", dir.c_str(), 1);
    return true;
  }();
  (void)home;
  wire::Bytes packet(data, data + size);
  IUnknown* p = nullptr;
  if (SUCCEEDED(detail::unmarshal_from_bytes(packet, IUnknown::iid, reinterpret_cast<void**>(&p))) && p) p->Release();
  detail::release_marshal_bytes(packet);
  return 0;
}
