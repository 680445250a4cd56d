#include "controller.h"

#include <vector>

#include "atl/module.h"
#include "class_script.h"
#include "com/api.h"
#include "com/strings.h"
#include "package.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace bars {

namespace {

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kClientHelper = "E113AF9C-C807-4F9A-8278-C45621A14A97"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kMenuExtManager = "A9E1B1A6-3D63-485C-8063-131F28A2CD96"_guid;
constexpr char16_t kStartButton[] = u"_innerButtons_startVeltrane";
constexpr char16_t kOpenFileButton[] = u"_innerButtons_openDataFile";

// A member object, or none when the member is absent or fails (a package without an agent has
// no language store, for one).
CComPtr<IDispatch> Prop(IDispatch* target, const char16_t* name) {
  CComVariant v;
  if (!target || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, target, name, {}))) return nullptr;
  return vltbase::QueryDispatchIn(v);
}

template <class I>
HRESULT Give(I* object, I** out) {
  if (!out) return E_POINTER;
  *out = object;
  if (object) object->AddRef();
  return S_OK;
}

}  // namespace

// ---- context

CComPtr<IDispatch> CToolbarContext::DocumentOf() const {
  if (!controller_) return nullptr;
  return Prop(controller_->Browser(), u"Document");
}

HRESULT CToolbarContext::get_WebBrowser(IDispatch** browser) {
  return Give<IDispatch>(controller_ ? controller_->Browser().p : nullptr, browser);
}

HRESULT CToolbarContext::get_Toolbar(IDispatch** toolbar) {
  CToolbar* main = controller_ ? controller_->MainToolbar() : nullptr;
  return Give<IDispatch>(main ? static_cast<IToolbar*>(main) : nullptr, toolbar);
}

HRESULT CToolbarContext::get_Page(IDispatch** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  return atl::guard([&] {
    if (controller_) *page = Prop(controller_->PageHelper(), u"page").Detach();
  });
}

HRESULT CToolbarContext::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  return atl::guard([&] { *document = DocumentOf().Detach(); });
}

HRESULT CToolbarContext::get_Window(IDispatch** window) {
  if (!window) return E_POINTER;
  return atl::guard([&] { *window = Prop(DocumentOf(), u"parentWindow").Detach(); });
}

HRESULT CToolbarContext::get_OwnerWindow(IDispatch** window) {
  return Give<IDispatch>(controller_ ? controller_->OwnerWindow() : nullptr, window);
}

HRESULT CToolbarContext::InvokeMenuExtCommand(BSTR guid) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> window = Prop(DocumentOf(), u"parentWindow");
    if (!window) return S_OK;
    std::u16string url = u"guid=" + vlt::bstr_text(guid);
    CComPtr<IDispatch> manager;
    if (FAILED(CoCreateInstance(kMenuExtManager, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&manager))))
      return S_OK;
    // The toolbar's own page owns the command's dialogs, whatever page the browser shows.
    IDispatch* owner = controller_ ? controller_->OwnerWindow() : nullptr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, manager, u"Handle",
                                         {CComVariant(url.c_str()), CComVariant(window.p), vltbase::MissingVariant(),
                                          owner ? CComVariant(owner) : vltbase::MissingVariant()});
  });
}

HRESULT CToolbarContext::ShowBand(VARIANT item) {
  return atl::guard([&] {
    if (!controller_) return;
    CComPtr<IDispatch> tools = Prop(controller_->Package(), u"VLTTools");
    if (!tools) return;
    CComPtr<IDispatch> browser = controller_->Browser();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, tools, u"ShowBand", {item, CComVariant(browser.p)});
  });
}

// ---- controller

void CToolbarInfo::FinalRelease() { TeardownToolbar(); }

CComPtr<IDispatch> CToolbarInfo::Browser() const {
  CComPtr<IDispatch> browser;
  if (provider_) provider_->GetWebBrowser(&browser);
  return browser;
}

CToolbarButton* CToolbarInfo::FindButton(LONG cmdId) const {
  auto it = buttons_.find(cmdId);
  return it == buttons_.end() ? nullptr : it->second;
}

std::u16string CToolbarInfo::PluginGuid(LONG cookie) const {
  auto it = entries_.find(cookie);
  return it == entries_.end() ? std::u16string() : it->second.guid;
}

LONG CToolbarInfo::PluginButtonsCookie(const std::u16string& guid) const {
  auto it = pluginButtons_.find(guid);
  return it == pluginButtons_.end() ? -1 : it->second;
}

void CToolbarInfo::EnsureStarted(Entry& entry) {
  if (entry.callback || entry.progid.empty()) return;
  CLSID clsid{};
  HRESULT hr = entry.progid[0] == u'{' ? CLSIDFromString(entry.progid.c_str(), &clsid)
                                       : CLSIDFromProgID(entry.progid.c_str(), &clsid);
  if (FAILED(hr)) return;
  // In-process classes only: the band runs inside the browser's process.
  CComPtr<IToolbarCallback> callback;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IToolbarCallback::iid,
                              reinterpret_cast<void**>(&callback))) || !callback)
    return;
  entry.callback = callback;
  callback->OnStart(CComVariant(entry.cookie), context_ ? static_cast<IToolbarContext*>(context_.p) : nullptr);
}

CComPtr<IToolbarCallback> CToolbarInfo::GetCallback(LONG cookie) {
  auto it = entries_.find(cookie);
  if (it == entries_.end()) return nullptr;
  EnsureStarted(it->second);
  return it->second.callback;
}

void CToolbarInfo::NotifyBandInfo() {
  notifyBandInfo_ = true;
  if (provider_) provider_->NotifyBandInfoChanged();
}

bool CToolbarInfo::ClientConfig(const char16_t* name) const {
  CComPtr<IDispatch> config = Prop(clientHelper_, u"Config");
  CComVariant v;
  return config && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, config, name, {})) &&
         vltbase::VariantToBool(v, false);
}

HRESULT CToolbarInfo::Init(IUnknown* provider) {
  return atl::guard([&]() -> HRESULT {
    if (!provider) return E_POINTER;
    if (provider_) return E_FAIL;  // one host per controller
    atl::check(provider->QueryInterface(IToolbarProvider::iid, reinterpret_cast<void**>(&provider_)));
    CComPtr<IDispatch> params;
    CLSID entityset{};
    if (SUCCEEDED(CLSIDFromProgID(u"VeltraneCore.Entityset", &entityset)) &&
        SUCCEEDED(CoCreateInstance(entityset, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&params))))
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, params, u"Item",
                                    {CComVariant(u"setConfig"), vltbase::MissingVariant(), CComVariant(false)});
    if (SUCCEEDED(CoCreateInstance(kClientHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&clientHelper_)))) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, clientHelper_, u"Initialize", {CComVariant(params.p)});
      SetClientHandlers(true);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, clientHelper_, u"Start", {CComVariant(false)});
    }
    notifyBandInfo_ = false;
    // The helper's start may have rebuilt the bar already (its first state came at once): a
    // second build would leave the first one's buttons on the page, answering no command.
    if (!main_) BuildToolbar();  // a failed first build leaves no toolbar until a rebuild succeeds
    NotifyBandInfo();
    return S_OK;
  });
}

CComPtr<IDispatch> CToolbarInfo::CustomizeSystem() const {
  return customizeSystem_ ? customizeSystem_ : Prop(Prop(package_, u"ClientContext"), u"System");
}

CComPtr<IDispatch> CToolbarInfo::CustomizeEvents() const {
  return customizeEvents_ ? customizeEvents_ : Prop(Prop(package_, u"ClientContext"), u"Event");
}

CComPtr<IAjaxSystem_helper> CToolbarInfo::Delegates() const {
  CComVariant sys2;
  if (!package_ || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &sys2, package_, u"Sys2", {})) ||
      (sys2.vt != VT_UNKNOWN && sys2.vt != VT_DISPATCH) || !sys2.punkVal)
    return nullptr;
  CComPtr<IAjaxSystem_helper> helper;
  sys2.punkVal->QueryInterface(IAjaxSystem_helper::iid, reinterpret_cast<void**>(&helper));
  return helper;
}

// The toolbar element of the stored customisation, made in memory when the document has none.
CComPtr<IDispatch> CToolbarInfo::GetCustomizeToolbarNode(HRESULT* hr) {
  *hr = S_OK;
  CComPtr<IDispatch> system = CustomizeSystem();
  if (!system) return nullptr;
  CComVariant xml;
  *hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &xml, system, u"LoadCustomizeXML", {});
  if (*hr == E_NOTIMPL) *hr = S_OK;  // a system plug-in that keeps no customisation: none stored
  if (FAILED(*hr)) return nullptr;
  CComPtr<IDispatch> tools = Prop(package_, u"Tools");
  CComVariant node;
  if (!tools || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &node, tools, u"NodeFromXML",
                                                     {CComVariant(vltbase::VariantToString(xml).c_str())})))
    return nullptr;
  CComPtr<IDispatch> root = vltbase::QueryDispatchIn(node);
  if (!root) return nullptr;
  if (CComPtr<IDispatch> element = vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(root, u"selectSingleNode", {CComVariant(u"toolbar")})))
    return element;
  CComPtr<IDispatch> document = Prop(root, u"ownerDocument");
  CComPtr<IDispatch> element =
      document ? vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(document, u"createElement", {CComVariant(u"toolbar")})) : nullptr;
  if (!element) return nullptr;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, root, u"appendChild", {CComVariant(element.p)});
  return element;
}

HRESULT CToolbarInfo::LoadButtonMode() {
  buttonMode_ = 0;
  HRESULT hr = S_OK;
  CComPtr<IDispatch> element = GetCustomizeToolbarNode(&hr);
  if (FAILED(hr)) return hr;
  if (element) buttonMode_ = vltbase::VariantToLong(ReadAttribute(package_, element, u"buttonMode", CComVariant(LONG(0))), 0);
  return S_OK;
}

// Stores the mode and publishes it; this toolbar's labels follow with every other toolbar's,
// when the notice comes back.
HRESULT CToolbarInfo::PutButtonMode(LONG mode) {
  return atl::guard([&]() -> HRESULT {
    buttonMode_ = mode;
    HRESULT hr = S_OK;
    CComPtr<IDispatch> element = GetCustomizeToolbarNode(&hr);
    if (FAILED(hr) || !element) return S_OK;  // nothing stored to write into
    CComPtr<IDispatch> sys = Prop(package_, u"Sys");
    if (!sys) return E_FAIL;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, sys, u"SetAttribute",
                                             {CComVariant(element.p), CComVariant(u"buttonMode"), CComVariant(mode)}));
    CComPtr<IDispatch> customize = Prop(element, u"parentNode");
    std::u16string xml = customize ? vltbase::VariantToString(vltbase::GetPropertyByName(customize, u"xml")) : std::u16string();
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, CustomizeSystem(), u"SaveCustomizeXML",
                                         {CComVariant(xml.c_str()), CComVariant(u"buttonMode")});
  });
}

HRESULT CToolbarInfo::ReloadButtonMode() {
  HRESULT hr = LoadButtonMode();
  if (FAILED(hr)) return hr;
  notifyBandInfo_ = false;
  if (main_) main_->UpdateButtonModes(buttonMode_);
  NotifyBandInfo();
  return S_OK;
}

HRESULT CToolbarInfo::SubscribeCustomizeXML(bool on) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> events = CustomizeEvents();
    if (!on) {
      if (customizeCookie_.vt == VT_EMPTY) return S_OK;
      CComVariant cookie;
      cookie.Attach(&customizeCookie_);
      return events ? vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, events, u"deleteSubscription", {cookie})
                    : S_OK;
    }
    CComPtr<IAjaxSystem_helper> helper = Delegates();
    CComPtr<IDispatch> sys = Prop(package_, u"Sys");
    if (!events || !helper || !sys) return E_FAIL;
    CComPtr<IDispatch> delegate;
    atl::check(helper->CreateDelegateVC1(static_cast<IToolbarInfo*>(this), reinterpret_cast<LONGLONG>(&CToolbarInfo::OnCustomizeXML),
                                         vltbase::MissingVariant(), &delegate));
    CComPtr<IDispatch> params = Prop(sys, u"EventParamList");
    if (!params) return E_FAIL;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, params, u"AddTail", {CComVariant(delegate.p)}));
    CComVariant cookie;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cookie, events, u"addSubscription",
                                             {CComVariant(LONG(2)), CComVariant(params.p), CComVariant(u"CustomizeXML")}));
    customizeCookie_ = cookie;
    return S_OK;
  });
}

HRESULT CToolbarInfo::OnCustomizeXML(VARIANT params, VARIANT, IUnknown* instance, VARIANT*) {
  auto* self = static_cast<CToolbarInfo*>(static_cast<IToolbarInfo*>(static_cast<IDispatch*>(instance)));
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> list = vltbase::QueryDispatchIn(params);
    if (!list) return S_OK;
    std::u16string code = vltbase::VariantToString(vltbase::InvokeMemberByName(list, u"GetHead", {}));
    CComPtr<CToolbarInfo> keep(self);
    if (vlt::iequals(code, u"buttonMode")) return self->ReloadButtonMode();
    if (vlt::iequals(code, u"toolbar")) return self->RebuildToolbar();
    return S_OK;
  });
}

HRESULT CToolbarInfo::ScheduleRebuild(bool on) {
  return atl::guard([&]() -> HRESULT {
    if (rebuildTimer_) {
      LONG id = rebuildTimer_;
      rebuildTimer_ = 0;
      CComPtr<IDispatch> timer;
      timer.Attach(rebuildTimerObject_.Detach());
      if (timer) atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, timer, u"clearTimeout", {CComVariant(id)}));
    }
    if (!on) return S_OK;
    CComPtr<IAjaxSystem_helper> helper = Delegates();
    CComPtr<IDispatch> timer = Prop(package_, u"Timer");
    if (!helper || !timer) return E_FAIL;
    CComPtr<IDispatch> delegate;
    atl::check(helper->CreateDelegateVC3(static_cast<IToolbarInfo*>(this), reinterpret_cast<LONGLONG>(&CToolbarInfo::OnClientEvent),
                                         CComVariant(u"delayrebuildtoolbar"), &delegate));
    CComVariant id;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &id, timer, u"setTimeout",
                                             {CComVariant(delegate.p), CComVariant(LONG(0))}));
    rebuildTimer_ = vltbase::VariantToLong(id, 0);
    rebuildTimerObject_ = timer;
    return S_OK;
  });
}

HRESULT CToolbarInfo::SetClientHandlers(bool on) {
  return atl::guard([&]() -> HRESULT {
    if (!clientHelper_) return S_OK;
    CComVariant start, stop;
    if (on) {
      CComPtr<IUnknown> sys;
      atl::check(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&sys)));
      CComQIPtr<IAjaxSystem_helper> helper(sys);
      if (!helper) return E_NOINTERFACE;
      for (auto [out, context] : {std::pair{&start, u"OnShouldStart"}, std::pair{&stop, u"OnShouldStop"}}) {
        CComPtr<IDispatch> delegate;
        atl::check(helper->CreateDelegateVC3(static_cast<IToolbarInfo*>(this),
                                             reinterpret_cast<LONGLONG>(&CToolbarInfo::OnClientEvent), CComVariant(context), &delegate));
        out->vt = VT_DISPATCH;
        out->pdispVal = delegate.Detach();
      }
    } else {
      start = stop = CComVariant(static_cast<IDispatch*>(nullptr));
    }
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, clientHelper_, u"OnShouldStart", {start}));
    return vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, clientHelper_, u"OnShouldStop", {stop});
  });
}

HRESULT CToolbarInfo::OnClientEvent(VARIANT, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
  auto* self = static_cast<CToolbarInfo*>(static_cast<IToolbarInfo*>(static_cast<IDispatch*>(instance)));
  return atl::guard([&]() -> HRESULT {
    std::u16string text = context.vt == VT_BSTR ? vltbase::VariantToString(context) : std::u16string();
    CComPtr<CToolbarInfo> keep(self);
    if (text == u"OnShouldStart" || text == u"OnShouldStop") return self->RebuildToolbar();
    if (text == u"delayrebuildtoolbar") {
      self->rebuildTimer_ = 0;
      self->rebuildTimerObject_.Release();
      return self->RebuildToolbar();
    }
    return S_OK;
  });
}

HRESULT CToolbarInfo::BuildToolbar() {
  return atl::guard([&]() -> HRESULT {
    const unsigned long build = teardowns_;
    auto superseded = [&] { return teardowns_ != build; };
    bool limited = !(ClientConfig(u"AgentStarted") && ClientConfig(u"DataFileOpened"));
    CComPtr<IDispatch> helper;
    if (FAILED(CoCreateInstance(kPageHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&helper))))
      return E_FAIL;
    CComPtr<IDispatch> browser = Browser();
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                             {CComVariant(u"ToolbarInfo"), vltbase::MissingVariant(),
                                              browser ? CComVariant(browser.p) : vltbase::MissingVariant()}));
    pageHelper_ = helper;
    CComPtr<IDispatch> package = Prop(helper, u"o");
    if (superseded()) return S_OK;
    package_ = package;
    if (!package_) return E_FAIL;
    if (!limited) atl::check(LoadButtonMode());
    if (superseded()) return S_OK;
    atl::check(atl::CreateInstance(context_));
    context_->SetController(this);
    atl::check(atl::CreateInstance(main_));
    LONGLONG handle = 0;
    provider_->GetToolbarHandle(&handle);
    main_->Initialize(this, package_, handle, 0, nullptr);
    if (limited) {
      LoadStartupButton();
      return S_OK;
    }
    atl::check(SubscribeCustomizeXML(true));
    if (superseded()) return S_OK;
    CComPtr<IDispatch> tools = Prop(package_, u"VLTTools");
    if (!tools) return E_FAIL;
    CComVariant records;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &records, tools, u"GetToolbars", {}));
    if (superseded()) return S_OK;
    return LoadToolbarPlugins(vltbase::QueryDispatchIn(records));
  });
}

void CToolbarInfo::LoadStartupButton() {
  const unsigned long build = teardowns_;
  if (startupTexts_.vt == VT_EMPTY) {
    if (CComPtr<IDispatch> language = Prop(package_, u"Language"))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &startupTexts_, language, u"getValues",
                                    {CComVariant(u"sidebar/startVeltrane,sidebar/openDataFile"),
                                     CComVariant(u"{00000000-0000-0000-0002-000000000005}")});
  }
  bool agent = ClientConfig(u"AgentStarted");
  // The texts' and the switch's calls may let a rebuild run, which takes this bar down.
  if (teardowns_ != build || !main_) return;
  CComPtr<CToolbar> bar = main_;
  CComPtr<IDispatch> created;
  if (FAILED(bar->NewButton(CComVariant(LONG(-1)), CComVariant(u"<button showText=\"true\" />"), vltbase::MissingVariant(),
                              &created)) ||
      !created)
    return;
  CComQIPtr<IToolbarButton> button(created);
  if (!button) return;
  button->put_Name(CComBSTR(agent ? kOpenFileButton : kStartButton));
  std::u16string text;
  if (CComPtr<IDispatch> texts = vltbase::QueryDispatchIn(startupTexts_)) {
    CComVariant item = vltbase::InvokeMemberByName(texts, u"Item", {CComVariant(LONG(agent ? 1 : 0))});
    text = vltbase::VariantToString(item);
  }
  // A language without these texts still labels the one button a person can press.
  if (text.empty()) text = agent ? u"Open a data file" : u"Start Veltrane";
  button->put_Text(CComBSTR(text.c_str()));
}

HRESULT CToolbarInfo::LoadToolbarPlugins(IDispatch* records) {
  if (!records) return S_OK;
  const unsigned long build = teardowns_;
  return atl::guard([&] {
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, records, u"MoveFirst", {});
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      auto text = [&](const char16_t* name) {
        return vltbase::VariantToString(ReadAttribute(package_, records, name, CComVariant(u"")));
      };
      auto flag = [&](const char16_t* name) {
        return vltbase::VariantToBool(ReadAttribute(package_, records, name, CComVariant(false)), false);
      };
      std::u16string guid = text(u"pluginGuid");
      LONG cookie = AddToolbarPlugin(guid, text(u"progid"), flag(u"loadNow"), text(u"__toolbar"));
      if (teardowns_ != build) return;  // a plug-in's start let a rebuild run: its bar stands
      if (flag(u"pluginButtons")) pluginButtons_[guid] = cookie;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, records, u"MoveNext", {}));
    }
  });
}

LONG CToolbarInfo::AddToolbarPlugin(const std::u16string& guid, const std::u16string& progid, bool loadNow,
                                    const std::u16string& xml) {
  LONG cookie = ++cookieCounter_;
  Entry& entry = entries_[cookie];
  entry.progid = progid;
  entry.cookie = cookie;
  entry.guid = guid;
  const unsigned long build = teardowns_;
  if (loadNow) EnsureStarted(entry);
  if (teardowns_ != build) return cookie;  // the entry went with the bar a rebuild took down
  if (main_) main_->Load(CComVariant(cookie), CComVariant(xml.c_str()));
  return cookie;
}

void CToolbarInfo::TeardownToolbar() {
  ++teardowns_;
  SubscribeCustomizeXML(false);
  ScheduleRebuild(false);
  std::map<LONG, Entry> entries;
  entries.swap(entries_);
  for (auto& [cookie, entry] : entries)
    if (entry.callback) entry.callback->OnStop();
  entries.clear();
  pluginButtons_.clear();
  if (main_) {
    CComPtr<CToolbar> main;
    main.Attach(main_.Detach());
    main->Uninitialize();
  }
  cmdCounter_ = cookieCounter_ = 0;
  if (context_) context_->SetController(nullptr);  // a context a plug-in kept reaches nothing now
  context_.Release();
  if (pageHelper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, pageHelper_, u"Dispose", {});
  pageHelper_.Release();
  package_.Release();
}

HRESULT CToolbarInfo::RebuildToolbar() {
  if (inMenuCommand_) {
    rebuildPending_ = true;
    return S_OK;
  }
  notifyBandInfo_ = false;
  TeardownToolbar();
  HRESULT hr = BuildToolbar();
  NotifyBandInfo();
  return hr;
}

HRESULT CToolbarInfo::Dispose() {
  return atl::guard([&] {
    notifyBandInfo_ = false;
    TeardownToolbar();
    NotifyBandInfo();
    provider_.Release();
    ownerWindow_.Release();  // the page holds the area that holds this controller
    if (clientHelper_) {
      SetClientHandlers(false);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, clientHelper_, u"Dispose", {});
      clientHelper_.Release();
    }
    startupTexts_.Clear();
  });
}

HRESULT CToolbarInfo::GetToolbar(IToolbar** toolbar) { return Give<IToolbar>(main_.p, toolbar); }

HRESULT CToolbarInfo::GetToolbarInner(IUnknown** toolbar) {
  return Give<IUnknown>(main_ ? static_cast<IToolbarInner*>(main_.p) : nullptr, toolbar);
}

HRESULT CToolbarInfo::GetWebBrowser(IDispatch** browser) {
  if (!browser) return E_POINTER;
  *browser = Browser().Detach();
  return S_OK;
}

HRESULT CToolbarInfo::GetButtonMode(LONG* mode) { return atl::SetOut(mode, buttonMode_); }

HRESULT CToolbarInfo::Inner_OnGetDispInfo(LONG cmdId, BSTR* tip) {
  if (!tip) return E_POINTER;
  CToolbarButton* b = main_ ? main_->GetButtonByCmdId(cmdId) : nullptr;
  std::u16string text = b ? b->Tip() : std::u16string();
  *tip = SysAllocString(text.c_str());
  return S_OK;
}

HRESULT CToolbarInfo::Inner_OnDropDown(LONG cmdId, VARIANT_BOOL* go) {
  if (!go) return E_POINTER;
  *go = VARIANT_TRUE;
  return atl::guard([&] {
    CComPtr<CToolbarButton> b(main_ ? main_->GetButtonByCmdId(cmdId) : nullptr);
    if (b) *go = b->OnDropDown() ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CToolbarInfo::Inner_OnToolbarCommand(LONG cmdId) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CToolbarButton> b(main_ ? main_->GetButtonByCmdId(cmdId) : nullptr);
    if (!b) return S_OK;
    if (vlt::iequals(b->ButtonName(), kStartButton) || vlt::iequals(b->ButtonName(), kOpenFileButton)) {
      if (clientHelper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, clientHelper_, u"Start", {});
      return S_OK;
    }
    return b->RunCommand();
  });
}

CToolbarButtonPopup* CToolbarInfo::PopupOfMenu(LONGLONG menu) const {
  if (!provider_ || !menu) return nullptr;
  LONGLONG data = 0;
  provider_->GetMenuData(menu, &data);
  // The menu data is the popup's command id.
  if (data <= 0 || data > 0x7fffffff) return nullptr;
  CToolbarButton* b = FindButton(static_cast<LONG>(data));
  return b && b->Kind() == u"popup" ? static_cast<CToolbarButtonPopup*>(b) : nullptr;
}

HRESULT CToolbarInfo::Inner_OnInitMenuPopup(LONGLONG menu) {
  return atl::guard([&] {
    CComPtr<CToolbarButton> keep(PopupOfMenu(menu));
    if (keep) static_cast<CToolbarButtonPopup*>(keep.p)->OnInitMenuPopup();
  });
}

HRESULT CToolbarInfo::Inner_OnMenuSelect(LONGLONG menu, LONG cmdId, BSTR* tip) {
  if (!tip) return E_POINTER;
  std::u16string text;
  if (CToolbarButtonPopup* popup = PopupOfMenu(menu))
    if (CToolbar* items = popup->Menu())
      if (CToolbarButton* b = items->GetButtonData(cmdId, false)) text = b->Tip();
  *tip = SysAllocString(text.c_str());
  return S_OK;
}

HRESULT CToolbarInfo::Inner_OnMenuCommand(LONGLONG menu, LONG position) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CToolbarButton> item;
    if (CToolbarButtonPopup* popup = PopupOfMenu(menu))
      if (CToolbar* items = popup->Menu()) item = items->GetButtonData(position, true);
    CComPtr<CToolbarInfo> keep(this);
    inMenuCommand_ = true;
    HRESULT hr = item ? item->RunCommand() : S_OK;
    inMenuCommand_ = false;
    if (rebuildPending_) {
      rebuildPending_ = false;
      ScheduleRebuild(true);
    }
    return hr;
  });
}

HRESULT CToolbarInfo::Inner_DestroyMenu(LONGLONG menu) {
  return atl::guard([&] {
    CComPtr<CToolbarButton> keep(PopupOfMenu(menu));
    if (keep) static_cast<CToolbarButtonPopup*>(keep.p)->DestroyPopupMenu();
  });
}

HRESULT CToolbarInfo::Inner_NeedNotifyBandInfoChanged(VARIANT_BOOL* need) {
  return atl::SetOut(need, notifyBandInfo_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CToolbarInfo::Inner_NotifySiteChanged() {
  for (auto& [cookie, entry] : entries_)
    if (entry.callback) entry.callback->OnSiteChanged();
  return S_OK;
}

}  // namespace bars

VLT_OBJECT_ENTRY_AUTO_SCRIPT(ToolbarContext, bars::CToolbarContext, BARS_CLASS_SCRIPT("7E1FA579-1730-484F-BF11-B1AD8091B4F3", "VeltraneBars.ToolbarContext", "CToolbarContext Object"))
VLT_OBJECT_ENTRY_AUTO_SCRIPT(ToolbarInfo, bars::CToolbarInfo, BARS_CLASS_SCRIPT("45AA7466-48D6-40D3-800D-45C44D77C7A6", "VeltraneBars.ToolbarInfo", "CToolbarInfo Object"))
