// Puts a page's script object model into its window: the enumerations, the client context with
// its shortcuts, the script library roots (Ajax, Sys, UI, Net and their parts), Tools, the page
// profile, the root control and the helper functions. Objects the page cannot give (a build
// without them, or refused on a restricted page) are null.
#include <vector>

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
    u" help: '{00000000-0000-0000-0001-000000000003}', collection: '{00000000-0000-0000-0002-000000000002}',"
    u" file: '{00000000-0000-0000-0002-000000000003}', bookmark: '{00000000-0000-0000-0002-000000000004}',"
    u" page: '{00000000-0000-0000-0002-000000000005}', feed: '{00000000-0000-0000-0002-000000000006}',"
    u" filter: '{00000000-0000-0000-0002-000000000007}', form: '{00000000-0000-0000-0002-000000000008}'};"
    u"function $object(element) { return page.FindControl(element); }"
    u"function $(element) { return Sys.getElementById(element); }"
    u"function $F(element) { return Sys.getElementValue(element); }"
    u"function $list(str, delimiter) {"
    u" var list = Sys.List; list.Split(str, delimiter === undefined || delimiter === null ? ',' : delimiter);"
    u" return list; }";

// The client context's services, read when script first uses them, so that a page that never
// does so does not start the agent.
constexpr char16_t kShortcuts[] =
    u"(function (g) {"
    u" var names = {system: 'System', general: 'General', dataRead: 'DataRead', options: 'Options',"
    u"  config: 'Config', language: 'Language', veskEvent: 'Event', dataManager: 'DataManager',"
    u"  remoteObject: 'RemoteObject', profileManager: 'ProfileManager'};"
    u" for (var n in names) (function (shortcut, member) {"
    u"  Object.defineProperty(g, shortcut, {configurable: true, enumerable: false,"
    u"   get: function () { return clientContext ? clientContext[member] : null; }});"
    u" })(n, names[n]);"
    u" Object.defineProperty(g, 'Trace', {configurable: true, enumerable: false,"
    u"  get: function () { return typeof root != 'undefined' && root ? root.trace : null; }});"
    u"})(this);";

constexpr const char16_t* kNames[] = {
    u"enum_behaviorNotify", u"enum_eventClassId", u"enum_trayMessageType", u"enum_trayMessageContentType",
    u"enum_plugins_guid", u"$object", u"$", u"$F", u"$list", u"Trace", u"plugin", u"system", u"general", u"dataRead", u"options", u"config",
    u"language", u"veskEvent", u"dataManager", u"remoteObject", u"profileManager", u"clientContext", u"profile",
    u"root", u"Ajax", u"Sys", u"UI", u"Net", u"DomElement", u"Timer", u"String2", u"JSON", u"XMLHttpManager",
    u"VLTTools", u"Tools"};

// A member read by name; null when the object has none or refuses it.
CComVariant Member(IDispatch* target, const char16_t* name) {
  CComVariant v;
  if (!target || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, target, name)) ||
      v.vt != VT_DISPATCH)
    v = static_cast<IDispatch*>(nullptr);
  return v;
}

// `plugin(guid)`: the client context's Plugin of that GUID. Native, because the member is a
// property with an argument, which script would read without it first.
class CPluginShortcut : public atl::Object<CPluginShortcut, IDispatch> {
 public:
  CComPtr<IDispatch> context;
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    return atl::guard([&]() -> HRESULT {
      if (result) VariantInit(result);
      if (!context) return S_OK;
      UINT positional = dp ? dp->cArgs - dp->cNamedArgs : 0;
      CComVariant guid = positional ? CComVariant(dp->rgvarg[dp->cArgs - 1]) : CComVariant(static_cast<LONG>(DISP_E_PARAMNOTFOUND), VT_ERROR);
      return vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, result, context, u"Plugin", {guid});
    });
  }
};

}  // namespace

class CJSObjects : public atl::Object<CJSObjects, atl::IDispatchImpl<IJSObjects>> {
 public:
  // vWindow is a page's HTML window, or the global object of a script engine without one (a
  // background script), whose script runs through the global's own eval.
  HRESULT Register(IDispatch* pPage, VARIANT vWindow) override {
    return atl::guard([&]() -> HRESULT {
      if (!pPage || vWindow.vt != VT_DISPATCH || !vWindow.pdispVal) return E_INVALIDARG;
      CComPtr<IHTMLNative> native;
      vlt::html::Window* w = nullptr;
      if (SUCCEEDED(vWindow.pdispVal->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native)))) {
        w = native->window();
        if (!w) return E_INVALIDARG;
      }
      IDispatch* global = nullptr;
      auto run = [&](const char16_t* code) -> HRESULT {
        if (w) return w->exec_script(code, u"javascript");
        // An indirect eval runs at global scope, as a window's script does.
        return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, global, u"eval",
                                             {CComVariant(code)});
      };
      if (w) {
        HRESULT hr = run(kPrelude);
        if (FAILED(hr)) return hr;
        global = w->script() ? w->script()->global_object() : nullptr;
        if (!global) return E_FAIL;
      } else {
        CComQIPtr<IDispatchEx> ex(vWindow.pdispVal);
        if (!ex) return E_INVALIDARG;
        global = vWindow.pdispVal;
        HRESULT hr = run(kPrelude);
        if (FAILED(hr)) return hr;
      }

      CComVariant context = Member(pPage, u"ClientContext");
      CComPtr<CPluginShortcut> shortcut = atl::make<CPluginShortcut>();
      if (!shortcut) return E_OUTOFMEMORY;
      shortcut->context = context.pdispVal;
      CComVariant ajax = Member(pPage, u"Ajax");
      CComVariant sys = Member(ajax.pdispVal, u"Sys"), ui = Member(ajax.pdispVal, u"UI");
      CComVariant net = Member(ajax.pdispVal, u"Net");
      std::vector<std::pair<const char16_t*, CComVariant>> globals = {
          {u"clientContext", context},
          {u"plugin", CComVariant(static_cast<IDispatch*>(shortcut.p))},
          {u"profile", Member(pPage, u"Profile")},
          {u"root", Member(pPage, u"Root")},
          {u"Ajax", ajax},
          {u"Sys", sys},
          {u"UI", ui},
          {u"Net", net},
          {u"DomElement", Member(ui.pdispVal, u"DomElement")},
          {u"Timer", Member(sys.pdispVal, u"Timer")},
          {u"String2", Member(sys.pdispVal, u"String")},
          {u"JSON", Member(sys.pdispVal, u"JSON")},
          {u"XMLHttpManager", Member(net.pdispVal, u"XMLHttpManager")},
          {u"VLTTools", Member(pPage, u"VLTTools")},
          {u"Tools", Member(pPage, u"Tools")},
      };
      for (auto& [name, value] : globals) {
        HRESULT hr = vltbase::PutScriptProperty(global, name, value);
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = run(kShortcuts);
      if (FAILED(hr)) return hr;
      if (w) {
        window_ = w->weak_from_this();
      } else {
        // Held until UnRegister, which the engine's owner calls before it closes the engine.
        engineGlobal_ = global;
      }
      return S_OK;
    });
  }
  HRESULT UnRegister() override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> global;
      global.Attach(engineGlobal_.Detach());
      auto w = window_.lock();
      window_.reset();
      // The page's timers would run its script without the objects it was written against (a
      // page taken down while its window stays, as one redirected into the organiser).
      if (w) w->clear_timers();
      if (w && w->script()) global = w->script()->global_object();
      CComQIPtr<IDispatchEx> ex(global);
      if (!ex) return S_OK;
      // Script that runs after unload finds none of the page's objects.
      for (const char16_t* n : kNames) {
        CComBSTR name(n);
        if (ex->DeleteMemberByName(name, fdexNameCaseSensitive) != S_OK) vltbase::PutScriptProperty(global, n, CComVariant());
      }
      return S_OK;
    });
  }

 private:
  std::weak_ptr<vlt::html::Window> window_;
  CComPtr<IDispatch> engineGlobal_;
};

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(JSObjects, vlt::behaviors::CJSObjects)
