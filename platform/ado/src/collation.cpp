// NOCASE: text compared without regard to case as Jet compares it, beyond ASCII.
//
// Owns: the collation that replaces SQLite's ASCII-only NOCASE on every handle of the engine,
// folding with the system's own case table (Latin-1, Greek, Cyrillic).
// Invariants: a total order that agrees with vlt::fold_case; byte-equal texts compare equal
// without folding, and the skipped common prefix ends on a character boundary of both texts, so
// that the answer never depends on where the bytes first differ. Malformed UTF-8 reads as the
// bytes it holds, never past the end.
// Threading: stateless.
#include "engine.h"

#include <algorithm>
#include <cstring>

#include "com/strings.h"

namespace vlt::ado {

namespace {

char32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t v = c & (0x3F >> extra);
  for (; extra > 0 && p < end && (*p & 0xC0) == 0x80; --extra) v = (v << 6) | (*p++ & 0x3F);
  return v;
}
int nocase_compare(void*, int n1, const void* a, int n2, const void* b) {
  auto* p = static_cast<const unsigned char*>(a);
  auto* q = static_cast<const unsigned char*>(b);
  const unsigned char* pe = p + n1;
  const unsigned char* qe = q + n2;
  // Index keys are mostly byte-equal (one plug-in's GUID in every row) or differ early: the
  // byte-equal prefix folds equal and is skipped, back to the start of the character it ends in.
  if (n1 == n2 && (n1 == 0 || std::memcmp(p, q, static_cast<size_t>(n1)) == 0)) return 0;
  const auto l1 = static_cast<size_t>(n1), l2 = static_cast<size_t>(n2);
  size_t same = static_cast<size_t>(std::mismatch(p, p + std::min(l1, l2), q).first - p);
  // Every byte that is no continuation byte starts a character of the loop below, in both texts.
  auto inside = [&](size_t i) { return (i < l1 && (p[i] & 0xC0) == 0x80) || (i < l2 && (q[i] & 0xC0) == 0x80); };
  while (same > 0 && inside(same)) --same;
  p += same;
  q += same;
  while (p < pe && q < qe) {
    char32_t x, y;
    if (*p < 0x80 && *q < 0x80) {
      x = *p++;
      y = *q++;
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
    } else {
      x = next_code_point(p, pe);
      y = next_code_point(q, qe);
      if (x < 0x10000) x = vlt::fold_case(static_cast<char16_t>(x));
      if (y < 0x10000) y = vlt::fold_case(static_cast<char16_t>(y));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return (p < pe) - (q < qe);
}
}  // namespace

void register_nocase(sqlite3* db) { sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, nocase_compare); }

}  // namespace vlt::ado
