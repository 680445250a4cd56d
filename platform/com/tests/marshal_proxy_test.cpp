#include <gtest/gtest.h>

#include <map>

#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "testsupport/home.h"

namespace {
using vlt::com::ApartmentThread;
using vlt::test::call;
using vlt::test::long_of;

// Script-like object: names made on demand, enumerable, deletable.
class Expando final : public atl::Object<Expando, IDispatchEx> {
 public:
  HRESULT GetTypeInfoCount(UINT* c) override { *c = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    return GetDispID(names[0], 0, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO* e, UINT*) override {
    return InvokeEx(id, lcid, flags, dp, r, e, nullptr);
  }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    std::u16string n(vlt::view(name));
    for (auto& [k, m] : members_)
      if (vlt::iequals(m.first, n)) return *id = k, S_OK;
    if (!(grfdex & fdexNameEnsure)) return *id = DISPID_UNKNOWN, DISP_E_UNKNOWNNAME;
    *id = next_++;
    members_[*id] = {n, CComVariant()};
    return S_OK;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, IServiceProvider*) override {
    auto it = members_.find(id);
    if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYPUT) return VariantCopy(&it->second.second, &dp->rgvarg[0]);
    return r ? VariantCopy(r, &it->second.second) : S_OK;
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD) override {
    DISPID id;
    if (FAILED(GetDispID(name, 0, &id))) return S_FALSE;
    members_.erase(id);
    return S_OK;
  }
  HRESULT DeleteMemberByDispID(DISPID id) override { return members_.erase(id) ? S_OK : S_FALSE; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD* p) override { *p = 0; return S_OK; }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    auto it = members_.find(id);
    if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
    *name = SysAllocString(it->second.first.c_str());
    return S_OK;
  }
  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    auto it = id == DISPID_STARTENUM ? members_.begin() : members_.upper_bound(id);
    if (it == members_.end()) return *next = DISPID_UNKNOWN, S_FALSE;
    *next = it->first;
    return S_OK;
  }
  HRESULT GetNameSpaceParent(IUnknown** p) override { *p = nullptr; return E_NOTIMPL; }

 private:
  std::map<DISPID, std::pair<std::u16string, CComVariant>> members_;
  DISPID next_ = 10000;
};

struct Sta : ::testing::Test {
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};
using MarshalProxy = Sta;

TEST_F(MarshalProxy, DispatchExMembersWorkThroughTheProxy) {
  ApartmentThread worker;
  IStream* stm = nullptr;
  worker.run([&] {
    auto e = atl::make<Expando>();
    return CoMarshalInterThreadInterfaceInStream(IDispatchEx::iid, static_cast<IDispatchEx*>(e.p), &stm);
  });
  CComPtr<IDispatchEx> ex;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stm, IDispatchEx::iid, reinterpret_cast<void**>(&ex)), S_OK);
  CComBSTR name(u"Color");
  DISPID id = 0;
  EXPECT_EQ(ex->GetDispID(name, fdexNameCaseInsensitive, &id), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(ex->GetDispID(name, fdexNameEnsure, &id), S_OK);
  EXPECT_EQ(id, 10000);
  CComVariant red(u"red");
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&red, &put, 1, 1};
  ASSERT_EQ(ex->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
  CComVariant got;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
  EXPECT_EQ(vlt::view(got.bstrVal), u"red");
  DISPID next = 0;
  ASSERT_EQ(ex->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next), S_OK);
  EXPECT_EQ(next, id);
  CComBSTR member;
  ASSERT_EQ(ex->GetMemberName(next, &member), S_OK);
  EXPECT_EQ(member.view(), u"Color");
  EXPECT_EQ(ex->DeleteMemberByName(name, 0), S_OK);
  EXPECT_EQ(ex->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next), S_FALSE);
}

class Tracked final : public atl::Object<Tracked, IDispatch> {
 public:
  bool* gone = nullptr;
  void FinalRelease() { *gone = true; }
  HRESULT GetTypeInfoCount(UINT* c) override { *c = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
};

TEST_F(MarshalProxy, MarshalDataHoldsTheObjectUntilReleased) {
  for (bool release : {true, false}) {
    SCOPED_TRACE(release ? "released" : "kept");
    bool gone = false;
    IStream* stm = nullptr;
    {
      CComPtr<Tracked> t = atl::make<Tracked>();
      t->gone = &gone;
      ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(t.p), &stm), S_OK);
    }
    EXPECT_FALSE(gone);  // the packet holds a reference
    if (release) {
      EXPECT_EQ(CoReleaseMarshalData(stm), S_OK);
      EXPECT_TRUE(gone);
    }
    stm->Release();
    if (!release) {
      CoUninitialize();  // the apartment's end lets go of what it exported
      EXPECT_TRUE(gone);
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
  }
}

TEST_F(MarshalProxy, MalformedPacketsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  } cases[] = {
      {"short", {1, 2, 3}, STG_E_READFAULT},
      {"wrong magic", std::vector<std::uint8_t>(12, 0), RPC_E_INVALID_DATAPACKET},
      {"length past the end", {'V', 'L', 'T', 'M', 1, 1, 0, 0, 200, 0, 0, 0, 1}, STG_E_READFAULT},
      {"unknown kind", {'V', 'L', 'T', 'M', 1, 9, 0, 0, 0, 0, 0, 0}, RPC_E_INVALID_DATAPACKET},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stm = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IUnknown::iid, static_cast<IDispatch*>(vlt::test::scripted().p), &stm), S_OK)
        << "(a stream to write into)";
    CoReleaseMarshalData(stm);
    LARGE_INTEGER zero{};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULARGE_INTEGER size{};
    size.QuadPart = 0;
    stm->SetSize(size);
    stm->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr);
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    CComPtr<IUnknown> out;
    EXPECT_EQ(CoUnmarshalInterface(stm, IUnknown::iid, reinterpret_cast<void**>(&out)), c.expected);
    EXPECT_FALSE(out);
    stm->Release();
  }
}

TEST_F(MarshalProxy, ActiveObjectsAreFoundFromOtherApartmentsAndProcesses) {
  ApartmentThread owner;
  DWORD cookie = 0;
  static LONG count = 0;
  owner.run([&] {
    auto s = vlt::test::scripted();
    s->add(u"Increment", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = ++count; return S_OK; });
    return RegisterActiveObject(static_cast<IDispatch*>(s.p), CLSID_VltTestActive, ACTIVEOBJECT_STRONG, &cookie);
  });
  CComPtr<IUnknown> unk;
  ASSERT_EQ(GetActiveObject(CLSID_VltTestActive, nullptr, &unk), S_OK);
  CComQIPtr<IDispatch> d(unk);
  ASSERT_TRUE(d);
  CComVariant r;
  ASSERT_EQ(call(d, u"Increment", {}, &r), S_OK);
  EXPECT_EQ(long_of(r), 1);

  // Another process of the user finds it too.
  std::string prog = vlt::test::build_dir() + "/bin/vlt_localserver_testprogram";
  std::string cmd = "echo get | \"" + prog + "\" active";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[64] = {};
  ASSERT_TRUE(fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_STREQ(line, "ok 2\n");

  owner.run([&] { return RevokeActiveObject(cookie, nullptr); });
  unk.Release();
  EXPECT_EQ(GetActiveObject(CLSID_VltTestActive, nullptr, &unk), MK_E_UNAVAILABLE);
}

// What an apartment published goes when it ends: its class object and its active object are
// found neither by this process nor by name, and their registrations are gone.
TEST_F(MarshalProxy, AnApartmentsClassAndActiveObjectsAreRevokedWhenItEnds) {
  constexpr CLSID kClass = "5B4A3928-1706-4F5E-8D4C-3B2A19087766"_guid;
  constexpr CLSID kActive = "6C5B4A39-2817-4E6F-9E5D-4C3B2A190877"_guid;
  class F final : public atl::Object<F, IClassFactory> {
   public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
      return vlt::test::scripted()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  auto owner = std::make_unique<ApartmentThread>();
  DWORD class_cookie = 0, active_cookie = 0;
  owner->run([&] {
    return CoRegisterClassObject(kClass, static_cast<IClassFactory*>(atl::make<F>().p),
                                 CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &class_cookie);
  });
  owner->run([&] {
    auto s = vlt::test::scripted();
    return RegisterActiveObject(static_cast<IDispatch*>(s.p), kActive, ACTIVEOBJECT_STRONG, &active_cookie);
  });
  {
    CComPtr<IClassFactory> f;
    ASSERT_EQ(vlt::com::find_registered_class_object(kClass, CLSCTX_INPROC_SERVER, IClassFactory::iid,
                                                     reinterpret_cast<void**>(&f)),
              S_OK);
    CComPtr<IUnknown> unk;
    ASSERT_EQ(GetActiveObject(kActive, nullptr, &unk), S_OK);
  }

  owner.reset();  // the owner's apartment ends
  CComPtr<IClassFactory> f;
  EXPECT_EQ(vlt::com::find_registered_class_object(kClass, CLSCTX_INPROC_SERVER, IClassFactory::iid,
                                                   reinterpret_cast<void**>(&f)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(vlt::com::get_local_server_class_object(kClass, u"/nonexistent", IClassFactory::iid,
                                                    reinterpret_cast<void**>(&f)),
            CO_E_SERVER_EXEC_FAILURE);  // nothing listens under its name any more
  CComPtr<IUnknown> unk;
  EXPECT_EQ(GetActiveObject(kActive, nullptr, &unk), MK_E_UNAVAILABLE);
  EXPECT_EQ(CoRevokeClassObject(class_cookie), E_INVALIDARG);
  EXPECT_EQ(RevokeActiveObject(active_cookie, nullptr), E_INVALIDARG);
}

TEST_F(MarshalProxy, ASingleUseClassServesOneClientOnly) {
  constexpr CLSID kOnce = "7A6B5C4D-3E2F-4011-8233-445566778899"_guid;
  ApartmentThread server;
  DWORD cookie = 0;
  server.run([&] {
    auto s = vlt::test::scripted();
    class F final : public atl::Object<F, IClassFactory> {
     public:
      HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        return vlt::test::scripted()->QueryInterface(riid, ppv);
      }
      HRESULT LockServer(BOOL) override { return S_OK; }
    };
    return CoRegisterClassObject(kOnce, static_cast<IClassFactory*>(atl::make<F>().p), CLSCTX_LOCAL_SERVER,
                                 REGCLS_SINGLEUSE, &cookie);
  });
  CComPtr<IClassFactory> first, second;
  EXPECT_EQ(vlt::com::get_local_server_class_object(kOnce, u"/nonexistent", IClassFactory::iid,
                                                    reinterpret_cast<void**>(&first)),
            S_OK);
  EXPECT_EQ(vlt::com::get_local_server_class_object(kOnce, u"/nonexistent", IClassFactory::iid,
                                                    reinterpret_cast<void**>(&second)),
            CO_E_SERVER_EXEC_FAILURE);  // it would take a new server, which cannot start
  server.run([&] { return CoRevokeClassObject(cookie); });
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

}  // namespace
