#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "atl/object.h"

namespace core {
namespace {

class MemoryStream : public atl::Object<MemoryStream, IStream> {
 public:
  std::vector<BYTE> data;
  ULONGLONG pos = 0;

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    if (pos < data.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, data.size() - pos));
    if (n) std::memcpy(pv, data.data() + pos, n);
    pos += n;
    if (read) *read = n;
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (pos + cb > data.size()) data.resize(pos + cb);
    if (cb) std::memcpy(data.data() + pos, pv, cb);
    pos += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    pos = static_cast<ULONGLONG>(target);
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    data.resize(size.QuadPart);
    return S_OK;
  }
  HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!dst) return STG_E_INVALIDPOINTER;
    ULONGLONG avail = pos < data.size() ? data.size() - pos : 0;
    ULONGLONG n = std::min<ULONGLONG>(cb.QuadPart, avail);
    ULONGLONG done = 0;
    HRESULT hr = S_OK;
    while (done < n) {
      ULONG chunk = static_cast<ULONG>(std::min<ULONGLONG>(n - done, 1u << 30));
      ULONG w = 0;
      hr = dst->Write(data.data() + pos + done, chunk, &w);
      done += w;
      if (FAILED(hr) || w < chunk) break;
    }
    pos += n;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = done;
    return FAILED(hr) ? hr : (done < n ? STG_E_MEDIUMFULL : S_OK);
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data.size();
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    auto c = atl::make<MemoryStream>();
    if (!c) return E_OUTOFMEMORY;
    c->data = data;
    c->pos = pos;
    *out = c.Detach();
    return S_OK;
  }
};

}  // namespace

HRESULT CreateMemoryStream(IStream** out) {
  if (!out) return E_POINTER;
  auto s = atl::make<MemoryStream>();
  if (!s) return E_OUTOFMEMORY;
  *out = s.Detach();
  return S_OK;
}

HRESULT CreateMemoryStream(const std::vector<BYTE>& bytes, IStream** out) {
  if (!out) return E_POINTER;
  auto s = atl::make<MemoryStream>();
  if (!s) return E_OUTOFMEMORY;
  s->data = bytes;
  *out = s.Detach();
  return S_OK;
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

}  // namespace core
