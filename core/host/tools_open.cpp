// Tools.OpenUrl: opening a link in the page's frame, a named target, a named tab of the page
// frame, a new browser tab, the main program, or, for a local file, its own program.
#include <cwctype>

#include "VeltraneCoreClient.h"
#include "com/strings.h"
#include "tools.h"
#include "tools_open.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"
#include "win32/files.h"

// The client side's OpenExternalURL switch. Programs that carry Tools without the client side
// have no such switch, and it counts as off there.
namespace vlt::client {
LONG OpenExternalUrlSwitch() __attribute__((weak));
}

namespace vlt::core::host {

namespace {

std::optional<bool> g_browserProgramOverride;
// Calls handed over to a hosting window's Tools on this thread: the receiving call must not hand
// over again, or a window that hosts its own page would pass the request round for ever.
thread_local int g_handOverDepth = 0;

constexpr std::u16string_view kBookmarkPluginGuid = u"{00000000-0000-0000-0002-000000000004}";


CComPtr<IDispatch> GetObject(IDispatch* target, const char16_t* name) {
  if (!target) return nullptr;
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, target, name))) return nullptr;
  return vltbase::QueryDispatchIn(v);
}

std::u16string GetText(IDispatch* target, const char16_t* name) {
  if (!target) return {};
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, target, name))) return {};
  return vltbase::VariantToString(v);
}

bool HasMember(IDispatch* target, const char16_t* name) {
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = 0;
  return target && SUCCEEDED(target->GetIDsOfNames(GUID_NULL, &n, 1, 0x400, &id));
}

using vltbase::Service;
using vltbase::TopLevelBrowser;

bool IsBlankOrAboutUrl(std::u16string_view url) {
  return url.empty() || (url.size() >= 6 && vlt::iequals(url.substr(0, 6), u"about:"));
}

bool IsSelfTarget(std::u16string_view target) { return target.empty() || vlt::iequals(target, u"_self"); }

std::u16string ExtractMsieVersion(std::u16string_view agent) {
  size_t at = agent.find(u"MSIE");
  if (at == std::u16string_view::npos) return {};
  std::u16string_view v = agent.substr(at + 4);
  v = v.substr(0, v.find(u';'));
  while (!v.empty() && std::iswspace(v.front())) v.remove_prefix(1);
  while (!v.empty() && std::iswspace(v.back())) v.remove_suffix(1);
  return std::u16string(v);
}

std::u16string BrowserVersion(IDispatch* window) {
  CComPtr<IDispatch> navigator = GetObject(window, u"navigator");
  return navigator ? ExtractMsieVersion(GetText(navigator, u"userAgent")) : std::u16string();
}

HRESULT OpenUrlInMainProgram(const std::u16string& url) {
  HRESULT hr = vltbase::OpenUrlInMainProgram(url);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, atl::TakeErrorDescription(), {}, ITools::iid);
  return S_OK;
}

HRESULT WindowOpen(IDispatch* window, const std::u16string& url, const std::u16string& name) {
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, window, u"open",
                                       {CComVariant(url), CComVariant(name), CComVariant(u""), CComVariant(false)});
}

// Opens the URL from a script window, as a link with that target would.
HRESULT OpenUrlInWindow(IDispatch* window, const std::u16string& url, const std::u16string& target) {
  if (CompareVersionStrings(BrowserVersion(window), u"7.0") < 0) {
    // A browser without tabs: named targets go to the main program.
    if (!IsSelfTarget(target)) return OpenUrlInMainProgram(url);
    WindowOpen(window, url, u"_self");
    return S_OK;
  }
  if (!IsSelfTarget(target)) return WindowOpen(window, url, target);
  CComPtr<IDispatch> document = GetObject(window, u"document");
  if (!document ||
      FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, document, u"URL", {CComVariant(url)})))
    return WindowOpen(window, url, u"_self");
  return S_OK;
}

HRESULT Navigate2(IDispatch* browser, const std::u16string& url, const VARIANT& flags, const VARIANT& target,
                  const VARIANT& headers) {
  CComVariant missing = vltbase::MissingVariant();
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, browser, u"Navigate2",
                                       {CComVariant(url), flags, target, missing, headers});
}

HRESULT NavigateBrowserInTarget(IDispatch* browser, const std::u16string& url, const std::u16string& target) {
  CComVariant missing = vltbase::MissingVariant();
  if (!IsSelfTarget(target)) return Navigate2(browser, url, missing, CComVariant(target), missing);
  CComPtr<IDispatch> document = GetObject(browser, u"Document");
  CComPtr<IDispatch> window = GetObject(document, u"parentWindow");
  if (!window) return Navigate2(browser, url, missing, CComVariant(target), missing);
  return OpenUrlInWindow(window, url, target);
}

bool OpenExternal() { return vlt::client::OpenExternalUrlSwitch && vlt::client::OpenExternalUrlSwitch() != 0; }

// The frame, or the window when there is no browser. Only a refused main-program address is
// reported: the frame's own answers are not.
HRESULT OpenInFrameOrWindow(IDispatch* browser, IDispatch* window, const std::u16string& url,
                            const std::u16string& target) {
  if (OpenExternal()) return OpenUrlInMainProgram(url);
  HRESULT hr = browser ? NavigateBrowserInTarget(browser, url, target) : OpenUrlInWindow(window, url, target);
  return hr == E_INVALIDARG ? hr : S_OK;
}

// The page-frame behaviour on the document's body, when it can show tabs.
CComPtr<IDispatch> FrameHost(IDispatch* document) {
  CComPtr<IDispatch> body = GetObject(document, u"body");
  if (!body) return nullptr;
  CComVariant can;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &can, body, u"CanShowFrame"))) return nullptr;
  return vltbase::VariantToBool(can, false) ? body : nullptr;
}

HRESULT NewTab(IDispatch* frameHost, const std::u16string& url, const std::u16string& name) {
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, frameHost, u"NewTab",
                                       {CComVariant(url), CComVariant(name)});
}

HRESULT OpenInNamedTab(IDispatch* top, IDispatch* document, IDispatch* window, const std::u16string& url,
                       const std::u16string& tabName) {
  if (CComPtr<IDispatch> host = FrameHost(document)) return NewTab(host, url, tabName);
  return OpenInFrameOrWindow(top, window, url, u"_self");
}

bool Confirm(const std::u16string& text) {
  return MessageBoxW(nullptr, text.c_str(), u"Veltrane", MB_YESNO | MB_ICONWARNING) == IDYES;
}

struct HandOverScope {
  HandOverScope() { ++g_handOverDepth; }
  ~HandOverScope() { --g_handOverDepth; }
};

}  // namespace

// ---- shared helpers

bool IsBrowserProgram() {
  if (g_browserProgramOverride) return *g_browserProgramOverride;
  char16_t buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // The program's own file name: a folder of that name somewhere in the path does not count.
  return n > 0 && n < MAX_PATH && vlt::iequals(std::u16string_view(PathFindFileNameW(buf)), u"iexplore.exe");
}

void OverrideBrowserProgram(std::optional<bool> isBrowser) { g_browserProgramOverride = isBrowser; }

// ---- the page's side

CComPtr<IDispatch> CTools::PageBrowser() {
  if (!page_) return nullptr;
  // The browser the page was bound to, whether or not script on a restricted page may see it.
  CComPtr<IClientPage> client;
  if (SUCCEEDED(page_->QueryInterface(IClientPage::iid, reinterpret_cast<void**>(&client))) && client) {
    CComPtr<IDispatch> browser;
    client->GetTopLevelBrowser(&browser);
    return browser;
  }
  return GetObject(page_, u"WebBrowser");
}

CComPtr<IDispatch> CTools::PageDocument() { return page_ ? GetObject(page_, u"Document") : nullptr; }

CComPtr<IDispatch> CTools::BrowserForOpenUrl(const VARIANT& given) {
  if (CComPtr<IDispatch> object = vltbase::QueryDispatchIn(given)) {
    if (HasMember(object, u"Navigate2")) return object;  // a browser
    return Service<IDispatch>(object, kSidWebBrowserApp);  // a window's browser, if it has one
  }
  return PageBrowser();
}

bool CTools::InBrowserProgram() {
  if (!hostChecked_) {
    hostIsBrowserProcess_ = IsBrowserProgram();
    hostChecked_ = true;
  }
  return hostIsBrowserProcess_;
}

HRESULT CTools::OpenLocalFile(const std::u16string& path) {
  if (!page_ || Restricted())
    return atl::SetErrorInfoText(E_FAIL, u"This page may not open files of this computer.", {}, ITools::iid);
  if (HoldsNul(path)) return NulInPath();
  if (PathFileExistsW(path.c_str())) {
    // A document opens in its program; a file that is itself a program runs only if the person agrees.
    if (IsProgramFile(path) && !Confirm(u"A page wants to start \"" + path + u"\". Allow it?"))
      return atl::SetErrorInfoText(HRESULT_FROM_WIN32(1223), u"The person declined to start the program.", {},
                                   ITools::iid);
    auto code = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW));
    if (code <= 32)
      return atl::SetErrorInfoText(code > 0 ? HRESULT_FROM_WIN32(static_cast<DWORD>(code)) : E_FAIL,
                                   u"The file could not be opened.", {}, ITools::iid);
    return S_OK;
  }
  CComPtr<IDispatch> context = GetObject(page_, u"ClientContext");
  CComPtr<IDispatch> language = GetObject(context, u"Language");
  if (!language) return atl::SetErrorInfoText(E_FAIL, u"The file does not exist.", {}, ITools::iid);
  CComVariant text;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &text, language, u"getValue",
                                             {CComVariant(u"view.htm/fileNotExisted"), CComVariant(kBookmarkPluginGuid)});
  if (FAILED(hr)) return hr;
  CComVariant missing = vltbase::MissingVariant();
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, page_, u"MsgBox",
                                       {CComVariant(vltbase::VariantToString(text)), missing, missing});
}

HRESULT CTools::OpenFallback(const std::u16string& url, bool tabNew, const std::u16string& tabName) {
  if (!tabNew && !tabName.empty()) {
    if (CComPtr<IDispatch> host = FrameHost(PageDocument())) return NewTab(host, url, tabName);
  }
  // The main program starts from this process: it is never asked of the agent, whose rights are
  // not the page's.
  return OpenUrlInMainProgram(url);
}

// ---- the member

HRESULT CTools::OpenUrl(VARIANT vUrl, VARIANT vbTabNew, VARIANT vbTabNewActive, VARIANT vTabName, VARIANT vTarget,
                        VARIANT vWebBrowser) {
  return atl::guard([&]() -> HRESULT {
    std::u16string url = vltbase::VariantToString(vUrl);
    if (url.empty()) return S_FALSE;
    bool tabNew = vltbase::VariantToBool(vbTabNew, false);
    bool tabActive = vltbase::VariantToBool(vbTabNewActive, tabNew);
    if (tabNew) {
      // The keys held at the click decide: Shift brings the tab to the front, Control keeps it behind.
      if (GetKeyState(VK_SHIFT) < 0)
        tabActive = true;
      else if (GetKeyState(VK_CONTROL) < 0)
        tabActive = false;
    }
    std::u16string tabName = vltbase::VariantToString(vTabName);
    std::u16string target = vltbase::VariantToString(vTarget, u"_self");

    // Tabs are the hosting window's business when the browser sits in one of the system's windows.
    if ((tabNew || !tabName.empty()) && g_handOverDepth == 0) {
      CComPtr<IDispatch> browser = BrowserForOpenUrl(vWebBrowser);
      CComPtr<IDispatch> top = browser ? TopLevelBrowser(browser) : nullptr;
      if (browser && !top) top = Service<IDispatch>(browser, kSidWebBrowserApp);
      CComPtr<IToolsExternalObjects> host = top ? Service<IToolsExternalObjects>(top, IToolsExternalObjects::iid) : nullptr;
      CComPtr<IDispatch> hostPage;
      if (host) host->GetPage(&hostPage);
      // The hosting window's page has rights this page may lack: a restricted page's local file
      // is not passed to it.
      if (hostPage && !(IsLocalFilePath(url) && Restricted())) {
        CComPtr<IDispatch> hostBrowser;
        host->GetWebBrowser(&hostBrowser);
        CComPtr<IDispatch> toolsDisp = GetObject(hostPage, u"Tools");
        CComPtr<ITools> tools;
        if (!toolsDisp) return atl::SetErrorInfoText(E_FAIL, u"The hosting window's page has no Tools.", {}, ITools::iid);
        HandOverScope scope;
        if (FAILED(toolsDisp->QueryInterface(ITools::iid, reinterpret_cast<void**>(&tools))) || !tools)
          // A page of another process (the organiser's, for a popup of the agent) is called by
          // name, with the browser its opener served at the press: the page's own tab may have
          // closed since.
          return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, toolsDisp, u"OpenUrl",
                                               {CComVariant(url), CComVariant(tabNew), CComVariant(tabActive),
                                                CComVariant(tabName), CComVariant(target),
                                                hostBrowser ? CComVariant(hostBrowser.p) : vltbase::MissingVariant()});
        CComVariant browserValue;
        browserValue.vt = VT_DISPATCH;
        browserValue.pdispVal = hostBrowser.Detach();
        return tools->OpenUrl(CComVariant(url), CComVariant(tabNew), CComVariant(tabActive), CComVariant(tabName),
                              CComVariant(target), browserValue);
      }
    }

    // New tabs belong to the browser program; anywhere else they are new windows.
    if (tabNew && !InBrowserProgram()) {
      tabNew = false;
      target = u"_blank";
    }

    if (IsLocalFilePath(url)) return OpenLocalFile(url);

    CComPtr<IDispatch> browser = BrowserForOpenUrl(vWebBrowser);
    if (!browser) return OpenFallback(url, tabNew, tabName);
    CComPtr<IDispatch> document = GetObject(browser, u"Document");
    CComPtr<IDispatch> window = GetObject(document, u"parentWindow");
    if (!window) return atl::SetErrorInfoText(E_INVALIDARG, u"The browser shows no document window.", {}, ITools::iid);
    CComPtr<IDispatch> top = TopLevelBrowser(browser);
    if (!top) return OpenFallback(url, tabNew, tabName);

    if (!tabNew && tabName.empty()) return OpenInFrameOrWindow(browser, window, url, target);
    if (!tabNew) return OpenInNamedTab(top, document, window, url, tabName);

    if (OpenExternal()) return OpenUrlInMainProgram(url);
    if (IsBlankOrAboutUrl(GetText(top, u"LocationURL"))) {
      // A browser that shows nothing yet takes the link itself instead of opening a second tab.
      HRESULT hr = NavigateBrowserInTarget(top, url, u"_self");
      return hr == E_INVALIDARG ? hr : S_OK;
    }
    if (CompareVersionStrings(BrowserVersion(window), u"7.0") < 0) return OpenUrlInMainProgram(url);
    // The page's own address as the referrer, unless it could break the header block.
    std::u16string referrer = GetText(document, u"URL");
    CComVariant headers = vltbase::MissingVariant();
    if (referrer.find_first_of(u"\r\n") == std::u16string::npos) headers = CComVariant(u"Referer:" + referrer + u"\r\n");
    Navigate2(top, url, CComVariant(tabActive ? kNavOpenInNewTab : kNavOpenInBackgroundTab), vltbase::MissingVariant(),
              headers);
    return S_OK;
  });
}

}  // namespace vlt::core::host
