#include <gtest/gtest.h>

#include "entityset.h"
#include "msxml/com.h"
#include "test_util.h"

using namespace coretest;
using vlt::core::CEntityset;

namespace {

struct Doc {
  CComPtr<IXMLDOMDocument2> doc;
  CComPtr<IXMLDOMElement> root;
  explicit Doc(const char16_t* xml = u"<root/>") {
    EXPECT_EQ(msxml::CreateDocument(&doc), S_OK);
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(doc->loadXML(CComBSTR(xml), &ok), S_OK);
    EXPECT_TRUE(ok);
    doc->get_documentElement(&root);
  }
  CComVariant Node() const { return CComVariant(static_cast<IDispatch*>(root.p)); }
  std::u16string Xml() const {
    CComBSTR x;
    root->get_xml(&x);
    return std::u16string(x.view());
  }
};

CComVariant Bytes(const std::vector<BYTE>& b) {
  CComVariant v;
  EXPECT_EQ(InitVariantFromBuffer(b.data(), static_cast<UINT>(b.size()), &v), S_OK);
  return v;
}

CComVariant Get(CEntityset* s, const char16_t* name) {
  CComVariant r;
  s->get_Item(Str(name), Missing(), &r);
  return r;
}

}  // namespace

TEST(EntitysetXml, SavesOneElementPerField) {
  auto s = atl::make<CEntityset>();
  s->put_Item(Str(u"id"), Missing(), CComVariant(5));
  s->put_Item(Str(u"data"), Missing(), Bytes({0x0A, 0xFF}));
  Doc d;
  ASSERT_EQ(s->Save(d.Node()), S_OK);
  EXPECT_EQ(d.Xml(), u"<root><field name=\"id\" type=\"3\">5</field><field name=\"data\" type=\"8209\">0aff</field></root>");
  // A set without records writes nothing; records without a current one fail.
  auto empty = atl::make<CEntityset>();
  Doc e;
  EXPECT_EQ(empty->Save(e.Node()), S_OK);
  EXPECT_EQ(e.Xml(), u"<root/>");
  s->MoveNext();
  EXPECT_EQ(s->Save(e.Node()), E_FAIL);
}

TEST(EntitysetXml, RoundTripsBytesBooleanDateAndSets) {
  auto s = atl::make<CEntityset>();
  CComVariant date;
  date.vt = VT_DATE;
  date.date = 39934.4375;  // 2009-05-01 10:30
  auto inner = atl::make<CEntityset>();
  inner->put_Item(Str(u"k"), Missing(), Str(u"v"));
  s->put_Item(Str(u"bytes"), Missing(), Bytes({0, 1, 0x7F, 0x80, 0xFF}));
  s->put_Item(Str(u"flag"), Missing(), CComVariant(true));
  s->put_Item(Str(u"when"), Missing(), date);
  s->put_Item(Str(u"nothing"), Missing(), Null());
  s->put_Item(Str(u"set"), Missing(), CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(inner.p))));
  Doc d;
  ASSERT_EQ(s->Save(d.Node()), S_OK);

  auto t = atl::make<CEntityset>();
  ASSERT_EQ(t->Open(d.Node()), S_OK);
  CComVariant b = Get(t, u"bytes");
  ASSERT_EQ(b.vt, VT_ARRAY | VT_UI1);
  BYTE* data = nullptr;
  SafeArrayAccessData(b.parray, reinterpret_cast<void**>(&data));
  EXPECT_EQ(std::vector<BYTE>(data, data + 5), (std::vector<BYTE>{0, 1, 0x7F, 0x80, 0xFF}));
  SafeArrayUnaccessData(b.parray);
  CComVariant f = Get(t, u"flag");
  EXPECT_EQ(f.vt, VT_BOOL);
  EXPECT_EQ(f.boolVal, VARIANT_TRUE);
  CComVariant w = Get(t, u"when");
  EXPECT_EQ(w.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(w.date, date.date);
  EXPECT_EQ(Get(t, u"nothing").vt, VT_NULL);
  CComVariant set = Get(t, u"set");
  ASSERT_EQ(set.vt, VT_DISPATCH);
  CComQIPtr<IEntityset> copy(set.pdispVal);
  ASSERT_TRUE(copy);
  CComVariant k;
  copy->get_Item(Str(u"k"), Missing(), &k);
  EXPECT_EQ(Text(k), u"v");
}

TEST(EntitysetXml, LoadRulesAndBadFields) {
  struct Case { const char16_t* xml; HRESULT hr; } cases[] = {
      {u"<r><field name=\"b\" type=\"11\">True</field></r>", S_OK},
      {u"<r><field name=\"n\" type=\"3\">abc</field></r>", DISP_E_TYPEMISMATCH},
      {u"<r><field name=\"h\" type=\"8209\">0g</field></r>", E_INVALIDARG},
      // A persisted object of a foreign class is refused.
      {u"<r><field name=\"o\" type=\"13\">0d000304020000000000c000000000000046</field></r>", E_ACCESSDENIED},
      {u"<r><field name=\"o\" type=\"9\">0900</field></r>", E_FAIL},
  };
  for (auto& c : cases) {
    auto s = atl::make<CEntityset>();
    Doc d(c.xml);
    EXPECT_EQ(s->Open(d.Node()), c.hr) << vlt::to_utf8(c.xml);
  }
  auto s = atl::make<CEntityset>();
  Doc d(u"<r><x:field xmlns:x=\"u\" name=\"p\" type=\"8\">a</x:field><other name=\"q\"/>text<field name=\"odd\" type=\"8209\">abc</field>"
        u"<field name=\"n\" type=\"3\">abc</field></r>");
  EXPECT_EQ(s->Open(d.Node()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Text(Get(s, u"p")), u"a");  // a prefix does not matter; other children are skipped
  CComVariant odd = Get(s, u"odd");
  ASSERT_EQ(odd.vt, VT_ARRAY | VT_UI1);
  LONG hi = -1;
  SafeArrayGetUBound(odd.parray, 1, &hi);
  EXPECT_EQ(hi, 0);  // the odd last character is ignored
  std::vector<CComVariant> names;
  int n = 0;
  s->Store().GetFieldNames(names, &n);
  EXPECT_EQ(n, 2);  // the failed field was not set
}
