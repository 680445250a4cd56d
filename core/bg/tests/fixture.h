// What the tests of code without a page share: the library's classes registered for this
// apartment (as the library's registration would make them), the script engine class, and late
// bound doubles that record their calls.
#pragma once

#include <dlfcn.h>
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
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace bg_test {

using Args = std::vector<CComVariant>;  // call order
using Handler = std::function<HRESULT(WORD flags, const Args& args, VARIANT* result)>;

inline std::u16string Text(const VARIANT& v) {
  return V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::u16string(vlt::view(V_BSTR(&v))) : std::u16string();
}

// A late-bound object with scripted members (DISPID_VALUE is the member ""). Records every call.
class Scripted : public atl::Object<Scripted, IDispatch> {
 public:
  struct Call {
    std::u16string name;
    Args args;
  };
  std::map<std::u16string, Handler> members;
  std::vector<Call> calls;

  void On(const std::u16string& name, Handler h) {
    IdOf(name);
    members[name] = std::move(h);
  }
  // A method: reading it as a property is refused, so that script calls it.
  void OnMethod(const std::u16string& name, Handler h) {
    On(name, [h = std::move(h)](WORD flags, const Args& a, VARIANT* r) {
      if (flags == DISPATCH_PROPERTYGET) return DISP_E_MEMBERNOTFOUND;
      return h(flags, a, r);
    });
  }
  size_t Count(const std::u16string& name) const {
    size_t n = 0;
    for (auto& c : calls) n += c.name == name;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n(vlt::view(names[0]));
    for (size_t i = 0; i < order_.size(); ++i)
      if (!order_[i].empty() && vlt::iequals(order_[i], n)) return ids[0] = static_cast<DISPID>(i + 1), S_OK;
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    std::u16string name;
    if (id == DISPID_VALUE) {
      if (!members.count(u"")) return DISP_E_MEMBERNOTFOUND;
    } else if (id <= 0 || id > static_cast<DISPID>(order_.size())) {
      return DISP_E_MEMBERNOTFOUND;
    } else {
      name = order_[id - 1];
    }
    Args args;
    UINT n = dp ? dp->cArgs : 0;
    for (UINT i = n; i > 0; --i) args.emplace_back(dp->rgvarg[i - 1]);
    calls.push_back({name, args});
    auto h = members[name];  // the handler may replace members
    return h(flags, args, result);
  }

 private:
  void IdOf(const std::u16string& k) {
    for (auto& o : order_)
      if (o == k) return;
    order_.push_back(k);
  }
  std::vector<std::u16string> order_;
};

inline HRESULT Returns(VARIANT* result, const CComVariant& v) {
  if (result) VariantCopy(result, &v);
  return S_OK;
}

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
inline void RegisterScriptEngine() {
  std::string path = vlt::test::build_dir() + "/lib/libvltjscript.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
}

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
