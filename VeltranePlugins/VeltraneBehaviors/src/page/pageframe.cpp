// The page frame's structure: the frame page test, the redirect into the frame page, the three
// nested frames built on first use, the script interface with its forwarding, the sidebar and
// details panes (sizes, layers, auto-hide, pins, stored options), the page load with the organize
// mode, and the one dispatcher every event of the frame goes through.
#include <algorithm>

#include "pageframe.h"

#include <memory>

#include "VeltraneCore.h"
#include "page/page_url.h"

namespace vlt::behaviors {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kConfigClsid = "8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid;
constexpr LONG kRaised = 200000;

CComVariant CallIfAny(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args) {
  CComVariant r;
  if (!target) return r;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &r, target, name, args));
  return r;
}
CComVariant PropIfAny(IDispatch* target, const char16_t* name) {
  CComVariant r;
  if (!target) return r;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &r, target, name, {}));
  return r;
}
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && vlt::iequals(s.substr(0, prefix.size()), prefix);
}
bool IsTrustedAppUrl(std::u16string_view url) { return !vlt::page::IsRestrictedUrl(url); }

namespace {

bool Bool(const VARIANT& v, bool def) {
  if (v.vt == VT_ERROR || v.vt == VT_EMPTY) return def;
  return vltbase::VariantToBool(v, def);
}
CComPtr<IDispatch> NewEntityset() {
  CComPtr<IDispatch> set;
  atl::check(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&set)));
  Call(set, u"AddNew");
  return set;
}
void SetField(IDispatch* set, const char16_t* name, const VARIANT& v) {
  vltbase::InvokeMemberByName(set, u"Item", {CComVariant(name), MissingVariant(), v}, vltbase::kInvokePut);
}
CComPtr<IDispatch> StyleOf(IDispatch* element) { return QueryDispatchIn(Prop(element, u"style")); }
std::u16string Id(IVeskControl* c) {
  if (!c) return {};
  CComBSTR id;
  atl::check(c->get_Id(&id));
  return std::u16string(vlt::bstr_view(id));
}
CComPtr<IDispatch> ElementOfControl(IVeskControl* c) {
  CComPtr<IDispatch> e;
  if (c) atl::check(c->get_Element(&e));
  return e;
}

}  // namespace

// ---- hooks ---------------------------------------------------------------------------------------

HRESULT CPageFrame::OnInit() {
  return atl::guard([&]() -> HRESULT {
    if (pkg().Restricted()) return E_FAIL;
    sidebarPending_ = detailsPending_ = true;
    frameBuilt_ = false;
    // Dirty from the start: the first opening of the recent and most-used menus fills them.
    recentDirty_ = hotDirty_ = true;
    return S_OK;
  });
}

HRESULT CPageFrame::OnAddInit(IDispatch*) {
  startPageUrl_ = kStartPageUrl;
  sidebarAutoHide_ = false;
  stripWidth_ = 22;
  sidebarDelayMs_ = 500;
  sidebarDelay_.Release();
  sidebarWidth_ = 200;
  detailsAutoHide_ = false;
  detailsDelayMs_ = 500;
  detailsDelay_.Release();
  detailsWidth_ = 450;
  return S_OK;
}

HRESULT CPageFrame::OnAddReady() {
  return atl::guard([&]() -> HRESULT {
    Package p = pkg();
    eventHandler_ = p.Delegate(delegate_instance(), &Callback);
    CComPtr<IVeskControl> root = p.Root();
    CComPtr<IDispatch> d1 = p.Delegate(delegate_instance(), &Callback, CComVariant(u"autohide"));
    sidebarDelay_ = QueryDispatchIn(Call(root, u"createDelay", {Var(d1), I4(sidebarDelayMs_)}));
    CComPtr<IDispatch> d2 = p.Delegate(delegate_instance(), &Callback, CComVariant(u"autohide_details"));
    detailsDelay_ = QueryDispatchIn(Call(root, u"createDelay", {Var(d2), I4(detailsDelayMs_)}));
    AttachControl(root, {u"onpopupshow", u"onpopuphide"});
    return Redirect() ? E_FAIL : S_OK;
  });
}

HRESULT CPageFrame::OnDispose() {
  return atl::guard([&] {
    if (!package()) return;
    Package p = pkg();
    if (organizeCookie_) {
      CComPtr<IDispatch> ev = QueryDispatchIn(PropIfAny(p.Member(u"ClientContext"), u"Event"));
      LONG cookie = organizeCookie_;
      organizeCookie_ = 0;
      if (ev) CallIfAny(ev, u"deleteSubscription", {I4(cookie)});
    }
    tabPages_.Dispose();
    for (CComPtr<IDispatch>* d : {std::addressof(sidebarDelay_), std::addressof(detailsDelay_)}) {
      if (*d) CallIfAny(*d, u"dispose");
      d->Release();
    }
    if (eventHandler_) {
      CComPtr<IVeskControl> root = p.Root();
      AttachControl(root, {u"onpopupshow", u"onpopuphide"}, false);
      if (pageLoadAttached_) AttachControl(root, {u"onpageload"}, false);
      AttachControl(frame1Control_, {u"ongetsize", u"onprofilechange"}, false);
      AttachControl(sidebarControl_, {u"ongetsize", u"onhover", u"onunhover"}, false);
      AttachControl(detailsControl_, {u"onhover", u"onunhover"}, false);
      AttachControl(sidebarBodyControl_, {u"onresize", u"onmove"}, false);
      AttachControl(detailsBodyControl_, {u"onresize", u"onmove"}, false);
      AttachControl(sidebarPinControl_, {u"onbuttonclick"}, false);
      AttachControl(detailsPinControl_, {u"onbuttonclick"}, false);
      AttachControl(sidebarTitleControl_, {u"onbuttonclick", u"onpopuppreshow"}, false);
      if (sidebarStrip_) CallIfAny(sidebarStrip_, u"detachEvent", {CComVariant(u"onclick"), Var(eventHandler_)});
      AttachControl(tabStripControl_, {u"onchange"}, false);
      if (tabHeader_)
        for (const char16_t* n : {u"onbuttoncontextmenu", u"onbuttondblclick"})
          CallIfAny(tabHeader_, u"detachEvent", {CComVariant(n), Var(eventHandler_)});
    }
    eventHandler_.Release();
    bandContent_.clear();
    bandXml_.clear();
    currentBandElement_.Release();
    currentBand_.Release();
    frameMarkup_.Release();
    for (CComPtr<IVeskControl>* c :
         {std::addressof(frame1Control_), std::addressof(sidebarControl_), std::addressof(contentControl_),
          std::addressof(tabStripControl_), std::addressof(sidebarTitleControl_), std::addressof(sidebarPinControl_),
          std::addressof(sidebarCaptionControl_), std::addressof(sidebarBodyControl_), std::addressof(detailsControl_),
          std::addressof(detailsPinControl_), std::addressof(detailsBodyControl_), std::addressof(detailsFrameControl_)})
      c->Release();
    for (CComPtr<IDispatch>* e :
         {std::addressof(contentRegion_), std::addressof(tabRegion_), std::addressof(tabHeader_), std::addressof(sidebarStrip_),
          std::addressof(sidebarTitleElement_), std::addressof(sidebarPinElement_), std::addressof(sidebarCaptionElement_),
          std::addressof(sidebarBody_), std::addressof(detailsPinElement_), std::addressof(detailsBody_)})
      e->Release();
  });
}

void CPageFrame::AttachControl(IVeskControl* c, std::initializer_list<const char16_t*> events, bool attach) {
  if (!c || !eventHandler_) return;
  for (const char16_t* n : events) {
    CComBSTR name(n);
    if (attach) {
      VARIANT_BOOL ok;
      atl::check(c->AttachEvent(name, eventHandler_, &ok));
    } else {
      c->DetachEvent(name, eventHandler_);
    }
  }
}

// ---- where this page stands ---------------------------------------------------------------------

// The start page under either of its addresses, with nothing after "start.htm" but its query or
// fragment: "start.html" or "start.htm.bak" is another page.
bool CPageFrame::IsFramePage() {
  std::u16string url = Text(Prop(pkg().Document(), u"URL"));
  for (char16_t& c : url)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  for (std::u16string_view start : {std::u16string_view(startPageUrl_), std::u16string_view(kStartPageShortUrl)}) {
    if (url.compare(0, start.size(), start) != 0) continue;
    if (url.size() == start.size() || url[start.size()] == u'?' || url[start.size()] == u'#') return true;
  }
  return false;
}

CComPtr<IDispatch> CPageFrame::FindFramePage() {
  CComPtr<IDispatch> root = pkg().Root().p;
  // Pages nest a few deep; a chain that does not end is not followed for ever.
  for (int depth = 0; root && depth < 64; ++depth) {
    if (Bool(PropIfAny(root, u"IsFrame"), false)) return root;
    root = QueryDispatchIn(CallIfAny(root, u"GetParentRoot"));
  }
  return nullptr;
}

CComPtr<IDispatch> CPageFrame::TopRoot() {
  CComPtr<IDispatch> root = pkg().Root().p;
  for (int depth = 0; depth < 64; ++depth) {
    CComPtr<IDispatch> parent = QueryDispatchIn(CallIfAny(root, u"GetParentRoot"));
    if (!parent) break;
    root = parent;
  }
  return root;
}

bool CPageFrame::Redirect() {
  Package p = pkg();
  if (IsFramePage()) {
    AttachControl(p.Root(), {u"onpageload"});
    pageLoadAttached_ = true;
    return false;
  }
  CComVariant attr = p.Attr(GetProfileNode(), u"enableFrame", CComVariant(u""));
  if (vltbase::IsVariantEmpty(attr) || attr.vt == VT_NULL || Text(attr).empty())
    attr = p.Attr(p.Element(), u"enableFrame", CComVariant(u""));
  bool enableFrame = Text(attr).empty() ? true : vltbase::VariantToBool(attr, true);
  if (enableFrame) {
    CComPtr<IDispatch> config;
    if (SUCCEEDED(CoCreateInstance(kConfigClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&config))) &&
        vltbase::VariantToLong(PropIfAny(config, u"EnableFrame"), 1) == 0)
      enableFrame = false;
  }
  if (!enableFrame || FindFramePage()) return false;
  CComPtr<IDispatch> window = p.Window();
  CComPtr<IDispatch> location = QueryDispatchIn(Prop(window, u"location"));
  std::u16string href = Text(Prop(location, u"href"));
  std::u16string target = startPageUrl_ + u"?url=" + vltbase::EscapeUrlStringInCodePage(href, -1);
  CComPtr<IDispatch> manager = QueryDispatchIn(PropIfAny(p.Member(u"ClientContext"), u"DataManager"));
  if (!Bool(PropIfAny(manager, u"opened"), false))
    target = u"vlt://{system}/login.htm?url=" + vltbase::EscapeUrlStringInCodePage(target, -1);
  Call(location, u"assign", {Var(target)});
  return true;
}

HRESULT CPageFrame::Forward(const char16_t* name, std::initializer_list<VARIANT> args, int kind, VARIANT* result) {
  CComPtr<IDispatch> frame = FindFramePage();
  if (!frame) return S_FALSE;
  CComVariant r;
  atl::check(vltbase::InvokeDispatchByName(kind, false, &r, frame, name, args));
  if (result) atl::check(VariantCopy(result, &r));
  return S_OK;
}

// ---- IPageFrame -----------------------------------------------------------------------------------

HRESULT CPageFrame::get_CanShowFrame(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] { *result = IsFramePage() || FindFramePage() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT CPageFrame::get_IsFrame(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] { *result = IsFramePage() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT CPageFrame::ShowFrame(VARIANT vForce) {
  return atl::guard([&] {
    if (IsFramePage()) return DoShowFrame(Bool(vForce, false));
    Forward(u"ShowFrame", {vForce}, vltbase::kInvokeMethod);
  });
}

HRESULT CPageFrame::ShowDetails(VARIANT vItemId, VARIANT vForce, VARIANT vTab) {
  return atl::guard([&]() -> HRESULT {
    const VARIANT& t = vTab.vt == (VT_BYREF | VT_VARIANT) ? *vTab.pvarVal : vTab;
    std::u16string tab = t.vt == VT_ERROR || t.vt == VT_EMPTY || t.vt == VT_NULL ? std::u16string() : Text(t);
    if (IsFramePage()) {
      if (tab.empty()) ShowDetailsContent(vItemId, Bool(vForce, true));
      else ShowDetailsForTab(vItemId, tab);
      return S_OK;
    }
    if (Forward(u"ShowDetails", {vItemId, vForce, vTab}, vltbase::kInvokeMethod) == S_OK) return S_OK;
    // A page of no frame has no tabs: the details are only for the page opening in one.
    if (!tab.empty()) return S_OK;
    CComVariant r;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, TopRoot(), u"ShowDetailsAssist", {vItemId, vForce});
  });
}

HRESULT CPageFrame::NewTab(VARIANT vURL, VARIANT vTabName, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    std::u16string url = vURL.vt == VT_ERROR ? std::u16string() : Text(vURL);
    std::u16string base = Text(Prop(pkg().Document(), u"URL"));
    // Combined without a length limit: long addresses are kept whole.
    std::u16string abs = Text(Call(pkg().page(), u"CombineUrl", {Var(url), Var(base)}));
    if (abs.empty()) return atl::SetErrorInfoText(E_FAIL, u"'" + url + u"' cannot be made an address");
    std::u16string name = vTabName.vt == VT_ERROR ? std::u16string() : Text(vTabName);
    if (IsFramePage()) {
      *result = tabPages_.OpenTab(abs, name).Detach();
      return S_OK;
    }
    CComVariant r;
    if (Forward(u"newTab", {CComVariant(abs.c_str()), CComVariant(name.c_str())}, vltbase::kInvokeMethod, &r) != S_OK)
      return atl::SetErrorInfoText(E_FAIL, u"this page lies in no frame page");
    *result = QueryDispatchIn(r).Detach();
    return S_OK;
  });
}

HRESULT CPageFrame::DeleteTab(VARIANT vTabName) {
  return atl::guard([&] {
    if (IsFramePage()) return tabPages_.DeleteTab(vTabName);
    Forward(u"deleteTab", {vTabName}, vltbase::kInvokeMethod);
  });
}

HRESULT CPageFrame::ShowBand(VARIANT vBandGuid) {
  return atl::guard([&] {
    if (!IsFramePage()) {
      Forward(u"ShowBand", {vBandGuid}, vltbase::kInvokeMethod);
      return;
    }
    DoShowFrame(false);
    CComPtr<IDispatch> node = vBandGuid.vt == VT_DISPATCH ? QueryDispatchIn(vBandGuid) : nullptr;
    if (node) ShowBandByNode(node, true);
    else ShowBandByGuid(vBandGuid.vt == VT_ERROR ? std::u16string() : Text(vBandGuid), true);
    // A band asked for is one to see: a folded sidebar comes out with it.
    ShowSidebar();
  });
}

HRESULT CPageFrame::GetSelectedItems(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    if (IsFramePage()) {
      *result = tabPages_.SelectedItems().Detach();
      return;
    }
    CComVariant r;
    if (Forward(u"GetSelectedItems", {}, vltbase::kInvokeMethod, &r) == S_OK) *result = QueryDispatchIn(r).Detach();
  });
}

// A window that keeps its page while hidden (a popup) shows it anew without the details pane it
// had: the pane lowered and blank, as its close button leaves it.
HRESULT CPageFrame::HideDetails() {
  return atl::guard([&] {
    if (!IsFramePage()) {
      Forward(u"HideDetails", {}, vltbase::kInvokeMethod);
      return;
    }
    if (detailsFrameControl_) CloseDetails();  // a pane never shown stays as it is
  });
}

HRESULT CPageFrame::PaneHover(bool sidebar, const char16_t* forwarded, const char16_t* member) {
  return atl::guard([&] {
    if (!IsFramePage()) {
      Forward(forwarded, {}, vltbase::kInvokeMethod);
      return;
    }
    IVeskControl* pane = sidebar ? sidebarControl_.p : detailsControl_.p;
    if (!pane) return;
    CComBSTR hover(u"Hover");
    CComPtr<IDispatch> h;
    atl::check(pane->GetBehavior(hover, &h));
    if (h) Call(h, member);
  });
}

HRESULT CPageFrame::get_SidebarShowing(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] {
    bool v = false;
    if (IsFramePage()) {
      v = SidebarRaised();
    } else {
      CComVariant r;
      if (Forward(u"SidebarShowing", {}, vltbase::kInvokeGet, &r) == S_OK) v = Bool(r, false);
    }
    *result = v ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CPageFrame::get_DetailShowing(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] {
    bool v = false;
    if (IsFramePage()) {
      v = DetailsRaised();
    } else {
      CComVariant r;
      if (Forward(u"DetailShowing", {}, vltbase::kInvokeGet, &r) == S_OK) v = Bool(r, false);
    }
    *result = v ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CPageFrame::get_CanShowDetail(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] {
    bool v = IsFramePage() || FindFramePage();
    if (!v)
      v = vltbase::VariantToBool(Call(pkg().Sys(), u"HasAttribute", {Var(TopRoot()), CComVariant(u"ShowDetailsAssist")}), false);
    *result = v ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CPageFrame::get_IsShowBand(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&] {
    bool v = false;
    if (IsFramePage()) {
      v = tabPages_.TabCount() > 0;
    } else {
      CComVariant r;
      if (Forward(u"IsShowBand", {}, vltbase::kInvokeGet, &r) == S_OK) v = Bool(r, false);
    }
    *result = v ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

// ---- structure ------------------------------------------------------------------------------------

CComPtr<IDispatch> CPageFrame::FrameNode(const char16_t* name) {
  Package p = pkg();
  if (!frameMarkup_) {
    CComPtr<IDispatch> language = p.Member(u"Language");
    CComVariant raw = Call(language, u"getValue", {CComVariant(u"pageFrame/frame"), MissingVariant(), MissingVariant(), CComVariant(true)});
    CComVariant text = Call(p.Tools(), u"TranslateString", {Var(language), raw, MissingVariant(), CComVariant(true)});
    frameMarkup_ = QueryDispatchIn(Call(p.Tools(), u"NodeFromXML", {text, Var(p.Window())}));
    if (!frameMarkup_) throw atl::com_error(E_FAIL, u"the frame markup \"pageFrame/frame\" does not parse");
  }
  CComPtr<IDispatch> node = QueryDispatchIn(Call(frameMarkup_, u"selectSingleNode", {CComVariant(name)}));
  if (!node) throw atl::com_error(E_FAIL, std::u16string(u"the frame markup has no ") + name);
  return node;
}

CComPtr<IVeskControl> CPageFrame::NewControl(IDispatch* element, IVeskControl* parent) {
  CComPtr<IVeskControl> c = Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg().page(), u"CreateControl", {Var(element)})));
  if (parent) atl::check(parent->AppendChild(c));
  return c;
}

CComPtr<IDispatch> CPageFrame::Region(IVeskControl* frame, const char16_t* direction) {
  CComBSTR name(u"Frame");
  CComPtr<IDispatch> f;
  atl::check(frame->GetBehavior(name, &f));
  CComPtr<IDispatch> r = QueryDispatchIn(Call(f, u"getRegion", {CComVariant(direction)}));
  if (!r) throw atl::com_error(E_FAIL, std::u16string(u"the frame has no region ") + direction);
  return r;
}

void CPageFrame::BuildFrames() {
  Package p = pkg();
  CComPtr<IVeskControl> root = p.Root();
  // 1. The outer frame.
  frame1Control_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(p.page(), u"CreateElement", {CComVariant(u"div")})));
  atl::check(root->AppendChild(frame1Control_));
  CComPtr<IDispatch> events1 = NewEntityset();
  SetField(events1, u"ongetsize", Var(eventHandler_));
  SetField(events1, u"onprofilechange", Var(eventHandler_));
  CComPtr<IDispatch> extras1 = NewEntityset();
  SetField(extras1, u"Events", Var(events1));
  CComBSTR frame(u"##Frame"), hover(u"##Hover"), cookie;
  atl::check(frame1Control_->AddBehavior(frame, Var(FrameNode(u"frame1")), Var(extras1), &cookie));
  contentRegion_ = Region(frame1Control_, u"Center");
  Put(StyleOf(contentRegion_), u"backgroundColor", CComVariant(u"white"));
  contentControl_ = NewControl(contentRegion_, frame1Control_);
  tabRegion_ = Region(frame1Control_, u"Top");
  Put(tabRegion_, u"className", CComVariant(u"pageFrameTab"));
  // Clipped, not hidden: bringing a tab the strip hid into view must not scroll the strip away.
  Put(StyleOf(tabRegion_), u"overflow", CComVariant(u"clip"));
  // 2. The sidebar.
  sidebarControl_ = NewControl(Region(frame1Control_, u"Left"), frame1Control_);
  CComPtr<IDispatch> sidebarElement = ElementOfControl(sidebarControl_);
  Put(StyleOf(sidebarElement), u"visibility", CComVariant(u"hidden"));
  CComPtr<IDispatch> events2 = NewEntityset();
  SetField(events2, u"ongetsize", Var(eventHandler_));
  CComPtr<IDispatch> extras2 = NewEntityset();
  SetField(extras2, u"Events", Var(events2));
  cookie.Empty();
  atl::check(sidebarControl_->AddBehavior(frame, Var(FrameNode(u"frame2")), Var(extras2), &cookie));
  cookie.Empty();
  atl::check(sidebarControl_->AddBehavior(hover, MissingVariant(), MissingVariant(), &cookie));
  AttachControl(sidebarControl_, {u"onhover", u"onunhover"});
  sidebarBody_ = Region(sidebarControl_, u"Center");
  Put(StyleOf(sidebarBody_), u"backgroundColor", CComVariant(u"white"));
  Put(StyleOf(sidebarBody_), u"overflow", CComVariant(u"hidden"));
  sidebarBodyControl_ = NewControl(sidebarBody_, sidebarControl_);
  AttachControl(sidebarBodyControl_, {u"onresize", u"onmove"});
  // 3. The details pane.
  detailsControl_ = NewControl(Region(frame1Control_, u"Right"), frame1Control_);
  cookie.Empty();
  atl::check(detailsControl_->AddBehavior(frame, Var(FrameNode(u"frame3")), MissingVariant(), &cookie));
  cookie.Empty();
  atl::check(detailsControl_->AddBehavior(hover, MissingVariant(), MissingVariant(), &cookie));
  AttachControl(detailsControl_, {u"onhover", u"onunhover"});
  detailsBody_ = Region(detailsControl_, u"Center");
  Put(StyleOf(detailsBody_), u"backgroundColor", CComVariant(u"white"));
  Put(StyleOf(detailsBody_), u"overflow", CComVariant(u"hidden"));
  detailsBodyControl_ = NewControl(detailsBody_, detailsControl_);
  AttachControl(detailsBodyControl_, {u"onresize", u"onmove"});
}

void CPageFrame::BuildSidebarParts() {
  Package p = pkg();
  CComPtr<IDispatch> page = p.page();
  // 5. The menu bar: the start menu on the left, the pin on the right; the caption in the strip.
  CComPtr<IDispatch> top = Region(sidebarControl_, u"Top");
  Put(top, u"className", CComVariant(u"pageFrameMenubar"));
  std::u16string id1 = Text(Prop(page, u"NextUniqueId")), id2 = Text(Prop(page, u"NextUniqueId"));
  std::u16string markup = u"<div style=\"float:left\" id=\"" + id1 +
                          u"\"></div>                <div style=\"float:right;margin-right:4px;\" id=\"" + id2 + u"\"></div>";
  Call(top, u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(markup)});
  sidebarTitleElement_ = p.ElementById(id1);
  sidebarPinElement_ = p.ElementById(id2);
  if (!sidebarTitleElement_ || !sidebarPinElement_) throw atl::com_error(E_FAIL, u"the sidebar's menu bar was not made");
  sidebarTitleControl_ = NewControl(sidebarTitleElement_, sidebarControl_);
  sidebarPinControl_ = NewControl(sidebarPinElement_, sidebarControl_);
  CComBSTR toolbar(u"##Toolbar"), cookie;
  atl::check(sidebarPinControl_->AddBehavior(toolbar, Var(FrameNode(u"autohide")), MissingVariant(), &cookie));
  AttachControl(sidebarPinControl_, {u"onbuttonclick"});
  // The start menu is the toolbar of the menu bar's left part: its events come from there.
  cookie.Empty();
  atl::check(sidebarTitleControl_->AddBehavior(toolbar, Var(FrameNode(u"startMenu")), MissingVariant(), &cookie));
  AttachControl(sidebarTitleControl_, {u"onbuttonclick", u"onpopuppreshow"});
  // The folded strip: the band's caption, a button in the tab order. A click on the strip or the
  // caption (Enter on it) brings the sidebar out, as the mouse entering it does.
  sidebarStrip_ = Region(sidebarControl_, u"Left");
  Put(sidebarStrip_, u"className", CComVariant(u"pageFrameSidebar"));
  std::u16string id3 = Text(Prop(page, u"NextUniqueId"));
  Call(sidebarStrip_, u"insertAdjacentHTML",
       {CComVariant(u"afterBegin"),
        Var(u"<a id=\"" + id3 +
            u"\" tabindex=\"0\" class=\"toolbarButtonNormal_v toolbarButtonBody_v clip\" style=\"writing-mode:tb-rl;cursor:auto;font-weight:bold;\"></a>")});
  sidebarCaptionElement_ = p.ElementById(id3);
  if (!sidebarCaptionElement_) throw atl::com_error(E_FAIL, u"the sidebar's caption was not made");
  sidebarCaptionControl_ = NewControl(sidebarCaptionElement_, sidebarControl_);
  Call(sidebarStrip_, u"attachEvent", {CComVariant(u"onclick"), Var(eventHandler_)});
  // A band shown while the sidebar waited gets its header now: on the menu as in the caption.
  if (currentBand_) WriteBandHeader(currentBand_);
  // 6. The tab strip.
  tabStripControl_ = NewControl(tabRegion_, frame1Control_);
  CComBSTR strip(u"##TabStrip");
  cookie.Empty();
  atl::check(tabStripControl_->AddBehavior(strip, CComVariant(u"<tabStrip tabWidth=\"150\" tabMinWidth=\"50\" usePage=\"false\" />"),
                                            MissingVariant(), &cookie));
  tabPages_.BindTabStrip();
  AttachControl(tabStripControl_, {u"onchange"});
  tabHeader_ = QueryDispatchIn(Prop(tabRegion_, u"header"));
  if (tabHeader_)
    for (const char16_t* n : {u"onbuttoncontextmenu", u"onbuttondblclick"})
      Call(tabHeader_, u"attachEvent", {CComVariant(n), Var(eventHandler_)});
}

void CPageFrame::BuildDetailsParts() {
  Package p = pkg();
  CComPtr<IDispatch> top = Region(detailsControl_, u"Top");
  Put(top, u"className", CComVariant(u"pageFrameMenubar"));
  std::u16string id = Text(Prop(p.page(), u"NextUniqueId"));
  Call(top, u"insertAdjacentHTML",
       {CComVariant(u"afterBegin"), Var(u"<div style=\"float:right;margin-right:4px;\" id=\"" + id + u"\"></div>")});
  detailsPinElement_ = p.ElementById(id);
  if (!detailsPinElement_) throw atl::com_error(E_FAIL, u"the details pane's menu bar was not made");
  detailsPinControl_ = NewControl(detailsPinElement_, detailsControl_);
  CComPtr<IDispatch> pins = QueryDispatchIn(Call(FrameNode(u"autohideDetails"), u"cloneNode", {CComVariant(true)}));
  CComBSTR toolbar(u"##Toolbar"), cookie;
  atl::check(detailsPinControl_->AddBehavior(toolbar, Var(pins), MissingVariant(), &cookie));
  AttachControl(detailsPinControl_, {u"onbuttonclick"});
}

void CPageFrame::Reposition(bool skipSidebar, bool skipDetails, bool forceShowSidebar, bool forceShowDetails) {
  bool buildSidebar = !skipSidebar && sidebarPending_;
  if (buildSidebar) sidebarPending_ = false;
  bool buildDetails = !skipDetails && detailsPending_;
  if (buildDetails) detailsPending_ = false;
  bool relayout = buildSidebar || buildDetails;
  if (!frameBuilt_) {
    BuildFrames();
    frameBuilt_ = true;
    SetSidebarRaised(false);
    SetDetailsRaised(false);
    Put(StyleOf(contentRegion_), u"zIndex", I4(1));
    Put(StyleOf(tabRegion_), u"zIndex", I4(1));
    relayout = true;
  }
  if (buildSidebar) {
    BuildSidebarParts();
    LoadSidebarOptions();
  }
  if (buildDetails) {
    BuildDetailsParts();
    LoadDetailsOptions();
  }
  if (relayout) {
    Call(frame1Control_, u"reposition");
    Call(sidebarControl_, u"reposition");
  }
  if (!sidebarPending_ && sidebarAutoHide_) SetSidebarRaised(forceShowSidebar);
  if (!detailsPending_) SetDetailsRaised(forceShowDetails);
}

// ---- panes ----------------------------------------------------------------------------------------

void CPageFrame::SetSidebarRaised(bool raised) {
  Put(StyleOf(ElementOfControl(sidebarControl_)), u"zIndex", I4(raised ? kRaised : 0));
  Call(sidebarControl_, u"reposition");
}
void CPageFrame::SetDetailsRaised(bool raised) {
  Put(StyleOf(ElementOfControl(detailsControl_)), u"zIndex", I4(raised ? kRaised : 0));
  Call(frame1Control_, u"reposition");
}
void CPageFrame::ShowSidebar() {
  if (sidebarPending_ || !sidebarAutoHide_) return;
  CallIfAny(sidebarDelay_, u"stop");
  SetSidebarRaised(true);
}
// Out of the strip, the keys go on in the sidebar: from its menu to the pin and the band.
void CPageFrame::OnStripClick() {
  ShowSidebar();
  CComPtr<IDispatch> start = QueryDispatchIn(CallIfAny(sidebarTitleElement_, u"getButton", {CComVariant(u"start")}));
  CComPtr<IDispatch> control = QueryDispatchIn(PropIfAny(start, u"Control"));
  CallIfAny(QueryDispatchIn(PropIfAny(control, u"Element")), u"focus");
}
bool CPageFrame::SidebarRaised() {
  if (!sidebarControl_) return false;
  return vltbase::VariantToLong(Prop(StyleOf(ElementOfControl(sidebarControl_)), u"zIndex"), 0) == kRaised;
}
bool CPageFrame::DetailsRaised() {
  if (!detailsControl_) return false;
  return vltbase::VariantToLong(Prop(StyleOf(ElementOfControl(detailsControl_)), u"zIndex"), 0) == kRaised;
}

namespace {
// An option read with the member's value as its default. No data file open means no options:
// the pane keeps what it has rather than failing the whole frame.
CComVariant ReadOption(IDispatch* options, const char16_t* name, const CComVariant& def) {
  CComVariant v;
  if (!options || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, options, u"item",
                                                        {CComVariant(name), MissingVariant(), def})))
    return def;
  return v;
}
}  // namespace

void CPageFrame::LoadSidebarOptions() {
  CComPtr<IDispatch> options = QueryDispatchIn(PropIfAny(pkg().Member(u"ClientContext"), u"Options"));
  sidebarAutoHide_ = Bool(ReadOption(options, u"General.Start.AutoHide", CComVariant(sidebarAutoHide_)), sidebarAutoHide_);
  sidebarWidth_ = vltbase::VariantToLong(ReadOption(options, u"General.Start.AutoHide.Width", I4(sidebarWidth_)), sidebarWidth_);
  UpdatePinImage(sidebarPinElement_, sidebarAutoHide_);
}
void CPageFrame::SaveSidebarOptions() {
  CComPtr<IDispatch> options = QueryDispatchIn(Prop(pkg().Member(u"ClientContext"), u"Options"));
  vltbase::InvokeMemberByName(options, u"item", {CComVariant(u"General.Start.AutoHide"), MissingVariant(), CComVariant(sidebarAutoHide_)},
                              vltbase::kInvokePut);
  vltbase::InvokeMemberByName(options, u"item", {CComVariant(u"General.Start.AutoHide.Width"), MissingVariant(), I4(sidebarWidth_)},
                              vltbase::kInvokePut);
}
void CPageFrame::LoadDetailsOptions() {
  CComPtr<IDispatch> options = QueryDispatchIn(PropIfAny(pkg().Member(u"ClientContext"), u"Options"));
  detailsAutoHide_ = Bool(ReadOption(options, u"General.Start.AutoHide.Details", CComVariant(detailsAutoHide_)), detailsAutoHide_);
  detailsWidth_ =
      vltbase::VariantToLong(ReadOption(options, u"General.Start.AutoHide.Width.Details", I4(detailsWidth_)), detailsWidth_);
  UpdatePinImage(detailsPinElement_, detailsAutoHide_);
}
void CPageFrame::SaveDetailsOptions() {
  CComPtr<IDispatch> options = QueryDispatchIn(Prop(pkg().Member(u"ClientContext"), u"Options"));
  vltbase::InvokeMemberByName(options, u"item",
                              {CComVariant(u"General.Start.AutoHide.Details"), MissingVariant(), CComVariant(detailsAutoHide_)},
                              vltbase::kInvokePut);
  vltbase::InvokeMemberByName(options, u"item", {CComVariant(u"General.Start.AutoHide.Width.Details"), MissingVariant(), I4(detailsWidth_)},
                              vltbase::kInvokePut);
}
void CPageFrame::UpdatePinImage(IDispatch* pin, bool autoHide) {
  CComPtr<IDispatch> button = QueryDispatchIn(Call(pin, u"getButton", {I4(0)}));
  if (button) Put(button, u"ImageUrl", CComVariant(autoHide ? u"/images/autohide2.gif" : u"/images/autohide1.gif"));
}

void CPageFrame::OnGetSize(IDispatch* event, bool frame1) {
  Package p = pkg();
  std::u16string direction = p.AttrText(event, u"direction");
  auto set = [&](const char16_t* name, LONG v) { p.SetAttr(event, name, I4(v)); };
  if (!frame1) {
    if (direction != u"Left") return;
    LONG w = !sidebarAutoHide_ || SidebarRaised() ? 0 : stripWidth_;
    set(u"width", w);
    set(u"showWidth", w);
    return;
  }
  if (direction == u"Left") {
    LONG w = sidebarAutoHide_ ? sidebarWidth_ : sidebarWidth_ - stripWidth_;
    set(u"width", w);
    set(u"showWidth", w);
    if (sidebarPending_) set(u"showWidth", 0);
    else if (sidebarAutoHide_) set(u"showWidth", stripWidth_);
  } else if (direction == u"Top") {
    if (sidebarPending_) set(u"showHeight", 0);
  } else if (direction == u"Right") {
    // A narrow window keeps two thirds of the room beside the sidebar for the content pane, read
    // at each layout: a width fitted to a wider window would leave the content pane too little.
    LONG room = PropLong(p.Body(), u"clientWidth") - sidebarWidth_;
    LONG w = room > 0 ? std::min(detailsWidth_, std::max(LONG(200), room / 3)) : detailsWidth_;
    set(u"width", w);
    set(u"showWidth", w);
    if (detailsPending_ || detailsAutoHide_ || !DetailsRaised()) set(u"showWidth", 0);
  }
}

void CPageFrame::OnProfileChange(IDispatch* event) {
  Package p = pkg();
  if (p.AttrText(event, u"changeType") != u"regionSize") return;
  std::u16string source = p.AttrText(event, u"changeSource"), arg = p.AttrText(event, u"changeArgument");
  LONG v = p.AttrLong(event, u"changeValue", 0);
  if (source == u"Left" && arg == u"width") {
    sidebarWidth_ = sidebarAutoHide_ ? v : v + stripWidth_;
    SaveSidebarOptions();
  } else if (source == u"Right" && arg == u"width") {
    detailsWidth_ = v;
    SaveDetailsOptions();
  }
}

void CPageFrame::OnHover(IDispatch* event, const std::u16string& source, bool in) {
  Put(event, u"returnValue", CComVariant(false));
  if (source == Id(sidebarControl_)) {
    sidebarHovered_ = in;
    if (!sidebarAutoHide_) return;
    if (in) {
      ShowSidebar();
    } else {
      Call(sidebarDelay_, u"start");
    }
  } else if (source == Id(detailsControl_)) {
    if (!detailsAutoHide_) return;
    if (in) {
      Call(detailsDelay_, u"stop");
      SetDetailsRaised(true);
    } else {
      Call(detailsDelay_, u"start");
    }
  }
}

void CPageFrame::OnDetailsToolbar(IDispatch* event) {
  CComPtr<IDispatch> button = pkg().AttrObject(event, u"toolbarButton");
  std::u16string name = Text(PropIfAny(button, u"Name"));
  if (name == u"autoHide") {
    detailsAutoHide_ = !detailsAutoHide_;
    UpdatePinImage(detailsPinElement_, detailsAutoHide_);
    Call(frame1Control_, u"reposition");
    SaveDetailsOptions();
  } else if (name == u"close") {
    CloseDetails();
  }
}

void CPageFrame::CloseDetails() {
  SetDetailsRaised(false);
  detailsClosed_ = true;
  if (detailsFrameControl_) ShowDetailsAddress(kBlankUrl);
}

// ---- page load and the organize mode --------------------------------------------------------------

bool CPageFrame::OrganizeMode() {
  return vlt::iequals(Text(Call(pkg().page(), u"Item", {CComVariant(u"mode"), CComVariant(u"")})), u"organize");
}

void CPageFrame::ApplyOrganize(std::u16string& url, std::u16string& band) {
  if (!OrganizeMode()) return;
  url = kOrganizeFirstUrl;
  // A system plug-in that cannot be reached has stored no band for the organiser either.
  CComVariant system, value;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &system, pkg().Member(u"ClientContext"), u"System", {})) ||
      !QueryDispatchIn(system) ||
      FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &value, QueryDispatchIn(system), u"GetSessionValueAndRemove",
                                           {CComVariant(kOrganizeValue)})) ||
      !QueryDispatchIn(value))
    return;
  band = Text(vltbase::InvokeMemberByName(QueryDispatchIn(value), u"Item", {CComVariant(u"bandGuid"), CComVariant(u"")}, vltbase::kInvokeGet));
  if (!band.empty()) url.clear();
}

void CPageFrame::OnPageLoad() {
  Package p = pkg();
  CComPtr<IDispatch> page = p.page();
  std::u16string url = Text(vltbase::InvokeMemberByName(page, u"Item", {CComVariant(u"url"), CComVariant(u"")}, vltbase::kInvokeGet));
  std::u16string band = Text(vltbase::InvokeMemberByName(page, u"Item", {CComVariant(u"bandGuid"), CComVariant(u"")}, vltbase::kInvokeGet));
  if (url.empty() && band.empty()) band = kDefaultBand;
  if (OrganizeMode()) {
    CComPtr<IDispatch> ev = QueryDispatchIn(PropIfAny(p.Member(u"ClientContext"), u"Event"));
    if (ev) {
      CComPtr<IDispatch> d = p.Delegate(delegate_instance(), &Callback, CComVariant(u"organize_popup"));
      CComPtr<IDispatch> list = QueryDispatchIn(Call(p.Sys(), u"List"));
      Call(list, u"AddTail", {Var(d)});
      // An event service that cannot take the subscription leaves the organiser without the
      // organize window's band requests; the page itself still opens.
      CComVariant cookie;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &cookie, ev, u"addSubscription",
                                                  {I4(2), Var(list), CComVariant(kOrganizeValue)})))
        organizeCookie_ = vltbase::VariantToLong(cookie, 0);
    }
  }
  ApplyOrganize(url, band);
  tabPages_.Bind(this, package());
  Reposition(!url.empty(), true, false, false);
  Put(StyleOf(ElementOfControl(sidebarControl_)), u"visibility", CComVariant(u"visible"));
  tabPages_.Start();
  if (url.empty() && band.empty()) band = kDefaultBand;
  if (!url.empty()) tabPages_.OpenTab(url, u"");
  // Forced, the band opens its tree's current list in a tab of its own: only when no page was
  // asked for, which stays in front (organize mode's Welcome page).
  if (!band.empty()) ShowBandByGuid(band, url.empty());
  Call(frame1Control_, u"resize");
}

// ---- the dispatcher --------------------------------------------------------------------------------

HRESULT CPageFrame::OnEvent(IDispatch* event, const VARIANT& context) {
  if (!package()) return S_OK;
  std::u16string ctx = context.vt == VT_BSTR ? Text(context) : std::u16string();
  if (ctx == u"autohide") {
    SetSidebarRaised(false);
    return S_OK;
  }
  if (ctx == u"autohide_details") {
    SetDetailsRaised(false);
    return S_OK;
  }
  if (ctx == u"organize_popup") {
    std::u16string url, band;
    ApplyOrganize(url, band);
    if (!band.empty()) ChooseBand(band);
    return S_OK;
  }
  if (ctx == u"showTreeZone_Async") {
    tabPages_.ShowTreeZone(event);
    return S_OK;
  }
  if (!event) return S_OK;
  std::u16string type = Text(PropIfAny(event, u"type"));
  CComPtr<IDispatch> src = QueryDispatchIn(PropIfAny(event, u"srcElement"));
  std::u16string source = src ? Text(PropIfAny(src, u"id")) : std::u16string();
  auto idOf = [&](IDispatch* e) { return e ? Text(Prop(e, u"id")) : std::u16string(); };
  if (type == u"getsize") {
    if (source == Id(frame1Control_)) OnGetSize(event, true);
    else if (source == Id(sidebarControl_)) OnGetSize(event, false);
  } else if (type == u"profilechange") {
    if (source == Id(frame1Control_)) OnProfileChange(event);
  } else if (type == u"hover" || type == u"unhover") {
    OnHover(event, source, type == u"hover");
  } else if (type == u"pageload") {
    OnPageLoad();
  } else if (type == u"resize" || type == u"move") {
    if (!source.empty() && source == Id(sidebarBodyControl_)) LayoutBand();
    else if (!source.empty() && source == Id(detailsBodyControl_)) LayoutDetails();
    else tabPages_.OnEvent(type, event, true);
  } else if (type == u"change") {
    tabPages_.OnEvent(type, event, false);
  } else if (type == u"buttonclick") {
    if (!source.empty() && source == idOf(sidebarPinElement_)) {
      sidebarAutoHide_ = !sidebarAutoHide_;
      UpdatePinImage(sidebarPinElement_, sidebarAutoHide_);
      // Unpinned under the mouse, the sidebar stays out until the mouse leaves it; pinned, it
      // takes its column and needs no raising.
      SetSidebarRaised(sidebarAutoHide_ && sidebarHovered_);
      Call(frame1Control_, u"reposition");
      SaveSidebarOptions();
    } else if (!source.empty() && source == idOf(sidebarTitleElement_)) {
      OnStartMenuClick(event);
    } else if (!source.empty() && source == idOf(detailsPinElement_)) {
      OnDetailsToolbar(event);
    } else if (tabPages_.IsTabMenu(source)) {
      tabPages_.OnEvent(type, event, false);
    }
  } else if (type == u"click") {
    if (!source.empty() && (source == idOf(sidebarStrip_) || source == idOf(sidebarCaptionElement_))) OnStripClick();
  } else if (type == u"popuppreshow") {
    OnPopupPreshow(event);
  } else if (type == u"popupshow") {
    recentDirty_ = hotDirty_ = true;
  } else {
    tabPages_.OnEvent(type, event, false);
  }
  return S_OK;
}

HRESULT CreatePageFrame(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageFrame>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageFrame, vlt::behaviors::CPageFrame)
