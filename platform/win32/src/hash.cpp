#include "win32/hash.h"

#include <openssl/evp.h>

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

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) != 1)
    throw std::runtime_error("digest unavailable");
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
  std::string d = digest(md5_md(), bytes);
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < out.size() && i < d.size(); ++i) out[i] = static_cast<std::uint8_t>(d[i]);
  return out;
}

std::string md5_hex(std::string_view bytes) { return hex(digest(md5_md(), bytes)); }

std::string md5_hex(std::u16string_view text) {
  std::string le;
  le.reserve(text.size() * 2);
  for (char16_t c : text) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
  }
  return md5_hex(le);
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
