// The namespace factory of the built library, created by its ProgID as the page runtime creates
// it: the behaviours it makes by name, the names it refuses, and the tags it gives a namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "VltBase.h"
#include "testsupport/home.h"

namespace {

class CNamespace final : public atl::Object<CNamespace, IElementNamespace> {
 public:
  std::vector<std::string> tags;
  HRESULT AddTag(BSTR tag, LONG) override {
    tags.push_back(vlt::to_utf8(vlt::bstr_view(tag)));
    return S_OK;
  }
};

class PolicyFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A library that does not load fails the test.
    ASSERT_EQ(vlt::test::register_built_library("libVeltranePolicy.so"), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltranePolicy.Factory", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IElementBehaviorFactory::iid,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
  }
  void TearDown() override {
    factory.Release();
    CoUninitialize();
  }
  CComPtr<IElementBehaviorFactory> factory;
};

TEST_F(PolicyFactory, MakesItsBehavioursByWholeNameInAnyCaseAndRefusesEveryOtherName) {
  struct Case {
    const char16_t* name;
    HRESULT hr;
  } cases[] = {
      {u"PolicyCatalog", S_OK},  {u"POLICYCATALOG", S_OK}, {u"policycatalog", S_OK},
      {u"CatalogEdit2", S_OK},   {u"catalogEDIT2", S_OK},  {u"CatalogEdit23", E_FAIL},
      {u"CatalogEdit", S_OK},    {u"PolicyCatalo", E_FAIL}, {u"", E_FAIL},
      {u"PolicyEdit", S_OK},     {u"policyedit", S_OK},    {u"POLICYEDIT", S_OK},
      {u"pOlIcYeDiT", S_OK},     {u"PolicyList", S_OK},    {u"PolicyOptions", S_OK},
      {u"PolicyOptionsAgent", E_FAIL},
  };
  for (const Case& c : cases) {
    CComPtr<IElementBehavior> b;
    CComBSTR name(c.name);
    EXPECT_EQ(factory->FindBehavior(name, nullptr, nullptr, &b), c.hr) << vlt::to_utf8(c.name);
    EXPECT_EQ(b != nullptr, c.hr == S_OK) << vlt::to_utf8(c.name);
  }
  CComPtr<IElementBehavior> none;
  EXPECT_EQ(factory->FindBehavior(nullptr, nullptr, nullptr, &none), E_FAIL);
  // Only unrestricted pages get this factory: it does not claim to be safe for the others.
  CComPtr<IUnknown> safety;
  EXPECT_EQ(factory->QueryInterface(IBehaviorFactorySafety::iid, reinterpret_cast<void**>(&safety)),
            E_NOINTERFACE);
}

TEST_F(PolicyFactory, GivesTheNamespaceItsTagsInTableOrder) {
  CComPtr<IElementNamespaceFactory> ns;
  ASSERT_EQ(factory->QueryInterface(IElementNamespaceFactory::iid, reinterpret_cast<void**>(&ns)), S_OK);
  auto space = atl::make<CNamespace>();
  ASSERT_EQ(ns->Create(space), S_OK);
  EXPECT_EQ(space->tags, (std::vector<std::string>{"PolicyCatalog", "PolicyEdit", "PolicyList", "CatalogEdit", "CatalogEdit2",
                                                   "PolicyOptions"}));
}

}  // namespace
