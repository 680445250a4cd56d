// The built-in profile provider: hands each request on, by name, to the object given as the
// profile's context (the page's Options plug-in client by default), which keeps the XML text.
#include "atl/dispatch.h"
#include "atl/module.h"
#include "client.h"
#include "msxml/com.h"
#include "vltbase/invoke.h"

namespace vlt::client {
namespace {

HRESULT TargetOf(const VARIANT& context, IDispatch*& target) {
  target = nullptr;
  if (V_VT(&context) != VT_DISPATCH || !V_DISPATCH(&context))
    return atl::SetErrorInfoText(E_INVALIDARG, u"The profile provider needs an object to store profiles in");
  target = V_DISPATCH(&context);
  return S_OK;
}

class CProfileProvider final : public atl::Object<CProfileProvider, atl::IDispatchImpl<IProfileProvider>> {
 public:
  static constexpr bool aggregatable = true;

  HRESULT load(VARIANT guid, VARIANT name, VARIANT context, VARIANT* result) override {
    IDispatch* target;
    HRESULT hr = TargetOf(context, target);
    if (FAILED(hr)) return hr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, target, u"loadProfile", {guid, name});
  }
  HRESULT Save(VARIANT guid, VARIANT name, VARIANT xml, VARIANT context) override {
    IDispatch* target;
    HRESULT hr = TargetOf(context, target);
    if (FAILED(hr)) return hr;
    CComBSTR text;
    if (V_VT(&xml) == VT_DISPATCH && V_DISPATCH(&xml)) {
      CComPtr<IXMLDOMElement> e;
      hr = V_DISPATCH(&xml)->QueryInterface(IXMLDOMElement::iid, reinterpret_cast<void**>(&e));
      if (FAILED(hr)) return hr;
      hr = e->get_xml(&text);
      if (FAILED(hr)) return hr;
    } else if (V_VT(&xml) == VT_BSTR) {
      text.Attach(SysAllocStringLen(V_BSTR(&xml), SysStringLen(V_BSTR(&xml))));
    }
    CComVariant t(text.m_str ? text.m_str : u"");
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, target, u"saveProfile",
                                         {guid, name, t});
  }
  HRESULT Clear(VARIANT guid, VARIANT name, VARIANT context) override {
    IDispatch* target;
    HRESULT hr = TargetOf(context, target);
    if (FAILED(hr)) return hr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, target, u"clearProfile", {guid, name});
  }
};

}  // namespace

HRESULT CreateProfileProvider(IDispatch** out) {
  return atl::CreateAndQuery<CProfileProvider>(nullptr, IDispatch::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::client

VLT_OBJECT_ENTRY_AUTO(ProfileProvider, vlt::client::CProfileProvider)
