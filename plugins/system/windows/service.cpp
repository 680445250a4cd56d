#include "windows/service.h"

#include <algorithm>

#include "atl/module.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "vltbase/invoke.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"

namespace vltsystem {

namespace {

constexpr IID kEntitysetIid = "BAFC3B89-0749-4BFC-AAC7-DD82B897FAE4"_guid;

const VARIANT& Deref(const VARIANT& v) { return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v; }

// The parameters entity's fields; a value that is no object gives the defaults.
WindowOptions ReadOptions(const VARIANT& params) {
  WindowOptions o;
  const VARIANT& p = Deref(params);
  if (p.vt != VT_DISPATCH || !p.pdispVal) return o;
  CComPtr<IUnknown> entity;
  if (FAILED(p.pdispVal->QueryInterface(kEntitysetIid, reinterpret_cast<void**>(&entity))) || !entity)
    atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The window options are not an entity.", {}, IWindowService::iid));
  auto item = [&](const char16_t* name, const CComVariant& def) {
    CComVariant v;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, p.pdispVal, u"Item", {CComVariant(name), def});
    return SUCCEEDED(hr) ? v : def;
  };
  o.width = vltbase::VariantToLong(item(u"width", CComVariant(-1L)), -1);
  o.height = vltbase::VariantToLong(item(u"height", CComVariant(-1L)), -1);
  o.cancelNewWindow = vltbase::VariantToBool(item(u"cancelNewWindow", CComVariant(false)), false);
  return o;
}

std::u16string CheckedUrl(BSTR url) {
  std::u16string text(vlt::bstr_view(url));
  if (text.empty()) return text;  // an empty window, for a page's new window
  vltbase::url::Decision d = vltbase::url::Check(text, vltbase::url::Use::kOpen, vltbase::url::Trust::kTrusted);
  if (!d)
    atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"A window of the system does not open this address.", {}, IWindowService::iid));
  return d.url;
}

}  // namespace

HRESULT CWindowService::OnStartPage(IDispatch* pContext) {
  context_ = pContext;
  return S_OK;
}

CComVariant CWindowService::RunDialog(const std::u16string& url, const std::u16string& title, const VARIANT& argIn,
                                      const WindowOptions& o) {
  CComPtr<CHtmlWindow> d;
  atl::check(atl::CreateInstance(d));
  d->Initialize(this, CHtmlWindow::Kind::kDialog, url, title, o, argIn);
  struct End {  // the dialog ends however its loop ended
    CHtmlWindow* d;
    ~End() { d->Shutdown(false); }
  } end{d};
  d->RunModal();
  return d->ReturnValue();
}

CComPtr<CHtmlWindow> CWindowService::OpenWindow(const std::u16string& url, const std::u16string& title,
                                                const VARIANT& argIn, const VARIANT& params) {
  WindowOptions o = ReadOptions(params);
  CComPtr<CHtmlWindow> w;
  atl::check(atl::CreateInstance(w));
  w->Initialize(this, CHtmlWindow::Kind::kWindow, url, title, o, argIn);
  w->Show();
  w.p->AddRef();  // the set's reference
  windows_.push_back(w);
  return w;
}

vlt::html::Value CWindowService::ShowDialog(const vlt::shdocvw::DialogRequest& r) {
  CComVariant arg;
  vlt::html::to_variant(r.args, &arg);
  WindowOptions o;
  o.width = r.width;
  o.height = r.height;
  if (r.modal) return vlt::html::from_variant(RunDialog(r.url, {}, arg, o));
  CComPtr<CHtmlWindow> w;
  atl::check(atl::CreateInstance(w));
  w->Initialize(this, CHtmlWindow::Kind::kWindow, r.url, {}, o, arg);
  w->Show();
  w.p->AddRef();
  windows_.push_back(w);
  vlt::shdocvw::WebBrowser* native = vlt::shdocvw::BrowserOf(w->Browser());
  if (!native || !native->window()) return {};
  CComPtr<IDispatch> face = vlt::html::window_com(*native->window());
  return vlt::html::Value(static_cast<IUnknown*>(face.p));
}

void CWindowService::RemoveWindow(CHtmlWindow* w, bool selfRelease) {
  auto it = std::find(windows_.begin(), windows_.end(), w);
  if (it == windows_.end()) return;
  windows_.erase(it);
  w->Shutdown(selfRelease);
  if (!selfRelease) w->Release();
}

void CWindowService::CloseAllWindows() {
  while (!windows_.empty()) RemoveWindow(windows_.front(), false);
}

HRESULT CWindowService::WindowService_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                                 VARIANT* pvArgOut) {
  if (!pvArgOut) return E_POINTER;
  VariantInit(pvArgOut);
  return atl::guard([&] {
    std::u16string url = CheckedUrl(bstrURL);
    WindowOptions o = ReadOptions(vParams);
    CComVariant answer = RunDialog(url, vltbase::VariantToString(vTitle), Deref(vArgIn), o);
    atl::check(VariantCopy(pvArgOut, &answer));
  });
}

HRESULT CWindowService::WindowService_OpenWindow(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                                 VARIANT* pvWindow) {
  if (!pvWindow) return E_POINTER;
  VariantInit(pvWindow);
  return atl::guard([&] {
    std::u16string url = CheckedUrl(bstrURL);
    CComPtr<CHtmlWindow> w = OpenWindow(url, vltbase::VariantToString(vTitle), Deref(vArgIn), vParams);
    CComPtr<IDispatch> browser;
    if (w->Browser()) atl::check(w->Browser()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&browser)));
    pvWindow->vt = VT_DISPATCH;
    pvWindow->pdispVal = browser.Detach();
  });
}

}  // namespace vltsystem

VLT_OBJECT_ENTRY_AUTO(WindowService, vltsystem::CWindowService)
