#include "atl/enum.h"

#include <algorithm>
#include <memory>

namespace atl {

namespace {

// One enumerator shape over a shared snapshot: Next copies up to n items and answers S_FALSE on
// a short fetch, Skip moves within bounds, clones keep their own position.
template <class Itf, class Item, class Traits>
class SnapshotEnum final : public Object<SnapshotEnum<Itf, Item, Traits>, Itf> {
 public:
  using Items = std::shared_ptr<const std::vector<typename Traits::Stored>>;
  SnapshotEnum(Items items, size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT Next(ULONG n, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (n == 0) return S_OK;
    if (!out) return E_POINTER;
    if (n > 1 && !fetched && Traits::countRequired) return E_INVALIDARG;  // COM's rule for IEnumVARIANT
    ULONG k = 0;
    for (; k < n && pos_ < items_->size(); ++k, ++pos_) {
      HRESULT hr = Traits::copy((*items_)[pos_], out[k]);
      if (FAILED(hr)) {
        for (ULONG j = 0; j < k; ++j) Traits::clear(out[j]);
        return hr;
      }
    }
    if (fetched) *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    size_t left = items_->size() - pos_;
    pos_ += std::min<size_t>(n, left);
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Itf** out) override { return Create(items_, pos_, out); }

  static HRESULT Create(Items items, size_t pos, Itf** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<SnapshotEnum> e;
    HRESULT hr = CreateInstance(e, std::move(items), pos);
    if (FAILED(hr)) return hr;
    *out = e.Detach();
    return S_OK;
  }

 private:
  Items items_;
  size_t pos_;
};

struct VariantTraits {
  using Stored = CComVariant;
  static constexpr bool countRequired = true;
  static HRESULT copy(const CComVariant& from, VARIANT& to) {
    VariantInit(&to);
    return VariantCopy(&to, &from);
  }
  static void clear(VARIANT& v) { VariantClear(&v); }
};

struct ConnectionTraits {
  using Stored = std::pair<DWORD, CComPtr<IUnknown>>;
  static constexpr bool countRequired = false;
  static HRESULT copy(const Stored& from, CONNECTDATA& to) {
    to.dwCookie = from.first;
    to.pUnk = from.second;
    if (to.pUnk) to.pUnk->AddRef();
    return S_OK;
  }
  static void clear(CONNECTDATA& c) {
    if (c.pUnk) c.pUnk->Release();
    c.pUnk = nullptr;
  }
};

struct PointTraits {
  using Stored = CComPtr<IConnectionPoint>;
  static constexpr bool countRequired = false;
  static HRESULT copy(const Stored& from, IConnectionPoint*& to) { return from.CopyTo(&to); }
  static void clear(IConnectionPoint*& p) {
    if (p) p->Release();
    p = nullptr;
  }
};

using EnumVariant = SnapshotEnum<IEnumVARIANT, VARIANT, VariantTraits>;
using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, ConnectionTraits>;
using EnumPoints = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, PointTraits>;

}  // namespace

HRESULT CreateEnumVariant(std::vector<CComVariant> items, IEnumVARIANT** out) {
  return EnumVariant::Create(std::make_shared<const std::vector<CComVariant>>(std::move(items)), 0, out);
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
  return ConnectionEnum::Create(std::make_shared<const decltype(copy)>(std::move(copy)), 0, out);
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
  auto items = std::make_shared<const std::vector<CComPtr<IConnectionPoint>>>(points_.begin(), points_.end());
  return EnumPoints::Create(std::move(items), 0, out);
}

}  // namespace atl
