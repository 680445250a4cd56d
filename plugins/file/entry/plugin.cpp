// The file plug-in's entry object: publishes the file entity ("File") and the content endpoint
// ("Bin"), and creates the two file tables of a data file (one schema step).
#include "VeltraneFile.h"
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
      CComVariant made = vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(u"VeltraneFile.File2")});
      if (made.vt != VT_DISPATCH || !made.pdispVal) atl::check(E_FAIL);
      file_ = made.pdispVal;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                               {CComVariant(u"File"), CComVariant(file_.p)}));
      // The context keeps the content endpoint; the plug-in holds no reference of its own.
      CComVariant bin = vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(u"VeltraneFile.Bin")});
      if (bin.vt != VT_DISPATCH || !bin.pdispVal) atl::check(E_FAIL);
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                               {CComVariant(u"Bin"), bin}));
    });
  }
  HRESULT OnPluginStop() override {
    file_.Release();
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
      for (const char16_t* sql :
           {u"create table VLT_File_Item(ItemId guid PRIMARY KEY,FileExt varchar(50),ContentType varchar(50),FileSize long,Description text)",
            u"create index index_VFileItem_FileExt on VLT_File_Item (FileExt)",
            u"create index index_VFileItem_ContentType on VLT_File_Item (ContentType)",
            u"create index index_VFileItem_FileSize on VLT_File_Item (FileSize)",
            u"create table VLT_File_Content(ItemId guid PRIMARY KEY, Content IMAGE)"})
        data.Execute(sql);
      return S_OK;
    });
  }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  CComPtr<IDispatch> context_, data_, session_, server_, catalog_, file_;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
