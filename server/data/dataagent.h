// The data access objects: CVeskDataAgent holds one connection to the data file for one plug-in
// and one call; CVeskData is what a plug-in keeps, forwarding to the agent bound to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneServer.h"
#include "ado/database.h"
#include "atl/dispatch.h"
#include "atl/object.h"

namespace server {

// The general plug-in: values stored by an agent that serves no plug-in are its own.
inline constexpr char16_t kGeneralPluginGuid[] = u"{00000000-0000-0000-0001-000000000001}";
inline constexpr char16_t kNullGuid[] = u"{00000000-0000-0000-0000-000000000000}";

class CVeskDataAgent final
    : public atl::Object<CVeskDataAgent, atl::IDispatchImpl<IVeskDataAgent>, IVeskData_helper, IVeskData_readonly,
                         IVeskData_paging, ISupportErrorInfo> {
 public:
  // IVeskData
  HRESULT get_Item(BSTR name, VARIANT guid, VARIANT def, VARIANT* value) override;
  HRESULT put_Item(BSTR name, VARIANT guid, VARIANT def, VARIANT value) override;
  HRESULT ExecuteNonQuery(BSTR text, VARIANT objects, LONG* rows) override;
  HRESULT ExecuteScalar(BSTR text, VARIANT def, VARIANT objects, VARIANT* value) override;
  HRESULT OpenRecordset(BSTR text, VARIANT objects, VARIANT cursor, VARIANT lock, VARIANT location,
                        IDispatch** rs) override;
  HRESULT AddObject(BSTR name) override;
  HRESULT DeleteObject(BSTR name) override;
  HRESULT BeginTrans(LONG* level) override;
  HRESULT CommitTrans() override;
  HRESULT RollbackTrans() override;
  HRESULT OpenEntityset(BSTR text, VARIANT objects, VARIANT pageIndex, VARIANT pageSize, IDispatch** es) override;
  HRESULT ExecuteNonQueryWith(BSTR text, VARIANT values, LONG* rows) override;
  HRESULT OpenRecordsetWith(BSTR text, VARIANT values, VARIANT cursor, VARIANT lock, IDispatch** rs) override;
  HRESULT PublishEvent(BSTR pluginGuid, LONG entityIndex, BSTR name, BSTR source, BSTR type, VARIANT context) override;
  // IVeskData_helper
  HRESULT InitPluginGuid(BSTR guid) override;
  HRESULT UninitPluginGuid() override;
  // IVeskData_readonly
  HRESULT SetReadOnly(VARIANT_BOOL on, VARIANT_BOOL* was) override;
  // IVeskData_paging
  HRESULT OpenEntitysetPage(BSTR text, LONG pageIndex, LONG pageSize, LONG total, IDispatch** es) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  // With a connection: holds it instead of the current one. Without: lets go of the current one,
  // closing it first when asked.
  void SetConnection(IDispatch* connection, bool close);
  HRESULT GetConnection(IDispatch** out);
  // Ends every transaction level opened since the connection was given.
  void RollbackAll();
  // The journal cookie of the current call: its GUID is made when the call first journals.
  void NewCookie();
  void ClearCookie() {
    inCall_ = false;
    cookie_.clear();
    journaled_ = false;
  }
  const std::u16string& Cookie();

  void TakeEventCookie(std::u16string& into);
  void DeleteCookieEvents(const std::u16string& cookie);
  const std::u16string& PluginGuid() const { return pluginGuid_; }

  // Internal reads (no page text): one value, or S_FALSE and the default when there is no row.
  HRESULT QueryScalar(std::u16string_view sql, const std::vector<vlt::ado::Value>& params, const VARIANT* def,
                      VARIANT* out);
  std::u16string ResolveObjectList(std::u16string_view text, const VARIANT& objects);
  HRESULT MapObjectName(std::u16string_view outer, std::u16string& inner);
  LONG GetPluginId();

 private:
  vlt::ado::Connection& Live();  // throws E_FAIL when no connection is held
  // A page of `sql` as an entity set; `known` the selection's size, or -1 to count it.
  CComPtr<IEntityset> Page(const std::u16string& sql, LONG page, const VARIANT& pageSize, long known);
  // The plug-in whose values a call addresses: the GUID given, else the caller's own.
  bool ValueOwner(const VARIANT& guid, std::u16string& owner) const;

  CComPtr<IDispatch> connection_;
  std::shared_ptr<vlt::ado::Connection> engine_;
  std::u16string pluginGuid_;
  bool bound_ = false;
  LONG pluginId_ = -1;
  long baseLevel_ = 0;
  bool inCall_ = false;
  std::u16string cookie_;
  // PublishEvent wrote under the cookie (only it writes journal rows): a call that journaled
  // nothing has no rows to look for.
  bool journaled_ = false;
};

class CVeskData final
    : public atl::Object<CVeskData, atl::IDispatchImpl<IVeskData>, IVeskData_helper, IVeskData_readonly, IVeskData_paging,
                         ISupportErrorInfo> {
 public:
  void Bind(IVeskData* inner) { inner_ = inner; }
  IVeskData* Inner() const { return inner_; }

  HRESULT get_Item(BSTR n, VARIANT g, VARIANT d, VARIANT* v) override { return F()->get_Item(n, g, d, v); }
  HRESULT put_Item(BSTR n, VARIANT g, VARIANT d, VARIANT v) override { return F()->put_Item(n, g, d, v); }
  HRESULT ExecuteNonQuery(BSTR t, VARIANT o, LONG* r) override { return F()->ExecuteNonQuery(t, o, r); }
  HRESULT ExecuteScalar(BSTR t, VARIANT d, VARIANT o, VARIANT* v) override { return F()->ExecuteScalar(t, d, o, v); }
  HRESULT OpenRecordset(BSTR t, VARIANT o, VARIANT c, VARIANT l, VARIANT loc, IDispatch** r) override {
    return F()->OpenRecordset(t, o, c, l, loc, r);
  }
  HRESULT AddObject(BSTR n) override { return F()->AddObject(n); }
  HRESULT DeleteObject(BSTR n) override { return F()->DeleteObject(n); }
  HRESULT BeginTrans(LONG* l) override { return F()->BeginTrans(l); }
  HRESULT CommitTrans() override { return F()->CommitTrans(); }
  HRESULT RollbackTrans() override { return F()->RollbackTrans(); }
  HRESULT OpenEntityset(BSTR t, VARIANT o, VARIANT i, VARIANT s, IDispatch** e) override {
    return F()->OpenEntityset(t, o, i, s, e);
  }
  HRESULT ExecuteNonQueryWith(BSTR t, VARIANT v, LONG* r) override { return F()->ExecuteNonQueryWith(t, v, r); }
  HRESULT OpenRecordsetWith(BSTR t, VARIANT v, VARIANT c, VARIANT l, IDispatch** r) override {
    return F()->OpenRecordsetWith(t, v, c, l, r);
  }
  HRESULT PublishEvent(BSTR g, LONG i, BSTR n, BSTR s, BSTR t, VARIANT c) override {
    return F()->PublishEvent(g, i, n, s, t, c);
  }
  HRESULT InitPluginGuid(BSTR g) override {
    CComQIPtr<IVeskData_helper> h(inner_);
    return h ? h->InitPluginGuid(g) : S_OK;
  }
  HRESULT UninitPluginGuid() override {
    CComQIPtr<IVeskData_helper> h(inner_);
    return h ? h->UninitPluginGuid() : S_OK;
  }
  HRESULT SetReadOnly(VARIANT_BOOL on, VARIANT_BOOL* was) override {
    CComQIPtr<IVeskData_readonly> r(F());
    return r ? r->SetReadOnly(on, was) : E_NOINTERFACE;
  }
  HRESULT OpenEntitysetPage(BSTR t, LONG i, LONG s, LONG n, IDispatch** e) override {
    CComQIPtr<IVeskData_paging> p(F());
    return p ? p->OpenEntitysetPage(t, i, s, n, e) : E_NOINTERFACE;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  // Outside a data call nothing is bound: every member then answers "no data file open".
  IVeskData* F();
  CComPtr<IVeskData> inner_;
  CComPtr<IVeskData> unbound_;
};

// Publishes the journal of a committed call to the catalog subscribers (nothing without an event
// service).
void PublishCatalogEvent(IUnknown* agentContext, const std::u16string& cookie);

}  // namespace server
