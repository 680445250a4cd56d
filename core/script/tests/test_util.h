// Helpers shared by the core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atl/object.h"
#include "memory_stream.h"

namespace coretest {

inline CComPtr<IStream> NewStream() {
  CComPtr<IStream> s;
  vlt::core::CreateMemoryStream(&s);
  return s;
}

inline CComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
  CComPtr<IStream> s;
  vlt::core::CreateMemoryStream(bytes, &s);
  return s;
}

inline std::vector<BYTE> BytesOf(IStream* s) {
  std::vector<BYTE> out;
  vlt::core::ReadAllBytes(s, out);
  return out;
}

inline void Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

inline ULONGLONG Tell(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER p{};
  s->Seek(zero, STREAM_SEEK_CUR, &p);
  return p.QuadPart;
}

inline CComVariant Str(const char16_t* s) { return CComVariant(s); }
inline CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}
inline CComVariant Missing() { return CComVariant::Missing(); }
inline CComVariant Unk(IUnknown* u) { return CComVariant(u); }

inline std::u16string Text(const VARIANT& v) { return v.vt == VT_BSTR ? std::u16string(vlt::view(v.bstrVal)) : u"<not text>"; }

}  // namespace coretest
