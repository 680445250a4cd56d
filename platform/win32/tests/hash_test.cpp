#include "win32/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hashes, KnownDigests) {
  struct Case {
    std::string in;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vlt::win32::md5_hex(c.in), c.md5);
    EXPECT_EQ(vlt::win32::sha1_hex(c.in), c.sha1);
  }
  EXPECT_EQ(vlt::win32::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Text hashes its UTF-16LE bytes.
  EXPECT_EQ(vlt::win32::md5_hex(u"abc"), vlt::win32::md5_hex(std::string("a\0b\0c\0", 6)));
  EXPECT_EQ(vlt::win32::hex(std::string("\x00\xab\xff", 3), true), "00ABFF");
  // The GUID form that stored identities use.
  EXPECT_EQ(vlt::win32::md5_guid(std::string()), u"{D41D8CD9-8F00-B204-E980-0998ECF8427E}");
  EXPECT_EQ(vlt::win32::md5_guid(std::string("abc")), u"{90015098-3CD2-4FB0-D696-3F7D28E17F72}");
  EXPECT_EQ(vlt::win32::md5_guid(u"abc"), vlt::win32::md5_guid(std::string("a\0b\0c\0", 6)));
  auto raw = vlt::win32::md5("abc");
  EXPECT_EQ(raw[0], 0x90);
  EXPECT_EQ(raw[15], 0x72);
}

TEST(Hashes, Base64) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vlt::win32::base64_encode(c.bytes), c.text);
    std::string back;
    ASSERT_TRUE(vlt::win32::base64_decode(c.text, back));
    EXPECT_EQ(back, c.bytes);
  }
  // Long input: CRLF after every 76 characters, none at the end.
  std::string bytes(57 * 3, 'x');  // exactly three lines
  std::string text = vlt::win32::base64_encode(bytes);
  ASSERT_EQ(text.size(), 76u * 3 + 4);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(text.substr(154, 2), "\r\n");
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(vlt::win32::base64_encode(bytes, false).find('\r'), std::string::npos);
  std::string back;
  ASSERT_TRUE(vlt::win32::base64_decode(text, back));
  EXPECT_EQ(back, bytes);

  for (const char* bad : {"Zg=a", "Z===", "Zm9v!", "Z", "Zg==Zg==", "=Zg="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vlt::win32::base64_decode(bad, back));
  }
  ASSERT_TRUE(vlt::win32::base64_decode("Zm8", back));  // unpadded tail
  EXPECT_EQ(back, "fo");
}

}  // namespace
