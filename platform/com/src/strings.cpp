#include "com/strings.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vlt {

// Both directions copy runs of ASCII in bulk and write into storage sized up front: most text is
// ASCII, and a per-character append costs several times the copy.
std::string to_utf8(std::u16string_view s) {
  // Four units at a time while they are all ASCII.
  auto ascii4 = [&](size_t i) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    return (w & 0xFF80FF80FF80FF80ull) == 0;
  };
  size_t bytes = 0;  // exactly: a pair takes four, a lone surrogate becomes U+FFFD (three)
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 4 <= s.size() && ascii4(i)) {
      bytes += 4;
      i += 3;
      continue;
    }
    char16_t u = s[i];
    if (u < 0x80) bytes += 1;
    else if (u < 0x800) bytes += 2;
    else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) bytes += 4, ++i;
    else bytes += 3;
  }
  std::string out(bytes, '\0');
  char* o = out.data();
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 4 <= s.size() && ascii4(i)) {
      for (size_t k = 0; k < 4; ++k) *o++ = static_cast<char>(s[i + k]);
      i += 3;
      continue;
    }
    char32_t c = s[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {
// Decodes one code point at i; returns false (and advances one byte) on bad input.
bool decode(std::string_view s, size_t& i, char32_t& c) {
  auto b = static_cast<unsigned char>(s[i]);
  int n;
  char32_t min;
  if (b < 0x80) { c = b; ++i; return true; }
  if ((b & 0xE0) == 0xC0) { n = 1; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 2; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 3; c = b & 0x07; min = 0x10000; }
  else { ++i; return false; }
  for (int k = 1; k <= n; ++k) {
    if (i + k >= s.size()) { ++i; return false; }
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) { ++i; return false; }
    c = (c << 6) | (t & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return false; }
  i += n + 1;
  return true;
}
void append(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}
}  // namespace

void append_reference(std::u16string& out, char32_t cp) {
  append(out, cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : cp);
}

void append_utf8(std::u16string& out, std::string_view s) {
  const size_t start = out.size();
  out.resize(start + s.size());  // never more units than bytes
  char16_t* o = out.data() + start;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    // Runs of ASCII sixteen or eight bytes at a time.
#ifdef __SSE2__
    while (i + 16 <= n) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(b)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(b, _mm_setzero_si128()));
      o += 16;
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      for (size_t k = 0; k < 8; ++k) o[k] = static_cast<unsigned char>(s[i + k]);
      o += 8;
      i += 8;
    }
    if (i >= n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    char32_t c;
    if (!decode(s, i, c)) c = 0xFFFD;
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::u16string from_utf8(std::string_view s) {
  std::u16string out;
  append_utf8(out, s);
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();  // much multi-byte text
  return out;
}

bool from_utf8_strict(std::string_view s, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    if (!decode(s, i, c)) return false;
    append(out, c);
  }
  return true;
}

char16_t fold_case_beyond_ascii(char16_t c) {
  if (c < 0x80) return fold_case(c);
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);  // Greek
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);                 // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);              // full-width
  return c;
}

namespace {
char16_t upper_of(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}
}  // namespace

bool iequals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i])) return false;
  return true;
}

int icompare(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = fold_case(a[i]), y = fold_case(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::u16string to_lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = fold_case(c);
  return out;
}

std::u16string to_upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = upper_of(c);
  return out;
}

}  // namespace vlt
