// The page behaviour on the root control of every application page: it attaches the page's
// services in their fixed order, relays the page's keys, mouse moves and context menu, answers
// the page requests (close, activate, title, flash) that climb from inner pages to outer ones,
// keeps the hover and submit-element registries, and wraps the window's alert, confirm, prompt
// and showModalDialog so that the page comes to the front first.
#include "pagebehavior.h"

#include "page/behavior_factory.h"
#include "mshtml/interfaces.h"

namespace vlt::behaviors {

const BehaviorEntry* FactoryTable();

namespace {

// What a restricted page may ask of the trusted page around it through script: to close its
// popups, nothing more. Native code climbs to the real parent root.
class CParentPopups : public atl::Object<CParentPopups, IDispatch> {
 public:
  CComPtr<IVeskControl> root;
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || !count) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!vlt::iequals(vlt::view(names[0]), u"hidePopupAll")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantInit(result);
    return atl::guard([&] { Call(root, u"hidePopupAll"); });
  }
};

constexpr const char16_t* kEventNames[] = {u"onshortcutkey",     u"onpageclose",        u"onneedactive", u"onpagetitle",
                                           u"onpagemousemove",   u"oncontextmenuclick", u"onflashpage"};
constexpr const char16_t* kSinkEvents[] = {u"onkeydown", u"onmousemove", u"oncontextmenu"};
constexpr const char16_t* kWrapped[] = {u"alert", u"showModalDialog", u"prompt", u"confirm"};
// The fields the mouse-move relay copies into its own event.
constexpr const char16_t* kMouseFields[] = {u"altKey",  u"button",  u"clientX",  u"clientY", u"ctrlKey", u"offsetX",
                                            u"offsetY", u"screenX", u"screenY",  u"shiftKey", u"x",      u"y"};
constexpr char16_t kDebugSequence[] = u"TRAMWISPOLK";
constexpr LONG kDebugLength = 11;

CComPtr<IAjaxSystem_helper> Sys2(const Package& pkg) {
  CComVariant v = Prop(pkg.get(), u"Sys2");
  CComPtr<IAjaxSystem_helper> s = As<IAjaxSystem_helper>(vltbase::UnknownIn(v));
  if (!s) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
  return s;
}

// The delegates are bound to the behaviour's IPageBehavior face.
CPageBehavior* Self(IUnknown* instance) { return static_cast<CPageBehavior*>(static_cast<IPageBehavior*>(instance)); }

HRESULT EventCb(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CPageBehavior> keep = Self(instance);
    return keep->OnEvent(QueryDispatchIn(arg));
  });
}
HRESULT HoverCb(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CPageBehavior> keep = Self(instance);
    return keep->OnHoverTick(arg);
  });
}
HRESULT AlertCb(VARIANT message, VARIANT, IUnknown* instance, VARIANT*) {
  CComPtr<CPageBehavior> keep = Self(instance);
  return keep->WrapAlert(message);
}
HRESULT ConfirmCb(VARIANT message, VARIANT, IUnknown* instance, VARIANT* result) {
  CComPtr<CPageBehavior> keep = Self(instance);
  return keep->WrapConfirm(message, result);
}
HRESULT PromptCb(VARIANT message, VARIANT def, VARIANT, IUnknown* instance, VARIANT* result) {
  CComPtr<CPageBehavior> keep = Self(instance);
  return keep->WrapPrompt(message, def, result);
}
HRESULT ModalCb(VARIANT url, VARIANT args, VARIANT features, VARIANT, IUnknown* instance, VARIANT* result) {
  CComPtr<CPageBehavior> keep = Self(instance);
  return keep->WrapModalDialog(url, args, features, result);
}

}  // namespace

bool FactoryMakes(std::u16string_view name) {
  for (const BehaviorEntry* e = FactoryTable(); e && e->name[0]; ++e)
    if (vlt::iequals(std::u16string_view(e->name), name)) return true;
  return false;
}

std::u16string PageItemText(IDispatch* page, const char16_t* name) {
  CComPtr<IPage> p = As<IPage>(page);
  if (!p) return {};
  CComBSTR n(name);
  CComVariant v;
  atl::check(p->get_Item(n, CComVariant(u""), &v));
  return Text(v);
}
bool PageRestricted(IDispatch* page) {
  CComPtr<IPage> p = As<IPage>(page);
  VARIANT_BOOL r = VARIANT_TRUE;
  if (!p || FAILED(p->get_Restricted(&r))) return true;
  return r != VARIANT_FALSE;
}

CComPtr<IPageBehavior_Helper> PageBehaviorOf(IVeskControl* root) {
  if (!root) return nullptr;
  CComBSTR name(u"PageBehavior");
  CComPtr<IDispatch> b;
  if (FAILED(root->GetBehavior(name, &b)) || !b) return nullptr;
  return As<IPageBehavior_Helper>(b);
}

void HandleEscapeAndShortcut(IDispatch* event, const Package& pkg) {
  LONG key = PropLong(event, u"keyCode");
  if (key == 255) return;
  CComPtr<IVeskControl> root = pkg.Root();
  if (key == 27) {
    bool popup = !!QueryDispatchIn(Prop(root, u"popupCurrent"));
    Call(root, u"hidePopupAll");
    // A page that says so on its element (an add or edit page, in a tab as in a dialog) closes on
    // an Escape that closed no popup, as its Cancel does; a page with changes asks first.
    if (!popup && vltbase::VariantToBool(pkg.Attr(pkg.Element(), u"closeOnEscape", CComVariant(false)), false)) {
      Put(event, u"returnValue", CComVariant(false));
      Call(root, u"ClosePage");
    }
  }
  if (vltbase::VariantToBool(Prop(event, u"ctrlKey")) || vltbase::VariantToBool(Prop(event, u"altKey")))
    if (CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(root)) atl::check(h->RaiseShortcutKey(event));
}

HRESULT CPageBehavior::OnInit() {
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    for (int i = 0; i < kCookies; ++i) cookies_[i] = RegisterEvent(om, kEventNames[i]);
    hoverTimerId_ = 0;
    window_ = WindowOfPackage(package());
  });
}

HRESULT CPageBehavior::OnAddInit(IDispatch* params) {
  return atl::guard([&] {
    Package pkg(package());
    // An init attribute comes from the markup's root element, else from the behaviour's element.
    auto attr = [&](const char16_t* name) {
      CComVariant v = params ? pkg.Attr(params, name, MissingVariant()) : CComVariant();
      if (vltbase::IsVariantEmpty(v) || v.vt == VT_NULL || v.vt == VT_ERROR) v = pkg.Attr(pkg.Element(), name, MissingVariant());
      return v;
    };
    CComVariant theme = attr(u"themePath");
    themePath_ = vltbase::IsVariantEmpty(theme) || theme.vt == VT_NULL || theme.vt == VT_ERROR ? u"vlt://" : Text(theme);
    if (themePath_ == u".") themePath_.clear();
    CComVariant bubble = attr(u"bubblePageTitle");
    bool top = !ParentRoot();
    bubblePageTitle_ = bubble.vt == VT_ERROR || vltbase::IsVariantEmpty(bubble) ? top : vltbase::VariantToBool(bubble, top);
  });
}

HRESULT CPageBehavior::OnAddReady() {
  // A failing service ends the sequence there: the frame returns its error to the page.
  Package pkg(package());
  CComPtr<IVeskControl> own = pkg.Control();
  bool restricted = PageRestricted(pkg.page());
  CComVariant markup = Var(GetProfileNode());
  struct Service {
    const char16_t* url;
    bool optional;  // attached where this library makes it (builds without it still run)
  };
  const Service services[] = {
      {u"##PageEvents", false},   {u"##DelayManager", false},       {u"##Trace", true},
      {u"##PopupManager", false}, {u"##DragDropManager", false},    {u"##PageFrame", true},
      {u"##ModalDialogManager", false}, {u"##LayerManagerFactory", false},
  };
  for (const Service& s : services) {
    std::u16string_view name = std::u16string_view(s.url).substr(2);
    if (name == u"PageFrame" && restricted) continue;
    if (s.optional && !FactoryMakes(name)) continue;
    CComBSTR url(s.url), cookie;
    HRESULT hr = own->AddBehavior(url, markup, MissingVariant(), &cookie);
    if (FAILED(hr)) return hr;
  }
  CComBSTR disable(u"##Disable"), cookie;
  HRESULT hr = own->AddBehavior(disable, CComVariant(u"<Disable zIndex=\"600000\" forDialog=\"true\" />"),
                                MissingVariant(), &cookie);
  if (FAILED(hr)) return hr;
  return atl::guard([&] { AttachSinks(true); });
}

HRESULT CPageBehavior::OnDispose() {
  return atl::guard([&] {
    StopWaiting();
    DisposeWaiting();
    DisposeContextMenu();
    AttachSinks(false);
    StopHoverPolling();
    hovers_.clear();
    if (submitElements_) {
      Call(submitElements_, u"RemoveAll");
      submitElements_.Release();
    }
    contextMenuAction_.Release();
    itemHelper_.ReleaseNodes();
  });
}

void CPageBehavior::AttachSinks(bool on) {
  Package pkg(package());
  CComPtr<IVeskControl> own = pkg.Control();
  CComPtr<IDispatch> window = pkg.Window();
  if (on) {
    eventDelegate_ = pkg.Delegate(static_cast<IPageBehavior*>(this), &EventCb);
    VARIANT_BOOL ok;
    for (const char16_t* n : kSinkEvents) {
      CComBSTR name(n);
      atl::check(own->AttachEvent(name, eventDelegate_, &ok));
    }
    CComPtr<IAjaxSystem_helper> sys2 = Sys2(pkg);
    IUnknown* self = static_cast<IPageBehavior*>(this);
    CComVariant none = MissingVariant();
    CComPtr<IDispatch> alert, modal, prompt, confirm;
    atl::check(sys2->CreateDelegateVC1(self, reinterpret_cast<LONGLONG>(&AlertCb), none, &alert));
    atl::check(sys2->CreateDelegateVC3(self, reinterpret_cast<LONGLONG>(&ModalCb), none, &modal));
    atl::check(sys2->CreateDelegateVC2(self, reinterpret_cast<LONGLONG>(&PromptCb), none, &prompt));
    atl::check(sys2->CreateDelegateVC1(self, reinterpret_cast<LONGLONG>(&ConfirmCb), none, &confirm));
    IDispatch* wrappers[] = {alert, modal, prompt, confirm};
    for (int i = 0; i < 4; ++i) atl::check(vltbase::PutScriptProperty(window, kWrapped[i], Var(wrappers[i])));
    return;
  }
  if (eventDelegate_) {
    CComPtr<IDispatch> d = std::move(eventDelegate_);
    eventDelegate_.Release();
    for (const char16_t* n : kSinkEvents) {
      CComBSTR name(n);
      own->DetachEvent(name, d);
    }
  }
  // The window's own dialogs come back (not null members): script that runs after the page's
  // dispose, in its unload, can still call alert and confirm.
  CComPtr<IDispatchEx> ex = As<IDispatchEx>(window);
  for (const char16_t* n : kWrapped) {
    CComBSTR name(n);
    if (ex) ex->DeleteMemberByName(name, fdexNameCaseSensitive);
  }
}

std::shared_ptr<vlt::html::Window> CPageBehavior::NativeWindow() {
  auto w = window_.lock();
  if (!w) throw atl::com_error(E_FAIL, u"the page has no window");
  return w;
}

HRESULT CPageBehavior::WrapAlert(const VARIANT& message) {
  return atl::guard([&] {
    if (package()) NeedActive();
    NativeWindow()->alert(vltbase::IsVariantMissing(message) ? std::u16string() : Text(message));
  });
}
HRESULT CPageBehavior::WrapConfirm(const VARIANT& message, VARIANT* result) {
  return atl::guard([&] {
    if (package()) NeedActive();
    bool yes = NativeWindow()->confirm(vltbase::IsVariantMissing(message) ? std::u16string() : Text(message));
    if (result) CComVariant(yes).Detach(result);
  });
}
HRESULT CPageBehavior::WrapPrompt(const VARIANT& message, const VARIANT& def, VARIANT* result) {
  return atl::guard([&] {
    if (package()) NeedActive();
    auto text = [](const VARIANT& v) { return vltbase::IsVariantMissing(v) ? std::u16string() : Text(v); };
    auto answer = NativeWindow()->prompt(text(message), text(def));
    if (!result) return;
    VariantInit(result);
    if (answer) {
      CComVariant(std::u16string_view(*answer)).Detach(result);
    } else {
      result->vt = VT_NULL;
    }
  });
}
HRESULT CPageBehavior::WrapModalDialog(const VARIANT& url, const VARIANT& args, const VARIANT& features, VARIANT* result) {
  return atl::guard([&] {
    if (package()) NeedActive();
    vlt::html::Value a = vltbase::IsVariantMissing(args) ? vlt::html::Value() : vlt::html::from_variant(args);
    std::u16string f = vltbase::IsVariantMissing(features) ? std::u16string() : Text(features);
    vlt::html::Value r =
        NativeWindow()->show_modal_dialog(vltbase::IsVariantMissing(url) ? std::u16string() : Text(url), a, f);
    if (result) vlt::html::to_variant(r, result);
  });
}

// ---- the event dispatcher -----------------------------------------------------------------------

HRESULT CPageBehavior::OnEvent(IDispatch* event) {
  if (!event || !package()) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"keydown") {
    OnKeyDown(event);
  } else if (type == u"mousemove") {
    OnMouseMove(event);
  } else if (type == u"contextmenu") {
    OnContextMenu(event);
  } else if (type == u"buttonclick") {
    OnButtonClick(event);
  } else if (type == u"popuppreshow") {
    OnPopupPreShow(event);
  }
  return S_OK;
}

void CPageBehavior::OnMouseMove(IDispatch* event) {
  lastClientX_ = PropLong(event, u"clientX");
  lastClientY_ = PropLong(event, u"clientY");
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  CComPtr<IDispatch> sys = pkg.Sys();
  for (const char16_t* f : kMouseFields) Call(sys, u"SetAttribute", {Var(e), CComVariant(f), Prop(event, f)});
  Fire(om, cookies_[kPageMouseMove], e);
  CComVariant rv = Prop(e, u"returnValue");
  if (!vltbase::IsVariantEmpty(rv)) Put(event, u"returnValue", rv);
  if (vltbase::VariantToBool(Prop(e, u"cancelBubble"))) Put(event, u"cancelBubble", CComVariant(true));
}

void CPageBehavior::OnKeyDown(IDispatch* event) {
  Package pkg(package());
  HandleEscapeAndShortcut(event, pkg);
  OnDebugKey(PropLong(event, u"keyCode"));
}

// The debugger sequence is a developer's tool: release builds never run it.
void CPageBehavior::OnDebugKey(LONG key) {
  if (debugKeyIndex_ >= kDebugLength) {
    debugKeyIndex_ = 0;
    return;
  }
  if (key == 255) return;
  if (key != static_cast<LONG>(kDebugSequence[debugKeyIndex_])) {
    debugKeyIndex_ = 0;
    return;
  }
  if (++debugKeyIndex_ < kDebugLength) return;
  debugKeyIndex_ = 0;
#ifndef NDEBUG
  if (auto w = window_.lock()) w->exec_script(u"debugger;", u"javascript");
#endif
}

// ---- page requests ------------------------------------------------------------------------------

CComPtr<IVeskControl> CPageBehavior::ParentRoot() {
  Package pkg(package());
  CComPtr<IDispatch> window = pkg.Window();
  CComPtr<IDispatch> parent = QueryDispatchIn(Prop(window, u"parent"));
  if (!parent || SameObject(parent, window)) return nullptr;
  CComPtr<IDispatch> document = pkg.AttrObject(parent, u"document");
  CComPtr<IDispatch> body = document ? QueryDispatchIn(Prop(document, u"body")) : nullptr;
  if (!body) return nullptr;
  CComPtr<IVeskControl> root = As<IVeskControl>(pkg.AttrObject(body, u"control"));
  if (!root || SameObject(root, pkg.Control())) return nullptr;
  return root;
}

HRESULT CPageBehavior::GetParentRoot(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    CComPtr<IVeskControl> root = ParentRoot();
    if (!root) return;
    Package pkg(package());
    if (PageRestricted(pkg.page()) && !PageRestricted(QueryDispatchIn(Prop(root, u"page")))) {
      CComPtr<CParentPopups> p = atl::make<CParentPopups>();
      p->root = root;
      *result = p.Detach();
      return;
    }
    root->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

void CPageBehavior::RunPageRequest(int kind, IDispatch* original, IDispatch* page) {
  static constexpr int kEvent[] = {kPageClose, kNeedActive, kPageTitle, kFlashPage};
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg.SetAttr(e, u"originalPage", Var(original));
  pkg.SetAttr(e, u"page", Var(page));
  Fire(om, cookies_[kEvent[kind]], e);
  if (!pkg.AttrBool(e, u"returnValue", true)) return;
  CComPtr<IDispatch> self = pkg.page();
  if (kind == 2 && page) {
    CComPtr<IDispatch> childDoc = QueryDispatchIn(Prop(page, u"Document"));
    if (childDoc) Put(pkg.Document(), u"title", Prop(childDoc, u"title"));
  }
  CComPtr<IVeskControl> parent = ParentRoot();
  if (parent) {
    CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(parent);
    if (!h) return;  // a parent without the page behaviour ends the climb quietly
    switch (kind) {
      case 0: atl::check(h->ClosePage2(original, self)); break;
      case 1: atl::check(h->NeedActive2(original, self)); break;
      case 2: atl::check(h->SetTitle2(original, self)); break;
      default: atl::check(h->FlashPage2(original, self)); break;
    }
    return;
  }
  if (kind == 0) Call(pkg.Window(), u"close");
}

HRESULT CPageBehavior::ClosePage() {
  return atl::guard([&] { RunPageRequest(0, Package(package()).page(), nullptr); });
}
HRESULT CPageBehavior::NeedActive() {
  return atl::guard([&] { RunPageRequest(1, Package(package()).page(), nullptr); });
}
HRESULT CPageBehavior::FlashPage() {
  return atl::guard([&] { RunPageRequest(3, Package(package()).page(), nullptr); });
}
HRESULT CPageBehavior::SetTitle(VARIANT vTitle) {
  return atl::guard([&] {
    Package pkg(package());
    if (!vltbase::IsVariantMissing(vTitle) && vTitle.vt != VT_EMPTY && vTitle.vt != VT_NULL)
      Put(pkg.Document(), u"title", Var(Text(vTitle)));
    RunPageRequest(2, pkg.page(), nullptr);
  });
}
HRESULT CPageBehavior::ClosePage2(IDispatch* original, IDispatch* page) {
  return atl::guard([&] { RunPageRequest(0, original, page); });
}
HRESULT CPageBehavior::NeedActive2(IDispatch* original, IDispatch* page) {
  return atl::guard([&] { RunPageRequest(1, original, page); });
}
HRESULT CPageBehavior::SetTitle2(IDispatch* original, IDispatch* page) {
  return atl::guard([&] {
    if (page && !bubblePageTitle_) return;
    RunPageRequest(2, original, page);
  });
}
HRESULT CPageBehavior::FlashPage2(IDispatch* original, IDispatch* page) {
  return atl::guard([&] { RunPageRequest(3, original, page); });
}

// ---- geometry -----------------------------------------------------------------------------------

CComPtr<IDispatch> CPageBehavior::Point(LONG x, LONG y) {
  CComPtr<IDispatch> ui = Package(package()).Member(u"UI");
  CComPtr<IDispatch> p = QueryDispatchIn(Call(ui, u"CreatePoint", {I4(x), I4(y)}));
  if (!p) throw atl::com_error(E_FAIL, u"no point was made");
  return p;
}

HRESULT CPageBehavior::GetScrollOffset(IDispatch* pElement, VARIANT_BOOL bRecursive, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!pElement) return S_OK;
  return atl::guard([&] {
    LONG x = PropLong(pElement, u"scrollLeft"), y = PropLong(pElement, u"scrollTop");
    if (bRecursive) {
      for (CComPtr<IDispatch> e = QueryDispatchIn(Prop(pElement, u"parentElement")); e; e = QueryDispatchIn(Prop(e, u"parentElement"))) {
        x += PropLong(e, u"scrollLeft");
        y += PropLong(e, u"scrollTop");
        if (vlt::iequals(Text(Prop(e, u"tagName")), u"body")) break;
      }
    }
    *result = Point(x, y).Detach();
  });
}

HRESULT CPageBehavior::GetCursorPos2(LONG clientX, LONG clientY, VARIANT vElement, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    LONG x = clientX, y = clientY;
    CComPtr<IHTMLElement> element = vElement.vt == VT_DISPATCH ? As<IHTMLElement>(vElement.pdispVal) : nullptr;
    if (element) {
      CComPtr<IDispatch> offset;
      atl::check(GetScrollOffset(CComPtr<IDispatch>(As<IDispatch>(element)), VARIANT_TRUE, &offset));
      x += PropLong(offset, u"x");
      y += PropLong(offset, u"y");
    } else {
      CComPtr<IDispatch> body = Package(package()).Body();
      x += PropLong(body, u"scrollLeft");
      y += PropLong(body, u"scrollTop");
    }
    *result = Point(x, y).Detach();
  });
}

HRESULT CPageBehavior::GetCursorPos(IDispatch** result) {
  LONG x = lastClientX_, y = lastClientY_;
  // A menu asked for (the right button, the menu key) opens where it was asked for: the engine's
  // pointer went there with the request, which this page hears only after the element's handlers
  // (from the keyboard it is the focused element, not where the mouse last moved).
  if (auto w = window_.lock()) {
    CComVariant current;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &current, Package(package()).Window(), u"event");
    CComPtr<IDispatch> event = QueryDispatchIn(current);
    if (event && Text(Prop(event, u"type")) == u"contextmenu") {
      x = w->document().cursor_x();
      y = w->document().cursor_y();
    }
  }
  return GetCursorPos2(x, y, MissingVariant(), result);
}

// The region of an element's border box under a document point; bounds inclusive, the left
// strip before the right one.
std::u16string CPageBehavior::Zone(LONG px, LONG py, IDispatch* element) {
  CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
  Rect b = BoundsOf(dom, element);
  CComPtr<IDispatch> box;
  atl::check(dom->GetBorderBox(element, &box));
  LONG L = b.x, T = b.y, R = b.x + b.width, B = b.y + b.height;
  LONG Li = L + PropLong(box, u"Left"), Ti = T + PropLong(box, u"Top");
  LONG Ri = R - PropLong(box, u"Right"), Bi = B - PropLong(box, u"Bottom");
  auto in = [](LONG v, LONG lo, LONG hi) { return lo <= v && v <= hi; };
  if (in(px, L, Li) && in(py, T, B)) return in(py, T, Ti) ? u"NW" : in(py, Bi, B) ? u"SW" : u"W";
  if (in(px, Ri, R) && in(py, T, B)) return in(py, T, Ti) ? u"NE" : in(py, Bi, B) ? u"SE" : u"E";
  if (in(px, L, R) && in(py, T, Ti)) return u"N";
  if (in(px, L, R) && in(py, Bi, B)) return u"S";
  if (in(px, Li, Ri) && in(py, Ti, Bi)) return u"Client";
  return u"Outer";
}

HRESULT CPageBehavior::HitTest(LONG x, LONG y, IDispatch* pElement, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!pElement) return E_INVALIDARG;
  return atl::guard([&] {
    CComPtr<IDispatch> p;
    atl::check(GetCursorPos2(x, y, MissingVariant(), &p));
    *result = SysAllocString(Zone(PropLong(p, u"x"), PropLong(p, u"y"), pElement).c_str());
  });
}
HRESULT CPageBehavior::HitTest2(IDispatch* pElement, BSTR* result) { return HitTest(lastClientX_, lastClientY_, pElement, result); }

HRESULT CPageBehavior::get__ThemePath(BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(themePath_.data(), static_cast<UINT>(themePath_.size()));
  return S_OK;
}
HRESULT CPageBehavior::ParseThemeUrl(BSTR bstrUrl, BSTR* result) {
  if (!result) return E_POINTER;
  std::u16string url(vlt::bstr_view(bstrUrl));
  if (url.empty() || url[0] != u'/') url = themePath_ + url;
  *result = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
  return S_OK;
}

// ---- favourites and bookmarks -------------------------------------------------------------------

HRESULT CPageBehavior::AddFavorite(VARIANT vURL, VARIANT vTitle) {
  return atl::guard([&]() -> HRESULT {
    Package pkg(package());
    if (vltbase::IsVariantMissing(vURL) && vltbase::IsVariantMissing(vTitle)) {
      static constexpr GUID kCgidMshtml = "DE4BA900-59CA-11CF-9592-444553540000"_guid;
      CComPtr<IOleCommandTarget> target = As<IOleCommandTarget>(pkg.Document());
      if (!target) return atl::SetErrorInfoText(E_NOINTERFACE, u"the document offers no command target");
      return target->Exec(&kCgidMshtml, 2261, 1, nullptr, nullptr);
    }
    static constexpr CLSID kShellUIHelper = "64AB4BB7-111E-11D1-8F79-00C04FC2FBE1"_guid;
    CComPtr<IDispatch> helper;
    HRESULT hr = CoCreateInstance(kShellUIHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper));
    if (FAILED(hr)) return hr;
    Call(helper, u"AddFavorite", {Var(vltbase::IsVariantMissing(vURL) ? std::u16string() : Text(vURL)), vTitle});
    return S_OK;
  });
}

HRESULT CPageBehavior::AddBookmark(VARIANT vURL, VARIANT vTitle) {
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IDispatch> tools = pkg.Tools();
    auto text = [](const VARIANT& v) { return vltbase::IsVariantMissing(v) ? std::u16string() : Text(v); };
    CComVariant url(u"vlt://{bookmark}/add.htm");
    url = Call(tools, u"AppendQueryStringValue", {url, CComVariant(u"viewType"), CComVariant(u"edit")});
    url = Call(tools, u"AppendQueryStringValue", {url, CComVariant(u"title"), Var(text(vTitle))});
    url = Call(tools, u"AppendQueryStringValue", {url, CComVariant(u"link"), Var(text(vURL))});
    Call(pkg.Window(), u"open", {url});
  });
}

// ---- keys, hover and submit registries ----------------------------------------------------------

HRESULT CPageBehavior::RaiseShortcutKey(IDispatch* pEvent) {
  if (!pEvent) return S_OK;
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    for (const char16_t* f : {u"altKey", u"ctrlKey", u"keyCode"}) pkg.SetAttr(e, f, Prop(pEvent, f));
    Fire(om, cookies_[kShortcutKey], e);
    if (!pkg.AttrBool(e, u"returnValue", true)) {
      Put(pEvent, u"returnValue", CComVariant(false));
      return;
    }
    if (CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(ParentRoot())) atl::check(h->RaiseShortcutKey(pEvent));
  });
}

HRESULT CPageBehavior::RegisterHover(BSTR bstrId, IDispatch* pHover) {
  if (!pHover) return E_INVALIDARG;
  return atl::guard([&] {
    hovers_.emplace(std::u16string(vlt::bstr_view(bstrId)), pHover);
    if (hoverTimerId_) return;
    Package pkg(package());
    hoverDelegate_ = pkg.Delegate(static_cast<IPageBehavior*>(this), &HoverCb);
    hoverTimerId_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(hoverDelegate_), I4(200)}));
  });
}
HRESULT CPageBehavior::UnRegisterHover(BSTR bstrId) {
  return atl::guard([&] {
    hovers_.erase(std::u16string(vlt::bstr_view(bstrId)));
    if (hovers_.empty()) StopHoverPolling();
  });
}
void CPageBehavior::StopHoverPolling() {
  if (hoverTimerId_ && package()) Call(Package(package()).Member(u"Timer"), u"clearInterval", {I4(hoverTimerId_)});
  hoverTimerId_ = 0;
  hoverDelegate_.Release();
}
HRESULT CPageBehavior::OnHoverTick(const VARIANT& timerId) {
  if (!package() || !hoverTimerId_) return S_OK;
  if ((timerId.vt == VT_I4 || timerId.vt == VT_R8 || timerId.vt == VT_I2) && vltbase::VariantToLong(timerId) != hoverTimerId_)
    return S_OK;
  Package pkg(package());
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComPtr<IDispatch> cursor = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  for (auto it = hovers_.begin(); it != hovers_.end();) {
    CComPtr<IDispatch> hover = it->second;
    ++it;  // the entry may remove itself
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(hover, u"HoverElement"));
    if (!e) continue;
    CComPtr<IDispatch> bounds;
    atl::check(dom->GetBounds(e, &bounds));
    VARIANT_BOOL in = VARIANT_FALSE;
    atl::check(dom->PointInBounds(cursor, bounds, &in));
    if (!in) Call(hover, u"HoverOut");
  }
  return S_OK;
}

HRESULT CPageBehavior::RegisterSubmitElement(BSTR bstrId, IUnknown* pBehaviorSubmit) {
  CComPtr<IElementBehaviorSubmit> submit = As<IElementBehaviorSubmit>(pBehaviorSubmit);
  if (!submit) return E_INVALIDARG;
  return atl::guard([&] {
    if (!submitElements_) submitElements_ = QueryDispatchIn(Prop(Package(package()).Sys(), u"Entity"));
    if (!submitElements_) throw atl::com_error(E_FAIL, u"no record was made");
    CComVariant value(static_cast<IUnknown*>(submit.p));
    vltbase::InvokeMemberByName(submitElements_, u"Item", {CComVariant(vlt::bstr_view(bstrId)), MissingVariant(), value},
                                vltbase::kInvokePut);
  });
}
HRESULT CPageBehavior::UnRegisterSubmitElement(BSTR bstrId) {
  if (!submitElements_) return S_OK;
  return atl::guard([&] { Call(submitElements_, u"Remove", {CComVariant(vlt::bstr_view(bstrId))}); });
}
HRESULT CPageBehavior::get_SubmitElements(IDispatch** result) { return Out(submitElements_, result); }

HRESULT CreatePageBehavior(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageBehavior>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageBehavior, vlt::behaviors::CPageBehavior)
