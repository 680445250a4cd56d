#include "vltbase/invoke.h"

#include <gtest/gtest.h>

#include <vector>

#include "atl/object.h"

using namespace vltbase;

namespace {

// Knows the names "f" (id 1) and "p" (id 2); records the last call.
class Recorder : public atl::Object<Recorder, IDispatchEx> {
 public:
  DISPID lastId = 99;
  WORD lastFlags = 0;
  std::vector<CComVariant> lastArgs;  // call order
  std::vector<DISPID> lastNamed;

  HRESULT GetTypeInfoCount(UINT* c) override { *c = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n(names[0]);
    if (n == u"f") *ids = 1;
    else if (n == u"p") *ids = 2;
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    lastId = id;
    lastFlags = flags;
    lastArgs.clear();
    lastNamed.assign(dp->rgdispidNamedArgs, dp->rgdispidNamedArgs + dp->cNamedArgs);
    for (UINT i = dp->cArgs; i-- > 0;) lastArgs.emplace_back(dp->rgvarg[i]);
    if (result) {
      result->vt = VT_I4;
      result->lVal = 77;
    }
    return id == 2 && (flags & DISPATCH_METHOD) ? E_INVALIDARG : S_OK;
  }
  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    LPOLESTR names[] = {name};
    return GetIDsOfNames(IID_NULL, names, 1, 0, id);
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, IServiceProvider*) override {
    return Invoke(id, IID_NULL, 0, flags, dp, r, nullptr, nullptr);
  }
  HRESULT DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }
};

}  // namespace

TEST(InvokeByName, KindsNamesAndArguments) {
  auto r = atl::make<Recorder>();
  CComVariant result;
  ASSERT_EQ(InvokeDispatchByName(kInvokeMethod, false, &result, r, u"f", {CComVariant(1), CComVariant(u"a")}), S_OK);
  EXPECT_EQ(r->lastId, 1);
  EXPECT_EQ(r->lastFlags, DISPATCH_METHOD);
  ASSERT_EQ(r->lastArgs.size(), 2u);
  EXPECT_EQ(r->lastArgs[0].lVal, 1);  // call order preserved through the reversal
  EXPECT_EQ(result.lVal, 77);

  // Null name: the default member.
  EXPECT_EQ(InvokeDispatchByName(kInvokeMethod, false, nullptr, r, nullptr), S_OK);
  EXPECT_EQ(r->lastId, DISPID_VALUE);

  // Put passes the last argument as the named DISPID_PROPERTYPUT.
  EXPECT_EQ(InvokeDispatchByName(kInvokePut, false, nullptr, r, u"p", {CComVariant(5)}), S_OK);
  ASSERT_EQ(r->lastNamed.size(), 1u);
  EXPECT_EQ(r->lastNamed[0], DISPID_PROPERTYPUT);

  // Kind 16: DISPID_THIS carries the target.
  EXPECT_EQ(InvokeDispatchByName(kInvokeThisMethod, false, nullptr, r, u"f", {CComVariant(3)}), S_OK);
  ASSERT_EQ(r->lastNamed.size(), 1u);
  EXPECT_EQ(r->lastNamed[0], DISPID_THIS);
  ASSERT_EQ(r->lastArgs.size(), 2u);
  EXPECT_EQ(r->lastArgs[1].vt, VT_DISPATCH);  // the named argument comes first in the array
  r->lastArgs.clear();                        // it holds the recorder itself
}

TEST(InvokeByName, MissingMembersAndFailures) {
  auto r = atl::make<Recorder>();
  EXPECT_EQ(InvokeDispatchByName(kInvokeMethod, false, nullptr, nullptr, u"f"), E_FAIL);
  EXPECT_EQ(InvokeDispatchByName(kInvokeGet, false, nullptr, r, u"nope"), DISP_E_UNKNOWNNAME);
  r->lastId = 99;
  EXPECT_EQ(InvokeDispatchByName(kInvokeGet, true, nullptr, r, u"nope"), S_OK);
  EXPECT_EQ(r->lastId, 99);  // no call was made
  EXPECT_EQ(InvokeDispatchByName(kInvokeMethod, false, nullptr, r, u"p"), E_INVALIDARG);
  EXPECT_THROW(InvokeMemberByName(r, u"p"), atl::com_error);
  EXPECT_EQ(InvokeMemberByName(r, u"=p").lVal, 77);
  EXPECT_EQ(r->lastFlags, DISPATCH_PROPERTYGET);
  InvokeMemberByName(r, u"p=", {CComVariant(1)});
  EXPECT_EQ(r->lastFlags, DISPATCH_PROPERTYPUT);
  EXPECT_THROW(GetPropertyByName(r, u"nope"), atl::com_error);
}
