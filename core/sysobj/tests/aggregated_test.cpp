#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregated.h"
#include "atl/object.h"
#include "com/strings.h"

namespace {

// Knows a few members (any case); invoking one answers "<tag>.<member>".
class Named : public atl::Object<Named, IDispatch> {
 public:
  std::string tag;
  std::vector<std::u16string> members;
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (vlt::iequals(members[i], vlt::view(names[0]))) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id < 1 || id > static_cast<DISPID>(members.size())) return DISP_E_UNKNOWNNAME;
    if (r) {
      r->vt = VT_BSTR;
      r->bstrVal = SysAllocString(vlt::from_utf8(tag + "." + vlt::to_utf8(members[id - 1])).c_str());
    }
    return S_OK;
  }
};

CComPtr<IDispatch> Make(const char* tag, std::vector<std::u16string> members) {
  CComPtr<Named> n = atl::make<Named>();
  n->tag = tag;
  n->members = std::move(members);
  return CComPtr<IDispatch>(n.p);
}

struct Bag : vlt::sysobj::CAggregatedObjects {
  std::string Call(DISPID id) {
    CComVariant r;
    DISPPARAMS none{};
    HRESULT hr = InvokeMember(id, 0x400, DISPATCH_METHOD, &none, &r, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return "hr " + std::to_string(hr);
    return r.vt == VT_BSTR ? vlt::to_utf8(vlt::view(r.bstrVal)) : "?";
  }
};

TEST(AggregatedObjectsTest, IdsAreDynamicCachedAndNeverReused) {
  Bag bag;
  ASSERT_EQ(bag.AddObject(u"Items", Make("items", {u"Count", u"Add"}), true), S_OK);
  ASSERT_EQ(bag.AddObject(u"first", Make("first", {u"Add"}), false), S_OK);  // searched before items
  EXPECT_EQ(bag.AddObject(u"ITEMS", Make("x", {}), true), E_FAIL);
  EXPECT_EQ(bag.AddObject(u"y", nullptr, true), E_INVALIDARG);

  DISPID count = 0, count2 = 0, countCase = 0, add = 0, dotted = 0, missing = 0;
  ASSERT_EQ(bag.GetDispIdOfName(u"Count", 0, &count), S_OK);
  EXPECT_EQ(count, 10001);
  ASSERT_EQ(bag.GetDispIdOfName(u"Count", 0, &count2), S_OK);
  EXPECT_EQ(count2, count);
  ASSERT_EQ(bag.GetDispIdOfName(u"count", 0, &countCase), S_OK);
  EXPECT_EQ(countCase, 10002);  // another spelling is another key
  ASSERT_EQ(bag.GetDispIdOfName(u"Add", 0, &add), S_OK);
  EXPECT_EQ(bag.Call(add), "first.Add");  // nearer the head answers
  ASSERT_EQ(bag.GetDispIdOfName(u"ITEMS.Add", 0, &dotted), S_OK);
  EXPECT_EQ(bag.Call(dotted), "items.Add");  // the object part is asked of that object only
  EXPECT_EQ(bag.GetDispIdOfName(u"Nothing", 0, &missing), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(bag.Call(count), "items.Count");

  // A replaced object: old ids stop working, the name resolves anew with a fresh id.
  ASSERT_EQ(bag.RemoveObject(u"items"), S_OK);
  ASSERT_EQ(bag.AddObject(u"items", Make("items2", {u"Count"}), true), S_OK);
  EXPECT_EQ(bag.Call(count), "hr " + std::to_string(DISP_E_MEMBERNOTFOUND));
  DISPID again = 0;
  ASSERT_EQ(bag.GetDispIdOfName(u"Count", 0, &again), S_OK);
  EXPECT_GT(again, dotted);
  EXPECT_EQ(bag.Call(again), "items2.Count");
  EXPECT_EQ(bag.Call(99999), "hr " + std::to_string(DISP_E_MEMBERNOTFOUND));
  EXPECT_EQ(bag.Call(DISPID_VALUE), "hr " + std::to_string(DISP_E_MEMBERNOTFOUND));  // no default member
}

}  // namespace
