// A page of the test process as the agent's client: the page helper initialised under the test's
// name, and its client context, as a page reaches the agent.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::test {

class PageClient {
 public:
  explicit PageClient(const char16_t* name) : name_(name) {}
  // A new page; it attaches before the old one goes, so that a client stays attached to the agent
  // throughout (the agent's own pages reach it only while one is).
  void NewPage() {
    constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
    CComPtr<IDispatch> fresh;
    ASSERT_EQ(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&fresh)), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, fresh, u"Initialize",
                                            {CComVariant(name_), vltbase::MissingVariant(), vltbase::MissingVariant(),
                                             vltbase::MissingVariant()}),
              S_OK);
    CComPtr<IDispatch> context = Object(fresh, u"ClientContext");
    DropPage();
    helper = fresh;
    client = context;
  }
  void DropPage() {
    client.Release();
    if (helper) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
    helper.Release();
  }
  // The object a property of `from` holds (null when it holds none).
  static CComPtr<IDispatch> Object(IDispatch* from, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
    CComVariant v;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, from, name, args), S_OK) << vlt::to_utf8(name);
    return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
  }

  CComPtr<IDispatch> helper, client;

 private:
  const char16_t* name_;
};

}  // namespace vlt::test
