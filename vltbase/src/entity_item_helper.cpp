#include "vltbase/entity_item_helper.h"

#include <string>

#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "vltbase/xml_select.h"

namespace vltbase {
namespace {

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

CComPtr<IDispatch> Object(const CComVariant& v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_POINTER);
  return v.pdispVal;
}


}  // namespace

void CEntityItemHelper::ReleaseNodes() {
  m_spEntityNode.Release();
  m_spPagesNode.Release();
  m_spPackage.Release();
}

void CEntityItemHelper::Reset() {
  m_bstrItemId.clear();
  m_bstrPluginGuid.clear();
  m_bstrEditUrl.clear();
  m_bstrViewUrl.clear();
  m_bstrListUrl.clear();
  m_bstrPreviewUrl.clear();
  m_bstrDoUrl.clear();
  m_bstrDoClass.clear();
  m_nEntityIndex = -1;
}

void CEntityItemHelper::LoadItem(const std::u16string& itemId, IDispatch* package) {
  m_bstrItemId = itemId;
  m_spPackage = package;
  CComPtr<IDispatch> options;
  atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&options)));
  PutPropertyByName(options, u"useBasic", CComVariant(true));
  PutPropertyByName(options, u"useContent", CComVariant(false));
  CComPtr<IDispatch> context = Object(GetPropertyByName(package, u"ClientContext"));
  CComPtr<IDispatch> reader = Object(GetPropertyByName(context, u"DataRead"));
  CComVariant found = InvokeMemberByName(reader, u"ItemById",
                                         {CComVariant(itemId.c_str()), CComVariant(options.p)}, kInvokeMethod);
  if (found.vt != VT_DISPATCH || !found.pdispVal) return;
  if (VariantToBool(GetPropertyByName(found.pdispVal, u"End"), true)) return;
  CComVariant guid, index;
  atl::check(InvokeDispatchByName(kInvokeGet, false, &guid, found.pdispVal, u"Item",
                                  {CComVariant(u"PluginGuid"), CComVariant(u"")}));
  atl::check(InvokeDispatchByName(kInvokeGet, false, &index, found.pdispVal, u"Item",
                                  {CComVariant(u"EntityIndex"), CComVariant(-1L)}));
  SetEntity(VariantToString(guid), VariantToLong(index, -1), package);
}

void CEntityItemHelper::SetEntity(const std::u16string& pluginGuid, LONG entityIndex, IDispatch* package) {
  m_bstrPluginGuid = pluginGuid;
  m_nEntityIndex = entityIndex;
  m_spPackage = package;
  if (!HasEntity()) return;
  m_spEntityNode.Release();
  m_spPagesNode.Release();
  // The GUID comes from the data file and is pasted into an XPath: one with a quote selects nothing.
  if (pluginGuid.find_first_of(u"\"'") != std::u16string::npos)
    throw atl::com_error(E_POINTER, u"'" + pluginGuid + u"' names no plug-in.");
  CComPtr<IDispatch> config = Object(GetPropertyByName(package, u"ConfigNode"));
  m_spEntityNode = SelectSingleNode(config, u"plugins/plugin[@guid=\"" + pluginGuid + u"\"]/entities/entity[@index=\"" +
                                            vlt::from_utf8(std::to_string(entityIndex)) + u"\"]");
  if (!m_spEntityNode) atl::check(E_POINTER);
  m_spPagesNode = SelectSingleNode(m_spEntityNode, u"pages");
  if (!m_spPagesNode) atl::check(E_POINTER);
  m_bstrEditUrl = GetPageUrl(u"edit");
  m_bstrViewUrl = GetPageUrl(u"view");
  m_bstrListUrl = GetPageUrl(u"list");
  m_bstrPreviewUrl = GetPageUrl(u"preview");
  m_bstrDoUrl = GetPageUrl(u"do");
  m_bstrDoClass = GetPageAttribute(u"do", u"class");
}

CComPtr<IDispatch> CEntityItemHelper::SelectPage(const std::u16string& name) {
  if (!m_spPagesNode) atl::check(E_POINTER);
  // A name holding a quote could change what the path selects: it names no page.
  if (name.find_first_of(u"\"'") != std::u16string::npos) return nullptr;
  return SelectSingleNode(m_spPagesNode, u"page[@name=\"" + name + u"\"]");
}

std::u16string CEntityItemHelper::GetPageAttribute(const std::u16string& page, const char16_t* attribute) {
  CComPtr<IDispatch> node = SelectPage(page);
  if (!node) return {};
  CComPtr<IDispatch> sys = Object(GetPropertyByName(m_spPackage, u"Sys"));
  CComVariant v = InvokeMemberByName(sys, u"GetAttribute", {CComVariant(node.p), CComVariant(attribute), CComVariant(u"")},
                                     kInvokeMethod);
  return VariantToString(v);
}

CComPtr<IDispatch> CEntityItemHelper::Tools() { return Object(GetPropertyByName(m_spPackage, u"Tools")); }

std::u16string CEntityItemHelper::PageUrl(const std::u16string& url, const std::u16string& itemId) {
  if (url.empty()) return {};
  std::u16string id = itemId.empty() ? m_bstrItemId : itemId;
  if (id.empty())
    return VariantToString(InvokeMemberByName(
        Tools(), u"ConfirmFullUrl", {CComVariant(url.c_str()), CComVariant(m_bstrPluginGuid.c_str())}, kInvokeMethod));
  return GetActionUrl(url, id);
}

std::u16string CEntityItemHelper::GetListUrl() {
  if (m_bstrListUrl.empty()) return {};
  return VariantToString(InvokeMemberByName(
      Tools(), u"ConfirmFullUrl", {CComVariant(m_bstrListUrl.c_str()), CComVariant(m_bstrPluginGuid.c_str())},
      kInvokeMethod));
}

std::u16string CEntityItemHelper::GetActionUrl(const std::u16string& url, const std::u16string& itemId) {
  return CombineUrl(url, u"ItemId", itemId);
}

std::u16string CEntityItemHelper::CombineUrl(const std::u16string& url, const std::u16string& name,
                                             const std::u16string& value) {
  const std::u16string& v = value.empty() ? m_bstrItemId : value;
  return VariantToString(InvokeMemberByName(Tools(), u"ConfirmFullUrlAndAppendQueryStringValue",
                                            {CComVariant(url.c_str()), CComVariant(m_bstrPluginGuid.c_str()),
                                             CComVariant(name.c_str()), CComVariant(v.c_str())},
                                            kInvokeMethod));
}

bool IsLocalFilePath(const char16_t* path) {
  if (!path || PathIsURLW(path)) return false;
  return std::u16string_view(path).find(u":\\") != std::u16string_view::npos;
}

}  // namespace vltbase
