// Frames, requests and VARIANTs from the wire: whatever arrives, decoding fails cleanly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/apartment_internal.h"
#include "../src/wire_codec.h"
#include "apartment_testobjects.h"

using namespace vlt::com;

namespace {
std::uint64_t target() {
  static std::uint64_t oid = [] {
    auto s = vlt::test::scripted();
    s->add(u"Echo", [](std::vector<VARIANT*>& a, VARIANT* r) { return a.empty() ? S_OK : VariantCopy(r, a[0]); });
    std::uint64_t id = 0;
    detail::export_object(static_cast<IDispatch*>(s.p), detail::process_mta(), MSHLFLAGS_TABLESTRONG, id);
    return id;
  }();
  return oid;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The frame as a whole.
  wire::Frame f;
  if (SUCCEEDED(wire::decode_frame(data, size, f))) {
    wire::Reader r(f.body);
    detail::RequestHeader h;
    detail::read_request_header(r, h);
  }
  // A VARIANT on its own (no interface pointers can be made of fuzz input).
  {
    wire::Reader r(data, size);
    wire::ItfCodec none;
    VARIANT v;
    if (SUCCEEDED(wire::read_variant(r, &v, none))) VariantClear(&v);
  }
  // A request body run against a real object: the object id is patched in.
  if (size >= 17) {
    wire::Bytes body(data, data + size);
    std::uint64_t oid = target();
    std::memcpy(body.data() + 9, &oid, 8);
    wire::Bytes reply;
    detail::execute_request(body, reply, MSHCTX_INPROC);
  }
  return 0;
}
