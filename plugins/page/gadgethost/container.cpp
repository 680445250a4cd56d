// The gadget container behaviour and the client frame it hosts the gadget's web part in.
#include "gadgethost/gadgethost.h"

#include "msxml/com.h"
#include "vltbase/trace.h"

namespace vlt::page {
namespace {

constexpr char16_t kSizeNames[][14] = {u"height", u"width", u"dockedHeight", u"dockedWidth"};

bool IsSizeName(const std::u16string& n) {
  for (auto* s : kSizeNames)
    if (n == s) return true;
  return false;
}

CComVariant Item(IDispatch* target, const char16_t* name, const VARIANT& def) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, target, u"Item", {CComVariant(name), def}))) return def;
  return v;
}

CComPtr<IDispatch> ParentWindow(IDispatch* document) { return QueryDispatchIn(Prop(document, u"parentWindow")); }

CComPtr<IDispatch> NewEntity(const Package& pkg) { return QueryDispatchIn(Prop(pkg.Sys(), u"EventParamEntity")); }

HRESULT GiveVariant(CComVariant v, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return v.Detach(out);
}

}  // namespace

HRESULT CreateGadgetContainer(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CGadgetContainer>(outer, riid, ppv); }
HRESULT CreateGadgetFrameAssist(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CGadgetFrameAssist>(outer, riid, ppv);
}

// ---- the client frame

void CPageWebPartClient::InitClient(CGadgetContainer* container, IDispatch* sidebar, IDispatch* package, IDispatch* service,
                                    IVeskControl* parent) {
  container_ = container;
  sidebar_ = sidebar;
  package_ = package;
  service_ = service;
  parent_ = parent;
  // The agent's nodes, copied into a document of this page: the frame reads them in place.
  auto copy = [&](const char16_t* name) -> model::Node {
    CComPtr<IDispatch> n = QueryDispatchIn(Prop(service, name));
    std::u16string xml = n ? Text(Prop(n, u"xml")) : u"";
    model::Document d;
    if (xml.empty() || !d.load_xml(xml)) return {};
    if (!holder_.document_element()) holder_.load_xml(u"<gadget/>");
    return model::CopyInto(holder_, d.document_element());
  };
  model::Node instance = copy(u"XMLNode"), stock = copy(u"XMLNodeStock");
  InitFrame(instance, stock, sidebar, package);
}

void CPageWebPartClient::BuildClient(bool append) {
  CComPtr<CPageWebPartClient> keep(this);
  ContextObject()->hostType = u"sidebar";
  BuildFrame(parent_);
  StartWebPart(append);
  StillOpen();
}

void CPageWebPartClient::CompleteClient() {
  CComPtr<CPageWebPartClient> keep(this);
  ApplyAppearance();
  StillOpen();
  AttachBehaviors();
  NotifyCreate();
}

void CPageWebPartClient::StillOpen() const {
  // The web part's calls and the reads of its values from the agent let other calls in: the
  // gadget may have closed, or the agent made the web part again, meanwhile.
  if (Closed()) atl::check(atl::SetErrorInfoText(E_ABORT, u"The gadget's web part closed while it was being made."));
}

bool CPageWebPartClient::HitTestInnerTopEdge(LONG x, LONG y) {
  Rect b = BoundsOf(Pkg().Dom(), ContainerElement());
  return x >= b.x + 2 && x < b.x + b.width - 2 && y >= b.y && y < b.y + 4;
}

bool CPageWebPartClient::ApplyProperty(const std::u16string& name, const VARIANT& value) {
  if (!IsSizeName(name)) return CPageWebPart::ApplyProperty(name, value);
  if (container_) container_->ForwardResizeGadget(name, value);
  return true;
}

void CPageWebPartClient::ApplyStyleProperty(const std::u16string& name, const VARIANT& value) {
  if (container_) container_->ForwardResizeGadget(name, value);
}

void CPageWebPartClient::ApplyHeight() {
  CComPtr<IDispatch> sizes = NewEntity(Pkg());
  for (auto* n : kSizeNames) Put(sizes, n, Value(n));
  if (container_) container_->ForwardResizeGadget2(sizes);
}

void CPageWebPartClient::ShowProperties() {
  Package pkg = Pkg();
  CComPtr<IDispatch> params = NewEntity(pkg);
  Put(params, u"ValueManager", Var(sidebar_.p));
  Put(params, u"WebPartGuid", Var(FrameGuid()));
  Put(params, u"WebPartContext", Var(static_cast<IPageWebPartContext*>(ContextObject())));
  CComPtr<IDispatch> value = NewEntity(pkg);
  Put(value, u"method", CComVariant(u"VeltranePage_ShowProperties"));
  Put(value, u"params", Var(params.p));
  CComPtr<IDispatch> system = pkg.Member(u"ClientContext");
  system = system ? QueryDispatchIn(Call(system, u"Plugin", {CComVariant(kSystemPlugin)})) : nullptr;
  if (!system) atl::check(atl::SetErrorInfoText(E_FAIL, u"The program's system services are not reachable."));
  std::u16string url = Text(Call(system, u"CreateSessionValueAndCombineURL", {Var(value.p), CComVariant(u"vlt://{page}/properties.htm")}));
  if (container_) container_->ShowFlyout(url);
}

void CPageWebPartClient::Remove() {
  CComPtr<CGadgetContainer> container = container_;
  if (!container) return;
  container->ReleaseWebPart(true);
  container->ForwardCloseGadget();
}

void CPageWebPartClient::AttachBehaviors() {
  IVeskControl* c = ContainerControl();
  CComBSTR cookie;
  atl::check(c->AddBehavior(CComBSTR(u"##Resizable"),
                            Var(ParseXmlNode(u"<Resizable useProxy=\"true\" resizeS=\"true\" resizeN=\"true\" resizeE=\"true\" resizeW=\"true\" />").p),
                            MissingVariant(), &cookie));
  VARIANT_BOOL done = VARIANT_FALSE;
  atl::check(c->AttachEvent(CComBSTR(u"onclientresize"), EventDelegate(), &done));
  AttachLayoutEvents();
  for (const char16_t* e : {u"ondblclick", u"oncontextmenu"}) atl::check(CaptionControl()->AttachEvent(CComBSTR(e), EventDelegate(), &done));
  atl::check(Pkg().Root()->AttachEvent(CComBSTR(u"onpagemousemove"), EventDelegate(), &done));
}

void CPageWebPartClient::OnPageMouseMove(IDispatch*) {
  if (!IsCaptionHidden()) return;
  Package pkg = Pkg();
  CComPtr<IVeskControl> root = pkg.Root();
  if (pkg.AttrObject(root, u"PopupCurrent")) return;
  CComPtr<IDispatch> point = QueryDispatchIn(Call(root, u"getCursorPos"));
  if (!point) return;
  LONG x = PropLong(point, u"x"), y = PropLong(point, u"y");
  bool edge = HitTestInnerTopEdge(x, y);
  CComVariant visible;
  bool shown = SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &visible, pkg.Dom(), u"GetVisible",
                                                       {Var(CaptionElement())})) &&
               vltbase::VariantToBool(visible, false);
  if (shown) {
    Rect b = BoundsOf(pkg.Dom(), CaptionElement());
    bool inCaption = x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
    if (!edge && !inCaption) ShowFloatingCaption(false);
  } else if (edge) {
    ShowFloatingCaption(true);
  }
}

void CPageWebPartClient::OnClientResize(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> style = QueryDispatchIn(Prop(ContainerElement(), u"style"));
  Put(style, u"width", CComVariant(u"100%"));
  Put(style, u"height", CComVariant(u"100%"));
  CComVariant h = pkg.Attr(event, u"proxyHeight", CComVariant()), w = pkg.Attr(event, u"proxyWidth", CComVariant());
  bool docked = container_ && container_->GadgetObject() && vltbase::VariantToBool(Prop(container_->GadgetObject(), u"docked"), false);
  const char16_t* hn = docked ? u"dockedHeight" : u"height";
  const char16_t* wn = docked ? u"dockedWidth" : u"width";
  CComPtr<IDispatch> sizes = NewEntity(pkg);
  Put(sizes, hn, h);
  Put(sizes, wn, w);
  if (container_) container_->ForwardResizeGadget2(sizes);
  IPageWebPartContext* context = ContextObject();
  if (!context) return;
  Call(context, u"NotifyPropertyChanged", {CComVariant(hn), h, MissingVariant()});
  Call(context, u"NotifyPropertyChanged", {CComVariant(wn), w, MissingVariant()});
}

void CPageWebPartClient::Teardown(bool remove) {
  CComPtr<CPageWebPartClient> keep(this);
  if (EventDelegate()) {
    try {
      Pkg().Root()->DetachEvent(CComBSTR(u"onpagemousemove"), EventDelegate());
    } catch (const atl::com_error&) {
    }  // the page is going: its root may be gone first
  }
  std::u16string guid = FrameGuid();
  CPageWebPart::Teardown(remove);
  // The values live in the agent: it is told, and it keeps or removes the placement. The page
  // has no value manager of its own to detach from or to mark dirty.
  CComPtr<CGadgetContainer> container = std::move(container_);
  CComPtr<IDispatch> sidebar = container ? CComPtr<IDispatch>(container->SidebarService()) : sidebar_;
  if (sidebar)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, sidebar, u"UninitWebPart",
                                  {Var(guid), CComVariant(remove)});
  if (container) container->ClearWebPartService();
  service_.Release();
  sidebar_.Release();
}

// ---- the container

HRESULT CGadgetContainer::OnAddReady() {
  return atl::guard([&] {
    CComPtr<CGadgetContainer> keep(this);
    Package pkg(package());
    CComPtr<IDispatch> page = pkg.page();
    Trace(u"Notify_adAddReady:__attachEvents_before");
    std::u16string callId = Text(Item(page, u"pageCallId", CComVariant(u"")));
    // The key is used once: nothing else on the page reads it again.
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, page, u"Item", {CComVariant(u"pageCallId"), CComVariant(u"")});
    SetErrorInfo(0, nullptr);
    struct After {
      ~After() { Trace(u"Notify_adAddReady:__attachEvents_after"); }
    } after;
    // The key opens the session value: the trace says only whether there was one.
    Trace(u"__oncallback_handleDirectly:1", callId.empty() ? u"" : u"(a key)");
    if (callId.empty()) return;
    CComPtr<IDispatch> context = pkg.Member(u"ClientContext");
    CComPtr<IDispatch> system = context ? QueryDispatchIn(Prop(context, u"System")) : nullptr;
    if (!system) return;
    CComVariant value;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &value, system, u"GetSessionValueAndRemove",
                                             {Var(callId)})))
      return;
    Trace(u"__oncallback_handleDirectly:2", vlt::from_utf8(std::to_string(value.vt)));
    CComPtr<IDispatch> v = value.vt == VT_DISPATCH ? value.pdispVal : nullptr;
    if (!v || disposed_) return;
    if (Text(Item(v, u"method", CComVariant(u""))).empty()) return;
    CComPtr<IDispatch> params = QueryDispatchIn(Item(v, u"params", CComVariant()));
    if (params) SinkCallback(params);
  });
}

void CGadgetContainer::SinkCallback(IDispatch* params) {
  Package pkg(package());
  Trace(u"Sink_oncallback:1");
  gadgetDocument_ = QueryDispatchIn(Prop(params, u"document"));
  gadgetWindow_ = ParentWindow(gadgetDocument_);
  system_ = QueryDispatchIn(Prop(gadgetWindow_, u"System"));
  gadget_ = QueryDispatchIn(Prop(system_, u"Gadget"));
  settings_ = QueryDispatchIn(Prop(gadget_, u"Settings"));
  flyout_ = QueryDispatchIn(Prop(gadget_, u"Flyout"));
  Trace(u"Sink_oncallback:2");
  SetFlyoutEvents(true);
  CComPtr<IDispatch> callback = QueryDispatchIn(Prop(params, u"callback"));
  if (callback) vltbase::InvokeMemberByName(callback, nullptr, {Var(pkg.Document().p)}, vltbase::kInvokeMethod);
  Trace(u"Sink_oncallback:3");
  if (disposed_) return;
  CComPtr<IDispatch> page = pkg.page();
  guid_ = Text(Item(page, u"guid", CComVariant(u"")));
  guidstock_ = Text(Item(page, u"guidstock", CComVariant(u"")));
  Trace(u"Sink_oncallback:4");
  ConnectSidebarService();
}

void CGadgetContainer::Trace(const char16_t* key, const std::u16string& value) {
  vltbase::TraceWrite(u"CGadgetContainer:", key, value.c_str(), 1);
}

void CGadgetContainer::ConnectSidebarService() {
  Package pkg(package());
  CComPtr<IDispatch> context = pkg.Member(u"ClientContext");
  sidebar_ = context ? QueryDispatchIn(Call(context, u"Plugin", {CComVariant(kSidebarThread)})) : nullptr;
  if (!sidebar_) {
    ShowError(PageText(pkg, u"sidebar/noService"));
    atl::check(E_FAIL);
  }
  CComPtr<IDispatch> sidebar = sidebar_;
  HRESULT hr = vltbase::InvokeByNameKeepingCode(sidebar, u"InitWebPart", DISPATCH_METHOD,
                                                {Var(guid_), Var(guidstock_), Var(static_cast<IGadgetContainer*>(this))}, nullptr);
  if (FAILED(hr) && !disposed_) {
    // The agent refused the web part or it failed to start: the person is told, the page stays
    // as it is and the placement in the sidebar page is the agent's to keep.
    std::u16string why = atl::TakeErrorDescription();
    ReleaseWebPart(false);
    ShowError(why);
  }
}

void CGadgetContainer::ShowError(const std::u16string& why) {
  Package pkg(package());
  CComPtr<IDispatch> doc = pkg.Document();
  CComPtr<IDispatch> box = QueryDispatchIn(Call(doc, u"getElementById", {CComVariant(u"gadgetError")}));
  if (!box) {
    box = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"div")}));
    Put(box, u"id", CComVariant(u"gadgetError"));
    Put(box, u"className", CComVariant(u"message"));
    Call(pkg.Element(), u"appendChild", {Var(box.p)});
  }
  std::u16string text = PageText(pkg, u"sidebar/webPartFailed");
  if (text.empty()) text = u"The web part could not be shown.";
  if (!why.empty()) text += u" " + why;
  Put(box, u"innerText", Var(text));
  Put(box, u"role", CComVariant(u"alert"));
}

HRESULT CGadgetContainer::OnDispose() {
  return atl::guard([&] {
    CComPtr<CGadgetContainer> keep(this);
    disposed_ = true;
    UnloadFlyoutPage();
    SetFlyoutEvents(false);
    Trace(u"Notify_adDispose:__releaseWebPart_before");
    ReleaseWebPart(false);
    gadgetDocument_.Release();
    gadgetWindow_.Release();
    system_.Release();
    gadget_.Release();
    settings_.Release();
    flyout_.Release();
    sidebar_.Release();
  });
}

void CGadgetContainer::SetFlyoutEvents(bool attach) {
  if (!flyout_) return;
  if (attach) {
    Package pkg(package());
    flyoutShow_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(u"flyout_show"));
    flyoutHide_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(u"flyout_hide"));
    Put(flyout_, u"onShow", Var(flyoutShow_.p));
    Put(flyout_, u"onHide", Var(flyoutHide_.p));
  } else {
    CComVariant null;
    null.vt = VT_NULL;
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, flyout_, u"onShow", {null});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, flyout_, u"onHide", {null});
    flyoutShow_.Release();
    flyoutHide_.Release();
  }
}

HRESULT CGadgetContainer::OnEvent(IDispatch*, const VARIANT& context) {
  if (Text(context) == u"flyout_hide") UnloadFlyoutPage();
  return S_OK;
}

void CGadgetContainer::UnloadFlyoutPage() {
  if (!flyout_) return;
  CComVariant doc;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &doc, flyout_, u"document")) || doc.vt != VT_DISPATCH ||
      !doc.pdispVal)
    return;
  CComPtr<IDispatch> w = ParentWindow(doc.pdispVal);
  if (w) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, w, u"onpageunload");
}

void CGadgetContainer::ShowFlyout(const std::u16string& url) {
  if (!flyout_ || !settings_) return;
  Call(settings_, u"writeString", {CComVariant(u"_flyouturl"), Var(url)});
  Put(flyout_, u"file", CComVariant(u"flyout.htm"));
  Put(flyout_, u"show", CComVariant(true));
}

HRESULT CGadgetContainer::ShowDetails(VARIANT vItemId, VARIANT) {
  return atl::guard([&] {
    Package pkg(package());
    std::u16string url = Text(Call(pkg.Member(u"VLTTools"), u"ParseDetailFrameUrl", {vItemId}));
    ShowFlyout(url);
  });
}

void CGadgetContainer::ForwardResizeGadget(const std::u16string& name, const VARIANT& value) {
  if (gadgetWindow_) Call(gadgetWindow_, u"resizeGadget", {Var(name), value});
}
void CGadgetContainer::ForwardResizeGadget2(IDispatch* params) {
  if (gadgetWindow_) Call(gadgetWindow_, u"resizeGadget2", {Var(params)});
}
void CGadgetContainer::ForwardCloseGadget() {
  if (gadgetWindow_) Call(gadgetWindow_, u"closeGadget");
}

void CGadgetContainer::ReleaseWebPart(bool remove) {
  if (CComPtr<CPageWebPartClient> client = std::move(client_)) client->Close(remove);
}

CComPtr<CPageWebPartClient> CGadgetContainer::Client() {
  if (!client_) throw atl::com_error(E_FAIL, u"The gadget has no web part yet.");
  // Held for the caller's call: a call out of the client may let the container release it.
  return client_;
}

HRESULT CGadgetContainer::Callback_CreateWebPart(IDispatch* pPageWebPartService, VARIANT_BOOL bAppend) {
  return atl::guard([&] {
    CComPtr<CGadgetContainer> keep(this);
    if (disposed_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The gadget has closed."));
    ReleaseWebPart(false);
    service_ = pPageWebPartService;
    Package pkg(package());
    CComPtr<CPageWebPartClient> client;
    atl::check(atl::CreateInstance(client));
    client_ = client;
    client->InitClient(this, sidebar_, package(), pPageWebPartService, pkg.Control());
    client->BuildClient(bAppend != VARIANT_FALSE);
  });
}
HRESULT CGadgetContainer::Callback_CreateWebPart2(VARIANT_BOOL) {
  return atl::guard([&] {
    CComPtr<CGadgetContainer> keep(this);
    Client()->CompleteClient();
  });
}
HRESULT CGadgetContainer::Callback_NotifyWarning() {
  return atl::guard([&] { Client()->CheckWarning(); });
}
HRESULT CGadgetContainer::Callback_OnPropertyLoad(BSTR name, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] { atl::check(GiveVariant(Client()->PropertyLoad(vlt::bstr_text(name)), out)); });
}
HRESULT CGadgetContainer::Callback_OnPropertySave(BSTR name, VARIANT value) {
  return atl::guard([&] { Client()->PropertySave(vlt::bstr_text(name), value); });
}
HRESULT CGadgetContainer::Callback_OnPropertyChanged(BSTR name, VARIANT value, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_TRUE;
  return atl::guard([&] {
    CComPtr<CGadgetContainer> keep(this);
    *out = Client()->PropertyChanged(vlt::bstr_text(name), value) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
HRESULT CGadgetContainer::Callback_OnCustomValueMode(BSTR name, BSTR mode, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] { atl::check(GiveVariant(Client()->CustomValueMode(vlt::bstr_text(name), vlt::bstr_text(mode)), out)); });
}
HRESULT CGadgetContainer::Callback_OnCheckValueModeValid(BSTR name, VARIANT value, BSTR mode, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&]() -> HRESULT { return Client()->CheckValueMode(vlt::bstr_text(name), value, vlt::bstr_text(mode), out); });
}

// ---- the frame assistant

HRESULT CGadgetFrameAssist::ShowDetailsAssist(VARIANT vItemId, VARIANT vForceShowDetails) {
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IDispatch> control = QueryDispatchIn(Call(pkg.page(), u"FindControl", {CComVariant(u"Container1")}));
    if (!control) atl::check(atl::SetErrorInfoText(E_FAIL, u"The page has no gadget container."));
    Call(control, u"ShowDetails", {vItemId, vForceShowDetails});
  });
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(GadgetContainer, vlt::page::CGadgetContainer)
VLT_OBJECT_ENTRY_AUTO(GadgetFrameAssist, vlt::page::CGadgetFrameAssist)
