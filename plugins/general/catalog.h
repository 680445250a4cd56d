// The catalog service: the catalog tree with its ancestor closure, items and their memberships,
// references and queries, back-up logs. One object per plug-in context; it keeps no cache of the
// data file, only the entity objects of the item types it met.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "atl/dispatch.h"
#include "general.h"

namespace general {

class CCatalog final : public atl::Object<CCatalog, atl::IDispatchImpl<ICatalog>, ISupportErrorInfo> {
 public:
  HRESULT OnStartPage(IDispatch* context) override;
  // items
  HRESULT ItemNew(BSTR plugin, LONG index, VARIANT props, IDispatch** out) override;
  HRESULT ItemUpdate(IDispatch* entity, VARIANT props, BSTR* id) override;
  HRESULT ItemDelete(BSTR id, VARIANT context) override;
  HRESULT ItemCopy(BSTR id, VARIANT props, BSTR* copy) override;
  HRESULT Items(IDispatch* props, IDispatch** out) override;
  HRESULT ItemById(BSTR id, VARIANT props, IDispatch** out) override;
  HRESULT ItemProperties(BSTR id, IDispatch** out) override;
  HRESULT ItemLog(BSTR id) override;
  HRESULT SetItemFlag(BSTR id, VARIANT v) override;
  HRESULT SetItemFlagDesp(BSTR id, VARIANT v) override;
  HRESULT SetItemRating(BSTR id, VARIANT v) override;
  HRESULT SetItemHidden(BSTR id, VARIANT v) override;
  HRESULT SetItemTitle(BSTR id, VARIANT v) override;
  // the tree
  HRESULT CatalogNew(BSTR plugin, LONG index, VARIANT parent, IDispatch** out) override;
  HRESULT CatalogUpdate(IDispatch* es, BSTR* id) override;
  HRESULT CatalogDelete(BSTR id, VARIANT context) override;
  HRESULT CatalogMove(BSTR id, BSTR parent) override;
  // catalog queries
  HRESULT Catalogs(IDispatch* props, IDispatch** out) override;
  HRESULT CatalogById(BSTR id, IDispatch** out) override;
  HRESULT CatalogsOfItem(BSTR id, VARIANT type, VARIANT* out) override;
  HRESULT SubCatalogs(BSTR id, VARIANT plugin, VARIANT index, IDispatch** out) override;
  HRESULT CatalogsByIds(VARIANT ids, VARIANT type, VARIANT* out) override;
  HRESULT CatalogByName(BSTR plugin, LONG index, BSTR name, IDispatch** out) override;
  HRESULT CatalogExists(BSTR id, VARIANT_BOOL* out) override;
  HRESULT ItemExists(BSTR id, VARIANT_BOOL* out) override;
  HRESULT GetPluginFileVersion(BSTR plugin, LONG* out) override;
  HRESULT Export(VARIANT props) override;
  HRESULT Import(VARIANT props) override;
  HRESULT PublishTrayMessage_CheckPlugin() override;
  // memberships
  HRESULT MoveItemToCatalogs(BSTR id, VARIANT catalogs, VARIANT context) override;
  HRESULT AttachItemToCatalogs(BSTR id, VARIANT catalogs, VARIANT context) override;
  HRESULT DetachItemFromCatalogs(BSTR id, VARIANT catalogs, VARIANT context) override;
  HRESULT MoveItemsToCatalogs(VARIANT ids, VARIANT catalogs) override;
  HRESULT AttachItemsToCatalogs(VARIANT ids, VARIANT catalogs) override;
  HRESULT DetachItemsFromCatalogs(VARIANT ids, VARIANT catalogs) override;
  HRESULT DeleteItems(VARIANT ids, VARIANT context) override;
  HRESULT FillCatalogsOfEntityset(IDispatch* es, VARIANT type) override;
  HRESULT CopyAndMoveItemToCatalogs(BSTR id, VARIANT catalogs, VARIANT props, BSTR* copy) override;
  HRESULT CopyAndMoveItemsToCatalogs(VARIANT ids, VARIANT catalogs, VARIANT props, IDispatch** out) override;
  // references
  HRESULT AddItemRef(BSTR from, BSTR to, VARIANT basic, VARIANT strong) override;
  HRESULT DeleteItemRef(BSTR from, BSTR to) override;
  HRESULT GetItemRefs(BSTR from, VARIANT type, VARIANT* out) override;
  HRESULT DeleteItemRefs(BSTR from) override;
  // the select builder
  HRESULT GetSelectClauseParts(IDispatch* props, BSTR name, IDispatch** out) override;
  HRESULT CombineSelectClauseParts(IDispatch* parts, IDispatch* props, BSTR* out) override;
  // back-up logs
  HRESULT GetBakLog(BSTR id, IDispatch** out) override;
  HRESULT GetBakLogs(IDispatch* props, IDispatch** out) override;
  HRESULT DeleteBakLogs(VARIANT ids) override;
  HRESULT DeleteBakLogItems(BSTR id, VARIANT items) override;
  HRESULT CreateBakLog(IDispatch* props, BSTR* id) override;
  HRESULT CreateBakLogItem(BSTR log, BSTR item, VARIANT basic, LONG* id) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  void FinalRelease();

  // For the exchange document's exporter and import worker, which run on this object's thread.
  IEntityBase* EntityObject(const std::u16string& plugin, LONG index) { return GetEntityObject(plugin, index); }
  IVeskData* DataObject() { return data_; }
  IDispatch* LanguageObject() { return language_; }
  IDispatch* CoreTools() { return tools_; }
  // Drops one reference; its target goes too only when deleteStrongTarget is set and the
  // reference is strong (what DeleteItemRef does).
  void RemoveItemRef(const std::u16string& from, const std::u16string& to, bool deleteStrongTarget);
  // Drops every reference of an item, as DeleteItemRefs does when deleteStrongTargets is set.
  void RemoveItemRefs(const std::u16string& from, bool deleteStrongTargets);

 private:
  enum Mode { kMove = 1, kAttach = 2, kDetach = 3 };
  struct Owner {
    std::u16string plugin;
    LONG index = -1;
  };
  Db data();
  // tree
  bool CatalogIdExists(const std::u16string& id);
  LONG GetCatalogRefType(const std::u16string& id, const std::u16string& parent);
  Owner GetCatalogOwner(const std::u16string& id);
  void UpdateHasChildren(const std::u16string& id, bool has, const Owner& o);
  void RebuildCatalogRefsTree(const std::u16string& id);
  void RebuildCatalogRefs(const std::u16string& id, const std::vector<std::u16string>& above,
                          std::set<std::u16string>& visited);
  void DeleteCatalogTree(const std::u16string& id, const Owner& o, const VARIANT& context);
  std::vector<std::u16string> Column(const std::u16string& sql, const char16_t* field);
  std::vector<std::u16string> Column(CComPtr<_Recordset> rs, const char16_t* field);
  // queries
  CComPtr<IEntityset> CatalogQuery(IEntityset* options);
  CComVariant ShapeResult(IEntityset* es, const char16_t* id, const char16_t* name, const VARIANT& type);
  // items
  CComPtr<IEntityset> NormalizeProperties(const VARIANT& v);
  Owner GetItemOwner(const std::u16string& id);
  IEntityBase* GetEntityObject(const std::u16string& plugin, LONG index);
  void KeepOthersChanges(IEntityset* record, IDispatch* original, IEntityset* props, const std::u16string& id);
  bool SaveItem(IEntityset* record, IEntityset* props, const std::u16string& id);
  void DeleteItemRecord(const std::u16string& id, const VARIANT& context = Missing());
  std::u16string CopyItem(const std::u16string& id, const VARIANT& props);
  void CopyItemRefs(const std::u16string& source, const std::u16string& copy);
  CComPtr<IEntityset> ItemsOf(IEntityset* props);
  CComPtr<IEntityset> ItemByIdOf(const std::u16string& id, IEntityset* props);
  template <class T>
  HRESULT SetAttribute(BSTR id, const char16_t* field, const VARIANT& v);
  // memberships
  void ChangeMembership(const std::u16string& item, const VARIANT& catalogs, Mode mode, const VARIANT& context);
  void ChangeMembershipOfItems(const VARIANT& items, const VARIANT& catalogs, Mode mode, const VARIANT& context = Missing());
  void DeleteItemsOf(const std::vector<std::u16string>& ids);
  // The kept count of a catalog's items of one type, moved by delta in the caller's transaction;
  // its number of changes goes up by one each time.
  void AdjustItemCount(const std::u16string& catalog, const Owner& o, LONG delta);
  // The kept size of a page's selection when it is a catalog's items of one type, or -1.
  LONG KeptItemCount(IEntityset* props, const std::u16string& where, const std::u16string& sql);
  // back-up logs
  void TrimBakLogs(LONG type);
  void DeleteBakLogsCore(const std::vector<std::u16string>& ids);

  CComPtr<IDispatch> context_, server_, config_, tools_, language_;
  CComQIPtr<IVeskData> data_;
  std::map<std::u16string, CComPtr<IEntityBase>> entities_;
  // The copies made by one copy operation, by source: a strong reference cycle ends at them.
  std::map<std::u16string, std::u16string> copies_;
  int copyDepth_ = 0;
};

// The select builder's texts, as the catalog service combines them.
struct SelectOptions {
  bool moreCatalog = false, useCatalog = false, useEntity = false, useBakLog = false, useItemRef = false,
       useCatalogRef = false, showHidden = true;
  std::u16string cookie, pluginGuid;
  LONG entityIndex = -1;
};
SelectOptions ReadSelectOptions(IEntityset* props);
std::u16string CombineSelect(const SelectOptions& o, IEntityset* parts);

}  // namespace general
