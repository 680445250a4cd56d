#include "memory_stream.h"

#include <cstring>

namespace vlt::core {

// The platform's memory stream serves: growable, freed on its last release.
HRESULT CreateMemoryStream(IStream** out) { return CreateStreamOnHGlobal(nullptr, TRUE, out); }

HRESULT CreateMemoryStream(const std::vector<BYTE>& bytes, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (bytes.empty()) return CreateMemoryStream(out);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return E_OUTOFMEMORY;
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  HRESULT hr = CreateStreamOnHGlobal(h, TRUE, out);
  if (FAILED(hr)) GlobalFree(h);
  return hr;
}

HRESULT ReadAllBytes(IStream* stm, std::vector<BYTE>& out) {
  if (!stm) return E_INVALIDARG;
  out.clear();
  LARGE_INTEGER zero{};
  HRESULT hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  BYTE buf[4096];
  for (;;) {
    ULONG n = 0;
    hr = stm->Read(buf, sizeof buf, &n);
    if (FAILED(hr)) return hr;
    out.insert(out.end(), buf, buf + n);
    if (n < sizeof buf) return S_OK;
  }
}

}  // namespace vlt::core
