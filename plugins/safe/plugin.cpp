// The safe plug-in's entry object. It handles no data: its one job is to publish a session value
// manager made in this plug-in's context, whose values are the agent's one session record.
#include "VeltraneSafe.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents,
                                         atl::IProvideClassInfo2Impl<coclass_Plugin>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnPluginStart(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      CComVariant session = vltbase::GetPropertyByName(context, u"Session");
      if (session.vt == VT_DISPATCH) session_ = session.pdispVal;
      CComVariant server = vltbase::GetPropertyByName(context, u"Server");
      if (server.vt != VT_DISPATCH || !server.pdispVal) atl::check(E_POINTER);
      server_ = server.pdispVal;
      CComVariant values = vltbase::InvokeMemberByName(server_, u"CreateObject",
                                                       {CComVariant(u"VeltraneSystem.SessionValueManager")});
      if (values.vt != VT_DISPATCH || !values.pdispVal) atl::check(E_FAIL);
      // The context holds the published object; the plug-in keeps no reference of its own.
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                               {CComVariant(u"SessionValueManager"), values}));
    });
  }
  HRESULT OnPluginStop() override {
    server_.Release();
    session_.Release();
    context_.Release();
    return S_OK;
  }
  // No tables: every version is accepted, and data files opening or closing change nothing.
  HRESULT OnDataChange(IDispatch*, LONG) override { return S_OK; }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  CComPtr<IDispatch> context_, session_, server_;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
