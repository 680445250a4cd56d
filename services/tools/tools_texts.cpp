// The shell tools object's readers of one plug-in: texts, the translated node, search nodes and
// entity capabilities. The node and the capability answers are kept for the object's life.
#include <string>

#include "com/strings.h"
#include "tools_support.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {
namespace {

using tools_support::PackageObjects;


std::u16string EntityPath(LONG index, const char16_t* rest) {
  return u"entities/entity[@index=\"" + vlt::from_utf8(std::to_string(index)) + u"\"]" + rest;
}

HRESULT ReturnText(const std::u16string& text, BSTR* out) {
  *out = CComBSTR(text).Detach();
  return S_OK;
}

HRESULT ReturnNode(IXMLDOMNode* node, IDispatch** out) {
  if (!node) return S_OK;
  return node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

// A value of the plug-in's description through the configuration store (which answers the
// default for an unknown plug-in or path).
std::u16string ConfigValue(PackageObjects& objects, const std::u16string& xpath, const std::u16string& guid) {
  CComVariant v;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, objects.Config(), u"GetValue",
                                           {CComVariant(xpath.c_str()), CComVariant(guid.c_str()), CComVariant(u"")}));
  return vltbase::VariantToString(v);
}

}  // namespace

HRESULT CVLTTools::GetPluginText(BSTR bstrPluginGuid, BSTR* pbstrText) {
  if (!pbstrText) return E_POINTER;
  *pbstrText = nullptr;
  return atl::guard([&] {
    PackageObjects objects(Package());
    std::u16string guid = vlt::bstr_text(bstrPluginGuid);
    return ReturnText(objects.Translate(ConfigValue(objects, u"info/@text", guid), guid, false), pbstrText);
  });
}

HRESULT CVLTTools::GetPluginEntityText(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR* pbstrText) {
  if (!pbstrText) return E_POINTER;
  *pbstrText = nullptr;
  return atl::guard([&] {
    PackageObjects objects(Package());
    std::u16string guid = vlt::bstr_text(bstrPluginGuid);
    std::u16string text = ConfigValue(objects, EntityPath(nEntityIndex, u"/@text"), guid);
    return ReturnText(objects.Translate(text, guid, false), pbstrText);
  });
}

HRESULT CVLTTools::GetPluginEntityBandGuid(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR* pbstrGuid) {
  if (!pbstrGuid) return E_POINTER;
  *pbstrGuid = nullptr;
  return atl::guard([&] {
    PackageObjects objects(Package());
    return ReturnText(ConfigValue(objects, EntityPath(nEntityIndex, u"/@bandGuid"), vlt::bstr_text(bstrPluginGuid)), pbstrGuid);
  });
}

HRESULT CVLTTools::GetPluginXMLNode(BSTR bstrPluginGuid, IDispatch** ppNode) {
  if (!ppNode) return E_POINTER;
  *ppNode = nullptr;
  return atl::guard([&] { return ReturnNode(LookupPluginNode(vlt::bstr_text(bstrPluginGuid)), ppNode); });
}

HRESULT CVLTTools::GetPluginEntitySearchXMLNode(BSTR bstrPluginGuid, LONG nEntityIndex, IDispatch** ppNode) {
  if (!ppNode) return E_POINTER;
  *ppNode = nullptr;
  return atl::guard([&] {
    CComPtr<IXMLDOMNode> plugin = LookupPluginNode(vlt::bstr_text(bstrPluginGuid));
    return ReturnNode(tools_support::Child(plugin, EntityPath(nEntityIndex, u"/search")), ppNode);
  });
}

HRESULT CVLTTools::GetPluginEntityUseCode(BSTR bstrPluginGuid, LONG nEntityIndex, VARIANT_BOOL* pbValue) {
  if (!pbValue) return E_POINTER;
  *pbValue = VARIANT_FALSE;
  return atl::guard([&] {
    std::u16string guid = vlt::bstr_text(bstrPluginGuid);
    std::u16string key = guid + u":" + vlt::from_utf8(std::to_string(nEntityIndex));
    auto found = m_mapUseCode.find(key);
    bool value = false;
    if (found != m_mapUseCode.end()) {
      value = found->second;
    } else {
      CComPtr<IXMLDOMNode> capability =
          tools_support::Child(LookupPluginNode(guid), EntityPath(nEntityIndex, u"/capability"));
      if (capability) {
        PackageObjects objects(Package());
        value = vltbase::VariantToBool(objects.Attr(capability, u"useCode", CComVariant(false)), false);
      }
      m_mapUseCode.emplace(key, value);
    }
    *pbValue = value ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

}  // namespace services
