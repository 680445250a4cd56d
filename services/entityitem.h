// The entity item helper: finds an item's entity description in the configuration (through the
// data reader's ItemById) and the URLs of the pages that entity offers, for an object package.
#pragma once

#include <string>

#include "atl/ptr.h"
#include "msxml/com.h"

namespace services {

class CEntityItemHelper {
 public:
  // Failures of the calls made (data reader, Tools, configuration) are raised as atl::com_error.
  explicit CEntityItemHelper(IDispatch* package);

  // Keeps the id; when the data reader knows the item, sets its entity. An unknown item sets nothing.
  void LoadItem(const std::u16string& itemId);
  // Only a braced GUID and an index other than -1 select an entity (and its pages element).
  void SetEntity(const std::u16string& pluginGuid, LONG entityIndex);
  IXMLDOMNode* Pages() const { return pages_; }
  const std::u16string& PluginGuid() const { return pluginGuid_; }

  // The page element of a view type under pages (null when there is none); E_POINTER when the
  // entity has no pages element.
  CComPtr<IXMLDOMNode> SelectPage(const std::u16string& name);
  // The URL made full for the entity's plug-in with the query value ItemId (the id given, else the
  // loaded item's).
  std::u16string GetActionUrl(const std::u16string& url, const std::u16string& itemId);
  // The url attribute of a page (empty when the page or its url is missing).
  std::u16string PageUrlAttribute(const std::u16string& name);
  // The list page made full; the edit, view, preview and do pages made full with ItemId when there
  // is an id (the one given, else the loaded item's).
  std::u16string ListUrl();
  std::u16string ItemPageUrl(const std::u16string& name, const std::u16string& itemId);
  // The class attribute of the do page.
  std::u16string DoClass();

  // An attribute of an element as text; def when it is absent.
  static std::u16string Attribute(IXMLDOMNode* node, const char16_t* name, std::u16string_view def = {});

 private:
  CComPtr<IDispatch> PackageMember(const char16_t* name);
  std::u16string FullUrl(const std::u16string& url);

  CComPtr<IDispatch> package_;
  std::u16string itemId_, pluginGuid_;
  LONG entityIndex_ = -1;
  CComPtr<IXMLDOMNode> pages_;
};

}  // namespace services
