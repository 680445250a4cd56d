#include "vltbase/xml_select.h"

#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vltbase {

CComPtr<IDispatch> SelectSingleNode(IDispatch* node, std::u16string_view xpath) {
  if (!node) return nullptr;
  CComVariant found;
  if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &found, node, u"selectSingleNode",
                                  {CComVariant(std::u16string(xpath).c_str())})) ||
      found.vt != VT_DISPATCH || !found.pdispVal)
    return nullptr;
  return CComPtr<IDispatch>(found.pdispVal);
}

bool SelectNodeValue(IDispatch* node, std::u16string_view xpath, VARTYPE vt, CComVariant& out) {
  CComPtr<IDispatch> found = SelectSingleNode(node, xpath);
  if (!found) return false;
  CComVariant value;
  if (FAILED(InvokeDispatchByName(kInvokeGet, false, &value, found, u"nodeValue"))) return false;
  return SUCCEEDED(VariantChangeType(&out, &value, 0, vt));
}

void SelectLowerValues(IDispatch* node, std::u16string_view xpath, std::set<std::u16string>& out) {
  if (!node) return;
  CComVariant list;
  if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &list, node, u"selectNodes",
                                  {CComVariant(std::u16string(xpath).c_str())})) ||
      list.vt != VT_DISPATCH || !list.pdispVal)
    return;
  for (;;) {
    CComVariant next;
    if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &next, list.pdispVal, u"nextNode")) ||
        next.vt != VT_DISPATCH || !next.pdispVal)
      break;
    CComVariant value;
    if (SUCCEEDED(InvokeDispatchByName(kInvokeGet, false, &value, next.pdispVal, u"nodeValue")) &&
        value.vt == VT_BSTR && SysStringLen(value.bstrVal))
      out.insert(vlt::to_lower(vlt::bstr_view(value.bstrVal)));
  }
}

}  // namespace vltbase
