// Hand-written dispatch objects for the apartment, marshalling and local-server tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "atl/object.h"
#include "com/apartment.h"

namespace vlt::test {

// A dispatch object whose members are named functions over the arguments (in natural order).
class Scripted final : public atl::Object<Scripted, IDispatch> {
 public:
  using Fn = std::function<HRESULT(std::vector<VARIANT*>& args, VARIANT* result)>;
  void add(std::u16string name, Fn fn) {
    names_.push_back(std::move(name));
    fns_.push_back(std::move(fn));
  }
  HRESULT GetTypeInfoCount(UINT* c) override { *c = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (std::size_t k = 0; k < names_.size(); ++k)
        if (i == 0 && vlt::iequals(names_[k], vlt::view(names[i]))) ids[i] = static_cast<DISPID>(k + 1);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id < 1 || static_cast<std::size_t>(id) > fns_.size()) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT*> args;
    for (UINT i = dp ? dp->cArgs : 0; i > 0; --i) args.push_back(&dp->rgvarg[i - 1]);
    VARIANT scratch;
    VariantInit(&scratch);
    HRESULT hr = fns_[id - 1](args, result ? result : &scratch);
    VariantClear(&scratch);
    return hr;
  }

 private:
  std::vector<std::u16string> names_;
  std::vector<Fn> fns_;
};

inline CComPtr<Scripted> scripted() { return atl::make<Scripted>(); }

// Calls a member by name with arguments in natural order.
inline HRESULT call(IDispatch* d, const char16_t* name, std::vector<CComVariant> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  if (result) VariantInit(result);
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
}

inline LONG long_of(const VARIANT& v) { return v.vt == VT_I4 ? v.lVal : -999999; }

// Marshals p here and unmarshals it on `where` (returning the other apartment's pointer).
template <class Itf>
CComPtr<Itf> marshal_into(vlt::com::ApartmentThread& where, Itf* p) {
  IStream* stm = nullptr;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(Itf::iid, p, &stm))) return nullptr;
  Itf* out = nullptr;
  where.run([&] { return CoGetInterfaceAndReleaseStream(stm, Itf::iid, reinterpret_cast<void**>(&out)); });
  CComPtr<Itf> r;
  r.Attach(out);
  return r;
}

// The object `make` returns (a CComPtr), made on `where` and unmarshalled here; null when it
// could not be marshalled.
template <class Itf = IDispatch, class Make>
CComPtr<Itf> made_on(vlt::com::ApartmentThread& where, Make make) {
  IStream* stm = nullptr;
  where.run([&] {
    auto obj = make();
    return CoMarshalInterThreadInterfaceInStream(Itf::iid, static_cast<Itf*>(obj.p), &stm);
  });
  CComPtr<Itf> r;
  if (stm) CoGetInterfaceAndReleaseStream(stm, Itf::iid, reinterpret_cast<void**>(&r));
  return r;
}

// A double whose Ping(n) answers n + 1.
inline CComPtr<Scripted> pinger() {
  auto s = scripted();
  s->add(u"Ping", [](std::vector<VARIANT*>& a, VARIANT* r) { r->vt = VT_I4; r->lVal = a[0]->lVal + 1; return S_OK; });
  return s;
}

}  // namespace vlt::test

namespace vlt::test {

inline constexpr CLSID CLSID_VltTestPoint = "2F6A9C31-7B44-4E8D-A1C2-93D4E5F60718"_guid;

// A value that travels by value: its own IMarshal writes the number, the receiver makes a copy.
class Point final : public atl::Object<Point, IDispatch, IMarshal> {
 public:
  LONG value = 0;
  // IDispatch: Value (1) reads, SetValue (2) writes, Thread (3) says where it runs.
  HRESULT GetTypeInfoCount(UINT* c) override { *c = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n = vlt::view(names[0]);
    *ids = vlt::iequals(n, u"Value") ? 1 : vlt::iequals(n, u"SetValue") ? 2 : vlt::iequals(n, u"Thread") ? 3 : DISPID_UNKNOWN;
    return *ids == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 2) {
      if (!dp || dp->cArgs != 1 || dp->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
      value = dp->rgvarg[0].lVal;
      return S_OK;
    }
    if (id != 1 && id != 3) return DISP_E_MEMBERNOTFOUND;
    if (r) {
      r->vt = VT_I4;
      r->lVal = id == 1 ? value : static_cast<LONG>(GetCurrentThreadId());
    }
    return S_OK;
  }
  // IMarshal
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override {
    *clsid = CLSID_VltTestPoint;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
    *size = sizeof(LONG);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    return stm->Write(&value, sizeof value, nullptr);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    ULONG got = 0;
    if (FAILED(stm->Read(&value, sizeof value, &got)) || got != sizeof value) return RPC_E_INVALID_DATAPACKET;
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream* stm) override {
    LONG skip;
    return stm->Read(&skip, sizeof skip, nullptr);
  }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }
};

class PointFactory final : public atl::Object<PointFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return atl::CreateAndQuery<Point>(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers the by-value class for this process (from the multithreaded apartment, so that every
// thread creates its copies itself).
inline void register_point_class() {
  static vlt::com::ApartmentThread* mta = [] {
    auto* t = new vlt::com::ApartmentThread(COINIT_MULTITHREADED);
    t->run([] {
      DWORD cookie;
      return CoRegisterClassObject(CLSID_VltTestPoint, static_cast<IClassFactory*>(atl::make<PointFactory>().p),
                                   CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    });
    return t;
  }();
  (void)mta;
}

}  // namespace vlt::test
