#include "pagedata.h"

#include "atl/dispatch.h"

namespace general {
namespace {

// Dispatch runs from the data object's own type information (the interface is the server's).
class CPageData final : public atl::Object<CPageData, IVeskData, ISupportErrorInfo> {
 public:
  void Bind(IVeskData* inner) { inner_ = inner; }

  HRESULT GetTypeInfoCount(UINT* n) override { return inner_ ? inner_->GetTypeInfoCount(n) : E_POINTER; }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** ti) override {
    return inner_ ? inner_->GetTypeInfo(i, lcid, ti) : E_POINTER;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return inner_ ? inner_->GetIDsOfNames(riid, names, count, lcid, ids) : E_POINTER;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    CComPtr<ITypeInfo> ti;
    HRESULT hr = GetTypeInfo(0, lcid, &ti);
    if (FAILED(hr)) return hr;
    return ti->Invoke(static_cast<IVeskData*>(this), id, flags, params, result, excep, argErr);
  }

  HRESULT get_Item(BSTR n, VARIANT g, VARIANT d, VARIANT* v) override { return Inner()->get_Item(n, g, d, v); }
  HRESULT put_Item(BSTR n, VARIANT g, VARIANT d, VARIANT v) override { return Inner()->put_Item(n, g, d, v); }
  HRESULT ExecuteNonQuery(BSTR t, VARIANT o, LONG* r) override {
    return ReadOnly([&] { return Inner()->ExecuteNonQuery(t, o, r); });
  }
  HRESULT ExecuteScalar(BSTR t, VARIANT d, VARIANT o, VARIANT* v) override {
    return ReadOnly([&] { return Inner()->ExecuteScalar(t, d, o, v); });
  }
  HRESULT OpenRecordset(BSTR t, VARIANT o, VARIANT c, VARIANT, VARIANT loc, IDispatch** r) override {
    // A read-only record set: its Update would otherwise write after the switch is off again.
    return ReadOnly([&] { return Inner()->OpenRecordset(t, o, c, CComVariant(LONG(1)), loc, r); });
  }
  HRESULT OpenEntityset(BSTR t, VARIANT o, VARIANT i, VARIANT s, IDispatch** e) override {
    return ReadOnly([&] { return Inner()->OpenEntityset(t, o, i, s, e); });
  }
  HRESULT ExecuteNonQueryWith(BSTR t, VARIANT v, LONG* r) override {
    return ReadOnly([&] { return Inner()->ExecuteNonQueryWith(t, v, r); });
  }
  HRESULT OpenRecordsetWith(BSTR t, VARIANT v, VARIANT c, VARIANT, IDispatch** r) override {
    return ReadOnly([&] { return Inner()->OpenRecordsetWith(t, v, c, CComVariant(LONG(1)), r); });
  }
  HRESULT AddObject(BSTR) override { return Refuse(); }
  HRESULT DeleteObject(BSTR) override { return Refuse(); }
  HRESULT BeginTrans(LONG*) override { return Refuse(); }
  HRESULT CommitTrans() override { return Refuse(); }
  HRESULT RollbackTrans() override { return Refuse(); }
  HRESULT PublishEvent(BSTR, LONG, BSTR, BSTR, BSTR, VARIANT) override { return Refuse(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  IVeskData* Inner() { return inner_; }
  template <class F>
  HRESULT ReadOnly(F&& f) {
    return atl::guard([&] {
      if (!inner_) Fail(E_POINTER, u"No data object.");
      PageSql ro(inner_);
      atl::check(f());
    });
  }
  static HRESULT Refuse() {
    return atl::SetErrorInfoText(E_ACCESSDENIED, u"Pages read the data file; they cannot change its tables or transactions.");
  }
  CComPtr<IVeskData> inner_;
};

}  // namespace

CComPtr<IDispatch> NewPageData(IVeskData* inner) {
  CComPtr<CPageData> p;
  atl::check(atl::CreateInstance(p));
  p->Bind(inner);
  return CComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IVeskData*>(p.p)));
}

}  // namespace general
