#include "entityset_xml.h"

#include <vector>

#include "memory_stream.h"
#include "record_list.h"
#include "variant_stream.h"

#include "msxml.h"

namespace vlt::core {


namespace {

std::u16string ToHex(const BYTE* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::u16string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(hex[p[i] >> 4]);
    s.push_back(hex[p[i] & 15]);
  }
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// An odd last character is ignored; anything but hexadecimal digits is refused.
HRESULT FromHex(std::u16string_view s, std::vector<BYTE>& out) {
  out.resize(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return E_INVALIDARG;
    out[i] = static_cast<BYTE>(hi * 16 + lo);
  }
  return S_OK;
}

HRESULT FieldText(const VARIANT& v, std::u16string& text) {
  text.clear();
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return S_OK;
  if (v.vt == (VT_ARRAY | VT_UI1)) {
    if (!v.parray) return S_OK;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(v.parray, &data);
    if (FAILED(hr)) return hr;
    text = ToHex(static_cast<BYTE*>(data), hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0);
    SafeArrayUnaccessData(v.parray);
    return S_OK;
  }
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    CComPtr<IStream> mem;
    HRESULT hr = CreateMemoryStream(&mem);
    if (FAILED(hr)) return hr;
    hr = WriteVariantBase(v, mem);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> bytes;
    hr = ReadAllBytes(mem, bytes);
    if (FAILED(hr)) return hr;
    text = ToHex(bytes.data(), bytes.size());
    return S_OK;
  }
  CComVariant s;
  if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR))) text = vlt::bstr_view(s.bstrVal);
  return S_OK;
}

HRESULT FieldValue(LONG type, std::u16string_view text, VARIANT* out) {
  VariantClear(out);
  if (type == VT_NULL) {
    out->vt = VT_NULL;
    return S_OK;
  }
  if (type == VT_EMPTY) return S_OK;
  if (type == (VT_ARRAY | VT_UI1) || type == VT_DISPATCH || type == VT_UNKNOWN) {
    std::vector<BYTE> bytes;
    HRESULT hr = FromHex(text, bytes);
    if (FAILED(hr)) return hr;
    if (type == (VT_ARRAY | VT_UI1)) return InitVariantFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()), out);
    // A persisted object: only the by-value classes are restored (the base decoder refuses others).
    CComPtr<IStream> mem;
    hr = CreateMemoryStream(bytes, &mem);
    if (FAILED(hr)) return hr;
    CComVariant v;
    hr = ReadVariantBase(&v, mem);
    if (FAILED(hr)) return hr == E_ACCESSDENIED ? hr : E_FAIL;
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return E_FAIL;
    return v.Detach(out);
  }
  CComVariant s(text);
  CComVariant v;
  HRESULT hr = VariantChangeType(&v, &s, 0, static_cast<VARTYPE>(type));
  if (FAILED(hr)) return hr;
  return v.Detach(out);
}

}  // namespace

bool IsXmlNode(IDispatch* d) {
  CComQIPtr<IXMLDOMNode> node(d);
  return node != nullptr;
}

HRESULT SaveRecordToXml(CEntityRecordList& store, IDispatch* dispNode) {
  CComQIPtr<IXMLDOMNode> node(dispNode);
  if (!node) return E_INVALIDARG;
  CComPtr<IXMLDOMDocument> doc;
  HRESULT hr = node->get_ownerDocument(&doc);
  if (FAILED(hr)) return hr;
  if (!doc) {  // the node is the document itself
    hr = node->QueryInterface(IXMLDOMDocument::iid, reinterpret_cast<void**>(&doc));
    if (FAILED(hr)) return hr;
  }
  if (store.GetCount() == 0) return S_OK;
  CEntityRecord* rec = store.Current();
  if (!rec) return E_FAIL;
  for (auto& f : rec->FieldsInOrder()) {
    CComPtr<IXMLDOMElement> el;
    if (FAILED(hr = doc->createElement(CComBSTR(u"field"), &el))) return hr;
    CComPtr<IXMLDOMNode> added;
    if (FAILED(hr = node->appendChild(el, &added))) return hr;
    if (FAILED(hr = el->setAttribute(CComBSTR(u"name"), f.key))) return hr;
    if (FAILED(hr = el->setAttribute(CComBSTR(u"type"), CComVariant(static_cast<int>(f.value.vt))))) return hr;
    std::u16string text;
    if (FAILED(hr = FieldText(f.value, text))) return hr;
    if (!text.empty() && FAILED(hr = el->put_text(CComBSTR(text)))) return hr;
  }
  return S_OK;
}

HRESULT LoadRecordFromXml(CEntityRecordList& store, IDispatch* dispNode) {
  CComQIPtr<IXMLDOMNode> node(dispNode);
  if (!node) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = node->get_firstChild(&child);
  if (FAILED(hr)) return hr;
  while (child) {
    DOMNodeType type = NODE_INVALID;
    CComBSTR base;
    child->get_nodeType(&type);
    child->get_baseName(&base);
    if (type == NODE_ELEMENT && base == u"field") {
      CComQIPtr<IXMLDOMElement> el(child);
      if (!el) return E_FAIL;
      CComVariant name, typeAttr;
      el->getAttribute(CComBSTR(u"name"), &name);
      el->getAttribute(CComBSTR(u"type"), &typeAttr);
      CComVariant typeNum;
      LONG vt = SUCCEEDED(VariantChangeType(&typeNum, &typeAttr, 0, VT_I4)) ? typeNum.lVal : 0;
      CComBSTR text;
      if (FAILED(hr = child->get_text(&text))) return hr;
      CComVariant value;
      if (FAILED(hr = FieldValue(vt, text.view(), &value))) return hr;
      if (FAILED(hr = store.PutField(name, value))) return hr;
    }
    CComPtr<IXMLDOMNode> next;
    if (FAILED(hr = child->get_nextSibling(&next))) return hr;
    child = next;
  }
  return S_OK;
}


}  // namespace vlt::core
