#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "com/api.h"
#include "com/strings.h"

namespace {
int hex(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
bool run(const OLECHAR* s, int n, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < n; ++i) {
    int h = hex(s[i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<unsigned>(h);
  }
  return true;
}
// Parses exactly 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
bool parse36(const OLECHAR* s, GUID& g) {
  for (int i = 0; i < 36; ++i)
    if (!s[i]) return false;
  if (s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return false;
  std::uint64_t v;
  if (!run(s, 8, v)) return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!run(s + 9, 4, v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!run(s + 14, 4, v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!run(s + 19 + 2 * i, 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!run(s + 24 + 2 * i, 2, v)) return false;
    g.Data4[2 + i] = static_cast<std::uint8_t>(v);
  }
  return true;
}
bool parse_braced(const OLECHAR* s, GUID& g) {
  if (!s || s[0] != u'{') return false;
  if (!parse36(s + 1, g)) return false;
  return s[37] == u'}' && s[38] == 0;
}
}  // namespace

// Forks of this process so far, counted in the child: a thread's block of random bytes is drawn
// again after one (asking for the process id every time was a system call per GUID).
static std::atomic<unsigned> g_forks{0};

// Random bytes drawn from the generator a block at a time (a draw costs far more than its bytes),
// per thread; a forked child draws afresh, so that it never repeats its parent's GUIDs.
static void random_bytes(unsigned char* b, std::size_t n) {
  static const bool watched = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0;
  thread_local struct {
    unsigned char block[1024];
    std::size_t at = sizeof block;
    unsigned forks = 0;
    pid_t pid = 0;
  } t;
  const unsigned forks = g_forks.load(std::memory_order_relaxed);
  // Without the fork handler the process id tells a child apart, at a system call each time.
  const pid_t pid = watched ? 0 : getpid();
  if (t.at + n > sizeof t.block || t.forks != forks || t.pid != pid) {
    if (RAND_bytes(t.block, sizeof t.block) != 1) {
      std::random_device rd;
      for (auto& x : t.block) x = static_cast<unsigned char>(rd());
    }
    t.at = 0;
    t.forks = forks;
    t.pid = pid;
  }
  std::memcpy(b, t.block + t.at, n);
  OPENSSL_cleanse(t.block + t.at, n);  // a byte handed out is not kept
  t.at += n;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  unsigned char b[16];
  random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out->Data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  out->Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int cchMax) {
  if (!buffer || cchMax < 39) return 0;
  // By hand: every class look-up and every stored GUID is written here, and a formatted print
  // was most of its cost.
  static constexpr char kHex[] = "0123456789ABCDEF";
  OLECHAR* p = buffer;
  auto put = [&](std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) *p++ = static_cast<OLECHAR>(kHex[(v >> (4 * i)) & 0xF]);
  };
  *p++ = u'{';
  put(g.Data1, 8);
  *p++ = u'-';
  put(g.Data2, 4);
  *p++ = u'-';
  put(g.Data3, 4);
  *p++ = u'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  *p++ = u'}';
  *p = 0;
  return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *out, 39);
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  GUID g{};
  if (!parse_braced(text, g)) return E_INVALIDARG;
  *out = g;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  if (text[0] == u'{') {
    GUID g{};
    if (!parse_braced(text, g)) return CO_E_CLASSSTRING;
    *out = g;
    return S_OK;
  }
  HRESULT hr = CLSIDFromProgID(text, out);
  return hr == REGDB_E_CLASSNOTREG ? CO_E_CLASSSTRING : hr;
}

long UuidFromStringW(const OLECHAR* text, GUID* out) {
  if (!out) return RPC_S_INVALID_STRING_UUID;
  if (!text) {
    *out = GUID_NULL;
    return 0;
  }
  GUID g{};
  if (!parse36(text, g) || text[36] != 0) return RPC_S_INVALID_STRING_UUID;
  *out = g;
  return 0;
}
