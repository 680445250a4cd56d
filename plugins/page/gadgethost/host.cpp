// The gadget page's assistant and the flyout page's assistant.
#include "com/api.h"
#include "com/strings.h"
#include "vltbase/url_policy.h"
#include "gadgethost/gadgethost.h"

namespace vlt::page {
namespace {

constexpr CLSID kClientHelper = "E113AF9C-C807-4F9A-8278-C45621A14A97"_guid;
constexpr CLSID kMessageFilter = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr char16_t kContainerUrl[] = u"vlt://{page}/sidebar/gadgetcontainer.htm?guid=%s&guidstock=%s";

// The sizes a gadget keeps: the property name its web part uses, its settings key, its default.
struct SizeKey {
  const char16_t* name;
  const char16_t* key;
  const char16_t* def;
};
constexpr SizeKey kSizes[] = {{u"height", u"undockedHeight", u"200"},
                              {u"width", u"undockedWidth", u"197"},
                              {u"dockedHeight", u"dockedHeight", u"121"},
                              {u"dockedWidth", u"dockedWidth", u"130"}};

CComPtr<IDispatch> Create(const CLSID& clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

CComPtr<IDispatch> Need(IDispatch* from, const char16_t* name) {
  CComPtr<IDispatch> d = QueryDispatchIn(Prop(from, name));
  if (!d) atl::check(atl::SetErrorInfoText(E_POINTER, std::u16string(u"The gadget page has no ") + name + u"."));
  return d;
}

CComPtr<IDispatch> ElementOf(IDispatch* document, const char16_t* id) {
  CComPtr<IDispatch> all = QueryDispatchIn(Prop(document, u"all"));
  CComVariant v;
  if (!all || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, all, u"item", {CComVariant(id)}))) return nullptr;
  return QueryDispatchIn(v);
}

CComPtr<IDispatch> StyleOf(IDispatch* e) { return e ? QueryDispatchIn(Prop(e, u"style")) : nullptr; }
void Show(IDispatch* e, bool shown) {
  if (CComPtr<IDispatch> s = StyleOf(e)) Put(s, u"display", CComVariant(shown ? u"" : u"none"));
}
void NeedElement(IDispatch* e) {
  if (!e) atl::check(atl::SetErrorInfoText(E_POINTER, u"The gadget page lacks one of its elements."));
}

CComPtr<IDispatch> NativeDelegate(IUnknown* instance, DelegateCallback cb, const VARIANT& context) {
  CComPtr<IDispatch> sys = Create(kAjaxSystem);
  CComPtr<IAjaxSystem_helper> helper = Package::Need<IAjaxSystem_helper>(sys);
  CComPtr<IDispatch> d;
  atl::check(helper->CreateDelegateVC1(instance, reinterpret_cast<LONGLONG>(cb), context, &d));
  return d;
}

}  // namespace

class CGadgetHostAssist final : public atl::Object<CGadgetHostAssist, atl::IDispatchImpl<IGadgetHostAssist>,
                                                   atl::IProvideClassInfo2Impl<coclass_GadgetHostAssist>, IObjectWithSite> {
 public:
  HRESULT FinalConstruct() {
    // Calls from the agent come in while this thread waits on its own calls out.
    return atl::guard([&] {
      filter_ = Create(kMessageFilter);
      Put(filter_, u"HandleTopLevelCallPending", CComVariant(false));
      Call(filter_, u"Register");
    });
  }
  void FinalRelease() {
    if (filter_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter_, u"UnRegister");
  }

  HRESULT SetSite(IUnknown* site) override {
    site_ = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

  HRESULT Initialize(IDispatch* pParams) override {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> keep(this);
      helper_ = Create(kClientHelper);
      Call(helper_, u"Initialize", {MissingVariant()});
      SetUpGadgetPage(pParams);
      WireClientHelperEvents(true);
      Call(helper_, u"Start", {CComVariant(false)});
      if (helper_) UpdateState();
    });
  }

  HRESULT Dispose() override {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> keep(this);
      if (CComPtr<IDispatch> helper = helper_) {
        // A started helper stops its session first, while the handlers are still attached.
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
        WireClientHelperEvents(false);
        helper_.Release();
      }
      WireWindowResize(false);
      startAgent_.Release();
      openDataFile_.Release();
      container_.Release();
      document_.Release();
      window_.Release();
      system_.Release();
      gadget_.Release();
      settings_.Release();
      DisconnectAgent();
    });
  }

  HRESULT ResizeGadget(BSTR bstrSizeName, VARIANT vValue) override {
    return atl::guard([&] {
      std::u16string name(vlt::bstr_view(bstrSizeName));
      for (const SizeKey& s : kSizes)
        if (vlt::iequals(name, s.name)) Store(s, vltbase::VariantToString(vValue));
      ApplyDockState();
    });
  }

  HRESULT ResizeGadget2(IDispatch* pParams) override {
    return atl::guard([&] {
      for (const SizeKey& s : kSizes) {
        CComVariant v;
        if (pParams && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, pParams, u"Item",
                                                               {CComVariant(s.name), CComVariant(u"")}))) {
          std::u16string text = vltbase::VariantToString(v);
          if (!text.empty()) Store(s, text);
        }
      }
      ApplyDockState();
    });
  }

  HRESULT CloseGadget() override {
    return atl::guard([&] {
      if (gadget_) Call(gadget_, u"close");
    });
  }

  static HRESULT OnDelegate(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> self = static_cast<CGadgetHostAssist*>(static_cast<IGadgetHostAssist*>(instance));
      std::u16string what = context.vt == VT_BSTR ? std::u16string(vlt::bstr_view(context.bstrVal)) : u"";
      if (what == u"checkState") return self->ApplyDockState();
      if (what == u"OnShouldStart") return self->StartSession();
      if (what == u"OnShouldStop") return self->StopSession();
      self->OnClick(QueryDispatchIn(arg));
      return S_OK;
    });
  }
  static HRESULT OnResize(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> self = static_cast<CGadgetHostAssist*>(static_cast<IGadgetHostAssist*>(instance));
      CComPtr<IDispatch> e = QueryDispatchIn(arg);
      if (!e) e = self->window_ ? QueryDispatchIn(Prop(self->window_, u"event")) : nullptr;
      if (!e || Text(Prop(e, u"type")) == u"resize") self->LayoutContainer();
    });
  }
  static HRESULT OnContainer(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CGadgetHostAssist* self = static_cast<CGadgetHostAssist*>(static_cast<IGadgetHostAssist*>(instance));
      if (arg.vt == VT_DISPATCH && arg.pdispVal) self->containerDocument_ = arg.pdispVal;
    });
  }

 private:
  IUnknown* Self() { return static_cast<IGadgetHostAssist*>(this); }

  std::u16string ReadSetting(const char16_t* key, const char16_t* def) {
    std::u16string v = Text(Call(settings_, u"readString", {CComVariant(key)}));
    return v.empty() ? std::u16string(def) : v;
  }
  void WriteSetting(const char16_t* key, const std::u16string& value) { Call(settings_, u"writeString", {CComVariant(key), Var(value)}); }
  std::u16string& SizeOf(const SizeKey& s) { return sizes_[&s - kSizes]; }
  void Store(const SizeKey& s, const std::u16string& value) {
    SizeOf(s) = value;
    WriteSetting(s.key, value);
  }

  void SetUpGadgetPage(IDispatch* params) {
    document_ = Need(params, u"document");
    window_ = Need(document_, u"parentWindow");
    container_ = ElementOf(document_, u"container");
    startAgent_ = ElementOf(document_, u"startAgent");
    openDataFile_ = ElementOf(document_, u"openDataFile");
    system_ = Need(window_, u"System");
    gadget_ = Need(system_, u"Gadget");
    settings_ = Need(gadget_, u"Settings");
    stockGuid_ = GetStockGuid();
    for (const SizeKey& s : kSizes) SizeOf(s) = ReadSetting(s.key, s.def);
    instanceGuid_ = GetInstanceGuid();
    CComPtr<IDispatch> check = NativeDelegate(Self(), &OnDelegate, CComVariant(u"checkState"));
    Put(gadget_, u"onDock", Var(check.p));
    Put(gadget_, u"onUndock", Var(check.p));
    ApplyDockState();
    WireWindowResize(true);
    LayoutContainer();
  }

  std::u16string GetInstanceGuid() {
    std::u16string g = Text(Call(settings_, u"readString", {CComVariant(u"guid")}));
    if (!g.empty()) return g;
    GUID id;
    atl::check(CoCreateGuid(&id));
    LPOLESTR text = nullptr;
    atl::check(StringFromCLSID(id, &text));
    g = text;
    CoTaskMemFree(text);
    WriteSetting(u"guid", g);
    return g;
  }

  std::u16string GetStockGuid() {
    std::u16string url = Text(Prop(document_, u"URL"));
    std::size_t slash = url.rfind(u'/'), dot = url.rfind(u'.');
    if (slash == std::u16string::npos || dot == std::u16string::npos || dot <= slash) return {};
    return url.substr(slash + 1, dot - slash - 1);
  }

  HRESULT ApplyDockState() {
    return atl::guard([&] {
      if (!gadget_ || !document_) return;
      bool docked = vltbase::VariantToBool(Prop(gadget_, u"docked"), false);
      CComPtr<IDispatch> style = StyleOf(Need(document_, u"body"));
      Put(style, u"width", Var(docked ? sizes_[3] : sizes_[1]));
      Put(style, u"height", Var(docked ? sizes_[2] : sizes_[0]));
    });
  }

  void LayoutContainer() {
    NeedElement(container_);
    CComPtr<IDispatch> body = Need(document_, u"body");
    CComPtr<IDispatch> style = StyleOf(container_);
    Put(style, u"position", CComVariant(u"absolute"));
    Put(style, u"top", CComVariant(u"0px"));
    Put(style, u"left", CComVariant(u"0px"));
    Put(style, u"width", CComVariant(PropLong(body, u"clientWidth")));
    Put(style, u"height", CComVariant(PropLong(body, u"clientHeight")));
  }

  void WireWindowResize(bool attach) {
    if (!window_) return;
    if (attach) {
      resize_ = NativeDelegate(Self(), &OnResize, MissingVariant());
      Call(window_, u"attachEvent", {CComVariant(u"onresize"), Var(resize_.p)});
    } else if (resize_) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, window_, u"detachEvent",
                                    {CComVariant(u"onresize"), Var(resize_.p)});
      resize_.Release();
    }
  }

  void WireClientHelperEvents(bool attach) {
    if (attach) {
      Put(helper_, u"OnShouldStart", Var(NativeDelegate(Self(), &OnDelegate, CComVariant(u"OnShouldStart")).p));
      Put(helper_, u"OnShouldStop", Var(NativeDelegate(Self(), &OnDelegate, CComVariant(u"OnShouldStop")).p));
      click_ = NativeDelegate(Self(), &OnDelegate, MissingVariant());
      NeedElement(startAgent_);
      NeedElement(openDataFile_);
      for (IDispatch* e : {startAgent_.p, openDataFile_.p}) Call(e, u"attachEvent", {CComVariant(u"onclick"), Var(click_.p)});
      return;
    }
    CComVariant null;
    null.vt = VT_DISPATCH;
    null.pdispVal = nullptr;
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, helper_, u"OnShouldStart", {null});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, helper_, u"OnShouldStop", {null});
    if (click_)
      for (IDispatch* e : {startAgent_.p, openDataFile_.p})
        if (e) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, e, u"detachEvent", {CComVariant(u"onclick"), Var(click_.p)});
    click_.Release();
  }

  void OnClick(IDispatch* event) {
    if (!event && window_) event = QueryDispatchIn(Prop(window_, u"event"));
    if (!event || Text(Prop(event, u"type")) != u"click") return;
    CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
    std::u16string id = src ? Text(Prop(src, u"id")) : u"";
    if ((id == u"startAgent" || id == u"openDataFile") && helper_) Call(helper_, u"Start", {MissingVariant()});
  }

  HRESULT StartSession() {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> keep(this);
      ConnectAgent();
      if (helper_) LoadContainer();
      if (helper_) UpdateState();
    });
  }
  HRESULT StopSession() {
    return atl::guard([&] {
      CComPtr<CGadgetHostAssist> keep(this);
      UnloadContainer();
      DisconnectAgent();
      if (helper_) UpdateState();
    });
  }

  void ConnectAgent() {
    pageHelper_ = QueryDispatchIn(Call(helper_, u"CreatePageHelper", {CComVariant(u"GadgetHostAssist")}));
    package_ = pageHelper_ ? QueryDispatchIn(Prop(pageHelper_, u"o")) : nullptr;
    if (!package_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The gadget could not reach the program."));
    sidebar_ = QueryDispatchIn(Call(Need(package_, u"ClientContext"), u"Plugin", {CComVariant(kSidebarThread)}));
  }
  void DisconnectAgent() {
    sidebar_.Release();
    package_.Release();
    pageHelper_.Release();
  }

  void LoadContainer() {
    UnloadContainer();
    NeedElement(container_);
    CComPtr<IDispatch> callback = NativeDelegate(Self(), &OnContainer, MissingVariant());
    CComPtr<IDispatch> sys = Need(package_, u"Sys");
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(sys, u"EventParamEntity"));
    Put(params, u"callback", Var(callback.p));
    Put(params, u"document", Var(document_.p));
    CComPtr<IDispatch> value = QueryDispatchIn(Prop(sys, u"EventParamEntity"));
    Put(value, u"method", CComVariant(u"servo"));
    Put(value, u"params", Var(params.p));
    std::u16string text = kContainerUrl;
    text.replace(text.find(u"%s"), 2, Escaped(instanceGuid_));
    text.replace(text.find(u"%s"), 2, Escaped(stockGuid_));
    CComPtr<IDispatch> system = QueryDispatchIn(Call(Need(package_, u"ClientContext"), u"Plugin", {CComVariant(kSystemPlugin)}));
    if (!system) atl::check(atl::SetErrorInfoText(E_FAIL, u"The program's system services are not reachable."));
    std::u16string url = Text(Call(system, u"CreateSessionValueAndCombineURL", {Var(value.p), Var(text)}));
    if (!helper_) return;  // the gadget closed meanwhile
    Put(container_, u"src", Var(url));
  }

  // The guids come from the settings and the page's name: they go into the address as values.
  static std::u16string Escaped(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) {
      if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'{' || c == u'}' || c == u'-')
        out += c;
      else {
        static const char16_t hex[] = u"0123456789ABCDEF";
        for (unsigned char b : vlt::to_utf8(std::u16string(1, c))) {
          out += u'%';
          out += hex[b >> 4];
          out += hex[b & 15];
        }
      }
    }
    return out;
  }

  void UnloadContainer() {
    if (CComPtr<IDispatch> doc = std::move(containerDocument_)) {
      CComPtr<IDispatch> body = QueryDispatchIn(Prop(doc, u"body"));
      if (body) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, body, u"UnloadPage");
    }
    if (container_) Put(container_, u"src", CComVariant(u"about:blank"));
  }

  void UpdateState() {
    CComPtr<IDispatch> config = QueryDispatchIn(Prop(helper_, u"Config"));
    bool started = config && vltbase::VariantToBool(Prop(config, u"AgentStarted"), false);
    bool open = started && vltbase::VariantToBool(Prop(config, u"DataFileOpened"), false);
    NeedElement(startAgent_);
    NeedElement(openDataFile_);
    NeedElement(container_);
    Show(startAgent_, !started);
    Show(openDataFile_, started && !open);
    Show(container_, started && open);
  }

  CComPtr<IDispatch> filter_, document_, window_, container_, system_, gadget_, settings_;
  CComPtr<IDispatch> containerDocument_, pageHelper_, package_, sidebar_, helper_, resize_, startAgent_, openDataFile_, click_;
  CComPtr<IUnknown> site_;
  std::u16string instanceGuid_, stockGuid_;
  std::u16string sizes_[4];  // in the order of kSizes
};

class CGadgetFlyoutAssist final : public atl::Object<CGadgetFlyoutAssist, atl::IDispatchImpl<IGadgetFlyoutAssist>,
                                                     atl::IProvideClassInfo2Impl<coclass_GadgetFlyoutAssist>> {
 public:
  HRESULT Initialize(IDispatch* pParams) override {
    return atl::guard([&] {
      document_ = Need(pParams, u"document");
      window_ = Need(document_, u"parentWindow");
      frame_ = ElementOf(document_, u"container");
      if (frame_ && !vlt::iequals(Text(Prop(frame_, u"tagName")), u"iframe") && !vlt::iequals(Text(Prop(frame_, u"tagName")), u"frame"))
        frame_.Release();
      system_ = Need(window_, u"System");
      gadget_ = Need(system_, u"Gadget");
      settings_ = Need(gadget_, u"Settings");
      if (frame_) Put(frame_, u"src", CComVariant(u"about:blank"));
      std::u16string url = Text(Call(settings_, u"readString", {CComVariant(u"_flyouturl")}));
      if (!frame_) atl::check(atl::SetErrorInfoText(E_POINTER, u"The flyout page has no frame to show its page in."));
      // The address comes from the gadget's settings, which anyone may write: only what a trusted
      // page may frame is shown.
      vltbase::url::Decision d = vltbase::url::Check(url, vltbase::url::Use::kFrame, vltbase::url::Trust::kTrusted);
      Put(frame_, u"src", Var(d && !d.url.empty() ? d.url : std::u16string(u"about:blank")));
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] {
      if (frame_) Put(frame_, u"src", CComVariant(u"about:blank"));
      frame_.Release();
      document_.Release();
      window_.Release();
      system_.Release();
      gadget_.Release();
      settings_.Release();
    });
  }

 private:
  CComPtr<IDispatch> document_, window_, frame_, system_, gadget_, settings_;
};

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(GadgetHostAssist, vlt::page::CGadgetHostAssist)
VLT_OBJECT_ENTRY_AUTO(GadgetFlyoutAssist, vlt::page::CGadgetFlyoutAssist)
