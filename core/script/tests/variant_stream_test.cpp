#include "variant_stream.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace coretest;
using vlt::core::ReadVariant;
using vlt::core::ReadVariantDcom;
using vlt::core::WriteVariant;
using vlt::core::WriteVariantDcom;

namespace {

CComVariant Bytes(const std::vector<BYTE>& b) {
  CComVariant v;
  EXPECT_EQ(InitVariantFromBuffer(b.data(), static_cast<UINT>(b.size()), &v), S_OK);
  return v;
}

CComVariant NullBytes() {
  CComVariant v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = nullptr;
  return v;
}

CComVariant NullDispatch() {
  CComVariant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = nullptr;
  return v;
}

std::vector<BYTE> Plain(const VARIANT& v) {
  auto s = NewStream();
  EXPECT_EQ(WriteVariant(v, s), S_OK);
  return BytesOf(s);
}

}  // namespace

TEST(VariantStream, PlainEncodingBytes) {
  struct Case { const char* what; CComVariant v; std::vector<BYTE> bytes; } cases[] = {
      {"i4", CComVariant(1), {0x03, 0, 1, 0, 0, 0}},
      {"null", Null(), {0x01, 0}},
      {"bool", CComVariant(true), {0x0B, 0, 0xFF, 0xFF}},
      {"text", Str(u"ab"), {0x08, 0, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}},
      {"bytes", Bytes({1, 2}), {0x11, 0x20, 2, 0, 0, 0, 1, 2}},
      {"null bytes", NullBytes(), {0x11, 0x20, 0, 0, 0, 0}},
      {"empty", CComVariant(), {0, 0, 2, 0, 0, 0, 0, 0}},
      {"i8", CComVariant(static_cast<LONGLONG>(-2)), {0x14, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (auto& c : cases) EXPECT_EQ(Plain(c.v), c.bytes) << c.what;
}

TEST(VariantStream, PlainRoundTrip) {
  CComVariant values[] = {CComVariant(1), Null(), CComVariant(true), Str(u"ab"), Bytes({1, 2, 3}), CComVariant(2.5),
                          CComVariant(static_cast<LONGLONG>(1) << 40), Str(u"")};
  for (auto& v : values) {
    auto s = NewStream();
    ASSERT_EQ(WriteVariant(v, s), S_OK);
    Rewind(s);
    CComVariant back;
    ASSERT_EQ(ReadVariant(&back, s), S_OK) << v.vt;
    EXPECT_EQ(back.vt, v.vt);
    EXPECT_EQ(Plain(back), Plain(v)) << v.vt;
  }
  CComVariant back;
  ASSERT_EQ(ReadVariant(&back, StreamOf({0x11, 0x20, 0, 0, 0, 0})), S_OK);
  EXPECT_EQ(back.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(back.parray, nullptr);
}

TEST(VariantStream, MarshalledNullInterface) {
  auto s = NewStream();
  ASSERT_EQ(WriteVariantDcom(NullDispatch(), s), S_OK);
  EXPECT_EQ(BytesOf(s), (std::vector<BYTE>{0x09, 0, 0x0B, 0, 0, 0}));
  Rewind(s);
  CComVariant back;
  ASSERT_EQ(ReadVariantDcom(&back, s), S_OK);
  EXPECT_EQ(back.vt, VT_DISPATCH);
  EXPECT_EQ(back.pdispVal, nullptr);
}

TEST(VariantStream, BadInputIsRefused) {
  struct Case { const char* what; std::vector<BYTE> bytes; HRESULT hr; } cases[] = {
      {"no type", {0x03}, E_FAIL},
      {"short i4", {0x03, 0, 1, 0}, E_FAIL},
      {"long string", {0x08, 0, 0x02, 0x00, 0x10, 0x00, 'a', 0}, E_ACCESSDENIED},
      {"count of one", {0x08, 0, 1, 0, 0, 0}, E_FAIL},
      {"no terminator", {0x08, 0, 4, 0, 0, 0, 'a', 0, 'b', 0}, E_FAIL},
      {"text ends early", {0x08, 0, 0x40, 0, 0, 0, 'a', 0}, E_FAIL},
      // A byte array claiming 2 GiB in an eight-byte stream fails without allocating it.
      {"huge byte count", {0x11, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, E_FAIL},
      // A persisted object of a class that does not travel by value is never created.
      {"foreign class", {0x0D, 0, 0x03, 0x04, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}, E_ACCESSDENIED},
      {"bad presence flag", {0x09, 0, 0x03, 0, 1, 0, 0, 0}, E_FAIL},
  };
  for (auto& c : cases) {
    CComVariant v(5);
    auto s = StreamOf(c.bytes);
    HRESULT hr = c.bytes[0] == 0x09 ? ReadVariantDcom(&v, s) : ReadVariant(&v, s);
    EXPECT_EQ(hr, c.hr) << c.what;
    EXPECT_EQ(v.vt, VT_EMPTY) << c.what;
  }
  // A refused string leaves the stream at the start of the value.
  auto s = StreamOf({0x08, 0, 0x02, 0x00, 0x10, 0x00, 'a', 0});
  CComVariant v;
  EXPECT_EQ(ReadVariant(&v, s), E_ACCESSDENIED);
  EXPECT_EQ(Tell(s), 0u);
  EXPECT_EQ(WriteVariant(CComVariant(1), nullptr), E_INVALIDARG);
  EXPECT_EQ(ReadVariant(&v, nullptr), E_INVALIDARG);
}
