// What the tests of code without a page share: the library's classes registered for this
// apartment (as the library's registration would make them), the script engine class, and late
// bound doubles that record their calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VeltraneCoreBg.h"
#include "VltBase.h"
#include "atl/module.h"
#include "atl/object.h"
#include "com/api.h"
#include "com/strings.h"
#include "testsupport/scripted.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace bg_test {

using vlt::test::Args;
using vlt::test::Handler;
using vlt::test::Returns;
using vlt::test::Scripted;
using vlt::test::Text;

// One class object registered for this apartment, with its ProgID, revoked at the end.
class Registrations {
 public:
  ~Registrations() { RevokeAll(); }
  // Registering a class again replaces the earlier registration (a double over a linked class).
  void Add(const CLSID& clsid, const char16_t* progid, HRESULT (*create)(IUnknown*, REFIID, void**)) {
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
      if (it->first == clsid) {
        CoRevokeClassObject(it->second);
        cookies_.erase(it);
        break;
      }
    CComPtr<IUnknown> factory;
    ASSERT_EQ(atl::CreateClassFactory(create, IUnknown::iid, reinterpret_cast<void**>(&factory)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.emplace_back(clsid, cookie);
    if (progid) SetProgId(progid, clsid);
  }
  // Every class this program links from the library's sources.
  void AddLinkedClasses() {
    for (auto& e : atl::detail::auto_entries()) Add(e.info->clsid, e.info->versionIndependentProgid, e.create);
  }
  static void SetProgId(const char16_t* progid, const CLSID& clsid) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CLASSES_ROOT, std::u16string(progid) + u"\\CLSID", u"", text), ERROR_SUCCESS);
    CoTaskMemFree(text);
  }
  void RevokeAll() {
    for (auto& c : cookies_) CoRevokeClassObject(c.second);
    cookies_.clear();
  }

 private:
  std::vector<std::pair<CLSID, DWORD>> cookies_;
};

// The script engine class ("JScript"), registered by its own library.
inline void RegisterScriptEngine() { ASSERT_EQ(vlt::test::register_built_library("libvltjscript.so"), S_OK); }

// A double registered as a class: every creation hands out the same object.
template <int N>
struct Single {
  static inline CComPtr<IUnknown> object;
  static HRESULT Create(IUnknown*, REFIID riid, void** ppv) {
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
  }
};

class Apartment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    classes.AddLinkedClasses();
  }
  void TearDown() override {
    classes.RevokeAll();
    CoUninitialize();
  }
  template <class Itf>
  CComPtr<Itf> Create(const CLSID& clsid) {
    CComPtr<Itf> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, Itf::iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
  }
  Registrations classes;
};

}  // namespace bg_test
