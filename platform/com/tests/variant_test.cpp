#include <gtest/gtest.h>

#include "com/com.h"
#include "values_fixture.h"

namespace {
using vlt::test::CountedDispatch;

VARIANT bstr_variant(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

TEST(Variant, ClearReleasesWhatItOwns) {
  CountedDispatch obj;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = &obj;
  obj.AddRef();
  ASSERT_EQ(obj.refs, 2u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(v.vt, VT_EMPTY);

  VARIANT s = bstr_variant(u"text");  // freed, or ASan reports the leak
  EXPECT_EQ(VariantClear(&s), S_OK);

  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_BSTR;
  a.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  BSTR x = SysAllocString(u"x");
  ASSERT_EQ(SafeArrayPutElement(a.parray, &i, x), S_OK);
  SysFreeString(x);
  EXPECT_EQ(VariantClear(&a), S_OK);
}

TEST(Variant, ClearLeavesReferencesAlone) {
  CountedDispatch obj;
  IDispatch* p = &obj;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_DISPATCH;
  v.ppdispVal = &p;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(p, &obj);
}

TEST(Variant, ClearRejectsBadTypes) {
  VARIANT v;
  VariantInit(&v);
  for (VARTYPE bad : {VARTYPE(VT_VARIANT), VARTYPE(0x7f), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(VT_RECORD)}) {
    v.vt = bad;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
  }
}

TEST(Variant, CopyIsDeep) {
  VARIANT src = bstr_variant(u"hello");
  VARIANT dst = bstr_variant(u"old");  // VariantCopy clears what dst held
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  ASSERT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(std::u16string(dst.bstrVal), u"hello");
  VariantClear(&src);
  VariantClear(&dst);

  CountedDispatch obj;
  VARIANT o;
  VariantInit(&o);
  o.vt = VT_UNKNOWN;
  o.punkVal = &obj;
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(VariantCopy(&c, &o), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  VariantClear(&c);
  EXPECT_EQ(obj.refs, 1u);

  VARIANT n;  // a null BSTR stays null
  VariantInit(&n);
  n.vt = VT_BSTR;
  ASSERT_EQ(VariantCopy(&c, &n), S_OK);
  EXPECT_EQ(c.bstrVal, nullptr);
}

TEST(Variant, CopyOntoItselfKeepsTheValue) {
  VARIANT v = bstr_variant(u"same");
  ASSERT_EQ(VariantCopy(&v, &v), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"same");
  VariantClear(&v);
}

TEST(Variant, CopyIndDereferences) {
  LONG n = 42;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BYREF | VT_I4;
  r.plVal = &n;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantCopyInd(&out, &r), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 42);

  BSTR s = SysAllocString(u"ref");
  r.vt = VT_BYREF | VT_BSTR;
  r.pbstrVal = &s;
  ASSERT_EQ(VariantCopyInd(&out, &r), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, s);
  EXPECT_EQ(std::u16string(out.bstrVal), u"ref");
  VariantClear(&out);
  SysFreeString(s);

  VARIANT inner = bstr_variant(u"inner");
  r.vt = VT_BYREF | VT_VARIANT;
  r.pvarVal = &inner;
  ASSERT_EQ(VariantCopyInd(&out, &r), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(out.bstrVal), u"inner");
  VariantClear(&out);

  ASSERT_EQ(VariantCopyInd(&r, &r), S_OK);  // in place: r becomes its own copy of the value
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_NE(r.bstrVal, inner.bstrVal);
  VariantClear(&r);
  VariantClear(&inner);

  VARIANT two;  // a reference to a reference is refused
  VariantInit(&two);
  two.vt = VT_BYREF | VT_I4;
  two.plVal = &n;
  r.vt = VT_BYREF | VT_VARIANT;
  r.pvarVal = &two;
  EXPECT_EQ(VariantCopyInd(&out, &r), E_INVALIDARG);
}

}  // namespace
