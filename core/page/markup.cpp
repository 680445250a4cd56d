// XML markup values handed to behaviours and read by the page.
#include "atl/ptr.h"
#include "msxml/com.h"
#include "page_runtime.h"
#include "vltbase/variant_util.h"

namespace vlt::page {

HRESULT ParseXmlElement(std::u16string_view text, CComPtr<IDispatch>& out) {
  out.Release();
  // External entities and DTDs are not loaded by this DOM; the text is parsed as it stands.
  msxml::Document doc;
  if (!doc.load_xml(text)) return atl::SetErrorInfoText(E_INVALIDARG, u"the markup is not well-formed XML");
  msxml::Node root = doc.document_element();
  if (!root) return E_FAIL;
  CComPtr<IXMLDOMNode> node = msxml::ToCom(root);
  if (!node) return E_FAIL;
  return node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out));
}

HRESULT NewXmlElement(std::u16string_view name, CComPtr<IDispatch>& out) {
  out.Release();
  // Built, not parsed: every control's base behaviour takes one, and a parse costs ten times more.
  return atl::guard([&]() -> HRESULT {
    msxml::Document doc;
    msxml::Node root = doc.append_child(doc.create_element(name));
    CComPtr<IXMLDOMNode> node = msxml::ToCom(root);
    if (!node) return E_FAIL;
    return node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out));
  });
}

HRESULT ToXmlElement(const VARIANT& value, CComPtr<IDispatch>& out) {
  out.Release();
  if (value.vt == VT_DISPATCH && value.pdispVal) {
    CComPtr<IXMLDOMElement> e;
    HRESULT hr = value.pdispVal->QueryInterface(IXMLDOMElement::iid, reinterpret_cast<void**>(&e));
    if (FAILED(hr)) return hr;
    return e->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out));
  }
  std::u16string text = vltbase::VariantToString(value);
  if (text.empty()) return S_OK;
  return ParseXmlElement(text, out);
}

std::u16string BehaviorNameOfUrl(std::u16string_view url) {
  if (!url.empty() && url[0] == u'@') return u"VeltraneBase";
  auto hash = url.rfind(u'#');
  return std::u16string(hash == std::u16string_view::npos ? url : url.substr(hash + 1));
}

}  // namespace vlt::page
