#include <gtest/gtest.h>

#include <thread>

#include "atl/object.h"
#include "com/com.h"

namespace {

TEST(ErrorInfo, GetTakesAndClears) {
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);

  EXPECT_EQ(atl::SetErrorInfoText(E_INVALIDARG, u"bad name", u"Tools", IID_IDispatch), E_INVALIDARG);
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR d = nullptr, s = nullptr;
  GUID g{};
  info->GetDescription(&d);
  info->GetSource(&s);
  info->GetGUID(&g);
  EXPECT_EQ(std::u16string(d), u"bad name");
  EXPECT_EQ(std::u16string(s), u"Tools");
  EXPECT_EQ(g, IID_IDispatch);
  SysFreeString(d);
  SysFreeString(s);
  info->Release();

  IErrorInfo* again = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
}

TEST(ErrorInfo, SetNullClearsAndSetReplaces) {
  atl::SetErrorInfoText(E_FAIL, u"first");
  atl::SetErrorInfoText(E_FAIL, u"second");
  EXPECT_EQ(atl::TakeErrorDescription(), u"second");
  EXPECT_EQ(atl::TakeErrorDescription(), u"");

  atl::SetErrorInfoText(E_FAIL, u"dropped");
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(atl::TakeErrorDescription(), u"");
}

TEST(ErrorInfo, CreatedObjectRoundTrips) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"described"));
  create->SetHelpContext(7);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds its own reference
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  DWORD ctx = 0;
  got->GetHelpContext(&ctx);
  EXPECT_EQ(ctx, 7u);
  got->Release();
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  atl::SetErrorInfoText(E_FAIL, u"main");
  std::u16string seen = u"unset", after;
  std::thread t([&] {
    seen = atl::TakeErrorDescription();
    atl::SetErrorInfoText(E_FAIL, u"worker");  // released when the thread ends
  });
  t.join();
  EXPECT_EQ(seen, u"");
  EXPECT_EQ(atl::TakeErrorDescription(), u"main");
}

TEST(ErrorInfo, CheckThrowsWithTheDescription) {
  EXPECT_NO_THROW(atl::check(S_OK));
  EXPECT_NO_THROW(atl::check(S_FALSE));
  atl::SetErrorInfoText(DISP_E_TYPEMISMATCH, u"not a number");
  try {
    atl::check(DISP_E_TYPEMISMATCH);
    FAIL() << "no throw";
  } catch (const atl::com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(e.Description(), u"not a number");
  }
  // guard puts the description back for the caller.
  HRESULT hr = atl::guard([] { throw atl::com_error(E_ACCESSDENIED, u"denied"); });
  EXPECT_EQ(hr, E_ACCESSDENIED);
  EXPECT_EQ(atl::TakeErrorDescription(), u"denied");
}

TEST(ModuleLock, CountsUpAndDown) {
  long before = atl::ModuleLockCount();
  atl::ModuleLock();
  atl::ModuleLock();
  EXPECT_EQ(atl::ModuleLockCount(), before + 2);
  atl::ModuleUnlock();
  atl::ModuleUnlock();
  EXPECT_EQ(atl::ModuleLockCount(), before);
}

}  // namespace
