// The general plug-in's handler: its settings, profiles and the data file's identity, the core
// schema of steps 1 and 2, and the objects it publishes to pages.
#include <set>

#include "atl/dispatch.h"
#include "com/strings.h"
#include "atl/module.h"
#include "general.h"
#include "schema.h"
#include "pagedata.h"
#include "vltbase/plugin_helpers.h"

namespace general {
namespace {

// The library's own flag manager, started with the context as the server object would start it
// (the context's server makes only the classes a plug-in description declares).
CComPtr<IDispatch> NewFlagManager(IDispatch* context) {
  CComPtr<IDispatch> fm;
  atl::check(CoCreateInstance(CLSID_FlagManager, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                              reinterpret_cast<void**>(&fm)));
  vltbase::InvokeMemberByName(fm, u"OnStartPage", {CComVariant(context)}, vltbase::kInvokeMethod);
  return fm;
}

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents, ISupportErrorInfo> {
 public:
  // IPlugin
  HRESULT get_Item(BSTR name, VARIANT plugin, VARIANT def, VARIANT* value) override {
    return atl::guard([&] { atl::check(Data()->get_Item(name, plugin, def, value)); });
  }
  HRESULT put_Item(BSTR name, VARIANT plugin, VARIANT def, VARIANT value) override {
    return atl::guard([&] { atl::check(Data()->put_Item(name, plugin, def, value)); });
  }
  HRESULT getItem(BSTR name, VARIANT def, VARIANT* value) override {
    return atl::guard([&] { atl::check(Data()->get_Item(name, Missing(), def, value)); });
  }
  HRESULT setItem(BSTR name, VARIANT value) override {
    return atl::guard([&] { atl::check(Data()->put_Item(name, Missing(), Missing(), value)); });
  }
  HRESULT get_DataFileGUID(BSTR* out) override {
    return atl::guard([&] {
      std::u16string id = DataFileGuid(Db(Data()));
      if (out) *out = SysAllocString(id.c_str());
    });
  }
  // The catalog event class's last step for a delivered publication (queued as an asynchronous
  // plug-in call): the journal rows of one cookie, a checked GUID, and nothing else.
  HRESULT DeleteCatalogEvents(BSTR cookie) override {
    return atl::guard([&] {
      Db(Data()).Execute(u"delete from VLT_CatalogEvent where CookieId=" + SqlGuid(vlt::bstr_text(cookie), u"The cookie"));
    });
  }
  HRESULT LoadProfile(BSTR plugin, BSTR name, BSTR* xml) override;
  HRESULT SaveProfile(BSTR plugin, BSTR name, BSTR xml) override;
  HRESULT ClearProfile(BSTR plugin, BSTR name) override;

  // IPluginEvents
  HRESULT OnPluginStart(IDispatch* context) override;
  HRESULT OnPluginStop() override;
  HRESULT OnDataChange(IDispatch* context, LONG version) override;
  HRESULT OnDataOpen() override;
  HRESULT OnDataClose() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  IVeskData* Data() {
    if (!data_) Fail(E_POINTER, u"The general plug-in has not started.");
    return data_;
  }
  static std::u16string DataFileGuid(Db db);
  void UpgradeToVersion1(Db& db, IDispatch* language);
  void UpgradeToVersion2(Db& db, IDispatch* language, IDispatch* catalog, IDispatch* flags);
  void UpgradeToVersion3(Db& db);
  void UpgradeToVersion4(Db& db);
  void UpgradeToVersion5(Db& db);
  void UpgradeToVersion6(Db& db);
  std::u16string ProfileWhere(BSTR plugin, BSTR name) {
    return u" where PluginGuid=" + SqlGuid(vlt::bstr_text(plugin), u"The plug-in GUID") + u" and ProfileName=" +
           SqlText(vlt::bstr_text(name));
  }

  CComPtr<IDispatch> context_, session_, server_, catalog_, language_, flags_, tools_;
  CComQIPtr<IVeskData> data_;
};

std::u16string CPlugin::DataFileGuid(Db db) {
  std::u16string id = Text(db.Value(u"General.DataFile.GUID", CComVariant(u"")));
  if (id.empty()) {
    GUID g;
    LPOLESTR text = nullptr;
    if (SUCCEEDED(CoCreateGuid(&g)) && SUCCEEDED(StringFromCLSID(g, &text))) {
      id = text;
      CoTaskMemFree(text);
    }
    db.SetValue(u"General.DataFile.GUID", CComVariant(id.c_str()));
  }
  return id;
}

HRESULT CPlugin::OnPluginStart(IDispatch* context) {
  return atl::guard([&] {
    if (!context) Fail(E_POINTER, u"The general plug-in was started without a context.");
    context_ = context;
    data_ = ObjectProperty(context, u"VeskData");
    session_ = ObjectProperty(context, u"Session");
    server_ = ObjectProperty(context, u"Server");
    catalog_ = ObjectProperty(context, u"Catalog");
    language_ = ObjectProperty(context, u"Language");
    tools_ = NewCoreTools();
    // Pages reach the data file through this object: their SQL selects and never writes.
    CComPtr<IDispatch> pageData = NewPageData(data_);
    vltbase::InvokeMemberByName(context, u"AddObject", {CComVariant(u"VeskData"), CComVariant(pageData)},
                                vltbase::kInvokeMethod);
    vltbase::InvokeMemberByName(context, u"AddObject", {CComVariant(u"Tools"), CComVariant(tools_)},
                                vltbase::kInvokeMethod);
    flags_ = NewFlagManager(context);
    vltbase::InvokeMemberByName(context, u"AddObject", {CComVariant(u"FlagManager"), CComVariant(flags_)},
                                vltbase::kInvokeMethod);
  });
}

HRESULT CPlugin::OnPluginStop() {
  catalog_.Release();
  flags_.Release();
  language_.Release();
  server_.Release();
  session_.Release();
  data_.Release();
  context_.Release();
  tools_.Release();
  return S_OK;
}

HRESULT CPlugin::OnDataChange(IDispatch* context, LONG version) {
  return atl::guard([&] {
    if (version < 1 || version > kGeneralFileVersion)
      Fail(E_FAIL, u"The general plug-in has no schema step " + Num(version) + u".");
    CComQIPtr<IVeskData> data(ObjectProperty(context, u"VeskData"));
    Db db(data);
    // Steps 3 to 6 need the data file alone: a context without a configuration can run them.
    if (version == 3) return UpgradeToVersion3(db);
    if (version == 4) return UpgradeToVersion4(db);
    if (version == 5) return UpgradeToVersion5(db);
    if (version == 6) return UpgradeToVersion6(db);
    CComPtr<IDispatch> catalog = ObjectProperty(context, u"Catalog");
    CComPtr<IDispatch> language = ObjectProperty(context, u"Language");
    if (version == 1) return UpgradeToVersion1(db, language);
    UpgradeToVersion2(db, language, catalog, NewFlagManager(context));
  });
}

void CPlugin::UpgradeToVersion1(Db& db, IDispatch* language) {
  // The name is a quoted literal: a translation with an apostrophe must not break the schema.
  std::u16string root = SqlText(LanguageText(language, u"catalog/root"));
  for (const char16_t* sql : kCoreSchema) {
    std::u16string s = sql;
    if (auto p = s.find(u"%ROOT%"); p != std::u16string::npos) s.replace(p, 6, root);
    db.Execute(s);
  }
  db.SetValue(u"General.PageSize", CComVariant(LONG(20)));
  db.SetValue(u"General.BakLogMax", CComVariant(LONG(10)));
  db.SetValue(u"General.RecentCount", CComVariant(LONG(20)));
}

void CPlugin::UpgradeToVersion2(Db& db, IDispatch* language, IDispatch* catalog, IDispatch* flags) {
  db.TryExecute(u"alter table VLT_Item add column ItemIcon varchar(255)");
  if (catalog)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, catalog, u"ItemDelete",
                                  {CComVariant(u"{0796CC32-1304-4fd1-BF25-F0ADAE8268FE}")});
  for (const char16_t* sql : kFlagSchema) db.Execute(sql);
  std::u16string list = LanguageText(language, u"listView/flagText/flagInit");
  CComPtr<IEntityset> es = NewEntityset(false);
  std::set<LONG> seen;
  for (const std::u16string& token : vltbase::SplitCommaList(list, true)) {
    LONG n = static_cast<LONG>(std::wcstol(std::wstring(token.begin(), token.end()).c_str(), nullptr, 10));
    // Two flags of one id cannot both be stored: say so instead of storing a partial list.
    if (!seen.insert(n).second)
      Fail(E_INVALIDARG, u"The flag list \"listView/flagText/flagInit\" names the flag " + Num(n) + u" twice.");
    atl::check(es->AddNew());
    SetField(es, u"FlagId", CComVariant(n));
    SetField(es, u"FlagQuickClick", CComVariant(n == 1));
    CComVariant title;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &title, flags, u"GetFlagTitle",
                                             {CComVariant(n), CComVariant(u"system")})))
      title = u"";
    SetField(es, u"FlagTitle", CComVariant(Text(title).c_str()));
    SetField(es, u"FlagIcon", CComVariant(u""));
  }
  // The step counts as done only when every flag was written.
  vltbase::InvokeMemberByName(flags, u"SetAllFlags", {CComVariant(static_cast<IDispatch*>(es.p))},
                              vltbase::kInvokeMethod);
}

void CPlugin::UpgradeToVersion3(Db& db) {
  // The flag's index holds the title after it: a filter of the few flagged items, in the list's
  // order, reads them by their flag instead of walking every item in title order (the planner
  // knows only that the flag has few values, not that nearly every item holds the same one).
  db.Execute(u"drop index index_PI_Flag on VLT_Item");
  db.Execute(u"create index index_PI_FlagTitle on VLT_Item (Flag,ItemTitle)");
}

void CPlugin::UpgradeToVersion4(Db& db) {
  // An item's type indexed as one pair: the plug-in's and the entity's indexes alone held a few
  // values each, and the planner, taking the entity's for a filter, read every article of a large
  // file for a list that an index of its own gives in order (the Unread list).
  db.Execute(u"drop index index_PI_PluginGuid on VLT_Item");
  db.Execute(u"drop index index_PI_EntityIndex on VLT_Item");
  db.Execute(u"create index index_PI_Type on VLT_Item (PluginGuid,EntityIndex)");
}

void CPlugin::UpgradeToVersion5(Db& db) {
  // Each catalog's count of items of each type, kept by every membership change: a page of a
  // large catalog counted all of its items to number its pages.
  db.Execute(u"create table VLT_Catalog_Count (id COUNTER (1,1) PRIMARY KEY,CatalogId guid,PluginGuid guid,EntityIndex "
             u"long,ItemCount long)");
  db.Execute(u"create index index_PCC_Key on VLT_Catalog_Count (CatalogId,PluginGuid,EntityIndex)");
  db.Execute(u"insert into VLT_Catalog_Count (CatalogId,PluginGuid,EntityIndex,ItemCount) select b.CatalogId,"
             u"a.PluginGuid,a.EntityIndex,count(*) from VLT_Item a,VLT_Catalog_Item b where a.ItemId=b.ItemId group by "
             u"b.CatalogId,a.PluginGuid,a.EntityIndex");
}

void CPlugin::UpgradeToVersion6(Db& db) {
  // Each kept count numbers the membership changes it followed: a plug-in keeping a sum over a
  // catalog's items of its type (the feeds' unread articles) knows by the number whether the
  // catalog's items changed since it took the sum.
  db.Execute(u"alter table VLT_Catalog_Count add column Changes long");
  db.Execute(u"update VLT_Catalog_Count set Changes=0");
}

HRESULT CPlugin::OnDataOpen() {
  return atl::guard([&] {
    if (!context_) return;
    CComVariant main;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &main, context_, u"IsMainThread");
    Db db(Data());
    if (vltbase::VariantToBool(main, false)) {
      db.Execute(u"update VLT_Catalog set CatalogName=" + SqlText(LanguageText(language_, u"catalog/root")) +
                 u" where CatalogId='{00000000-0000-0000-0000-000000000000}'");
      return;
    }
    CComVariant thread;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &thread, context_, u"ThreadGuid");
    if (vlt::iequals(Text(thread), kOptionsThread)) DataFileGuid(db);
  });
}

HRESULT CPlugin::OnDataClose() {
  return atl::guard([&] {
    if (!context_) return;
    CComVariant main;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &main, context_, u"IsMainThread");
    if (!vltbase::VariantToBool(main, false)) return;
    Db db(Data());
    CComPtr<_Recordset> rs = db.Open(
        u"select a.ItemId from VLT_Feed_Item a where (not exists (select b.ItemId from VLT_Feed b where (a.FeedId = "
        u"b.ItemId)))");
    for (; !Eof(rs); atl::check(rs->MoveNext())) {
      std::u16string id = Text(Get(rs, u"ItemId"));
      if (catalog_)
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, catalog_, u"ItemDelete",
                                      {CComVariant(id.c_str())});
      db.Execute(u"delete from VLT_Feed_Item where ItemId=" + SqlGuid(id));
    }
    rs->Close();
  });
}

HRESULT CPlugin::LoadProfile(BSTR plugin, BSTR name, BSTR* xml) {
  return atl::guard([&] {
    if (xml) *xml = nullptr;
    Db db(Data());
    CComPtr<_Recordset> rs = db.Open(u"select * from VLT_Profile" + ProfileWhere(plugin, name));
    if (!Eof(rs)) {
      Set(rs, u"LastActivityDate", NowUtc(tools_));
      std::u16string content = Text(Get(rs, u"Content"));
      atl::check(rs->Update(Missing(), Missing()));
      if (xml) *xml = SysAllocString(content.c_str());
    }
    rs->Close();
  });
}

HRESULT CPlugin::SaveProfile(BSTR plugin, BSTR name, BSTR xml) {
  return atl::guard([&] {
    Db db(Data());
    CComPtr<_Recordset> rs = db.Open(u"select * from VLT_Profile" + ProfileWhere(plugin, name));
    if (Eof(rs)) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"PluginGuid", CComVariant(CanonicalGuid(vlt::bstr_text(plugin)).c_str()));
      Set(rs, u"ProfileName", CComVariant(vlt::bstr_text(name).c_str()));
    }
    CComVariant now = NowUtc(tools_);
    Set(rs, u"LastActivityDate", now);
    Set(rs, u"LastUpdatedDate", now);
    Set(rs, u"Content", CComVariant(vlt::bstr_text(xml).c_str()));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
  });
}

HRESULT CPlugin::ClearProfile(BSTR plugin, BSTR name) {
  return atl::guard([&] { Db(Data()).Execute(u"delete from VLT_Profile" + ProfileWhere(plugin, name)); });
}

class CServerTools final : public atl::Object<CServerTools, atl::IDispatchImpl<IServerTools>> {};

}  // namespace
}  // namespace general

VLT_OBJECT_ENTRY_AUTO(Plugin, general::CPlugin)
VLT_OBJECT_ENTRY_AUTO(ServerTools, general::CServerTools)
