// Native objects for the engine's tests, written by hand: a member table of named handlers behind
// IDispatchEx (names without regard to case), and an IEnumVARIANT over a list of values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "atl/object.h"

namespace jstest {

using Handler = std::function<HRESULT(WORD flags, std::vector<CComVariant>& args, VARIANT* result)>;

struct Member {
  std::u16string name;
  DISPID id;
  Handler fn;
  bool enumerable = false;
};

class ValueEnum : public atl::Object<ValueEnum, IEnumVARIANT> {
 public:
  explicit ValueEnum(std::vector<CComVariant> values) : values_(std::move(values)) {}
  HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) override {
    ULONG n = 0;
    while (n < celt && pos_ < values_.size()) {
      VariantInit(&out[n]);
      VariantCopy(&out[n], &values_[pos_]);
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    pos_ += celt;
    return pos_ <= values_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** out) override {
    auto c = atl::make<ValueEnum>(values_);
    c->pos_ = pos_;
    *out = c.Detach();
    return S_OK;
  }

 private:
  std::vector<CComVariant> values_;
  size_t pos_ = 0;
};

// Set `typeless` members only: the object answers GetTypeInfoCount with 0, as hand-written
// dispatch objects do.
class Scripted : public atl::Object<Scripted, IDispatchEx> {
 public:
  static inline int live = 0;
  Scripted() { ++live; }
  ~Scripted() override { --live; }

  void add(std::u16string name, DISPID id, Handler fn, bool enumerable = false) {
    members_.push_back(Member{std::move(name), id, std::move(fn), enumerable});
  }
  std::function<void()> on_release;
  void FinalRelease() {
    if (on_release) on_release();
  }

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const Member* m = find(names[0]);
    if (!m) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = m->id;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex,
                 UINT*) override {
    return InvokeEx(id, 0, flags, dp, result, ex, nullptr);
  }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    const Member* m = find(name);
    if (!m && (grfdex & fdexNameEnsure)) {
      // An expando: a plain value slot.
      auto slot = std::make_shared<CComVariant>();
      add(std::u16string(vlt::view(name)), next_id_++, [slot](WORD flags, std::vector<CComVariant>& a, VARIANT* r) {
        if (flags & DISPATCH_PROPERTYPUT) {
          *slot = a.back();
          return S_OK;
        }
        return r ? VariantCopy(r, slot.get()) : S_OK;
      }, true);
      m = &members_.back();
    }
    if (!m) return DISP_E_UNKNOWNNAME;
    *id = m->id;
    return S_OK;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex,
                   IServiceProvider*) override {
    for (auto& m : members_) {
      if (m.id != id) continue;
      std::vector<CComVariant> args;
      for (UINT i = dp ? dp->cArgs : 0; i-- > 0;) {
        if (dp->cNamedArgs && i < dp->cNamedArgs && dp->rgdispidNamedArgs[i] == DISPID_THIS) continue;
        args.emplace_back(dp->rgvarg[i]);
      }
      if (result) VariantInit(result);
      HRESULT hr = m.fn(flags, args, result);
      bool shape = hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTFOUND;
      if (FAILED(hr) && ex && !shape) {
        *ex = EXCEPINFO{};
        ex->scode = hr;
        ex->bstrDescription = SysAllocString(error_text.c_str());
        ex->bstrSource = SysAllocString(u"Scripted");
        return DISP_E_EXCEPTION;
      }
      return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD) override {
    for (auto it = members_.begin(); it != members_.end(); ++it)
      if (vlt::iequals(it->name, vlt::view(name))) {
        members_.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    for (auto& m : members_)
      if (m.id == id) {
        *name = SysAllocString(m.name.c_str());
        return S_OK;
      }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    bool take = id == DISPID_STARTENUM;
    for (auto& m : members_) {
      if (take && m.enumerable) {
        *next = m.id;
        return S_OK;
      }
      if (m.id == id) take = true;
    }
    return S_FALSE;
  }
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

  std::u16string error_text = u"failed";

 private:
  const Member* find(const OLECHAR* name) const {
    for (auto& m : members_)
      if (vlt::iequals(m.name, vlt::view(name))) return &m;
    return nullptr;
  }
  std::vector<Member> members_;
  DISPID next_id_ = 5000;
};

// Says of each member that its id is the name's for the object's life (fdexPropFixedId), which
// lets the bridge keep it.
class FixedIds : public Scripted {
 public:
  HRESULT GetMemberProperties(DISPID, DWORD fetch, DWORD* props) override {
    *props = fdexPropFixedId & fetch;
    return S_OK;
  }
};

// A read/write property backed by a value.
inline Handler property(std::shared_ptr<CComVariant> slot) {
  return [slot](WORD flags, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (a.empty()) return DISP_E_BADPARAMCOUNT;
      *slot = a.back();
      return S_OK;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    return r ? VariantCopy(r, slot.get()) : S_OK;
  };
}

// A method: refuses a bare property get, as type-checked dispatch does.
inline Handler method(std::function<HRESULT(std::vector<CComVariant>&, VARIANT*)> fn) {
  return [fn](WORD flags, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    CComVariant tmp;
    HRESULT hr = fn(a, &tmp);
    if (r && SUCCEEDED(hr)) tmp.Detach(r);
    return hr;
  };
}

}  // namespace jstest
