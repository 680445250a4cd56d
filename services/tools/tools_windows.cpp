// The shell tools object's popup windows, start page, bands and tray messages. Browsers are reached
// as the Tools object reaches them: by name, and through their service providers; the system
// window that hosts a browser answers IToolsExternalObjects as a service of its top-level browser.
#include "VeltraneCoreHost.h"
#include "VeltraneCoreSysObj.h"
#include "com/strings.h"
#include "vlttools.h"
#include "vltbase/browser.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

constexpr char16_t kPopupThread[] = u"{8814743C-D909-46af-B9EC-C43DBDB027A8}";
constexpr char16_t kTrayThread[] = u"{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}";
constexpr char16_t kStartPage[] = u"vlt://{page}/default.htm";
constexpr char16_t kStartPageHost[] = u"{page}";
constexpr char16_t kBandPage[] = u"vlt://{general}/start.htm";
constexpr char16_t kBandPageLong[] = u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm";

const VARIANT& Deref(const VARIANT& v) { return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v; }

CComVariant Copy(const VARIANT& v) {
  CComVariant c;
  atl::check(VariantCopyInd(&c, &v));
  return c;
}

CComPtr<IDispatch> ObjectProperty(IDispatch* target, const char16_t* name) {
  CComVariant v;
  if (!target || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, target, name))) return nullptr;
  return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
}

bool HasMember(IDispatch* target, const char16_t* name) {
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = 0;
  return target && SUCCEEDED(target->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id));
}

CComVariant AsVariant(IDispatch* d) { return CComVariant(d); }

// The entity of Sys (a one-record entity set) with a field set.
void SetField(IDispatch* entity, const char16_t* name, const VARIANT& value) {
  CComQIPtr<IEntityset> e(entity);
  if (!e) atl::check(E_NOINTERFACE);
  atl::check(e->put_Item(CComVariant(name), vltbase::MissingVariant(), value));
}

std::u16string WindowName(IToolsExternalObjects* host) {
  CComBSTR name;
  atl::check(host->GetWindowName(&name));
  return std::u16string(vlt::bstr_view(name));
}

// The helpers of these members: they see the tools object's package and host checks.
struct CVLTToolsWindows {
  CVLTTools& t;

  CComPtr<IDispatch> PageBrowser() {
    CComPtr<IDispatch> page = ObjectProperty(t.Package(), u"page");
    return ObjectProperty(page, u"WebBrowser");
  }

  // The browser a request is about: the page's own unless an object names another (a browser, a
  // window or a frame element); null when that object leads to none.
  CComPtr<IDispatch> TargetBrowser(const VARIANT& target) {
    const VARIANT& v = Deref(target);
    if (v.vt != VT_DISPATCH) return PageBrowser();
    IDispatch* object = v.pdispVal;
    if (!object) return nullptr;
    if (HasMember(object, u"Navigate2")) return object;
    if (CComPtr<IDispatch> b = vltbase::Service<IDispatch>(object, vltbase::kSidWebBrowserApp)) return b;
    if (CComPtr<IDispatch> content = ObjectProperty(object, u"contentWindow"))
      return vltbase::Service<IDispatch>(content, vltbase::kSidWebBrowserApp);
    return nullptr;
  }

  static CComPtr<IDispatch> TopOf(IDispatch* browser) {
    if (!browser) return nullptr;
    CComPtr<IDispatch> top = vltbase::TopLevelBrowser(browser);
    return top ? top : vltbase::Service<IDispatch>(browser, vltbase::kSidWebBrowserApp);
  }
  CComPtr<IDispatch> TopBrowser(const VARIANT& target) { return TopOf(TargetBrowser(target)); }

  static CComPtr<IToolsExternalObjects> HostWindowOf(IDispatch* browser) {
    CComPtr<IDispatch> top = TopOf(browser);
    return top ? vltbase::Service<IToolsExternalObjects>(top, IToolsExternalObjects::iid) : nullptr;
  }

  CComQIPtr<IAjaxSystem> Sys() {
    CComQIPtr<IAjaxSystem> sys(t.PackageMember(u"Sys"));
    if (!sys) atl::check(E_NOINTERFACE);
    return sys;
  }
  CComQIPtr<ITools> Tools() {
    CComQIPtr<ITools> tools(t.PackageMember(u"Tools"));
    if (!tools) atl::check(E_NOINTERFACE);
    return tools;
  }

  std::u16string BandGuid(const VARIANT& band) {
    const VARIANT& v = Deref(band);
    std::u16string guid;
    if (v.vt == VT_DISPATCH && v.pdispVal) {
      CComVariant a;
      atl::check(Sys()->GetAttribute(v.pdispVal, CComBSTR(u"guid"), CComVariant(u""), &a));
      guid = vltbase::VariantToString(a);
    }
    return guid.empty() ? vltbase::VariantToString(v) : guid;
  }

  // Inside the main program (or the gadget host) the start page and bands are navigations.
  bool OpenInShell(const std::u16string& url, const VARIANT& target, bool tabNew = false) {
    if (!t.IsHostProcess(t.m_checkShell) && !t.IsHostProcess(t.m_checkSidebar)) return false;
    const CComVariant missing = vltbase::MissingVariant();
    atl::check(Tools()->OpenUrl(CComVariant(url.c_str()), tabNew ? CComVariant(true) : missing, tabNew ? CComVariant(true) : missing,
                                missing, missing, AsVariant(TopBrowser(target))));
    return true;
  }

  // In the main program: the first tab whose address `match` takes; null when none does.
  template <class Match>
  CComPtr<IDispatch> FindOpenTab(Match match) {
    return t.IsHostProcess(t.m_checkShell) ? vltbase::FindMainProgramTab(match) : nullptr;
  }

  static bool MakeVisible(IDispatch* browser) {
    return SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, browser, u"Visible", {CComVariant(true)}));
  }

  // Brings the tab that shows `url` to the front; false when no tab shows it.
  bool ShowOpenTab(const std::u16string& url) {
    return t.IsHostProcess(t.m_checkShell) &&
           vltbase::ShowMainProgramTab([&](const std::u16string& at) { return vlt::iequals(at, url); });
  }

  // In the main program a band shows in the organiser's tab, brought to the front, as a band
  // chosen in it shows: the other tabs keep their pages. False when no tab shows the organiser.
  bool ShowBandInOrganiser(const VARIANT& band) {
    CComPtr<IDispatch> browser = FindOpenTab([](const std::u16string& at) { return IsOrganiserUrl(at); });
    if (!browser) return false;
    CComPtr<IDispatch> document = ObjectProperty(browser, u"Document");
    CComPtr<IDispatch> body = document ? ObjectProperty(document, u"body") : nullptr;
    CComVariant isFrame;
    if (body) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &isFrame, body, u"IsFrame");
    if (!vltbase::VariantToBool(isFrame, false)) return false;
    MakeVisible(browser);
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, body, u"ShowBand", {Copy(band)}));
    return true;
  }

  // The organiser's own page under either of its addresses (not a page it frames, which has url=).
  static bool IsOrganiserUrl(const std::u16string& url) {
    return (vltbase::IsPageAddress(url, kBandPage) || vltbase::IsPageAddress(url, kBandPageLong)) &&
           url.find(u"url=") == std::u16string::npos;
  }

  // Whether the plug-in of an address's host ("{page}") is installed; when that cannot be asked,
  // the navigation itself tells.
  bool PluginInstalled(const char16_t* host) {
    CComVariant folder;
    CComPtr<IDispatch> context = t.PackageMember(u"ClientContext");
    if (!context || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &folder, context, u"GetGuidPath",
                                                         {CComVariant(host)})))
      return true;
    return !vltbase::VariantToString(folder).empty();
  }

  // Closes the embedded popup that shows this page and asks its opener's page to call member
  // (ShowStartPage or ShowBand) with args and the opener's browser.
  bool HandToOpener(IToolsExternalObjects* host, const char16_t* member, std::initializer_list<VARIANT> args) {
    CComPtr<IDispatch> page, browser;
    atl::check(host->GetPage(&page));
    atl::check(host->GetWebBrowser(&browser));
    atl::check(host->CloseWindow(vltbase::MissingVariant()));
    if (!page) return false;
    CComPtr<IDispatch> tools = ObjectProperty(page, u"VLTTools");
    if (!tools) atl::check(E_POINTER);
    std::vector<VARIANT> all(args.begin(), args.end());  // in call order
    CComVariant b = AsVariant(browser);
    all.push_back(b);
    atl::check(vltbase::InvokeDispatchByNameV(vltbase::kInvokeMethod, false, nullptr, tools, member,
                                              static_cast<UINT>(all.size()), all.data()));
    return true;
  }

  bool RedirectStartPage(const VARIANT& target) {
    CComPtr<IToolsExternalObjects> host = HostWindowOf(TopBrowser(target));
    if (!host) return false;
    if (WindowName(host) == u"startpage") return true;
    return HandToOpener(host, u"ShowStartPage", {});
  }

  bool RedirectBand(const VARIANT& band, const VARIANT& target) {
    CComPtr<IDispatch> top = TopBrowser(target);
    CComPtr<IToolsExternalObjects> host = HostWindowOf(top);
    if (!host) return false;
    if (WindowName(host) == u"organize") {
      CComPtr<IDispatch> document = ObjectProperty(top, u"Document");
      if (!document) atl::check(E_POINTER);
      CComPtr<IDispatch> body = ObjectProperty(document, u"body");
      CComVariant isFrame;
      if (body) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &isFrame, body, u"IsFrame");
      if (body && vltbase::VariantToBool(isFrame, false)) {
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, body, u"ShowBand", {Copy(band)}));
      } else {
        vltbase::PutPropertyByName(document, u"URL", CComVariant(u"vlt://{general}/start.htm?mode=organize"));
      }
      return true;
    }
    CComVariant b = Copy(band);
    return HandToOpener(host, u"ShowBand", {b});
  }

  CComPtr<IDispatch> PopupParams(const VARIANT& target) {
    CComPtr<IDispatch> entity;
    atl::check(Sys()->get_EventParamEntity(&entity));
    if (!entity) atl::check(E_POINTER);
    CComPtr<IDispatch> top = TopBrowser(target);
    bool embedded = !t.IsHostProcess(t.m_checkAgent) && top;
    SetField(entity, u"showEmbedded", CComVariant(embedded));
    if (!embedded) {
      SetField(entity, u"showMode", CComVariant(1L));
      return entity;
    }
    // This platform gives browsers no native windows: the server window is 0 and its rectangle
    // empty, as for a browser whose window cannot be found.
    LONG left = 0, top_ = 0, right = 0, bottom = 0;
    LONGLONG hwnd = 0;
    CComPtr<IDispatch> position;
    atl::check(Sys()->get_Entity(&position));
    SetField(position, u"x", CComVariant(left));
    SetField(position, u"y", CComVariant(top_));
    CComPtr<IDispatch> context;
    atl::check(CoCreateInstance(kCoreObjectEx, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&context)));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context, u"_setAttribute",
                                             {CComVariant(u"page"), AsVariant(ObjectProperty(t.Package(), u"page"))}));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context, u"_setAttribute",
                                             {CComVariant(u"webBrowser"), AsVariant(top)}));
    SetField(entity, u"positionMode", CComVariant(u"TopLeft"));
    SetField(entity, u"position", AsVariant(position));
    SetField(entity, u"sizeWidth", CComVariant(right - left));
    SetField(entity, u"sizeHeight", CComVariant(bottom - top_));
    SetField(entity, u"showMode", CComVariant(2L));
    SetField(entity, u"hwnd", CComVariant(hwnd));
    SetField(entity, u"externalContext", AsVariant(context));
    return entity;
  }

  // Call_A2 on this object, by name, with a missing thread flag and callback.
  void QueueOnSystemThread(const char16_t* thread, const char16_t* member, std::initializer_list<VARIANT> args) {
    CComPtr<IDispatch> self;
    atl::check(t.QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&self)));
    std::vector<CComVariant> all{vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(thread),
                                 CComVariant(member)};
    for (const VARIANT& a : args) all.push_back(Copy(a));
    std::vector<VARIANT> raw(all.begin(), all.end());  // in call order
    atl::check(vltbase::InvokeDispatchByNameV(vltbase::kInvokeMethod, false, nullptr, self, u"Call_A2",
                                              static_cast<UINT>(raw.size()), raw.data()));
  }

  CComPtr<IToolsExternalObjects> CallingPageHost() { return HostWindowOf(PageBrowser()); }
};

}  // namespace

HRESULT CVLTTools::ShowBand(VARIANT vBandGuid, VARIANT vTarget) {
  return atl::guard([&]() -> HRESULT {
    CVLTToolsWindows w{*this};
    std::u16string guid = w.BandGuid(vBandGuid);
    if (w.ShowBandInOrganiser(vBandGuid)) return S_OK;
    // With no organiser open, it opens in a tab of its own: the tab asked from keeps its page.
    if (w.OpenInShell(std::u16string(kBandPage) + u"?bandGuid=" + guid, vTarget, IsHostProcess(m_checkShell))) return S_OK;
    if (w.RedirectBand(vBandGuid, vTarget)) return S_OK;
    CComPtr<IDispatch> params = w.PopupParams(vTarget);
    SetField(params, u"bandGuid", CComVariant(guid.c_str()));
    return ShowPopupWindow(CComVariant(u"organize"), AsVariant(params));
  });
}

HRESULT CVLTTools::ShowStartPage(VARIANT vTarget) {
  return atl::guard([&]() -> HRESULT {
    CVLTToolsWindows w{*this};
    // In the main program the start page has a tab of its own, so the page that asked (the
    // organiser) keeps its tab; one that shows it already is brought to the front. A start page
    // whose plug-in is missing fails in a tab of its own too.
    if (w.ShowOpenTab(kStartPage)) return S_OK;
    if (w.OpenInShell(kStartPage, vTarget, IsHostProcess(m_checkShell) || !w.PluginInstalled(kStartPageHost))) return S_OK;
    if (w.RedirectStartPage(vTarget)) return S_OK;
    return ShowPopupWindow(CComVariant(u"startpage"), AsVariant(w.PopupParams(vTarget)));
  });
}

HRESULT CVLTTools::ShowPopupWindow(VARIANT vPopupType, VARIANT vParams) {
  return atl::guard([&] {
    CVLTToolsWindows w{*this};
    VARIANT_BOOL loggedIn = VARIANT_FALSE;
    atl::check(w.Tools()->Login(CComVariant(false), &loggedIn));
    w.QueueOnSystemThread(kPopupThread, u"PopupServices_OpenPopup", {vPopupType, vParams});
  });
}

HRESULT CVLTTools::HidePopupWindow(VARIANT vForceHide) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IToolsExternalObjects> host = CVLTToolsWindows{*this}.CallingPageHost();
    return host ? host->CloseWindow(vForceHide) : S_OK;
  });
}

HRESULT CVLTTools::LockPopupWindow() {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IToolsExternalObjects> host = CVLTToolsWindows{*this}.CallingPageHost();
    return host ? host->BeginModal() : S_OK;
  });
}

HRESULT CVLTTools::UnlockPopupWindow(VARIANT vForceShow) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IToolsExternalObjects> host = CVLTToolsWindows{*this}.CallingPageHost();
    return host ? host->EndModal(vForceShow) : S_OK;
  });
}

HRESULT CVLTTools::CombineURLByBandGuid(VARIANT vBandGuid, BSTR* pbstrUrl) {
  if (!pbstrUrl) return E_POINTER;
  *pbstrUrl = nullptr;
  return atl::guard([&] {
    CVLTToolsWindows w{*this};
    std::u16string guid = w.BandGuid(vBandGuid);
    atl::check(w.Tools()->AppendQueryStringValue(CComBSTR(u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm"),
                                                 CComBSTR(u"bandGuid"), CComBSTR(guid.c_str()), pbstrUrl));
  });
}

HRESULT CVLTTools::PublishTrayMessage(VARIANT vEntityParams) {
  return atl::guard([&] { CVLTToolsWindows{*this}.QueueOnSystemThread(kTrayThread, u"TrayService_Publish", {vEntityParams}); });
}

}  // namespace services
