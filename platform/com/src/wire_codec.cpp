#include "wire_codec.h"

#include <algorithm>
#include <cstring>

namespace vlt::com::wire {

bool Reader::bstr(BSTR* out) {
  *out = nullptr;
  std::uint8_t isNull = u8();
  if (!ok || isNull > 1) return fail(), false;
  if (isNull) return true;
  std::uint32_t len = u32();
  if (!ok || len > left() / 2) return fail(), false;
  BSTR s = SysAllocStringLen(nullptr, len);
  if (!s) return fail(), false;
  take(s, len * 2u);
  s[len] = 0;
  *out = s;
  return true;
}

bool Reader::blob(Bytes& out, std::uint32_t max) {
  std::uint32_t len = u32();
  if (!ok || len > left() || len > max) return fail(), false;
  out.assign(p + pos, p + pos + len);
  pos += len;
  return true;
}

namespace {

bool scalar_size(VARTYPE t, std::size_t& size) {
  switch (t) {
    case VT_I1: case VT_UI1: size = 1; return true;
    case VT_I2: case VT_UI2: case VT_BOOL: size = 2; return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: size = 4; return true;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: size = 8; return true;
    default: return false;
  }
}

bool element_type_ok(VARTYPE t) {
  std::size_t s;
  return scalar_size(t, s) || t == VT_BSTR || t == VT_VARIANT || t == VT_DISPATCH || t == VT_UNKNOWN ||
         t == VT_DECIMAL;
}

void write_decimal(Writer& w, const DECIMAL& d) {
  w.u8(d.scale);
  w.u8(d.sign);
  w.u32(d.Hi32);
  w.u64(d.Lo64);
}

bool read_decimal(Reader& r, DECIMAL& d) {
  d = DECIMAL{};
  d.scale = r.u8();
  d.sign = r.u8();
  d.Hi32 = r.u32();
  d.Lo64 = r.u64();
  if (!r.ok || d.scale > 28 || (d.sign != 0 && d.sign != DECIMAL_NEG)) return r.fail(), false;
  return true;
}

HRESULT write_itf(Writer& w, IUnknown* unk, REFIID iid, const ItfCodec& codec) {
  if (!unk) {
    w.u8(0);
    return S_OK;
  }
  Bytes packet;
  HRESULT hr = codec.marshal ? codec.marshal(unk, iid, packet) : E_NOTIMPL;
  if (FAILED(hr)) return hr;
  w.u8(1);
  w.blob(packet);
  return S_OK;
}

HRESULT read_itf(Reader& r, REFIID iid, void** out, const ItfCodec& codec) {
  *out = nullptr;
  std::uint8_t present = r.u8();
  if (!r.ok || present > 1) return r.fail(), RPC_E_INVALID_DATAPACKET;
  if (!present) return S_OK;
  Bytes packet;
  if (!r.blob(packet)) return RPC_E_INVALID_DATAPACKET;
  if (!codec.unmarshal) return E_NOTIMPL;
  return codec.unmarshal(packet, iid, out);
}

// Writes one value of type t stored at p (element of an array or the payload of a VARIANT).
HRESULT write_value(Writer& w, VARTYPE t, const void* p, const ItfCodec& codec, int depth) {
  std::size_t size;
  if (scalar_size(t, size)) {
    w.raw(p, size);
    return S_OK;
  }
  switch (t) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(p);
      w.bstr(s);
      return S_OK;
    }
    case VT_DECIMAL:
      write_decimal(w, *static_cast<const DECIMAL*>(p));
      return S_OK;
    case VT_VARIANT:
      return write_variant(w, *static_cast<const VARIANT*>(p), codec, depth + 1);
    case VT_DISPATCH:
      return write_itf(w, *static_cast<IUnknown* const*>(p), IDispatch::iid, codec);
    case VT_UNKNOWN:
      return write_itf(w, *static_cast<IUnknown* const*>(p), IUnknown::iid, codec);
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT read_value(Reader& r, VARTYPE t, void* p, const ItfCodec& codec, int depth) {
  std::size_t size;
  if (scalar_size(t, size)) {
    if (!r.take(p, size)) return RPC_E_INVALID_DATAPACKET;
    if (t == VT_BOOL) {
      auto* b = static_cast<VARIANT_BOOL*>(p);
      if (*b != VARIANT_TRUE && *b != VARIANT_FALSE) return r.fail(), RPC_E_INVALID_DATAPACKET;
    }
    return S_OK;
  }
  switch (t) {
    case VT_BSTR:
      return r.bstr(static_cast<BSTR*>(p)) ? S_OK : RPC_E_INVALID_DATAPACKET;
    case VT_DECIMAL:
      return read_decimal(r, *static_cast<DECIMAL*>(p)) ? S_OK : RPC_E_INVALID_DATAPACKET;
    case VT_VARIANT:
      return read_variant(r, static_cast<VARIANT*>(p), codec, depth + 1);
    case VT_DISPATCH:
      return read_itf(r, IDispatch::iid, static_cast<void**>(p), codec);
    case VT_UNKNOWN:
      return read_itf(r, IUnknown::iid, static_cast<void**>(p), codec);
    default:
      return r.fail(), DISP_E_BADVARTYPE;
  }
}

std::size_t min_wire_size(VARTYPE t) {
  std::size_t s;
  if (scalar_size(t, s)) return s;
  return t == VT_DECIMAL ? 14 : (t == VT_VARIANT ? 2 : 1);
}

HRESULT write_array(Writer& w, VARTYPE elem, SAFEARRAY* sa, const ItfCodec& codec, int depth) {
  if (!sa) {
    w.u8(0);
    return S_OK;
  }
  UINT dims = SafeArrayGetDim(sa);
  if (dims == 0 || dims > 60) return DISP_E_BADVARTYPE;
  w.u8(1);
  w.u16(static_cast<std::uint16_t>(dims));
  std::uint64_t total = 1;
  for (UINT d = 1; d <= dims; ++d) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, d, &lo);
    SafeArrayGetUBound(sa, d, &hi);
    std::uint32_t count = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo + 1);
    w.u32(count);
    w.i32(lo);
    total *= count;
  }
  void* data = nullptr;
  if (total && FAILED(SafeArrayAccessData(sa, &data))) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  auto* bytes = static_cast<const std::uint8_t*>(data);
  UINT es = SafeArrayGetElemsize(sa);
  for (std::uint64_t i = 0; i < total && SUCCEEDED(hr); ++i) hr = write_value(w, elem, bytes + i * es, codec, depth);
  if (total) SafeArrayUnaccessData(sa);
  return hr;
}

HRESULT read_array(Reader& r, VARTYPE elem, SAFEARRAY** out, const ItfCodec& codec, int depth) {
  *out = nullptr;
  std::uint8_t present = r.u8();
  if (!r.ok || present > 1) return r.fail(), RPC_E_INVALID_DATAPACKET;
  if (!present) return S_OK;
  std::uint16_t dims = r.u16();
  if (!r.ok || dims == 0 || dims > 60) return r.fail(), RPC_E_INVALID_DATAPACKET;
  std::vector<SAFEARRAYBOUND> bounds(dims);
  std::uint64_t total = 1;
  for (auto& b : bounds) {
    b.cElements = r.u32();
    b.lLbound = r.i32();
    total *= b.cElements;
    // Every element takes at least a byte on the wire: a short frame cannot ask for a huge array.
    if (!r.ok || (b.cElements && total > r.left() / min_wire_size(elem) + 1)) return r.fail(), RPC_E_INVALID_DATAPACKET;
  }
  if (total * min_wire_size(elem) > r.left()) return r.fail(), RPC_E_INVALID_DATAPACKET;
  SAFEARRAY* sa = SafeArrayCreate(elem, dims, bounds.data());
  if (!sa) return r.fail(), E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  if (total) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) {
      SafeArrayDestroy(sa);
      return E_UNEXPECTED;
    }
    UINT es = SafeArrayGetElemsize(sa);
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < total && SUCCEEDED(hr); ++i) hr = read_value(r, elem, bytes + i * es, codec, depth);
    SafeArrayUnaccessData(sa);
  }
  if (FAILED(hr)) {
    r.fail();
    SafeArrayDestroy(sa);
    return hr;
  }
  *out = sa;
  return S_OK;
}

}  // namespace

HRESULT write_variant(Writer& w, const VARIANT& v, const ItfCodec& codec, int depth) {
  if (depth > kMaxDepth) return DISP_E_BADVARTYPE;
  VARTYPE vt = v.vt;
  if (vt & VT_BYREF) {
    VARTYPE base = vt & ~VT_BYREF;
    if (!v.byref) return E_POINTER;
    if (base == VT_VARIANT) return write_variant(w, *v.pvarVal, codec, depth + 1);
    if (base & VT_ARRAY) {
      w.u16(base);
      return write_array(w, base & VT_TYPEMASK, *v.pparray, codec, depth);
    }
    if (!element_type_ok(base)) return DISP_E_BADVARTYPE;
    w.u16(base);
    return write_value(w, base, v.byref, codec, depth);
  }
  if (vt & VT_ARRAY) {
    VARTYPE elem = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !element_type_ok(elem)) return DISP_E_BADVARTYPE;
    w.u16(vt);
    return write_array(w, elem, v.parray, codec, depth);
  }
  if (vt == VT_EMPTY || vt == VT_NULL) {
    w.u16(vt);
    return S_OK;
  }
  if (vt == VT_DECIMAL) {
    w.u16(vt);
    write_decimal(w, v.decVal);
    return S_OK;
  }
  if (vt == VT_VARIANT || !element_type_ok(vt)) return DISP_E_BADVARTYPE;
  w.u16(vt);
  return write_value(w, vt, &v.llVal, codec, depth);
}

HRESULT read_variant(Reader& r, VARIANT* out, const ItfCodec& codec, int depth) {
  VariantInit(out);
  if (depth > kMaxDepth) return r.fail(), RPC_E_INVALID_DATAPACKET;
  VARTYPE vt = r.u16();
  if (!r.ok) return RPC_E_INVALID_DATAPACKET;
  HRESULT hr = S_OK;
  VARIANT v;
  VariantInit(&v);
  if (vt & VT_ARRAY) {
    VARTYPE elem = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !element_type_ok(elem)) return r.fail(), RPC_E_INVALID_DATAPACKET;
    hr = read_array(r, elem, &v.parray, codec, depth);
  } else if (vt == VT_EMPTY || vt == VT_NULL) {
  } else if (vt == VT_DECIMAL) {
    hr = read_decimal(r, v.decVal) ? S_OK : RPC_E_INVALID_DATAPACKET;
  } else if (vt != VT_VARIANT && element_type_ok(vt)) {
    hr = read_value(r, vt, &v.llVal, codec, depth);
  } else {
    return r.fail(), RPC_E_INVALID_DATAPACKET;
  }
  if (FAILED(hr)) {
    r.fail();
    return hr;
  }
  if (vt != VT_DECIMAL) v.vt = vt;
  else v.vt = VT_DECIMAL;  // the DECIMAL overlays vt's neighbours; set vt last
  *out = v;
  return S_OK;
}

void encode_frame_header(std::uint8_t type, std::uint64_t id, std::size_t body_size, std::uint8_t (&out)[kFrameHeader]) {
  const std::uint32_t len = static_cast<std::uint32_t>(kFrameHeader - 4 + body_size);
  const std::uint16_t reserved = 0;
  std::memcpy(out, &len, 4);
  out[4] = kVersion;
  out[5] = type;
  std::memcpy(out + 6, &reserved, 2);
  std::memcpy(out + 8, &id, 8);
}

Bytes encode_frame(std::uint8_t type, std::uint64_t id, const Bytes& body) {
  Bytes b(kFrameHeader + body.size());
  std::uint8_t header[kFrameHeader];
  encode_frame_header(type, id, body.size(), header);
  std::memcpy(b.data(), header, kFrameHeader);
  if (!body.empty()) std::memcpy(b.data() + kFrameHeader, body.data(), body.size());
  return b;
}

std::uint32_t frame_length(const std::uint8_t* prefix) {
  std::uint32_t len;
  std::memcpy(&len, prefix, 4);
  if (len < kFrameHeader - 4 || len > kMaxFrame) return 0;
  return len;
}

HRESULT decode_frame(const std::uint8_t* data, std::size_t size, Frame& out) {
  Reader r(data, size);
  std::uint32_t len = r.u32();
  if (!r.ok || len < kFrameHeader - 4 || len > kMaxFrame || len != r.left()) return RPC_E_INVALID_DATAPACKET;
  std::uint8_t version = r.u8();
  out.type = r.u8();
  std::uint16_t reserved = r.u16();
  out.id = r.u64();
  if (!r.ok || version != kVersion || reserved != 0 || out.type < kHello || out.type > kOneway)
    return RPC_E_INVALID_DATAPACKET;
  out.body.assign(data + r.pos, data + size);
  return S_OK;
}

}  // namespace vlt::com::wire
