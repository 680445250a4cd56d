#include <cstdlib>
#include <cstring>

#include "com/strings.h"
#include "com/variant.h"

// Layout: [uint32 byte length][text][zero char]; the BSTR points at the text.
namespace {
BSTR alloc_bytes(const void* src, UINT bytes) {
  auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  std::uint32_t len = bytes;
  std::memcpy(block, &len, sizeof len);
  char* text = block + sizeof len;
  if (src) std::memcpy(text, src, bytes);
  else std::memset(text, 0, bytes);
  text[bytes] = 0;
  text[bytes + 1] = 0;
  text[bytes + 2] = 0;
  return reinterpret_cast<BSTR>(text);
}
std::uint32_t byte_len(BSTR s) {
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<char*>(s) - sizeof len, sizeof len);
  return len;
}
UINT text_len(const OLECHAR* s) {
  UINT n = 0;
  while (s[n]) ++n;
  return n;
}
}  // namespace

BSTR SysAllocString(const OLECHAR* s) { return s ? SysAllocStringLen(s, text_len(s)) : nullptr; }

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
  if (len > 0x3FFFFFFF) return nullptr;
  return alloc_bytes(s, len * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* s, UINT bytes) {
  if (bytes > 0x7FFFFFFF) return nullptr;
  return alloc_bytes(s, bytes);
}

int SysReAllocString(BSTR* p, const OLECHAR* s) {
  if (!p) return FALSE;
  return SysReAllocStringLen(p, s, s ? text_len(s) : 0);
}

int SysReAllocStringLen(BSTR* p, const OLECHAR* s, UINT len) {
  if (!p) return FALSE;
  BSTR fresh = SysAllocStringLen(s, len);  // before freeing: s may point into *p
  if (!fresh) return FALSE;
  SysFreeString(*p);
  *p = fresh;
  return TRUE;
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<char*>(s) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR s) { return s ? byte_len(s) / sizeof(OLECHAR) : 0; }
UINT SysStringByteLen(BSTR s) { return s ? byte_len(s) : 0; }

vlt::TempBstr::TempBstr(std::u16string_view s) {
  if (s.size() > kRoom) {
    text_ = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    owned_ = true;
    return;
  }
  // The layout SysAllocStringLen makes, in place: the length just ahead of the text.
  std::uint32_t bytes = static_cast<std::uint32_t>(s.size() * sizeof(OLECHAR));
  char* text = room_ + 8;
  std::memcpy(text - sizeof bytes, &bytes, sizeof bytes);
  if (!s.empty()) std::memcpy(text, s.data(), bytes);
  std::memset(text + bytes, 0, sizeof(OLECHAR));
  text_ = reinterpret_cast<BSTR>(text);
}

vlt::TempBstr::~TempBstr() {
  if (owned_) SysFreeString(text_);
}

void* CoTaskMemAlloc(SIZE_T n) { return std::malloc(n ? n : 1); }
void* CoTaskMemRealloc(void* p, SIZE_T n) { return std::realloc(p, n ? n : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
