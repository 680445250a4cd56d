// The plug-in client: stands in front of a plug-in proxy, adds the page's session id to every
// call and sends the browser to the login page, or refreshes it, when the data side says so.
#include <set>
#include <vector>

#include "atl/dispatch.h"
#include "client.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "page/page_url.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::client {

namespace {


// Navigate2's navNoHistory: the login page takes the place of the page that could not be shown,
// which the login page opens again once done (the browser's flag, over its dispatch interface).
constexpr long kNoHistory = 0x2;

// The login page itself must not be sent to the login page again (that would loop, growing the
// address each time): true for vlt://{system}/login.htm with any query.
bool IsLoginPage(std::u16string_view address) {
  vlt::page::PageUrl url;
  if (FAILED(vlt::page::ParsePageUrl(address, false, url)) || !url.isVlt) return false;
  bool system = vlt::iequals(url.guid, u"{system}") || vlt::iequals(url.guid, u"{00000000-0000-0000-0001-000000000000}");
  return system && vlt::iequals(url.path, u"\\login.htm");
}

class CPluginClient final : public atl::Object<CPluginClient, atl::IDispatchImpl<IPluginClient>, ISupportErrorInfo> {
 public:
  static constexpr IID native_iid = "4B8D2E61-0C7F-4A93-B5D1-E62A8F3C07B4"_guid;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == native_iid) return *ppv = this, AddRef(), S_OK;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT Initialize(BSTR sessionId, IDispatch* proxy, IClientPage* page) {
    page_ = page;
    sessionId_.Attach(sessionId ? SysAllocStringLen(sessionId, SysStringLen(sessionId)) : nullptr);
    proxy_ = proxy;
    document_.Release();
    if (page_) page_->GetDocument(&document_);
    return S_OK;
  }
  void Uninitialize() {
    proxy_.Release();
    document_.Release();
    page_.Release();
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IPluginClient::iid ? S_OK : S_FALSE; }

  HRESULT GetTypeInfoCount(UINT* count) override { return proxy_ ? proxy_->GetTypeInfoCount(count) : E_FAIL; }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override {
    return proxy_ ? proxy_->GetTypeInfo(index, lcid, out) : E_FAIL;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return proxy_ ? vltbase::ReportAgentGone(proxy_->GetIDsOfNames(riid, names, count, lcid, ids)) : E_FAIL;
  }

  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override {
    if (!proxy_) return E_FAIL;
    CComPtr<IDispatch> proxy = proxy_;  // the call may dispose us
    UINT cArgs = params ? params->cArgs : 0, cNamed = params ? params->cNamedArgs : 0;
    if (cNamed > cArgs) return E_INVALIDARG;
    // The session id goes last among the positional arguments: arguments travel in reverse
    // order with the named ones first, so it sits right after them (a property put keeps its
    // value as the named argument).
    std::vector<VARIANT> args(cArgs + 1);
    for (UINT i = 0; i < cNamed; ++i) args[i] = params->rgvarg[i];
    VariantInit(&args[cNamed]);
    V_VT(&args[cNamed]) = VT_BSTR;
    V_BSTR(&args[cNamed]) = sessionId_.m_str;  // borrowed, not owned by the array
    for (UINT i = cNamed; i < cArgs; ++i) args[i + 1] = params->rgvarg[i];
    DISPPARAMS dp{args.data(), params ? params->rgdispidNamedArgs : nullptr, cArgs + 1, cNamed};
    // The proxy reports the plug-in's failure as an exception when given somewhere to put it:
    // always give it one, so that the data side's own code is seen.
    EXCEPINFO own{};
    EXCEPINFO* ex = excep ? excep : &own;
    HRESULT hr;
    try {
      hr = proxy->Invoke(id, riid, lcid, flags, &dp, result, ex, argErr);
    } catch (const atl::com_error& e) {
      hr = e.Error();
    } catch (...) {
      hr = E_FAIL;
    }
    if (vltbase::IsAgentGone(hr)) {
      // The bare transport code says nothing a page can show.
      if (!excep) return vltbase::ReportAgentGone(hr);
      *excep = EXCEPINFO{};
      excep->scode = hr;
      excep->bstrDescription = SysAllocString(vltbase::kAgentGoneText);
      return DISP_E_EXCEPTION;
    }
    HRESULT code = hr == DISP_E_EXCEPTION && ex->scode ? ex->scode : hr;
    if (!excep && hr == DISP_E_EXCEPTION) {
      // The caller asked for no exception information: answer with the code, as a direct call would.
      std::u16string text = own.bstrDescription ? std::u16string(vlt::bstr_view(own.bstrDescription)) : std::u16string();
      SysFreeString(own.bstrSource);
      SysFreeString(own.bstrDescription);
      SysFreeString(own.bstrHelpFile);
      hr = text.empty() ? code : atl::SetErrorInfoText(code, text);
    }
    if (argErr && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && *argErr > cNamed) --*argErr;
    if (code != S_OK) HandleCallFailure(code);
    return hr;
  }

 private:
  bool AutoLoginOn() {
    if (!document_) return false;
    CComVariant body;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &body, document_, u"body")) ||
        V_VT(&body) != VT_DISPATCH || !V_DISPATCH(&body))
      return false;
    CComVariant attr;
    CComVariant name(u"autoLogin");
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &attr, V_DISPATCH(&body),
                                             u"getAttribute", {name})))
      attr.Clear();
    if (!vltbase::VariantToBool(attr, true)) return false;
    return AutoLoginSwitch() != 0;
  }

  // Threading: a plug-in client lives on its page's thread, a single-threaded apartment whose loop
  // is the showing program's message loop (the main program's, a tool window's). The browser's
  // Refresh and Navigate2 end the page and build the next one at once, so run inside the call that
  // failed they would free the page, its script and its web parts under that call. The step is
  // posted to run once the thread is at rest (no call of it waiting, no modal loop), and once per
  // page however many of its calls fail meanwhile; it is dropped if the page has gone by then.
  void HandleCallFailure(HRESULT hr) {
    if (!vltbase::IsDataFileRefusal(hr)) return;
    if (handling_) return;  // a browser that calls back into us while navigating
    if (inAgent_ < 0) inAgent_ = IsRunningInAgent() ? 1 : 0;
    if (inAgent_ == 1 || !AutoLoginOn() || !page_) return;
    CComPtr<IUnknown> page;
    page_->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&page));
    if (!page || !PendingPages().insert(page.p).second) return;
    CComPtr<CPluginClient> self(this);
    CComPtr<IDispatch> document = document_;
    if (!vlt::com::post_at_rest([self, page, document, hr] {
          PendingPages().erase(page.p);
          self->ReloadOrLogin(document, hr);
        }))
      PendingPages().erase(page.p);
  }

  // The pages of this thread with a reload or a login step on its way.
  static std::set<IUnknown*>& PendingPages() {
    thread_local std::set<IUnknown*> pages;
    return pages;
  }

  void ReloadOrLogin(IDispatch* document, HRESULT hr) {
    // Unloaded meanwhile (the browser went on to another page): the client was let go, or the page
    // shows no document or another one. A page in a frame has the tab's browser, whose document
    // is not the page's.
    CComPtr<IDispatch> shown;
    if (!page_ || FAILED(page_->GetDocument(&shown)) || !shown || !IsSameObject(shown, document)) return;
    CComPtr<IDispatch> browser;
    if (FAILED(page_->GetTopLevelBrowser(&browser)) || !browser) return;
    handling_ = true;
    CComPtr<CPluginClient> self(this);
    if (hr == VLT_E_SESSION_CHANGED) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, browser, u"Refresh");
    } else {
      CComVariant location;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &location, browser, u"LocationURL");
      std::u16string current = vltbase::VariantToString(location);
      if (!IsLoginPage(current)) {
        std::u16string target = std::u16string(kLoginPage) + u"?url=" +
                                vltbase::EscapeUrlStringInCodePage(current, -1);
        CComVariant arg(target.c_str()), flags(kNoHistory);
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, browser, u"Navigate2", {arg, flags});
      }
    }
    handling_ = false;
  }

  CComBSTR sessionId_;
  CComPtr<IDispatch> proxy_;
  CComPtr<IDispatch> document_;
  int inAgent_ = -1;
  CComPtr<IClientPage> page_;
  bool handling_ = false;
};

}  // namespace

HRESULT CreatePluginClient(BSTR sessionId, IDispatch* proxy, IClientPage* page, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CPluginClient> c;
  HRESULT hr = atl::CreateInstance(c);
  if (FAILED(hr)) return hr;
  hr = c->Initialize(sessionId, proxy, page);
  if (FAILED(hr)) return hr;
  *out = static_cast<IPluginClient*>(c.Detach());
  return S_OK;
}

void UninitializePluginClient(IDispatch* client) {
  if (!client) return;
  CPluginClient* c = nullptr;
  if (SUCCEEDED(client->QueryInterface(CPluginClient::native_iid, reinterpret_cast<void**>(&c))) && c) {
    c->Uninitialize();
    c->Release();
  }
}

}  // namespace vlt::client
