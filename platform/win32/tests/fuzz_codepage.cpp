// Any bytes convert in every code page without crashing; valid text survives the round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const UINT pages[] = {CP_UTF8, CP_ACP, 1252, 28591, 936, 932, 950, 1251, 54936};
  if (size < 1) return 0;
  UINT cp = pages[data[0] % (sizeof pages / sizeof *pages)];
  DWORD flags = (data[0] & 0x80) ? MB_ERR_INVALID_CHARS : 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  int n = static_cast<int>(size - 1);
  if (n == 0) return 0;
  int need = MultiByteToWideChar(cp, flags, bytes, n, nullptr, 0);
  if (need <= 0) return 0;
  std::u16string w(static_cast<std::size_t>(need), u'\0');
  if (MultiByteToWideChar(cp, flags, bytes, n, w.data(), need) != need) abort();
  // Back again: what decoded strictly must encode to the same bytes in the single-byte pages.
  BOOL used = FALSE;
  BOOL* usedp = cp == CP_UTF8 ? nullptr : &used;
  int back = WideCharToMultiByte(cp, 0, w.data(), need, nullptr, 0, nullptr, usedp);
  if (back <= 0) abort();
  std::string out(static_cast<std::size_t>(back), '\0');
  if (WideCharToMultiByte(cp, 0, w.data(), need, out.data(), back, nullptr, usedp) != back) abort();
  bool exact = cp == CP_UTF8 || cp == CP_ACP || cp == 1252 || cp == 28591;
  if (exact && flags && out != std::string(bytes, static_cast<std::size_t>(n))) abort();
  // A short output buffer is refused, never overrun.
  if (need > 1) {
    std::u16string small(static_cast<std::size_t>(need - 1), u'\0');
    if (MultiByteToWideChar(cp, flags, bytes, n, small.data(), need - 1) != 0) abort();
  }
  return 0;
}
