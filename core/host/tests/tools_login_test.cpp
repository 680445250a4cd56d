#include <map>

#include "host_test.h"
#include "tools.h"

using namespace hosttest;

namespace {

// A dispatch object with named properties (gets answer them, methods answer S_OK) that counts calls.
class Props : public atl::Object<Props, IDispatch> {
 public:
  std::map<std::u16string, CComVariant> values;
  std::vector<std::u16string> calls;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    names_.push_back(names[0]);
    ids[0] = static_cast<DISPID>(names_.size());
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    const std::u16string& name = names_.at(static_cast<size_t>(id - 1));
    calls.push_back(name);
    if (result) VariantInit(result);
    if (flags & DISPATCH_PROPERTYGET) {
      auto it = values.find(name);
      if (it != values.end() && result) return it->second.CopyTo(result);
    }
    return S_OK;
  }

 private:
  std::vector<std::u16string> names_;
};

CComPtr<Props> g_helper;

HRESULT CreateHelper(IUnknown*, REFIID riid, void** ppv) { return g_helper->QueryInterface(riid, ppv); }

// Registers a page helper double whose data manager reports `opened`.
struct LoginFixture : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void Open(bool opened) {
    manager = atl::make<Props>();
    manager->values[u"Opened"] = CComVariant(opened);
    auto context = atl::make<Props>();
    context->values[u"DataManager"] = CComVariant(static_cast<IDispatch*>(manager));
    g_helper = atl::make<Props>();
    g_helper->values[u"ClientContext"] = CComVariant(static_cast<IDispatch*>(context));
    CComPtr<IUnknown> factory;
    ASSERT_EQ(atl::CreateClassFactory(&CreateHelper, IUnknown::iid, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject("99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid, factory, CLSCTX_INPROC_SERVER, 1, &cookie), S_OK);
  }
  void TearDown() override {
    if (cookie) CoRevokeClassObject(cookie);
    g_helper.Release();
    manager.Release();
    CoUninitialize();
  }
  DWORD cookie = 0;
  CComPtr<Props> manager;
};

}  // namespace

TEST_F(LoginFixture, AnOpenDataFileNeedsNoLoginPage) {
  Open(true);
  auto tools = TrustedTools();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(tools->Login(Missing(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(g_helper->calls.front(), u"Initialize");
  EXPECT_EQ(manager->calls, std::vector<std::u16string>{u"Opened"});
}

TEST_F(LoginFixture, ALoginPageIsNeededWhenNoFileIsOpenOrWhenForced) {
  // This host has no HTML dialogs, so the login page cannot be shown: the failure comes back.
  Open(false);
  auto tools = TrustedTools();
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(tools->Login(Missing(), &ok), E_FAIL);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(tools->Login(CComVariant(true), &ok), E_FAIL);
}

TEST(Tools, LoginFailsWithoutAPageHelperOrTrust) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(Create<ITools>(CLSID_Tools)->Login(Missing(), &ok), E_ACCESSDENIED);
  EXPECT_TRUE(FAILED(TrustedTools()->Login(Missing(), &ok)));  // no page helper class in this build
}
