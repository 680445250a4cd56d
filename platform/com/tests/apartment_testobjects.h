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

}  // namespace vlt::test
