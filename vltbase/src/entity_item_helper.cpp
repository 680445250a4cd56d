#include "vltbase/entity_item_helper.h"

#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "vltbase/xml_select.h"

namespace vltbase {
namespace {

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;


// The nodes a fixed path selects, in document order.
std::vector<CComPtr<IDispatch>> SelectAll(IDispatch* node, const char16_t* path) {
  std::vector<CComPtr<IDispatch>> out;
  if (!node) return out;
  CComVariant list = InvokeMemberByName(node, u"selectNodes", {CComVariant(path)}, kInvokeMethod);
  if (list.vt != VT_DISPATCH || !list.pdispVal) return out;
  LONG n = VariantToLong(GetPropertyByName(list.pdispVal, u"length"), 0);
  for (LONG i = 0; i < n; ++i) {
    CComVariant item = InvokeMemberByName(list.pdispVal, u"item", {CComVariant(i)}, kInvokeMethod);
    if (item.vt == VT_DISPATCH && item.pdispVal) out.emplace_back(item.pdispVal);
  }
  return out;
}

std::u16string AttributeOf(IDispatch* node, const char16_t* name) {
  return VariantToString(InvokeMemberByName(node, u"getAttribute", {CComVariant(name)}, kInvokeMethod));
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
  CComPtr<IDispatch> context = NeedDispatchIn(GetPropertyByName(package, u"ClientContext"));
  CComPtr<IDispatch> reader = NeedDispatchIn(GetPropertyByName(context, u"DataRead"));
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
  // The GUID and the index come from the data file: they are compared with the configuration's
  // attributes in code, never pasted into a path, and GUIDs match in either letter case.
  CComPtr<IDispatch> config = NeedDispatchIn(GetPropertyByName(package, u"ConfigNode"));
  std::u16string index = vlt::from_utf8(std::to_string(entityIndex));
  for (const auto& plugin : SelectAll(config, u"plugins/plugin")) {
    if (!vlt::iequals(AttributeOf(plugin, u"guid"), pluginGuid)) continue;
    for (const auto& entity : SelectAll(plugin, u"entities/entity"))
      if (AttributeOf(entity, u"index") == index) {
        m_spEntityNode = entity;
        break;
      }
    if (m_spEntityNode) break;
  }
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
  for (const auto& page : SelectAll(m_spPagesNode, u"page"))
    if (AttributeOf(page, u"name") == name) return page;
  return nullptr;
}

std::u16string CEntityItemHelper::GetPageAttribute(const std::u16string& page, const char16_t* attribute) {
  CComPtr<IDispatch> node = SelectPage(page);
  if (!node) return {};
  CComPtr<IDispatch> sys = NeedDispatchIn(GetPropertyByName(m_spPackage, u"Sys"));
  CComVariant v = InvokeMemberByName(sys, u"GetAttribute", {CComVariant(node.p), CComVariant(attribute), CComVariant(u"")},
                                     kInvokeMethod);
  return VariantToString(v);
}

CComPtr<IDispatch> CEntityItemHelper::Tools() { return NeedDispatchIn(GetPropertyByName(m_spPackage, u"Tools")); }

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

bool IsLocalFilePath(std::u16string_view path) {
  std::u16string p(path);
  if (p.empty() || PathIsURLW(p.c_str())) return false;
  if (p.find(u":\\") != std::u16string::npos) return true;
  auto sep = [](char16_t c) { return c == u'/' || c == u'\\'; };
  return sep(p[0]) && (p.size() == 1 || !sep(p[1]));
}

}  // namespace vltbase
