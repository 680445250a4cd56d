// Enumerators and connection points, as the system's collections and event sources need them.
#pragma once

#include <mutex>
#include <vector>

#include "atl/dispatch.h"

namespace atl {

// An IEnumVARIANT over a snapshot of values. Next fills up to celt items, tells how many it
// fetched, and answers S_FALSE when it fetched fewer than asked.
HRESULT CreateEnumVariant(std::vector<CComVariant> items, IEnumVARIANT** out);

// One outgoing interface's sinks. Advise keeps the sink (by the interface it was advised for);
// cookies start at 1 and are never reused.
class ConnectionPoint final : public Object<ConnectionPoint, IConnectionPoint> {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;

  // Calls every sink's IDispatch::Invoke(dispid) with the arguments in natural order; a sink that
  // fails does not stop the others. Sinks advised or removed during the call are safe.
  HRESULT Fire(DISPID id, const std::vector<CComVariant>& args = {}, VARIANT* lastResult = nullptr);
  std::vector<CComPtr<IUnknown>> Sinks() const;
  // The container is going away: forget it (sinks keep working).
  void Detach() { container_ = nullptr; }

 private:
  IConnectionPointContainer* container_;  // not counted: the container owns us
  IID iid_;
  mutable std::mutex lock_;
  std::vector<std::pair<DWORD, CComPtr<IUnknown>>> sinks_;
  DWORD next_ = 1;
};

// Mix-in for objects that source events: call AddConnectionPoint(iid) in FinalConstruct,
// route IConnectionPointContainer's two methods here.
class ConnectionPoints {
 public:
  ~ConnectionPoints();
  HRESULT Add(IConnectionPointContainer* self, REFIID iid);
  ConnectionPoint* Find(REFIID iid) const;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) const;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) const;

 private:
  std::vector<CComPtr<ConnectionPoint>> points_;
};

// IProvideClassInfo2 from a coclass table.
template <const CoClassInfo& Info>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
 public:
  HRESULT GetClassInfo(ITypeInfo** out) override { return GetClassTypeInfo(Info, out); }
  HRESULT GetGUID(DWORD kind, GUID* out) override {
    if (!out) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !Info.defaultSource) {
      *out = GUID_NULL;
      return E_INVALIDARG;
    }
    *out = *Info.defaultSource;
    return S_OK;
  }
};

}  // namespace atl
