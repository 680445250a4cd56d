// The page's companions (client context, Ajax root, Tools, VLTTools, profile), the services it
// offers script and native code, and the face the client side sees of it.
#include <array>

#include "com/strings.h"
#include "inet/urlmon.h"
#include "msxml/com.h"
#include "page_runtime.h"
#include "page_url.h"
#include "sysobj.h"
#include "tools.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"
#include "atl/setout.h"

namespace vlt::page {
namespace {

HRESULT Out(IUnknown* obj, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!obj) return S_OK;
  return obj->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
}

HRESULT Text(std::u16string_view s, BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return S_OK;
}

// What a restricted page may create: data and XML classes that reach nothing outside the page.
constexpr std::array<std::u16string_view, 9> kRestrictedClasses = {
    u"msxml2.DOMDocument",      u"msxml2.DOMDocument.3.0", u"msxml2.DOMDocument.6.0",
    u"Microsoft.XMLDOM",        u"VeltraneCore.Entityset", u"VeltraneCore.Entityset.1",
    u"VeltraneCore.AjaxList",   u"VeltraneCore.AjaxList.1", u"VeltraneCore.AjaxJSON",
};

// The window's `ActiveXObject`: `new ActiveXObject(progId)` in page script asks its page. It holds
// the page only through a slot the page empties when it is disposed.
class CActiveXConstructor : public atl::Object<CActiveXConstructor, IDispatchEx> {
 public:
  std::shared_ptr<CPage*> owner;

  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                 UINT*) override {
    return InvokeEx(id, lcid, flags, dp, result, ei, nullptr);
  }
  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    if (id) *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
    return atl::guard([&]() -> HRESULT {
      CPage* page = owner ? *owner : nullptr;
      if (!page) return atl::SetErrorInfoText(E_ACCESSDENIED, u"the page that made this object is gone");
      UINT positional = dp ? dp->cArgs - dp->cNamedArgs : 0;
      if (positional < 1) return DISP_E_BADPARAMCOUNT;
      std::u16string progId = vltbase::VariantToString(dp->rgvarg[dp->cArgs - 1]);
      CComBSTR name(progId);
      CComPtr<IDispatch> object;
      HRESULT hr = page->ActiveXObject(name, CComVariant(true), &object);
      if (FAILED(hr)) return hr;
      if (!object) return E_ACCESSDENIED;
      if (result) {
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = object.Detach();
      }
      return S_OK;
    });
  }
  HRESULT DeleteMemberByName(BSTR, DWORD) override { return S_FALSE; }
  HRESULT DeleteMemberByDispID(DISPID) override { return S_FALSE; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT GetMemberName(DISPID, BSTR*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace

HRESULT CPage::InstallCreatePolicy() {
  if (policyOwner_) *policyOwner_ = nullptr;
  policyOwner_ = std::make_shared<CPage*>(this);
  CComPtr<CActiveXConstructor> ctor = atl::make<CActiveXConstructor>();
  if (!ctor) return E_OUTOFMEMORY;
  ctor->owner = policyOwner_;
  return SetWindowGlobal(u"ActiveXObject", static_cast<IDispatch*>(ctor.p));
}

// ---- companions -----------------------------------------------------------------------------------

IDispatch* CPage::GetClientContextObject() {
  if (clientContext_) return clientContext_;
  CComPtr<IDispatch> context;
  if (FAILED(vlt::client::CreateClientContext(&context)) || !context) return nullptr;
  CComBSTR session(session_);
  if (FAILED(vlt::client::InitializeClientContext(context, static_cast<IClientPage*>(this), nullptr, session))) {
    if (CComQIPtr<IDisposable> d{context.p}) d->Dispose();
    return nullptr;
  }
  clientContext_ = context;
  return clientContext_;
}

IDispatch* CPage::GetAjaxObject() {
  if (ajax_) return ajax_;
  CComPtr<vlt::sysobj::CAjax> root = atl::make<vlt::sysobj::CAjax>();
  if (!root) return nullptr;
  root->SetPage(static_cast<IPage*>(this));
  ajax_ = static_cast<IAjax*>(root.p);
  return ajax_;
}

IDispatch* CPage::GetAjaxSystem() {
  IDispatch* root = GetAjaxObject();
  if (!root) return nullptr;
  vlt::sysobj::CAjax* ajax = static_cast<vlt::sysobj::CAjax*>(static_cast<IAjax*>(root));
  vlt::sysobj::CAjaxSystem* sys = ajax->GetSysObject();
  return sys ? static_cast<IAjaxSystem*>(sys) : nullptr;
}

IDispatch* CPage::GetToolsObject() {
  if (tools_) return tools_;
  CComPtr<::vlt::core::host::CTools> tools = atl::make<::vlt::core::host::CTools>();
  if (!tools) return nullptr;
  if (FAILED(tools->SetPage(static_cast<IPage*>(this)))) return nullptr;
  tools_ = static_cast<ITools*>(tools.p);
  return tools_;
}

IDispatch* CPage::GetProfileManager() {
  IDispatch* context = GetClientContextObject();
  if (!context) return nullptr;
  CComVariant manager;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &manager, context, u"ProfileManager")) ||
      manager.vt != VT_DISPATCH || !manager.pdispVal)
    return nullptr;
  // The client context owns the manager until it is disposed.
  return manager.pdispVal;
}

IDispatch* CPage::GetPageProfile() {
  if (profile_) return profile_;
  IDispatch* manager = GetProfileManager();
  if (!manager) return nullptr;
  CComVariant created;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &created, manager, u"CreateProfile")) ||
      created.vt != VT_DISPATCH || !created.pdispVal)
    return nullptr;
  CComPtr<IProfile> profile;
  if (FAILED(created.pdispVal->QueryInterface(IProfile::iid, reinterpret_cast<void**>(&profile)))) return nullptr;
  profile_ = static_cast<IDispatch*>(profile.p);
  return profile_;
}

// ---- IPage services -------------------------------------------------------------------------------

HRESULT CPage::get_ClientContext(IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    IDispatch* c = GetClientContextObject();
    if (!c) return atl::SetErrorInfoText(E_FAIL, u"the page has no client context");
    return Out(c, result);
  });
}

HRESULT CPage::get_Ajax(IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    IDispatch* a = GetAjaxObject();
    if (!a) return E_FAIL;
    return Out(a, result);
  });
}

HRESULT CPage::get_Tools(IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    IDispatch* t = GetToolsObject();
    if (!t) return E_FAIL;
    return Out(t, result);
  });
}

HRESULT CPage::get_Profile(IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&] { return Out(GetPageProfile(), result); });
}

HRESULT CPage::get_DomElement(IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    IDispatch* a = GetAjaxObject();
    if (!a) return E_FAIL;
    CComVariant ui, dom;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &ui, a, u"UI");
    if (FAILED(hr)) return hr;
    if (ui.vt != VT_DISPATCH || !ui.pdispVal) return E_FAIL;
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &dom, ui.pdispVal, u"DomElement");
    if (FAILED(hr)) return hr;
    return Out(dom.vt == VT_DISPATCH ? dom.pdispVal : nullptr, result);
  });
}

HRESULT CPage::get_VLTTools(IDispatch** result) {
  if (result) *result = nullptr;
  if (restricted()) return S_FALSE;
  return atl::guard([&]() -> HRESULT {
    if (!vltTools_) {
      CLSID clsid;
      HRESULT hr = CLSIDFromProgID(u"VeltraneGeneral2.VLTTools", &clsid);
      CComPtr<IDispatch> tools;
      if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools));
      if (SUCCEEDED(hr) && !tools) hr = E_FAIL;
      if (SUCCEEDED(hr))
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"Initialize",
                                           {CComVariant(static_cast<IDispatch*>(static_cast<IPage*>(this)))});
      if (FAILED(hr)) return atl::SetErrorInfoText(E_FAIL, u"the shell tools are not available");
      vltTools_ = tools;
    }
    return Out(vltTools_, result);
  });
}

HRESULT CPage::get_WebBrowser(IDispatch** result) {
  if (result) *result = nullptr;
  if (restricted()) return S_FALSE;
  return Out(browser_, result);
}

// This platform gives browsers no native windows: the handles are 0.
HRESULT CPage::get_HWND(LONGLONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return restricted() ? S_FALSE : S_OK;
}

HRESULT CPage::get_HWND2(LONGLONG* result) { return get_HWND(result); }

HRESULT CPage::CallRootMember(std::u16string_view name, WORD kind, std::initializer_list<VARIANT> args,
                              VARIANT* result) {
  CVeskControl* root = root_control();
  if (!root) return atl::SetErrorInfoText(E_FAIL, u"the page has no root control");
  return vltbase::InvokeDispatchByName(kind, false, result, static_cast<IDispatch*>(static_cast<IVeskControl*>(root)),
                                       std::u16string(name).c_str(), args);
}

HRESULT CPage::get_ThemePath(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComVariant v;
    HRESULT hr = CallRootMember(u"_themePath", vltbase::kInvokeGet, {}, &v);
    if (FAILED(hr)) return hr;
    return Text(vltbase::VariantToString(v), result);
  });
}

HRESULT CPage::ParseThemeUrl(BSTR bstrUrl, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComVariant v;
    HRESULT hr = CallRootMember(u"parseThemeUrl", vltbase::kInvokeMethod, {CComVariant(vlt::bstr_view(bstrUrl))}, &v);
    if (FAILED(hr)) return hr;
    return Text(vltbase::VariantToString(v), result);
  });
}

HRESULT CPage::Close() {
  return atl::guard([&] { return CallRootMember(u"ClosePage", vltbase::kInvokeMethod, {}, nullptr); });
}

HRESULT CPage::CombineUrl(BSTR relativeUrl, VARIANT vBaseUrl, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    std::u16string base = vltbase::IsVariantEmpty(vBaseUrl) ? url_ : vltbase::VariantToString(vBaseUrl, url_);
    std::u16string rel(vlt::bstr_view(relativeUrl));
    std::u16string buf(260, u'\0');
    DWORD size = 0;
    HRESULT hr = CoInternetCombineUrl(base.c_str(), rel.c_str(), 0, buf.data(), static_cast<DWORD>(buf.size()), &size, 0);
    if (FAILED(hr) && size > buf.size()) {
      buf.assign(size + 1, u'\0');
      hr = CoInternetCombineUrl(base.c_str(), rel.c_str(), 0, buf.data(), static_cast<DWORD>(buf.size()), &size, 0);
    }
    if (FAILED(hr)) return Text(u"", result);
    buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
    return Text(buf, result);
  });
}

HRESULT CPage::CheckCreatePolicy(std::u16string_view progId, const CLSID&) const {
  if (!restricted()) return S_OK;
  for (std::u16string_view allowed : kRestrictedClasses)
    if (vlt::iequals(allowed, progId)) return S_OK;
  return atl::SetErrorInfoText(E_ACCESSDENIED, u"this page may not create " + std::u16string(progId));
}

HRESULT CPage::ActiveXObject(BSTR bstrProgId, VARIANT vbCreateIfRestricted, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    std::u16string progId(vlt::bstr_view(bstrProgId));
    if (restricted() && !vltbase::VariantToBool(vbCreateIfRestricted, true)) return S_OK;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"no class is registered as " + progId);
    // Both kinds of page go through the page's own creation policy; a restricted page's
    // requests are never left to whatever the script engine would allow.
    hr = CheckCreatePolicy(progId, clsid);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(result));
    if (SUCCEEDED(hr) && restricted()) {
      if (msxml::Document doc = msxml::Document::from(msxml::FromCom(*result)))
        doc.set_source_filter(RestrictedPageSources(guid_));
    }
    return hr;
  });
}

HRESULT CPage::MsgBox(BSTR bstrText, VARIANT vType, VARIANT vCaption, LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return atl::guard([&]() -> HRESULT {
    if (root_control()) CallRootMember(u"NeedActive", vltbase::kInvokeMethod, {}, nullptr);
    std::u16string caption = vltbase::VariantToString(vCaption);
    if (caption.empty()) caption = u"Veltrane";
    LONG type = vltbase::VariantToLong(vType, 0);
    std::u16string text(vlt::bstr_view(bstrText));
    *result = MessageBoxW(nullptr, text.c_str(), caption.c_str(), static_cast<UINT>(type));
    return S_OK;
  });
}

HRESULT CPage::OpenUrl(BSTR bstrUrl) {
  return atl::guard([&]() -> HRESULT {
    std::u16string url(vlt::bstr_view(bstrUrl));
    if (window_) {
      window_->open(url, u"_blank", u"", false);
      return S_OK;
    }
    // Without a window the main program shows it; one that cannot is the caller's failure.
    return vltbase::OpenUrlInMainProgram(url);
  });
}

// ---- IClientPage ------------------------------------------------------------------------------------

HRESULT CPage::GetGuid(BSTR* guid) { return Text(guid_, guid); }
HRESULT CPage::GetLogo(BSTR* logo) { return Text(logo_, logo); }
HRESULT CPage::GetUrl(BSTR* url) { return Text(url_, url); }

HRESULT CPage::IsRestricted(VARIANT_BOOL* r) { return atl::SetOut(r, restricted() ? VARIANT_TRUE : VARIANT_FALSE); }

HRESULT CPage::GetDocument(IDispatch** document) { return get_Document(document); }
HRESULT CPage::GetTopLevelBrowser(IDispatch** browser) { return Out(browser_, browser); }

HRESULT CPage::GetClientContext(IDispatch** context) {
  if (context) *context = nullptr;
  return atl::guard([&] { return Out(GetClientContextObject(), context); });
}

HRESULT CPage::GetWindow(IDispatch** window) {
  if (window) *window = nullptr;
  return Out(window_ ? vlt::html::window_com(*window_).p : nullptr, window);
}

HRESULT CPage::CreateObject(BSTR progId, VARIANT_BOOL createIfRestricted, IDispatch** object) {
  CComVariant flag(createIfRestricted != VARIANT_FALSE);
  return ActiveXObject(progId, flag, object);
}

}  // namespace vlt::page
