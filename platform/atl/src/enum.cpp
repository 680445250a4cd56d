#include "atl/enum.h"

#include <algorithm>
#include <memory>

namespace atl {

namespace {

class EnumVariant final : public Object<EnumVariant, IEnumVARIANT> {
 public:
  EnumVariant(std::shared_ptr<const std::vector<CComVariant>> items, size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!out) return E_POINTER;
    if (celt > 1 && !fetched) return E_INVALIDARG;  // COM's rule: the count is required for more than one
    ULONG n = 0;
    for (; n < celt && pos_ < items_->size(); ++n, ++pos_) {
      VariantInit(&out[n]);
      HRESULT hr = VariantCopy(&out[n], &(*items_)[pos_]);
      if (FAILED(hr)) {
        for (ULONG k = 0; k <= n; ++k) VariantClear(&out[k]);
        return hr;
      }
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    size_t left = items_->size() - pos_;
    pos_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    CComPtr<EnumVariant> e;
    HRESULT hr = CreateInstance(e, items_, pos_);
    if (FAILED(hr)) return hr;
    *out = e.Detach();
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<CComVariant>> items_;
  size_t pos_;
};

class ConnectionEnum final : public Object<ConnectionEnum, IEnumConnections> {
 public:
  ConnectionEnum(std::vector<std::pair<DWORD, CComPtr<IUnknown>>> items, size_t pos) : items_(std::move(items)), pos_(pos) {}
  HRESULT Next(ULONG n, CONNECTDATA* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    ULONG k = 0;
    for (; k < n && pos_ < items_.size(); ++k, ++pos_) {
      out[k].dwCookie = items_[pos_].first;
      out[k].pUnk = items_[pos_].second;
      if (out[k].pUnk) out[k].pUnk->AddRef();
    }
    if (fetched) *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    size_t left = items_.size() - pos_;
    pos_ += std::min<size_t>(n, left);
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnections** out) override {
    if (!out) return E_POINTER;
    CComPtr<ConnectionEnum> e;
    HRESULT hr = CreateInstance(e, items_, pos_);
    if (FAILED(hr)) return hr;
    *out = e.Detach();
    return S_OK;
  }

 private:
  std::vector<std::pair<DWORD, CComPtr<IUnknown>>> items_;
  size_t pos_;
};

class EnumPoints final : public Object<EnumPoints, IEnumConnectionPoints> {
 public:
  EnumPoints(std::vector<CComPtr<IConnectionPoint>> items, size_t pos) : items_(std::move(items)), pos_(pos) {}
  HRESULT Next(ULONG n, IConnectionPoint** out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    ULONG k = 0;
    for (; k < n && pos_ < items_.size(); ++k, ++pos_) items_[pos_].CopyTo(&out[k]);
    if (fetched) *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    size_t left = items_.size() - pos_;
    pos_ += std::min<size_t>(n, left);
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    CComPtr<EnumPoints> e;
    HRESULT hr = CreateInstance(e, items_, pos_);
    if (FAILED(hr)) return hr;
    *out = e.Detach();
    return S_OK;
  }

 private:
  std::vector<CComPtr<IConnectionPoint>> items_;
  size_t pos_;
};

}  // namespace

HRESULT CreateEnumVariant(std::vector<CComVariant> items, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<EnumVariant> e;
  HRESULT hr = CreateInstance(e, std::make_shared<const std::vector<CComVariant>>(std::move(items)), size_t{0});
  if (FAILED(hr)) return hr;
  *out = e.Detach();
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  CComPtr<IUnknown> s;
  // The sink must speak the outgoing interface (or IDispatch, which event sinks answer by name).
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&s.p))) &&
      FAILED(sink->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&s.p))))
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> l(lock_);
  *cookie = next_++;
  sinks_.emplace_back(*cookie, s);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  CComPtr<IUnknown> gone;  // released outside the lock
  std::lock_guard<std::mutex> l(lock_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](auto& p) { return p.first == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  gone = it->second;
  sinks_.erase(it);
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<std::pair<DWORD, CComPtr<IUnknown>>> copy;
  {
    std::lock_guard<std::mutex> l(lock_);
    copy = sinks_;
  }
  CComPtr<ConnectionEnum> e;
  HRESULT hr = CreateInstance(e, std::move(copy), size_t{0});
  if (FAILED(hr)) return hr;
  *out = e.Detach();
  return S_OK;
}

std::vector<CComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<CComPtr<IUnknown>> out;
  for (auto& s : sinks_) out.push_back(s.second);
  return out;
}

HRESULT ConnectionPoint::Fire(DISPID id, const std::vector<CComVariant>& args, VARIANT* lastResult) {
  std::vector<VARIANT> rev;
  for (auto it = args.rbegin(); it != args.rend(); ++it) rev.push_back(*it);
  HRESULT first = S_OK;
  for (auto& sink : Sinks()) {
    CComQIPtr<IDispatch> d(sink);
    if (!d) continue;
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    CComVariant r;
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    if (lastResult && SUCCEEDED(hr)) {
      VariantClear(lastResult);
      r.Detach(lastResult);
    }
  }
  return first;
}

ConnectionPoints::~ConnectionPoints() {
  for (auto& p : points_) p->Detach();
}

HRESULT ConnectionPoints::Add(IConnectionPointContainer* self, REFIID iid) {
  CComPtr<ConnectionPoint> p;
  HRESULT hr = CreateInstance(p, self, iid);
  if (FAILED(hr)) return hr;
  points_.push_back(p);
  return S_OK;
}

ConnectionPoint* ConnectionPoints::Find(REFIID iid) const {
  for (auto& p : points_) {
    IID i;
    p->GetConnectionInterface(&i);
    if (i == iid) return p;
  }
  return nullptr;
}

HRESULT ConnectionPoints::FindConnectionPoint(REFIID iid, IConnectionPoint** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  ConnectionPoint* p = Find(iid);
  if (!p) return CONNECT_E_NOCONNECTION;
  *out = p;
  p->AddRef();
  return S_OK;
}

HRESULT ConnectionPoints::EnumConnectionPoints(IEnumConnectionPoints** out) const {
  if (!out) return E_POINTER;
  std::vector<CComPtr<IConnectionPoint>> items(points_.begin(), points_.end());
  CComPtr<EnumPoints> e;
  HRESULT hr = CreateInstance(e, std::move(items), size_t{0});
  if (FAILED(hr)) return hr;
  *out = e.Detach();
  return S_OK;
}

}  // namespace atl
