// JSON text for script values, and script values from JSON text.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCore.h"
#include "atl/dispatch.h"

namespace vlt::core {

// Appends s as a JSON string: quoted, with every control character escaped.
void JsonQuote(std::u16string& out, std::u16string_view s);

class CAjaxJSON : public atl::Object<CAjaxJSON, atl::IDispatchImpl<IAjaxJSON>, IAjaxJSONBinding, ISupportErrorInfo,
                                     IProvideClassInfo> {
 public:
  static constexpr bool aggregatable = true;

  HRESULT Encode(IDispatch* pObject, VARIANT vReplacer, VARIANT vSpace, BSTR* result) override;
  HRESULT Decode(BSTR bstrText, VARIANT vJSONName, VARIANT vReviver, IDispatch** result) override;
  HRESULT BindScript(IDispatch* scriptGlobal) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxJSON::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_AjaxJSON, out); }

 private:
  HRESULT Bridge(IDispatch** out);

  CComPtr<IDispatch> script_;  // the page's script global object
  CComPtr<IDispatch> bridge_;  // the engine's encode and parse, made on first use
};

}  // namespace vlt::core
