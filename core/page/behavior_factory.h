// The behaviour-factory template shared by every library that makes element behaviours (the core
// library's root behaviour among them): a class lists its behaviours in a static name table and
// is then an element-behaviour factory and a namespace factory for exactly those names.
#pragma once

#include "atl/object.h"
#include "com/strings.h"
#include "mshtml/behavior.h"

namespace vlt::behaviors {

// One row of a factory's table. An empty name ends the table. Without a creator the row's CLSID
// is created through the class registry.
struct BehaviorEntry {
  char16_t name[50];
  GUID clsid;
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

// Finds `name` in `table` (ignoring case) and makes it; E_FAIL for a null or unknown name.
inline HRESULT FindBehaviorIn(const BehaviorEntry* table, BSTR name, IElementBehavior** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name) return E_FAIL;
  for (const BehaviorEntry* e = table; e && e->name[0]; ++e) {
    if (!vlt::iequals(std::u16string_view(e->name), vlt::bstr_view(name))) continue;
    CComPtr<IUnknown> unk;
    HRESULT hr = e->create ? e->create(nullptr, IUnknown::iid, reinterpret_cast<void**>(&unk))
                           : CoCreateInstance(e->clsid, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&unk));
    if (FAILED(hr)) return hr;
    if (!unk) return E_FAIL;
    return unk->QueryInterface(IElementBehavior::iid, reinterpret_cast<void**>(out));
  }
  return E_FAIL;
}

// Derived provides `static const BehaviorEntry* behavior_table()`.
template <class Derived, class... Interfaces>
class __CVeskBehaviorFactory
    : public atl::Object<Derived, Interfaces..., IElementBehaviorFactory, IElementNamespaceFactory,
                         IElementNamespaceFactoryCallback> {
 public:
  HRESULT FindBehavior(BSTR name, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    return atl::guard([&] { return FindBehaviorIn(Derived::behavior_table(), name, out); });
  }
  HRESULT Create(IElementNamespace* ns) override {
    if (!ns) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      for (const BehaviorEntry* e = Derived::behavior_table(); e && e->name[0]; ++e) {
        CComBSTR tag(e->name);
        ns->AddTag(tag, 0);
      }
      return S_OK;
    });
  }
  HRESULT Resolve(BSTR, BSTR, BSTR, IElementNamespace*) override { return S_OK; }
};

}  // namespace vlt::behaviors
