// Hashes (OpenSSL) and base64, for native code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlt::win32 {
std::array<std::uint8_t, 16> md5(std::string_view bytes);
// Lower-case hex digests of bytes; the UTF-16 forms hash the text's UTF-16LE bytes.
std::string md5_hex(std::string_view bytes);
std::string md5_hex(std::u16string_view text);
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hex(std::string_view bytes, bool upper = false);
// The MD5 digest in the upper-case form of a GUID, braces included ("{0CC175B9-C0F1-B6A8-...}"):
// the stored identities of texts (article GUIDs, the core library's CreateMD5). The UTF-16 form
// hashes the text's UTF-16LE bytes.
std::u16string md5_guid(std::string_view bytes);
std::u16string md5_guid(std::u16string_view text);

// Base64 (RFC 4648 alphabet, '=' padding). With wrap, lines of 76 characters are separated by
// CRLF (none after the last line).
std::string base64_encode(std::string_view bytes, bool wrap = true);
// Skips CR, LF, blanks and tabs; false on any other character outside the alphabet, misplaced
// padding or a cut-off group.
bool base64_decode(std::string_view text, std::string& out);
}  // namespace vlt::win32
