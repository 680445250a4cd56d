// Behaviour factories as a page gets them: made from a built library by ProgID, checked against a
// table of names, with a namespace that records the tags the factory declares.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "testsupport/home.h"

namespace vlt::test {

// Records the tags given to a namespace; a tag given with flags ends in "!".
class CRecordedNamespace final : public atl::Object<CRecordedNamespace, IElementNamespace> {
 public:
  std::vector<std::u16string> tags;
  HRESULT AddTag(BSTR tag, LONG flags) override {
    tags.push_back(std::u16string(vlt::bstr_view(tag)) + (flags ? u"!" : u""));
    return S_OK;
  }
};

// The tags the factory's namespace factory declares, in its order.
inline std::vector<std::u16string> declared_tags(IUnknown* factory) {
  CComQIPtr<IElementNamespaceFactory> namespaces(factory);
  EXPECT_TRUE(namespaces) << "no namespace factory";
  if (!namespaces) return {};
  auto space = atl::make<CRecordedNamespace>();
  EXPECT_EQ(namespaces->Create(space), S_OK);
  return space->tags;
}

struct BehaviorName {
  const char16_t* name;  // nullptr: no name at all
  HRESULT hr;
};

// Each row's name makes a behaviour exactly when the row says so, no name makes none, and the
// factory does not claim to be safe for restricted pages (trusted pages only).
inline void expect_behaviors(IUnknown* factory, std::initializer_list<BehaviorName> rows) {
  CComQIPtr<IElementBehaviorFactory> behaviors(factory);
  ASSERT_TRUE(behaviors) << "not a behaviour factory";
  for (const BehaviorName& row : rows) {
    CComBSTR name(row.name);
    CComPtr<IElementBehavior> b;
    const std::string label = row.name ? vlt::to_utf8(row.name) : "(none)";
    EXPECT_EQ(behaviors->FindBehavior(row.name ? name.m_str : nullptr, nullptr, nullptr, &b), row.hr) << label;
    EXPECT_EQ(b != nullptr, row.hr == S_OK) << label;
  }
  CComPtr<IElementBehavior> none;
  EXPECT_EQ(behaviors->FindBehavior(nullptr, nullptr, nullptr, &none), E_FAIL);
  CComPtr<IUnknown> safety;
  EXPECT_EQ(factory->QueryInterface(IBehaviorFactorySafety::iid, reinterpret_cast<void**>(&safety)), E_NOINTERFACE);
}

// Holds the factory of a built library, made by its ProgID in an apartment of the test's own; a
// library that does not load fails the test.
class BuiltFactory : public ::testing::Test {
 protected:
  void Load(const char* library, const char16_t* progid) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    initialized_ = true;
    ASSERT_EQ(register_built_library(library), S_OK) << library;
    ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IElementBehaviorFactory::iid,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
  }
  void TearDown() override {
    factory.Release();
    if (initialized_) CoUninitialize();
  }
  CLSID clsid{};
  CComPtr<IElementBehaviorFactory> factory;

 private:
  bool initialized_ = false;
};

}  // namespace vlt::test
