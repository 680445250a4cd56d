// The two objects of a small data plug-in: its entry object, which publishes the plug-in's objects
// in its context and creates its tables step by step, and its entity's base, which keeps what the
// context lends and answers the catalog's callbacks that store nothing of their own.
//
//   class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
//    public:
//     static constexpr vltbase::plugin::Published kPublished[] = {{u"Note", u"VeltraneNote.Note2"}};
//     static constexpr const char16_t* kStep1[] = {u"create table VLT_Note_Item(...)"};
//     static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kStep1}};
//   };
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace vltbase::plugin {

using sql::FieldText;
// A Boolean of a properties record; def when there is no record or no such field.
inline bool Option(IDispatch* properties, const char16_t* name, bool def) {
  if (!properties) return def;
  return VariantToBool(sql::Field(sql::AsEntityset(properties), name, CComVariant(def)), def);
}

// An object published in the plug-in's context under a name, made by ProgID through its server.
struct Published {
  const char16_t* name;
  const char16_t* progId;
};
// The statements that bring a data file to one version of the plug-in's tables.
struct SchemaStep {
  LONG version;
  std::span<const char16_t* const> statements;
};

// Derived names kPublished (made and published in order on start) and kSchema (its steps), if it
// has tables.
template <class Derived, class Plugin, const atl::CoClassInfo& CoClass>
class PluginEntry : public atl::Object<Derived, atl::IDispatchImpl<Plugin>, IPluginEvents,
                                       atl::IProvideClassInfo2Impl<CoClass>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  // The context holds what is published; the plug-in keeps no reference of its own.
  HRESULT OnPluginStart(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      CComPtr<IDispatch> server = DispatchProperty(context, u"Server");
      if (!server) atl::check(E_POINTER);
      for (const Published& p : Derived::kPublished) {
        CComVariant made = InvokeMemberByName(server, u"CreateObject", {CComVariant(p.progId)});
        if (made.vt != VT_DISPATCH || !made.pdispVal) atl::check(E_FAIL);
        atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, context_, u"AddObject", {CComVariant(p.name), made}));
      }
    });
  }
  HRESULT OnPluginStop() override {
    context_.Release();
    return S_OK;
  }
  // A version without a step of this plug-in fails; a plug-in without tables (no kSchema)
  // accepts every version.
  HRESULT OnDataChange(IDispatch* context, LONG version) override {
    if constexpr (!requires { Derived::kSchema; }) {
      return S_OK;
    } else {
      CComPtr<IDispatch> keep(context);
      return atl::guard([&]() -> HRESULT {
        for (const SchemaStep& step : Derived::kSchema) {
          if (step.version != version) continue;
          sql::Db data = sql::Db::From(DispatchProperty(context, u"VeskData"));
          if (!data) atl::check(E_POINTER);
          for (const char16_t* statement : step.statements) data.Execute(statement);
          return S_OK;
        }
        return E_FAIL;
      });
    }
  }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  CComPtr<IDispatch> context_;
};

// What an entity's jobs (add helpers, imports) use of the entity that runs them.
class EntityOwner {
 public:
  virtual ~EntityOwner() = default;
  virtual IVeskData* Data() = 0;
  virtual CComPtr<IDispatch> CatalogService() = 0;
  virtual IDispatch* Tools() = 0;
  // The plug-in's language text of the key (empty when there is none).
  virtual std::u16string Text(const char16_t* key) = 0;

  // A method of the catalog service; E_POINTER when there is none.
  CComVariant CatalogCall(const char16_t* name, std::initializer_list<VARIANT> args) {
    CComPtr<IDispatch> catalog = CatalogService();
    if (!catalog) atl::check(E_POINTER);
    return InvokeMemberByName(catalog, name, args, kInvokeMethod);
  }
  // The id of the plug-in's catalog of that name (its first entity's), made under `parent`
  // when there is none.
  std::u16string CatalogNamed(const char16_t* plugin, const std::u16string& name, const std::u16string& parent) {
    CComVariant found = CatalogCall(u"CatalogByName", {CComVariant(plugin), CComVariant(0L), CComVariant(name.c_str())});
    CComPtr<IEntityset> catalog;
    if (found.vt == VT_DISPATCH && found.pdispVal) {
      CComPtr<IEntityset> es = sql::AsEntityset(found.pdispVal);
      if (!sql::AtEnd(es)) catalog = es;
    }
    if (!catalog) {
      CComVariant made = CatalogCall(u"CatalogNew", {CComVariant(plugin), CComVariant(0L), CComVariant(parent.c_str())});
      catalog = sql::AsEntityset(made.vt == VT_DISPATCH ? made.pdispVal : nullptr);
      sql::SetField(catalog, u"CatalogName", CComVariant(name.c_str()));
      CatalogCall(u"CatalogUpdate", {CComVariant(catalog.p)});
    }
    return FieldText(catalog, u"CatalogId");
  }
};

// The catalog's backup log of an import an entity runs: the run described once it starts, then
// each item it added.
class ImportLog {
 public:
  // The log of a run from the source the plug-in's language text `sourceKey` names.
  ImportLog(EntityOwner& owner, const char16_t* sourceKey) : owner_(owner), record_(sql::NewEntityset(true)) {
    sql::SetField(record_, u"Type", CComVariant(1L));
    sql::SetField(record_, u"Owner", CComVariant(u""));
    sql::SetField(record_, u"Source", CComVariant(owner_.Text(sourceKey).c_str()));
  }
  void Create(const std::u16string& description) {
    sql::SetField(record_, u"Description", CComVariant(description.c_str()));
    id_ = VariantToString(owner_.CatalogCall(u"CreateBakLog", {CComVariant(record_.p)}));
  }
  // A run of files: described by their folders (each once, in their order).
  void CreateForFiles(const std::vector<std::u16string>& files) {
    std::vector<std::u16string> folders;
    for (const auto& f : files) {
      size_t at = f.rfind(u'/');
      if (at == std::u16string::npos) continue;
      std::u16string folder = f.substr(0, at + 1);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    std::u16string joined;
    for (const auto& f : folders) joined += (joined.empty() ? u"" : u",") + f;
    Create(owner_.Text(u"list.htm/importFiles") + u":" + joined);
  }
  void CreateForFolder(const std::u16string& folder) { Create(owner_.Text(u"list.htm/importFolder") + u":" + folder); }
  void Add(const VARIANT& itemId) { owner_.CatalogCall(u"CreateBakLogItem", {CComVariant(id_.c_str()), itemId, sql::Missing()}); }

 private:
  EntityOwner& owner_;
  CComPtr<IEntityset> record_;
  std::u16string id_;
};

// Derived names kPluginGuid (whose language texts Text reads) and kTables: its row table (x in
// the select clause) first, then the tables that hang on it; a delete empties them last first.
// Owner is EntityOwner or an interface built on it that Derived completes.
template <class Derived, class Entity, const atl::CoClassInfo& CoClass, class Owner = EntityOwner>
class EntityObject : public atl::Object<Derived, atl::IDispatchImpl<Entity>, IEntityBase,
                                        atl::IProvideClassInfo2Impl<CoClass>, ISupportErrorInfo>,
                     protected Owner {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() { Drop(); }

  // A null context drops what the object kept (the catalog does so when it lets go of its entities).
  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      Drop();
      if (!context) return;
      context_ = context;
      if (CComPtr<IDispatch> data = DispatchProperty(context, u"VeskData"))
        data->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&data_));
      language_ = DispatchProperty(context, u"Language");
      atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools_)));
      Started();
    });
  }

  HRESULT GetItemIcon(BSTR, BSTR icon, IDispatch* page, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> tools = DispatchProperty(page, u"Tools");
      if (!tools) atl::check(E_POINTER);
      CComVariant url = InvokeMemberByName(
          tools, u"ConfirmFullUrlAndAppendQueryStringValue",
          {CComVariant(u"getitemicon.bin"), CComVariant(kItemIconEndpoint), CComVariant(u"itemicon"), CComVariant(icon)});
      *out = CComBSTR(VariantToString(url).c_str()).Detach();
    });
  }

  // IEntityBase: what the entity stores nothing for.
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }

  HRESULT EntityDelete(BSTR itemId) override {
    return atl::guard([&] {
      std::u16string id = sql::SqlGuid(vlt::view(itemId));
      sql::Db db(data_);
      for (size_t i = std::size(Derived::kTables); i-- > 0;)
        db.Execute(std::u16string(u"delete from ") + Derived::kTables[i] + u" where ItemId=" + id);
    });
  }
  HRESULT EntitySelectClause(IDispatch* properties, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = sql::NewEntityset(true);
      sql::SetField(parts, u"select", CComVariant(u",x.*"));
      sql::SetField(parts, u"from", CComVariant((std::u16string(u",") + Derived::kTables[0] + u" x").c_str()));
      sql::SetField(parts, u"where", CComVariant(u" and a.ItemId=x.ItemId"));
      MoreSelectParts(parts, properties);
      CComVariant v = CatalogCall(u"CombineSelectClauseParts", {CComVariant(parts.p), CComVariant(properties)});
      *out = CComBSTR(VariantToString(v).c_str()).Detach();
    });
  }

 protected:
  // Writes the entity's row in table for the record's item. A new row gets the item's id (and the
  // entity's defaults where only the basic fields are stored); fill(row, record) sets the fields,
  // except where only the basic fields are stored into a row that exists. True for a new row.
  template <class Fill>
  bool UpdateRow(const char16_t* table, IDispatch* record, IDispatch* properties, Fill fill) {
    bool basic = Option(properties, u"useBasic", false);
    CComPtr<IEntityset> es = sql::AsEntityset(record);
    std::u16string id = FieldText(es, u"ItemId");
    CComPtr<_Recordset> rs = sql::Db(data_).Open(std::u16string(u"select * from ") + table + u" where ItemId=" + sql::SqlGuid(id));
    bool added = sql::Eof(rs);
    if (added) {
      atl::check(rs->AddNew(sql::Missing(), sql::Missing()));
      sql::Set(rs, u"ItemId", CComVariant(id.c_str()));
      if (basic) atl::check(this->EntityNew(record, properties));
    }
    if (added || !basic) {
      fill(rs.p, es.p);
      atl::check(rs->Update(sql::Missing(), sql::Missing()));
    }
    rs->Close();
    return added;
  }

  // After OnStartPage has taken what the context lends.
  virtual void Started() {}
  // Further records of select, from and where parts, added after the row table's.
  virtual void MoreSelectParts(IEntityset*, IDispatch*) {}

  IVeskData* Data() override { return data_; }
  // Looked up for each use: the catalog keeps its entity objects, and a kept catalog would keep
  // the pair alive.
  CComPtr<IDispatch> CatalogService() override { return DispatchProperty(context_, u"Catalog"); }
  IDispatch* Tools() override { return tools_; }
  std::u16string Text(const char16_t* key) override {
    if (!language_) atl::check(E_POINTER);
    return VariantToString(InvokeMemberByName(language_, u"GetValue", {CComVariant(key), CComVariant(Derived::kPluginGuid)}));
  }
  using Owner::CatalogCall;

 private:
  static constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
  static constexpr char16_t kItemIconEndpoint[] = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";

  void Drop() {
    tools_.Release();
    language_.Release();
    data_.Release();
    context_.Release();
  }

  CComPtr<IDispatch> context_, language_, tools_;
  CComPtr<IVeskData> data_;
};

}  // namespace vltbase::plugin
