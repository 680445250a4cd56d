// Puts a page's script object model into its window: the enumerations, the root control and
// the helper functions. Objects of parts not in this build stay undefined.
#include "VeltraneBehaviors.h"
#include "atl/module.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/window.h"
#include "vltbase/invoke.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kPrelude[] =
    u"var enum_behaviorNotify = {addprofile: 9, addmarkup: 10, addinit: 11, addready: 12, dispose: 13};"
    u"var enum_eventClassId = {delay: 0, async: 1, simple: 2, asyncScript: 3, data: 4, catalog: 5};"
    u"var enum_trayMessageType = {info: 0, warning: 1, error: 2};"
    u"var enum_trayMessageContentType = {string: 0, iframe: 1, behavior: 2};"
    u"var enum_plugins_guid = {empty: '{00000000-0000-0000-0000-000000000000}',"
    u" theme: '{00000000-0000-0000-0000-000000000001}', system: '{00000000-0000-0000-0001-000000000000}',"
    u" general: '{00000000-0000-0000-0001-000000000001}', safe: '{00000000-0000-0000-0001-000000000002}',"
    u" help: '{00000000-0000-0000-0001-000000000003}'};"
    u"function $object(element) { return page.FindControl(element); }";

constexpr const char16_t* kNames[] = {u"enum_behaviorNotify", u"enum_eventClassId", u"enum_trayMessageType",
                                      u"enum_trayMessageContentType", u"enum_plugins_guid", u"root", u"$object"};

HRESULT PutGlobal(IDispatch* global, std::u16string_view name, const VARIANT& value) {
  CComPtr<IDispatchEx> ex;
  HRESULT hr = global ? global->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex)) : E_FAIL;
  if (FAILED(hr)) return hr;
  CComBSTR n(name);
  DISPID id = DISPID_UNKNOWN;
  hr = ex->GetDispID(n, fdexNameEnsure, &id);
  if (FAILED(hr)) return hr;
  CComVariant v(value);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&v, &put, 1, 1};
  return ex->InvokeEx(id, 0x400, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
}

}  // namespace

class CJSObjects : public atl::Object<CJSObjects, atl::IDispatchImpl<IJSObjects>> {
 public:
  HRESULT Register(IDispatch* pPage, VARIANT vWindow) override {
    return atl::guard([&]() -> HRESULT {
      if (!pPage || vWindow.vt != VT_DISPATCH || !vWindow.pdispVal) return E_INVALIDARG;
      CComPtr<IHTMLNative> native;
      HRESULT hr = vWindow.pdispVal->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native));
      if (FAILED(hr)) return hr;
      vlt::html::Window* w = native->window();
      if (!w) return E_INVALIDARG;
      hr = w->exec_script(kPrelude, u"javascript");
      if (FAILED(hr)) return hr;
      IDispatch* global = w->script() ? w->script()->global_object() : nullptr;
      if (!global) return E_FAIL;
      CComVariant root;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &root, pPage, u"Root");
      hr = PutGlobal(global, u"root", root);
      if (FAILED(hr)) return hr;
      window_ = w->weak_from_this();
      return S_OK;
    });
  }
  HRESULT UnRegister() override {
    auto w = window_.lock();
    window_.reset();
    if (!w || !w->script()) return S_OK;
    IDispatch* global = w->script()->global_object();
    CComVariant undefined;
    for (const char16_t* n : kNames) PutGlobal(global, n, undefined);
    return S_OK;
  }

 private:
  std::weak_ptr<vlt::html::Window> window_;
};

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(JSObjects, vlt::behaviors::CJSObjects)
