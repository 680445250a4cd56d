// The bookmark plug-in's entry object: publishes the bookmark object and creates the bookmark
// table of a data file (one schema step).
#include "VeltraneBookmark.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace {

using namespace vltbase::sql;

CComPtr<IDispatch> ObjectOf(IDispatch* from, const char16_t* name) {
  CComVariant v = vltbase::GetPropertyByName(from, name);
  return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
}

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents,
                                         atl::IProvideClassInfo2Impl<coclass_Plugin>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnPluginStart(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      data_ = ObjectOf(context, u"VeskData");
      session_ = ObjectOf(context, u"Session");
      server_ = ObjectOf(context, u"Server");
      catalog_ = ObjectOf(context, u"Catalog");
      if (!server_) atl::check(E_POINTER);
      CComVariant made = vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(u"VeltraneBookmark.Bookmark2")});
      if (made.vt != VT_DISPATCH || !made.pdispVal) atl::check(E_FAIL);
      bookmark_ = made.pdispVal;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                               {CComVariant(u"Bookmark"), CComVariant(bookmark_.p)}));
    });
  }
  HRESULT OnPluginStop() override {
    bookmark_.Release();
    catalog_.Release();
    server_.Release();
    session_.Release();
    data_.Release();
    context_.Release();
    return S_OK;
  }
  HRESULT OnDataChange(IDispatch* context, LONG version) override {
    CComPtr<IDispatch> keep(context);
    return atl::guard([&]() -> HRESULT {
      if (version != 1) return E_FAIL;
      Db data = Db::From(ObjectOf(context, u"VeskData"));
      if (!data) atl::check(E_POINTER);
      data.Execute(u"create table VLT_Bookmark_Item(ItemId guid PRIMARY KEY,Link text,Description text)");
      return S_OK;
    });
  }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  CComPtr<IDispatch> context_, data_, session_, server_, catalog_, bookmark_;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
