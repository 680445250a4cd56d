// The byte encodings that cross apartments and processes: primitive readers and writers, VARIANTs,
// and the frames of the local-server connection. Every read is bounds-checked; a reader that ran
// past its end or met a malformed value stays failed, and the caller answers with an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com/com.h"

namespace vlt::com::wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint32_t kMaxFrame = 64u << 20;  // bytes after the length field
inline constexpr std::size_t kFrameHeader = 4 + 1 + 1 + 2 + 8;
inline constexpr int kMaxDepth = 16;

struct Writer {
  // Room for a usual call's frame up front: growing byte by byte from empty took seven
  // allocations for a small request.
  Writer() { b.reserve(128); }
  Bytes b;
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) { raw(&v, 2); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void u64(std::uint64_t v) { raw(&v, 8); }
  void i32(std::int32_t v) { raw(&v, 4); }
  void raw(const void* p, std::size_t n) {
    auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    raw(g.Data4, 8);
  }
  void bstr(const OLECHAR* s, std::uint32_t len, bool isNull) {
    u8(isNull ? 1 : 0);
    if (isNull) return;
    u32(len);
    raw(s, len * 2u);
  }
  void bstr(BSTR s) { bstr(s, SysStringLen(s), s == nullptr); }
  void blob(const Bytes& d) {
    u32(static_cast<std::uint32_t>(d.size()));
    raw(d.data(), d.size());
  }
};

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t pos = 0;
  bool ok = true;
  Reader(const std::uint8_t* data, std::size_t size) : p(data), n(size) {}
  explicit Reader(const Bytes& d) : p(d.data()), n(d.size()) {}
  std::size_t left() const { return ok ? n - pos : 0; }
  bool take(void* out, std::size_t k) {
    if (!ok || n - pos < k) {
      ok = false;
      if (out) std::fill_n(static_cast<std::uint8_t*>(out), k, 0);
      return false;
    }
    if (out) std::copy_n(p + pos, k, static_cast<std::uint8_t*>(out));
    pos += k;
    return true;
  }
  std::uint8_t u8() { std::uint8_t v = 0; take(&v, 1); return v; }
  std::uint16_t u16() { std::uint16_t v = 0; take(&v, 2); return v; }
  std::uint32_t u32() { std::uint32_t v = 0; take(&v, 4); return v; }
  std::uint64_t u64() { std::uint64_t v = 0; take(&v, 8); return v; }
  std::int32_t i32() { std::int32_t v = 0; take(&v, 4); return v; }
  GUID guid() {
    GUID g{};
    g.Data1 = u32();
    g.Data2 = u16();
    g.Data3 = u16();
    take(g.Data4, 8);
    return g;
  }
  // A BSTR (allocated, null for a null one); false when malformed.
  bool bstr(BSTR* out);
  bool blob(Bytes& out, std::uint32_t max = kMaxFrame);
  void fail() { ok = false; }
};

// How interface pointers inside values travel: as marshal packets in the given context.
struct ItfCodec {
  DWORD destContext = MSHCTX_INPROC;
  std::function<HRESULT(IUnknown*, REFIID, Bytes&)> marshal;
  std::function<HRESULT(const Bytes&, REFIID, void**)> unmarshal;
};

// By-reference values are written as the values they point at.
HRESULT write_variant(Writer& w, const VARIANT& v, const ItfCodec& codec, int depth = 0);
// out must be VariantInit'ed; on failure it is left empty and the reader failed.
HRESULT read_variant(Reader& r, VARIANT* out, const ItfCodec& codec, int depth = 0);

// Frames of the connection between processes.
enum FrameType : std::uint8_t { kHello = 1, kRequest = 2, kReply = 3, kOneway = 4 };
struct Frame {
  std::uint8_t type = 0;
  std::uint64_t id = 0;
  Bytes body;
};
Bytes encode_frame(std::uint8_t type, std::uint64_t id, const Bytes& body);
// The header that goes before a body of body_size bytes (sent with the body, not copied into it).
void encode_frame_header(std::uint8_t type, std::uint64_t id, std::size_t body_size, std::uint8_t (&out)[kFrameHeader]);
// Parses one whole frame (length field included). RPC_E_INVALID_DATAPACKET when malformed,
// RPC_E_VERSION_MISMATCH-like errors as RPC_E_INVALID_DATAPACKET too (the peer gets an error answer).
HRESULT decode_frame(const std::uint8_t* data, std::size_t size, Frame& out);
// Validates the 4-byte length prefix: the length of the rest, or 0 when it is out of bounds.
std::uint32_t frame_length(const std::uint8_t* prefix4);

}  // namespace vlt::com::wire
