// The system plug-in's handler: started on each of the plug-in's threads, it publishes the services
// that belong on that thread. Built so far: on the main thread the session values and the host
// services' Tools object.
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

constexpr CLSID kCoreTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents,
                                         atl::IProvideClassInfo2Impl<coclass_Plugin>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnPluginStart(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      CComVariant server = vltbase::GetPropertyByName(context, u"Server");
      if (server.vt != VT_DISPATCH || !server.pdispVal) atl::check(E_POINTER);
      server_ = server.pdispVal;
      CComVariant main = vltbase::GetPropertyByName(context, u"IsMainThread");
      if (!vltbase::VariantToBool(main, false)) return PublishWindowServices(context);
      CComVariant values = vltbase::InvokeMemberByName(server_, u"CreateObject",
                                                       {CComVariant(u"VeltraneSystem.SessionValueManager")});
      Publish(u"SessionValueManager", values);
      CComPtr<IDispatch> tools;
      atl::check(CoCreateInstance(kCoreTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
      Publish(u"Tools", CComVariant(tools.p));
    });
  }
  // The popup thread's popups and windows, the tray thread's notices.
  void PublishWindowServices(IDispatch* context) {
    std::u16string thread = vltbase::VariantToString(vltbase::GetPropertyByName(context, u"ThreadGuid"));
    auto create = [&](const char16_t* progid) {
      return vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(progid)});
    };
    if (vlt::iequals(thread, u"{8814743C-D909-46af-B9EC-C43DBDB027A8}")) {
      Publish(u"PopupServices", create(u"VeltraneSystem.PopupServices"));
      Publish(u"WindowService", create(u"VeltraneSystem.WindowService"));
    } else if (vlt::iequals(thread, u"{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}")) {
      Publish(u"TrayService", create(u"VeltraneSystem.TrayService"));
    }
  }
  HRESULT OnPluginStop() override {
    server_.Release();
    context_.Release();
    return S_OK;
  }
  HRESULT OnDataChange(IDispatch*, LONG) override { return S_OK; }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

  // The process and customisation utilities are not built yet.
  HRESULT GetProcessInfoEntity(VARIANT, IDispatch** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CloseProcessList(VARIANT) override { return E_NOTIMPL; }
  HRESULT LoadCustomizeXML(VARIANT* out) override {
    if (out) VariantInit(out);
    return E_NOTIMPL;
  }
  HRESULT SaveCustomizeXML(VARIANT, VARIANT) override { return E_NOTIMPL; }

 private:
  void Publish(const char16_t* name, const CComVariant& object) {
    if (object.vt != VT_DISPATCH || !object.pdispVal) atl::check(E_POINTER);
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                             {CComVariant(name), object}));
  }

  CComPtr<IDispatch> context_, server_;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
