// Which plug-in entity an item belongs to and which pages that entity declares (edit, view, list,
// preview, do), with the pages' URLs made full for the item. A plain class its users create for
// each use or keep as a member; it works through an object package (ClientContext, ConfigNode,
// Sys, Tools) and raises atl::com_error on failure.
#pragma once

#include <string>
#include <string_view>

#include "atl/ptr.h"

namespace vltbase {

// The condition of the lists of items used (recent, most used): a new item carries its creation as
// its access time, so an item counts as used once it was opened at least once.
inline constexpr char16_t kUsedItemsCondition[] = u"a.Times>0";

class CEntityItemHelper {
 public:
  CEntityItemHelper() = default;
  ~CEntityItemHelper() { ReleaseNodes(); }
  CEntityItemHelper(const CEntityItemHelper&) = delete;
  CEntityItemHelper& operator=(const CEntityItemHelper&) = delete;

  void ReleaseNodes();
  void Reset();
  bool HasEntity() const { return !m_bstrPluginGuid.empty() && m_nEntityIndex != -1; }
  // Asks the data reader for the item; an item it does not know changes nothing.
  void LoadItem(const std::u16string& itemId, IDispatch* package);
  // E_POINTER when the configuration has no such entity or the entity no pages.
  void SetEntity(const std::u16string& pluginGuid, LONG entityIndex, IDispatch* package);
  // The entity's page of that name, or null; E_POINTER when there is no pages element.
  CComPtr<IDispatch> SelectPage(const std::u16string& name);
  std::u16string GetPageAttribute(const std::u16string& page, const char16_t* attribute);
  std::u16string GetPageUrl(const std::u16string& page) { return GetPageAttribute(page, u"url"); }
  bool HasDoAction() const { return !m_bstrDoUrl.empty() || !m_bstrDoClass.empty(); }

  // The page's URL made full for the plug-in, with ItemId set to the id (or the loaded item's id);
  // without a query value when there is no id; "" when the entity has no such page.
  std::u16string GetEditUrl(const std::u16string& itemId = {}) { return PageUrl(m_bstrEditUrl, itemId); }
  std::u16string GetViewUrl(const std::u16string& itemId = {}) { return PageUrl(m_bstrViewUrl, itemId); }
  std::u16string GetPreviewUrl(const std::u16string& itemId = {}) { return PageUrl(m_bstrPreviewUrl, itemId); }
  std::u16string GetDoUrl(const std::u16string& itemId = {}) { return PageUrl(m_bstrDoUrl, itemId); }
  std::u16string GetListUrl();
  std::u16string GetActionUrl(const std::u16string& url, const std::u16string& itemId = {});
  std::u16string CombineUrl(const std::u16string& url, const std::u16string& name, const std::u16string& value = {});

  const std::u16string& ItemId() const { return m_bstrItemId; }
  const std::u16string& PluginGuid() const { return m_bstrPluginGuid; }
  LONG EntityIndex() const { return m_nEntityIndex; }
  const std::u16string& DoClass() const { return m_bstrDoClass; }
  IDispatch* EntityNode() const { return m_spEntityNode; }
  IDispatch* PagesNode() const { return m_spPagesNode; }

 private:
  std::u16string PageUrl(const std::u16string& url, const std::u16string& itemId);
  CComPtr<IDispatch> Tools();

  CComPtr<IDispatch> m_spPackage;
  std::u16string m_bstrItemId, m_bstrViewUrl, m_bstrEditUrl, m_bstrListUrl, m_bstrPreviewUrl, m_bstrDoUrl,
      m_bstrDoClass, m_bstrPluginGuid;
  LONG m_nEntityIndex = -1;
  CComPtr<IDispatch> m_spEntityNode, m_spPagesNode;
};

// A path of this machine's file system rather than a URL: not "scheme:..." and either a drive
// path ("X:\...") or an absolute path ("/..." or "\...", but not the network form "//" or "\\").
bool IsLocalFilePath(std::u16string_view path);

}  // namespace vltbase
