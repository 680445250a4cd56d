// The schema upgrade driver: at every open each data plug-in brings its tables up to date one
// numbered step at a time, each step durable with its version row; the registry of item types is
// rebuilt from the plug-in descriptions. At every close the catalog journal is emptied.
#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/strings.h"
#include "general.h"
#include "vltbase/plugin_helpers.h"

namespace general {
namespace {

using vltbase::ResolvePluginUrl;

class CTools final : public atl::Object<CTools, atl::IDispatchImpl<ITools>, ISupportErrorInfo> {
 public:
  HRESULT CheckData(IDispatch* context, IDispatch* config, IDispatch* language) override;
  HRESULT ClearData(IDispatch* context, IDispatch* config, IDispatch* language) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  // What the driver reads of one plug-in: from its description, or for the general plug-in
  // without a configuration, from the plug-in itself.
  struct Plugin {
    CComPtr<IDispatch> node;
    std::u16string guid, progId, icon;
    bool pluginOld = false, fileOld = false;
    LONG fileVersion = 0;
  };
  std::u16string Attr(IDispatch* node, const char16_t* xpath, const char16_t* def = u"");
  Plugin Describe(const std::u16string& guid);
  void CheckPlugin(const std::u16string& guid);
  void UpgradePlugin(Db& db, const Plugin& p);
  void RecordPluginVersion(Db& db, const std::u16string& guid, LONG v);
  void RegisterPluginEntities(Db& db, const Plugin& p);

  CComPtr<IDispatch> context_, config_, language_, tools_;
  CComQIPtr<IVeskData> data_;
  CComQIPtr<IVeskData_helper> helper_;
  bool fresh_ = false;
};

std::u16string CTools::Attr(IDispatch* node, const char16_t* xpath, const char16_t* def) {
  CComVariant v = vltbase::InvokeMemberByName(
      config_, u"GetValue2", {CComVariant(xpath), CComVariant(node), CComVariant(def)}, vltbase::kInvokeMethod);
  return Text(v, def);
}

CTools::Plugin CTools::Describe(const std::u16string& guid) {
  Plugin p;
  p.guid = guid;
  if (!config_) {
    // No configuration: the general plug-in alone, up to its own schema version.
    // A new file has no version table yet: version 0.
    CComVariant v;
    LONG old = SUCCEEDED(data_->ExecuteScalar(
                   CComBSTR((u"select FileVersion from VLT_PluginVersion where PluginGuid=" + SqlGuid(guid)).c_str()),
                   CComVariant(LONG(0)), Missing(), &v))
                   ? vltbase::VariantToLong(v, 0)
                   : 0;
    SetErrorInfo(0, nullptr);
    p.progId = u"VeltraneGeneral.Plugin";
    p.fileVersion = kGeneralFileVersion;
    p.pluginOld = old > kGeneralFileVersion;
    p.fileOld = old < kGeneralFileVersion;
    return p;
  }
  CComVariant n = vltbase::InvokeMemberByName(config_, u"GetNodePlugin", {CComVariant(guid.c_str())},
                                              vltbase::kInvokeMethod);
  if (n.vt != VT_DISPATCH || !n.pdispVal) Fail(E_FAIL, u"The configuration has no plug-in " + guid + u".");
  p.node = n.pdispVal;
  p.pluginOld = vltbase::VariantToBool(CComVariant(Attr(p.node, u"@__check_pluginold", u"false").c_str()), false);
  p.fileOld = vltbase::VariantToBool(CComVariant(Attr(p.node, u"@__check_fileold", u"false").c_str()), false);
  p.fileVersion = vltbase::VariantToLong(CComVariant(Attr(p.node, u"@__check_file_versionnew", u"0").c_str()), 0);
  if (fresh_) {
    p.pluginOld = false;
    p.fileOld = true;
    p.fileVersion = vltbase::VariantToLong(CComVariant(Attr(p.node, u"info/@fileVersion", u"0").c_str()), 0);
  }
  p.guid = Attr(p.node, u"@guid");
  p.progId = Attr(p.node, u"handler/@progid");
  // The general plug-in's steps are this library's own, whether or not its description names them.
  if (p.progId.empty() && p.guid == kGeneralGuid) p.progId = u"VeltraneGeneral.Plugin";
  p.icon = Attr(p.node, u"info/@icon");
  return p;
}

HRESULT CTools::CheckData(IDispatch* context, IDispatch* config, IDispatch* language) {
  return atl::guard([&] {
    context_ = context;
    config_ = config;
    language_ = language;
    data_ = ObjectProperty(context, u"VeskData");
    if (!data_) Fail(E_POINTER, u"The maintenance context has no data object.");
    helper_ = data_;
    tools_ = NewCoreTools();
    Db db(data_);
    db.TryExecute(u"delete from VLT_PluginEntity");
    std::vector<std::u16string> plugins;
    if (config_) {
      // A new file has no version table for the configuration's check to read: the general
      // plug-in's own steps make it first.
      CComVariant probe;
      if (FAILED(data_->ExecuteScalar(CComBSTR(u"select count(*) from VLT_PluginVersion"), Missing(), Missing(), &probe))) {
        SetErrorInfo(0, nullptr);
        fresh_ = true;
        CheckPlugin(kGeneralGuid);
        fresh_ = false;
      }
      CComVariant list = vltbase::InvokeMemberByName(config_, u"checkData", {CComVariant(static_cast<IDispatch*>(data_.p))},
                                                     vltbase::kInvokeMethod);
      plugins = ToList(list);
    }
    CheckPlugin(kGeneralGuid);
    for (const auto& g : plugins)
      if (g != kGeneralGuid) CheckPlugin(g);
  });
}

void CTools::CheckPlugin(const std::u16string& guid) {
  Plugin p = Describe(guid);
  Db db(data_);
  LONG level = 0;
  atl::check(data_->BeginTrans(&level));
  if (helper_) helper_->InitPluginGuid(CComBSTR(guid.c_str()));
  try {
    if (guid == kGeneralGuid) {
      UpgradePlugin(db, p);
      RegisterPluginEntities(db, p);
    } else {
      RegisterPluginEntities(db, p);
      UpgradePlugin(db, p);
    }
  } catch (...) {
    // The failing step is never kept; the steps committed before it stay.
    data_->RollbackTrans();
    if (helper_) helper_->UninitPluginGuid();
    throw;
  }
  if (helper_) helper_->UninitPluginGuid();
  atl::check(data_->CommitTrans());
}

void CTools::UpgradePlugin(Db& db, const Plugin& p) {
  if (p.pluginOld)
    Fail(VLT_E_PLUGIN_TOO_OLD, u"The data file was written by a newer version of the plug-in " + p.guid + u".");
  if (!p.fileOld) return;
  CComVariant oldv;
  LONG old = 0;
  if (SUCCEEDED(data_->ExecuteScalar(
          CComBSTR((u"select FileVersion from VLT_PluginVersion where PluginGuid=" + SqlGuid(p.guid)).c_str()), Missing(),
          Missing(), &oldv)))
    old = vltbase::VariantToLong(oldv, 0);
  SetErrorInfo(0, nullptr);
  CComPtr<IUnknown> handler;
  HRESULT created = E_FAIL;
  if (!p.progId.empty()) {
    CLSID clsid{};
    created = p.progId[0] == u'{' ? CLSIDFromString(p.progId.c_str(), &clsid) : CLSIDFromProgID(p.progId.c_str(), &clsid);
    if (SUCCEEDED(created))
      created = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&handler));
  }
  CComQIPtr<IPluginEvents> events(handler);
  CComQIPtr<IDispatch> disp(handler);
  for (LONG v = old + 1; v <= p.fileVersion; ++v) {
    if (events) {
      atl::check(events->OnDataChange(context_, v));
    } else {
      if (!disp)
        Fail(FAILED(created) ? created : E_NOINTERFACE, u"The handler '" + p.progId + u"' of the plug-in " + p.guid +
                                                            u" cannot be created.");
      vltbase::InvokeMemberByName(disp, u"OnDataChange", {CComVariant(context_), CComVariant(v)}, vltbase::kInvokeMethod);
    }
    RecordPluginVersion(db, p.guid, v);
    atl::check(data_->CommitTrans());
    LONG level = 0;
    atl::check(data_->BeginTrans(&level));
  }
}

void CTools::RecordPluginVersion(Db& db, const std::u16string& guid, LONG v) {
  CComPtr<_Recordset> rs = db.Open(u"select * from VLT_PluginVersion where PluginGuid=" + SqlGuid(guid));
  if (Eof(rs)) {
    atl::check(rs->AddNew(Missing(), Missing()));
    Set(rs, u"PluginGuid", CComVariant(CanonicalGuid(guid).c_str()));
    Set(rs, u"CreateTime", NowUtc(tools_));
  }
  Set(rs, u"FileVersion", CComVariant(v));
  atl::check(rs->Update(Missing(), Missing()));
  rs->Close();
}

void CTools::RegisterPluginEntities(Db& db, const Plugin& p) {
  if (!p.node) return;
  std::u16string pluginIcon = p.icon.empty() ? p.icon : ResolvePluginUrl(p.guid, p.icon);
  CComVariant entities;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &entities, p.node, u"selectSingleNode",
                                           {CComVariant(u"entities")})) ||
      entities.vt != VT_DISPATCH || !entities.pdispVal)
    return;
  db.TryExecute(u"alter table VLT_PluginEntity add column EntityName varchar(50)");
  db.TryExecute(u"alter table VLT_PluginEntity add column EntityText varchar(255)");
  CComVariant children = vltbase::GetPropertyByName(entities.pdispVal, u"childNodes");
  LONG count = vltbase::VariantToLong(vltbase::GetPropertyByName(children.pdispVal, u"length"), 0);
  for (LONG i = 0; i < count; ++i) {
    CComVariant e = vltbase::InvokeMemberByName(children.pdispVal, u"item", {CComVariant(i)}, vltbase::kInvokeMethodOrGet);
    if (e.vt != VT_DISPATCH || !e.pdispVal) continue;
    if (Text(vltbase::GetPropertyByName(e.pdispVal, u"nodeName")) != u"entity") continue;
    auto attr = [&](const char16_t* name) {
      CComVariant v;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, e.pdispVal, u"getAttribute", {CComVariant(name)});
      return Text(v);
    };
    LONG index = vltbase::VariantToLong(CComVariant(attr(u"index").c_str()), 0);
    std::u16string cls = attr(u"class"), name = attr(u"name"), text = attr(u"text"), icon = attr(u"icon");
    if (icon.empty()) icon = attr(u"imageUrl");  // the kind's icon, as the catalog tree shows it
    if (language_ && tools_) {
      CComVariant t;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &t, tools_, u"TranslateString",
                                                  {CComVariant(language_), CComVariant(text.c_str()),
                                                   CComVariant(p.guid.c_str())})))
        text = Text(t, text);
    }
    if (icon.empty())
      icon = pluginIcon.empty() ? u"vlt://images/unknownentity.ico" : pluginIcon;
    else
      icon = ResolvePluginUrl(p.guid, icon);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, e.pdispVal, u"setAttribute",
                                  {CComVariant(u"__icon"), CComVariant(icon.c_str())});
    CComPtr<_Recordset> rs = db.Open(u"select * from VLT_PluginEntity where PluginGuid=" + SqlGuid(p.guid) +
                                     u" and EntityIndex=" + Num(index));
    if (Eof(rs)) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"PluginGuid", CComVariant(CanonicalGuid(p.guid).c_str()));
      Set(rs, u"EntityIndex", CComVariant(index));
    }
    Set(rs, u"EntityClass", CComVariant(cls.c_str()));
    Set(rs, u"EntityIcon", CComVariant(icon.c_str()));
    Set(rs, u"EntityName", CComVariant(name.c_str()));
    Set(rs, u"EntityText", CComVariant(text.c_str()));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
  }
}

HRESULT CTools::ClearData(IDispatch* context, IDispatch*, IDispatch*) {
  return atl::guard([&] {
    CComQIPtr<IVeskData> data(ObjectProperty(context, u"VeskData"));
    if (!data) Fail(E_POINTER, u"The maintenance context has no data object.");
    Db(data).TryExecute(u"delete from VLT_CatalogEvent");
  });
}

}  // namespace
}  // namespace general

VLT_OBJECT_ENTRY_AUTO(Tools, general::CTools)
