// The late-bound test double: an object whose members are handlers the test gives, recording
// every call (name, flags, arguments in call order, named-argument count).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"

namespace vlt::test {

using Args = std::vector<CComVariant>;  // call order
using Handler = std::function<HRESULT(WORD flags, const Args& args, VARIANT* result)>;

inline std::u16string Text(const VARIANT& v) {
  return V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::u16string(vlt::view(V_BSTR(&v))) : std::u16string();
}

inline HRESULT Returns(VARIANT* result, const CComVariant& v) {
  if (result) VariantCopy(result, &v);
  return S_OK;
}

// A double that is only called, as a function object or an event sink is: no type information,
// no names; the class gives Invoke.
template <class Derived>
class InvokeOnly : public atl::Object<Derived, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
};

// Members are found without regard to case; DISPID_VALUE is the member "".
class Scripted : public atl::Object<Scripted, IDispatch> {
 public:
  struct Call {
    std::u16string name;
    WORD flags;
    Args args;
    UINT named;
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
  const Call* Last(const std::u16string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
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
      if (!order_[i].empty() && members.count(order_[i]) && vlt::iequals(order_[i], n))
        return ids[0] = static_cast<DISPID>(i + 1), S_OK;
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
    calls.push_back({name, flags, args, dp ? dp->cNamedArgs : 0});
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

}  // namespace vlt::test
