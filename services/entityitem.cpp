// The entity item helper. Every text that reaches an XPath here is checked first: the plug-in GUID
// must have the braced GUID form and a view type holding a double quote names no page.
#include "entityitem.h"

#include "VeltraneCore.h"
#include "VeltraneCoreHost.h"
#include "com/strings.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

CComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* node, const std::u16string& path) {
  CComPtr<IXMLDOMNode> out;
  if (node) atl::check(node->selectSingleNode(CComBSTR(path.c_str()), &out));
  return out;
}

CComVariant Call(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args) {
  CComVariant r;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, target, name, args));
  return r;
}

}  // namespace

CEntityItemHelper::CEntityItemHelper(IDispatch* package) : package_(package) {
  if (!package_) atl::check(E_POINTER);
}

CComPtr<IDispatch> CEntityItemHelper::PackageMember(const char16_t* name) {
  CComVariant v;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, package_, name));
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_POINTER);
  return CComPtr<IDispatch>(v.pdispVal);
}

std::u16string CEntityItemHelper::Attribute(IXMLDOMNode* node, const char16_t* name, std::u16string_view def) {
  CComQIPtr<IXMLDOMElement> e(node);
  if (!e) return std::u16string(def);
  CComVariant v;
  if (e->getAttribute(CComBSTR(name), &v) != S_OK || v.vt != VT_BSTR) return std::u16string(def);
  return vltbase::VariantToString(v);
}

void CEntityItemHelper::LoadItem(const std::u16string& itemId) {
  itemId_ = itemId;
  CComVariant reader;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &reader, PackageMember(u"ClientContext"),
                                           u"DataRead"));
  if (reader.vt != VT_DISPATCH || !reader.pdispVal) atl::check(E_POINTER);
  CComPtr<IEntityset> props;
  atl::check(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_ALL, IEntityset::iid, reinterpret_cast<void**>(&props)));
  atl::check(props->AddNew());
  atl::check(props->put_Item(CComVariant(u"useBasic"), vltbase::MissingVariant(), CComVariant(true)));
  atl::check(props->put_Item(CComVariant(u"useContent"), vltbase::MissingVariant(), CComVariant(false)));
  CComVariant found = Call(reader.pdispVal, u"ItemById", {CComVariant(itemId.c_str()), CComVariant(props.p)});
  CComQIPtr<IEntityset> record(found.vt == VT_DISPATCH ? found.pdispVal : nullptr);
  LONG count = 0;
  if (!record || FAILED(record->get_RecordCount(&count)) || count == 0) return;
  record->MoveFirst();
  CComVariant guid, index;
  atl::check(record->get_Item(CComVariant(u"PluginGuid"), CComVariant(u""), &guid));
  atl::check(record->get_Item(CComVariant(u"EntityIndex"), CComVariant(-1L), &index));
  SetEntity(vltbase::VariantToString(guid), vltbase::VariantToLong(index, -1));
}

void CEntityItemHelper::SetEntity(const std::u16string& pluginGuid, LONG entityIndex) {
  if (pluginGuid.empty() || entityIndex == -1 || !IsGuidText(pluginGuid)) return;
  CComQIPtr<IXMLDOMNode> config(PackageMember(u"ConfigNode"));
  if (!config) atl::check(E_NOINTERFACE);
  std::u16string path = u"plugins/plugin[@guid=\"" + pluginGuid + u"\"]/entities/entity[@index=\"" +
                        vlt::from_utf8(std::to_string(entityIndex)) + u"\"]";
  CComPtr<IXMLDOMNode> entity = SelectOne(config, path);
  pluginGuid_ = pluginGuid;
  entityIndex_ = entityIndex;
  pages_ = SelectOne(entity, u"pages");
}

CComPtr<IXMLDOMNode> CEntityItemHelper::SelectPage(const std::u16string& name) {
  if (!pages_) atl::check(E_POINTER);
  if (name.find(u'"') != std::u16string::npos) return nullptr;
  return SelectOne(pages_, u"page[@name=\"" + name + u"\"]");
}

std::u16string CEntityItemHelper::GetActionUrl(const std::u16string& url, const std::u16string& itemId) {
  CComBSTR out;
  CComQIPtr<ITools> tools(PackageMember(u"Tools"));
  if (!tools) atl::check(E_NOINTERFACE);
  atl::check(tools->ConfirmFullUrlAndAppendQueryStringValue(CComBSTR(url.c_str()), CComBSTR(pluginGuid_.c_str()),
                                                            CComBSTR(u"ItemId"),
                                                            CComBSTR((itemId.empty() ? itemId_ : itemId).c_str()), &out));
  return std::u16string(vlt::bstr_view(out));
}

std::u16string CEntityItemHelper::FullUrl(const std::u16string& url) {
  CComBSTR out;
  CComQIPtr<ITools> tools(PackageMember(u"Tools"));
  if (!tools) atl::check(E_NOINTERFACE);
  atl::check(tools->ConfirmFullUrl(CComBSTR(url.c_str()), CComBSTR(pluginGuid_.c_str()), &out));
  return std::u16string(vlt::bstr_view(out));
}

std::u16string CEntityItemHelper::PageUrlAttribute(const std::u16string& name) {
  if (!pages_) return {};
  return Attribute(SelectPage(name), u"url");
}

std::u16string CEntityItemHelper::ListUrl() {
  std::u16string url = PageUrlAttribute(u"list");
  return url.empty() ? url : FullUrl(url);
}

std::u16string CEntityItemHelper::ItemPageUrl(const std::u16string& name, const std::u16string& itemId) {
  std::u16string url = PageUrlAttribute(name);
  if (url.empty()) return url;
  return (itemId.empty() && itemId_.empty()) ? FullUrl(url) : GetActionUrl(url, itemId);
}

std::u16string CEntityItemHelper::DoClass() { return pages_ ? Attribute(SelectPage(u"do"), u"class") : std::u16string(); }

}  // namespace services
