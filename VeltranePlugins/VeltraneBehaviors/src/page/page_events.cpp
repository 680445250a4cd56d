// PageEvents: on the page's root control it turns the page's init, load, unload, before-unload
// and uninit into element events of the root element ("onpageinit" ...), which markup handlers
// and attachEvent receive. Load and unload come in pairs; at load the page becomes visible, sends
// its title up, runs the call its opener left for it and may announce its help topics.
#include "page/page_events.h"
#include "jscript/engine.h"
#include "pagebehavior.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kSafePlugin[] = u"{00000000-0000-0000-0001-000000000002}";
constexpr char16_t kHelpPlugin[] = u"{00000000-0000-0000-0001-000000000003}";
constexpr char16_t kPageHelpAlert[] = u"{A21EC7B3-42A3-4a6d-AD53-F8F8661CCC5D}";

// A deferred call names a function of the page window: only a plain script name is called, never
// text that could reach other objects.
bool IsScriptName(std::u16string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

// ...and only a function the page's own script made: a member of the window (execScript, open,
// navigate) or a built-in of its script (eval, Function) is never called for a record's name.
bool IsPageFunction(IDispatch* window, const std::u16string& name) {
  if (!window || !IsScriptName(name)) return false;
  CComBSTR n(name.c_str());
  LPOLESTR names[] = {n};
  DISPID id = DISPID_UNKNOWN;
  // The window's own members have ids below those of names added at run time (10000 up).
  if (FAILED(window->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) || id < 10000) return false;
  CComQIPtr<IServiceProvider> services(window);
  CComPtr<jscript::IScriptIntrinsics> intrinsics;
  if (!services || FAILED(services->QueryService(jscript::IScriptIntrinsics::iid, jscript::IScriptIntrinsics::iid,
                                                 reinterpret_cast<void**>(&intrinsics))) || !intrinsics)
    return false;
  CComVariant builtin;
  if (intrinsics->GetIntrinsic(n, &builtin) != DISP_E_UNKNOWNNAME) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant value;
  if (FAILED(window->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) return false;
  return value.vt == VT_DISPATCH && value.pdispVal;
}

}  // namespace

class CPageEvents : public CBehaviorImpl<CPageEvents, IPageEvents, IPageEvents_helper> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageEvents";
  HRESULT OnInit() override {
    pageLoaded_ = false;
    return RegisterEvents(cookies_, kNames);
  }

  HRESULT RaisePageInit(IDispatch*) override { return FireOnly(kInit); }
  HRESULT RaisePageLoad(IDispatch*) override {
    if (pageLoaded_ || !package()) return S_OK;
    pageLoaded_ = true;
    return atl::guard([&] {
      // A load handler may navigate the window away (the start page sends the person to the login
      // page): the package is held for the call, and nothing more is done on a page disposed meanwhile.
      CComPtr<IDispatch> keep(package());
      Package pkg(keep);
      FireOnly(kBeforeLoad);
      if (!package()) return;
      Put(pkg.MemberIfAny(u"Style"), u"visibility", CComVariant(u"visible"));
      atl::check(FireOnly(kLoad));
      if (!package()) return;
      Call(pkg.Root(), u"SetTitle");
      RunDeferredCall(pkg);
      CheckPageHelp(pkg);
    });
  }
  HRESULT RaisePageUnload(IDispatch*) override {
    if (!pageLoaded_) return S_OK;
    pageLoaded_ = false;
    return FireOnly(kUnload);
  }
  HRESULT RaisePageBeforeUnload(IDispatch* pEvent) override {
    return atl::guard([&] {
      if (!package()) return;
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      Fire(om, cookies_[kBeforeUnload], e);
      CComVariant answer = Prop(e, u"returnValue");
      // What the handlers answered goes back to the window's own event.
      if (pEvent && !vltbase::IsVariantEmpty(answer)) Put(pEvent, u"returnValue", answer);
    });
  }
  HRESULT RaisePageUnInit(IDispatch*) override { return FireOnly(kUnInit); }

 private:
  enum { kLoad, kUnload, kBeforeUnload, kUnInit, kInit, kBeforeLoad, kCount };
  static constexpr const char16_t* kNames[kCount] = {u"onpageload",   u"onpageunload", u"onpagebeforeunload",
                                                     u"onpageuninit", u"onpageinit",   u"onpagebeforeload"};

  HRESULT FireOnly(int which) {
    return atl::guard([&] {
      if (!package()) return;
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      Fire(om, cookies_[which], NewEvent(om));
    });
  }

  void RunDeferredCall(const Package& pkg) {
    CComPtr<IDispatch> page = pkg.page();
    std::u16string id = PageItemText(page, u"pageCallId");
    if (id.empty()) return;
    CComPtr<IDispatch> context = PackageMember(pkg, u"ClientContext");
    if (!context) return;
    const char16_t* guid = PageRestricted(page) ? kSafePlugin : kSystemPlugin;
    CComPtr<IDispatch> plugin = QueryDispatchIn(vltbase::InvokeMemberByName(context, u"Plugin", {CComVariant(guid)}, vltbase::kInvokeGet));
    if (!plugin) return;
    CComPtr<IDispatch> record = QueryDispatchIn(Call(plugin, u"GetSessionValueAndRemove", {Var(id)}));
    if (!record) return;
    std::u16string method = Text(vltbase::InvokeMemberByName(record, u"Item", {CComVariant(u"method"), CComVariant(u"")},
                                                             vltbase::kInvokeGet));
    if (method.empty()) return;
    if (!IsPageFunction(pkg.Window(), method))
      throw atl::com_error(E_INVALIDARG, u"the page call does not name a function of the page");
    CComVariant params = vltbase::InvokeMemberByName(record, u"Item", {CComVariant(u"params"), MissingVariant()},
                                                     vltbase::kInvokeGet);
    std::u16string name = method;
    Call(pkg.Window(), name.c_str(), {params});
  }

  void CheckPageHelp(const Package& pkg) {
    if (!PageHelpNode(pkg)) return;
    CComVariant tools;
    // Without the shell tools or the help plug-in the page shows no help notice; its load goes on.
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &tools, pkg.get(), u"VLTTools"))) return;
    CComPtr<IDispatch> vlttools = QueryDispatchIn(tools);
    if (!vlttools) return;
    CComVariant enabled = vltbase::InvokeMemberByName(vlttools, u"AlertEnabled", {CComVariant(kPageHelpAlert)},
                                                      vltbase::kInvokeGet);
    if (!vltbase::VariantToBool(enabled)) return;
    CComPtr<IDispatch> context = PackageMember(pkg, u"ClientContext");
    CComPtr<IDispatch> help = context ? QueryDispatchIn(vltbase::InvokeMemberByName(context, u"Plugin", {CComVariant(kHelpPlugin)},
                                                                             vltbase::kInvokeGet))
                                      : nullptr;
    // The help plug-in is optional: without it the page simply shows no help notice.
    if (!help) return;
    CComVariant show;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &show, help, u"CheckShowPageHelp",
                                             {Prop(pkg.Document(), u"URL"), CComVariant(true)})))
      return;
    if (vltbase::VariantToBool(show)) ShowPageHelp(pkg);
  }

  LONG cookies_[kCount] = {-1, -1, -1, -1, -1, -1};
  bool pageLoaded_ = false;
};

HRESULT CreatePageEvents(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageEvents>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageEvents, vlt::behaviors::CPageEvents)
