#include "variant_enum.h"

#include <memory>

#include "atl/object.h"

namespace vlt::core {
namespace {

class VariantEnum : public atl::Object<VariantEnum, IEnumVARIANT> {
 public:
  std::shared_ptr<const std::vector<CComVariant>> items;
  size_t at = 0;

  HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) override {
    if (!out && celt) return E_POINTER;
    ULONG n = 0;
    for (; n < celt && at < items->size(); ++n, ++at) {
      VariantInit(&out[n]);
      HRESULT hr = VariantCopy(&out[n], &(*items)[at]);
      if (FAILED(hr)) {
        for (ULONG i = 0; i < n; ++i) VariantClear(&out[i]);
        if (fetched) *fetched = 0;
        return hr;
      }
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    size_t left = items->size() - at;
    if (celt > left) {
      at = items->size();
      return S_FALSE;
    }
    at += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    at = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    auto c = atl::make<VariantEnum>();
    if (!c) return E_OUTOFMEMORY;
    c->items = items;
    c->at = at;
    *out = c.Detach();
    return S_OK;
  }
};

}  // namespace

HRESULT CreateVariantEnum(std::vector<CComVariant> items, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto e = atl::make<VariantEnum>();
  if (!e) return E_OUTOFMEMORY;
  e->items = std::make_shared<const std::vector<CComVariant>>(std::move(items));
  *out = e.Detach();
  return S_OK;
}

}  // namespace vlt::core
