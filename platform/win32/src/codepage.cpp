#include "win32/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "com/strings.h"
#include "files_internal.h"
#include "win32/sync.h"

namespace {

struct Failure {
  LONG code;
};

UINT resolve(UINT cp) {
  if (cp == CP_ACP || cp == CP_THREAD_ACP) return 1252;
  if (cp == CP_OEMCP) return 437;
  return cp;
}

const char* iconv_name(UINT cp) {
  switch (cp) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 20936: return "GB2312";
    case 54936: return "GB18030";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    default: return nullptr;
  }
}

bool built_in(UINT cp) { return cp == 1252 || cp == 28591 || cp == CP_UTF8; }

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw Failure{ERROR_INVALID_PARAMETER};
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // Converts as much as it can; returns false at a byte sequence it cannot (in then points at it).
  bool run(const char*& in, std::size_t& inLeft, std::string& out) {
    char buf[4096];
    while (inLeft) {
      char* o = buf;
      std::size_t oLeft = sizeof buf;
      std::size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      out.append(buf, static_cast<std::size_t>(o - buf));
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return false;
      }
    }
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    iconv(cd_, nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

std::u16string utf16_from_le(const std::string& b) {
  std::u16string s(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) | (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  return s;
}

std::string utf16_to_le(std::u16string_view s) {
  std::string b;
  b.reserve(s.size() * 2);
  for (char16_t c : s) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

std::u16string decode(UINT cp, bool strict, std::string_view in) {
  if (cp == CP_UTF8) {
    std::u16string out;
    if (vlt::from_utf8_strict(in, out)) return out;
    if (strict) throw Failure{ERROR_NO_UNICODE_TRANSLATION};
    return vlt::from_utf8(in);
  }
  if (cp == 1252) return vlt::win32::detail::from_cp1252(in);
  if (cp == 28591) {
    std::u16string out;
    for (char c : in) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
  }
  const char* name = iconv_name(cp);
  if (!name) throw Failure{ERROR_INVALID_PARAMETER};
  Iconv cd("UTF-16LE", name);
  std::string le;
  const char* p = in.data();
  std::size_t left = in.size();
  while (!cd.run(p, left, le)) {
    if (strict) throw Failure{ERROR_NO_UNICODE_TRANSLATION};
    le += "\xFD\xFF";  // U+FFFD for the byte that starts a bad sequence
    ++p;
    --left;
  }
  return utf16_from_le(le);
}

std::string encode(UINT cp, DWORD flags, std::u16string_view in, const std::string& def, bool& usedDef) {
  usedDef = false;
  if (cp == CP_UTF8) {
    if (flags & WC_ERR_INVALID_CHARS)
      for (std::size_t i = 0; i < in.size(); ++i) {
        char16_t c = in[i];
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) ++i;
        else if (high || low) throw Failure{ERROR_NO_UNICODE_TRANSLATION};
      }
    return vlt::to_utf8(in);
  }
  if (cp == 1252) {
    std::string out;
    if (!vlt::win32::detail::to_cp1252(in, out)) {
      usedDef = true;
      if (def != "?") {  // to_cp1252 marks what it lacked with '?': redo with the caller's character
        out.clear();
        for (char16_t c : in) {
          std::string one;
          if (vlt::win32::detail::to_cp1252(std::u16string_view(&c, 1), one)) out += one;
          else out += def;
        }
      }
    }
    return out;
  }
  if (cp == 28591) {
    std::string out;
    for (char16_t c : in) {
      if (c <= 0xFF) {
        out += static_cast<char>(c);
      } else {
        out += def;
        usedDef = true;
      }
    }
    return out;
  }
  const char* name = iconv_name(cp);
  if (!name) throw Failure{ERROR_INVALID_PARAMETER};
  Iconv cd(name, "UTF-16LE");
  std::string le = utf16_to_le(in), out;
  const char* p = le.data();
  std::size_t left = le.size();
  while (!cd.run(p, left, out)) {
    out += def;
    usedDef = true;
    // Skip the character it lacked: a surrogate pair is one character.
    std::size_t unit = static_cast<std::size_t>(p - le.data()) / 2;
    std::size_t skip = 2;
    if (unit + 1 < in.size() && in[unit] >= 0xD800 && in[unit] <= 0xDBFF && in[unit + 1] >= 0xDC00 &&
        in[unit + 1] <= 0xDFFF)
      skip = 4;
    skip = std::min(skip, left);
    p += skip;
    left -= skip;
  }
  return out;
}

int fail(LONG code) {
  SetLastError(static_cast<DWORD>(code));
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, LPWSTR dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen && !dst)) return fail(ERROR_INVALID_PARAMETER);
  if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS | 0x2 /* MB_COMPOSITE */ | 0x4 /* MB_USEGLYPHCHARS */))
    return fail(ERROR_INVALID_FLAGS);
  UINT cp = resolve(codePage);
  try {
    std::size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen);
    std::u16string w = decode(cp, flags & MB_ERR_INVALID_CHARS, std::string_view(src, n));
    if (w.size() > 0x7FFFFFFF) return fail(ERROR_INVALID_PARAMETER);
    if (dstLen == 0) return static_cast<int>(w.size());
    if (w.size() > static_cast<std::size_t>(dstLen)) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (!w.empty()) std::memcpy(dst, w.data(), w.size() * sizeof(char16_t));
    return static_cast<int>(w.size());
  } catch (const Failure& f) {
    return fail(f.code);
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen && !dst)) return fail(ERROR_INVALID_PARAMETER);
  UINT cp = resolve(codePage);
  if (cp == CP_UTF8 && (defaultChar || usedDefault)) return fail(ERROR_INVALID_PARAMETER);
  if (cp == CP_UTF8 ? (flags & ~WC_ERR_INVALID_CHARS) != 0
                    : (flags & ~(WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK | 0x20 /* WC_DEFAULTCHAR */ |
                                 0x10 /* WC_DISCARDNS */ | 0x40 /* WC_SEPCHARS */)) != 0)
    return fail(ERROR_INVALID_FLAGS);
  try {
    std::size_t n = srcLen == -1 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<std::size_t>(srcLen);
    std::string def = defaultChar ? std::string(defaultChar, defaultChar[0] ? std::strlen(defaultChar) : 1) : "?";
    bool used = false;
    std::string out = encode(cp, flags, std::u16string_view(src, n), def, used);
    if (usedDefault) *usedDefault = used ? TRUE : FALSE;
    if (out.size() > 0x7FFFFFFF) return fail(ERROR_INVALID_PARAMETER);
    if (dstLen == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(dstLen)) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (!out.empty()) std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
  } catch (const Failure& f) {
    return fail(f.code);
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

UINT GetACP() { return 1252; }
LCID GetSystemDefaultLCID() { return 0x0409; }
LCID GetUserDefaultLCID() { return 0x0409; }
UINT GetOEMCP() { return 437; }

BOOL IsValidCodePage(UINT codePage) {
  if (built_in(codePage)) return TRUE;
  const char* name = iconv_name(codePage);
  if (!name) return FALSE;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return FALSE;
  iconv_close(cd);
  return TRUE;
}
