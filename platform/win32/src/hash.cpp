#include "win32/hash.h"

#include <openssl/evp.h>

#include <bit>
#include <stdexcept>

namespace vlt::win32 {

namespace {
// Each algorithm fetched once and kept: the implicit fetch EVP_md5() and friends imply on every
// call cost more than hashing a short text.
const EVP_MD* md5_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}
const EVP_MD* sha1_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* sha256_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// One context per thread, reused: a context made and freed per digest costs more than hashing
// a short text.
unsigned int digest_into(const EVP_MD* md, std::string_view bytes, unsigned char (&out)[EVP_MAX_MD_SIZE]) {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  unsigned int n = 0;
  EVP_MD_CTX* c = context.ctx;
  if (!md || !c || EVP_DigestInit_ex2(c, md, nullptr) != 1 || EVP_DigestUpdate(c, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(c, out, &n) != 1)
    throw std::runtime_error("digest unavailable");
  return n;
}
std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = digest_into(md, bytes, out);
  return std::string(reinterpret_cast<char*>(out), n);
}
}  // namespace

std::string hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::array<std::uint8_t, 16> md5(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = digest_into(md5_md(), bytes, d);
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < out.size() && i < n; ++i) out[i] = d[i];
  return out;
}

std::string md5_hex(std::string_view bytes) { return hex(digest(md5_md(), bytes)); }

namespace {
// The text's UTF-16LE bytes: where the machine is little-endian, its own (see the callers).
std::string Utf16Le(std::u16string_view text) {
  std::string le(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    le[2 * i] = static_cast<char>(text[i] & 0xFF);
    le[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return le;
}
}  // namespace

std::string md5_hex(std::u16string_view text) { return md5_hex(Utf16Le(text)); }

std::u16string md5_guid(std::string_view bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::array<std::uint8_t, 16> d = md5(bytes);
  std::u16string out(38, u'-');
  out.front() = u'{';
  out.back() = u'}';
  std::size_t at = 1;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes between the groups
    out[at++] = kDigits[d[i] >> 4];
    out[at++] = kDigits[d[i] & 15];
  }
  return out;
}

std::u16string md5_guid(std::u16string_view text) {
  if constexpr (std::endian::native == std::endian::little)
    return md5_guid(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  return md5_guid(Utf16Le(text));
}

std::string sha1_hex(std::string_view bytes) { return hex(digest(sha1_md(), bytes)); }
std::string sha256_hex(std::string_view bytes) { return hex(digest(sha256_md(), bytes)); }

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes, bool wrap) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2);
  std::size_t line = 0;
  auto put = [&](char c) {
    if (wrap && line == 76) {
      out += "\r\n";
      line = 0;
    }
    out += c;
    ++line;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    std::size_t n = bytes.size() - i;
    if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    put(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  std::uint32_t acc = 0;
  int have = 0, pad = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      if (have < 2) return false;  // padding only ends a group of two or three
      ++pad;
      if (have + pad > 4) return false;
      continue;
    }
    int v = value_of(c);
    if (v < 0 || pad) return false;  // nothing may follow padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      have = 0;
    }
  }
  if (pad) {
    if (have + pad != 4) return false;
    acc <<= 6 * pad;
    out += static_cast<char>(acc >> 16);
    if (have == 3) out += static_cast<char>(acc >> 8);
    return true;
  }
  if (have == 1) return false;
  // Unpadded tails are accepted.
  if (have == 2) out += static_cast<char>(acc >> 4);
  if (have == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>(acc >> 2);
  }
  return true;
}

}  // namespace vlt::win32
