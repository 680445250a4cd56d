#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "com/com.h"
#include "values_fixture.h"

namespace {
using vlt::test::CountedDispatch;

TEST(SafeArray, MultiDimensionBoundsAndLayout) {
  SAFEARRAYBOUND b[3] = {{2, 1}, {3, -1}, {4, 10}};  // dims left to right
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 3, b);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 3u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  struct { UINT dim; LONG lo, hi; } rows[] = {{1, 1, 2}, {2, -1, 1}, {3, 10, 13}};
  for (auto& r : rows) {
    LONG lo = 0, hi = 0;
    ASSERT_EQ(SafeArrayGetLBound(psa, r.dim, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, r.dim, &hi), S_OK);
    EXPECT_EQ(lo, r.lo) << r.dim;
    EXPECT_EQ(hi, r.hi) << r.dim;
  }
  LONG lo;
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(psa, 4, &lo), DISP_E_BADINDEX);

  // Every cell distinct; the first dimension varies fastest in memory.
  for (LONG k = 10; k <= 13; ++k)
    for (LONG j = -1; j <= 1; ++j)
      for (LONG i = 1; i <= 2; ++i) {
        LONG idx[3] = {i, j, k};
        LONG v = i * 100 + j * 10 + k;
        ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
      }
  LONG idx[3] = {2, 0, 12};
  LONG got = 0;
  ASSERT_EQ(SafeArrayGetElement(psa, idx, &got), S_OK);
  EXPECT_EQ(got, 212);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  auto* cells = static_cast<LONG*>(data);
  EXPECT_EQ(cells[0], 1 * 100 - 10 + 10);
  EXPECT_EQ(cells[1], 2 * 100 - 10 + 10);
  EXPECT_EQ(cells[2], 1 * 100 + 0 + 10);
  EXPECT_EQ(cells[6], 1 * 100 - 10 + 11);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

  LONG bad[][3] = {{0, 0, 10}, {3, 0, 10}, {1, -2, 10}, {1, 2, 10}, {1, 0, 9}, {1, 0, 14}};
  for (auto& x : bad) EXPECT_EQ(SafeArrayGetElement(psa, x, &got), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RefusesWhatCannotBeAnElement) {
  SAFEARRAYBOUND b{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  SAFEARRAYBOUND huge[2] = {{0x80000000u, 0}, {0x80000000u, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
}

TEST(SafeArray, ByteVectorCopyIsIndependent) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(psa, nullptr);
  BYTE* p = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&p)), S_OK);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(i + 1);
  SafeArrayUnaccessData(psa);

  VARIANT v, c;
  VariantInit(&v);
  VariantInit(&c);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = psa;
  ASSERT_EQ(VariantCopy(&c, &v), S_OK);
  ASSERT_EQ(c.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(c.parray, psa);
  LONG i = 2;
  BYTE nine = 9, got = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &nine), S_OK);
  ASSERT_EQ(SafeArrayGetElement(c.parray, &i, &got), S_OK);
  EXPECT_EQ(got, 3);
  LONG ub = 0;
  SafeArrayGetUBound(c.parray, 1, &ub);
  EXPECT_EQ(ub, 3);
  VARTYPE vt = 0;
  SafeArrayGetVartype(c.parray, &vt);
  EXPECT_EQ(vt, VT_UI1);
  VariantClear(&v);
  VariantClear(&c);

  VARIANT nullArray;  // an array variant may hold no array
  VariantInit(&nullArray);
  nullArray.vt = VT_ARRAY | VT_UI1;
  ASSERT_EQ(VariantCopy(&c, &nullArray), S_OK);
  EXPECT_EQ(c.parray, nullptr);
  EXPECT_EQ(VariantClear(&c), S_OK);
}

TEST(SafeArray, AVariantFromABufferHoldsACopyOfItsBytes) {
  struct Case {
    std::string bytes;
    LONG upper;
  } cases[] = {{"abc", 2}, {std::string("\0\xff", 2), 1}, {"", -1}};
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    VARIANT v;
    ASSERT_EQ(InitVariantFromBuffer(buffer.data(), static_cast<UINT>(buffer.size()), &v), S_OK);
    buffer.assign(buffer.size(), 'x');  // a copy: the caller's buffer is its own again
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    LONG ub = 0;
    SafeArrayGetUBound(v.parray, 1, &ub);
    EXPECT_EQ(ub, c.upper);
    void* p = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &p), S_OK);
    EXPECT_EQ(std::string(static_cast<char*>(p), c.bytes.size()), c.bytes);
    SafeArrayUnaccessData(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);
  }
  VARIANT v;
  EXPECT_EQ(InitVariantFromBuffer(nullptr, 3, &v), E_INVALIDARG);
  EXPECT_EQ(InitVariantFromBuffer("x", 1, nullptr), E_INVALIDARG);
}

TEST(SafeArray, VariantElementsCopyDeepAndRelease) {
  CountedDispatch obj;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 1, 3);
  ASSERT_NE(psa, nullptr);
  VARIANT e;
  VariantInit(&e);
  e.vt = VT_BSTR;
  e.bstrVal = SysAllocString(u"one");
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &e), S_OK);
  VariantClear(&e);
  e.vt = VT_DISPATCH;
  e.pdispVal = &obj;  // not owned by e: PutElement takes its own reference
  i = 2;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &e), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  i = 0;
  EXPECT_EQ(SafeArrayPutElement(psa, &i, &e), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(obj.refs, 2u);

  VARIANT got;
  VariantInit(&got);
  i = 1;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(got.bstrVal), u"one");
  VariantClear(&got);
  i = 3;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  EXPECT_EQ(got.vt, VT_EMPTY);
  ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(obj.refs, 1u);
}

TEST(SafeArray, InterfaceAndTextElements) {
  CountedDispatch obj;
  for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH)}) {
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, 2);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IDispatch*>(&obj)), S_OK);
    ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IDispatch*>(&obj)), S_OK);  // replaces, releasing the old
    EXPECT_EQ(obj.refs, 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(obj.refs, 3u);
    got->Release();
    SafeArrayDestroy(psa);
    EXPECT_EQ(obj.refs, 1u);
  }

  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 5, 2);
  LONG i = 6;
  BSTR s = SysAllocString(u"six");
  ASSERT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);
  ASSERT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);
  SysFreeString(s);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"six");
  SysFreeString(got);
  i = 5;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(got, nullptr);

  SAFEARRAYBOUND smaller{1, 5};  // shrinking frees the dropped text
  ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);
  i = 6;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &got), DISP_E_BADINDEX);
  SAFEARRAYBOUND larger{3, 5};
  ASSERT_EQ(SafeArrayRedim(psa, &larger), S_OK);
  i = 7;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(got, nullptr);
  SafeArrayDestroy(psa);
}

}  // namespace
