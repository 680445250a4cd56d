// The frame's tab pages: an inline frame per tab in the content area, tied to its tab of the tab
// strip by the tab name. Pages of other origins than the system's trusted pages never open in
// the frame: they get a window of their own. Closing asks the page inside first; closing the last
// tab opens the organiser's first page in its place, so the frame is never left empty.
#include "pageframe.h"

#include <algorithm>
#include <vector>

#include "page/page_events.h"

namespace vlt::behaviors {

namespace {

std::u16string Id(IVeskControl* c) {
  if (!c) return {};
  CComBSTR id;
  atl::check(c->get_Id(&id));
  return std::u16string(vlt::bstr_view(id));
}

// The delayed follow-up of a shown tab: its argument is the tab name (or a list holding it).
HRESULT TreeZoneCallback(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    auto* self = static_cast<CPageFrame*>(static_cast<IElementBehavior*>(instance));
    CComPtr<CPageFrame> keep = self;
    CComVariant a(arg.vt == (VT_BYREF | VT_VARIANT) ? *arg.pvarVal : arg);
    CComPtr<IDispatch> list = QueryDispatchIn(a);
    std::u16string name = list ? Text(CallIfAny(list, u"GetHead")) : Text(a);
    if (!name.empty()) self->ShowDueTreeZone(name);
    return S_OK;
  });
}

}  // namespace

// Two trees link one item's page with their values in different orders; letters in any case.
bool SameAddress(std::u16string_view a, std::u16string_view b) {
  auto split = [](std::u16string_view u) {
    size_t q = u.find(u'?');
    std::vector<std::u16string> parts{vlt::to_lower(std::u16string(u.substr(0, q)))};
    if (q == std::u16string_view::npos) return parts;
    for (std::u16string_view rest = u.substr(q + 1);;) {
      size_t amp = rest.find(u'&');
      if (std::u16string_view v = rest.substr(0, amp); !v.empty()) parts.push_back(vlt::to_lower(std::u16string(v)));
      if (amp == std::u16string_view::npos) break;
      rest = rest.substr(amp + 1);
    }
    std::sort(parts.begin() + 1, parts.end());
    return parts;
  };
  return !a.empty() && split(a) == split(b);
}

void TabPages::Bind(CPageFrame* owner, IDispatch* package) {
  owner_ = owner;
  package_ = package;
}

void TabPages::Start() {
  if (!owner_ || started_) return;
  started_ = true;
  Package p = pkg();
  IDispatch* region = owner_->ContentRegion();
  Put(QueryDispatchIn(Prop(region, u"style")), u"overflow", CComVariant(u"hidden"));
  for (const char16_t* n : {u"onresize", u"onmove"}) Call(region, u"attachEvent", {CComVariant(n), Var(owner_->Handler())});
  CComPtr<IVeskControl> root = p.Root();
  for (const char16_t* n : {u"onpageclose", u"onneedactive", u"onpagetitle", u"onflashpage", u"onpagebeforeunload"}) {
    CComBSTR name(n);
    VARIANT_BOOL ok;
    atl::check(root->AttachEvent(name, owner_->Handler(), &ok));
  }
}

void TabPages::Stop() {
  if (!owner_ || !started_) return;
  started_ = false;
  Package p = pkg();
  if (IDispatch* region = owner_->ContentRegion())
    for (const char16_t* n : {u"onresize", u"onmove"}) CallIfAny(region, u"detachEvent", {CComVariant(n), Var(owner_->Handler())});
  CComPtr<IVeskControl> root = p.Root();
  for (const char16_t* n : {u"onpageclose", u"onneedactive", u"onpagetitle", u"onflashpage", u"onpagebeforeunload"}) {
    CComBSTR name(n);
    root->DetachEvent(name, owner_->Handler());
  }
}

void TabPages::Dispose() {
  if (owner_) {
    if (tabMenuControl_) {
      for (const char16_t* n : {u"onbuttonclick", u"onpopuppreshow"}) {
        CComBSTR name(n);
        tabMenuControl_->DetachEvent(name, owner_->Handler());
      }
      tabMenuControl_->RemoveNode(MissingVariant());
      tabMenuControl_.Release();
    }
    Stop();
  }
  pages_.clear();
  tabStrip_.Release();
  owner_ = nullptr;
  package_.Release();
}

void TabPages::BindTabStrip() {
  if (tabStrip_ || !owner_ || !owner_->TabStripControl()) return;
  CComBSTR name(u"TabStrip");
  atl::check(owner_->TabStripControl()->GetBehavior(name, &tabStrip_));
  if (!tabStrip_) return;
  for (auto& [n, element] : pages_) {
    AddTab(n);
    UpdateTitle(n);
  }
  if (!currentTab_.empty()) Put(tabStrip_, u"activeIndex", Var(currentTab_));
}

CComPtr<IDispatch> TabPages::GetTabPage(const std::u16string& name, bool create) {
  auto it = pages_.find(name);
  if (it != pages_.end()) return it->second;
  if (!create) return nullptr;
  Package p = pkg();
  CComPtr<IDispatch> frame = QueryDispatchIn(Call(p.Document(), u"createElement", {CComVariant(u"<IFRAME frameBorder=\"0\" style=\"display:none;\" />")}));
  CComPtr<IDispatch> regionNode = QueryDispatchIn(vltbase::InvokeMemberByName(p.get(), u"ElementNode", {Var(owner_->ContentRegion())}, vltbase::kInvokeGet));
  Call(regionNode ? regionNode.p : owner_->ContentRegion(), u"appendChild", {Var(frame)});
  CComPtr<IVeskControl> control = Package::Need<IVeskControl>(QueryDispatchIn(Call(p.page(), u"CreateControl", {Var(frame)})));
  atl::check(owner_->ContentControl()->AppendChild(control));
  if (!pages_.empty() && !tabStrip_) owner_->Reposition(false, true, false, false);
  pages_[name] = frame;
  p.SetAttr(frame, u"__tabName", Var(name));
  // A page that asked before it went is gone once the blank page has come in its place.
  Call(frame, u"attachEvent", {CComVariant(u"onreadystatechange"), Var(owner_->Handler())});
  if (tabStrip_) AddTab(name);
  return frame;
}

void TabPages::AddTab(const std::u16string& name) {
  CComPtr<IDispatch> tab = QueryDispatchIn(Call(tabStrip_, u"newTab", {MissingVariant(), MissingVariant()}));
  if (tab) Put(tab, u"Name", Var(name));
}

void TabPages::SetSrc(IDispatch* frame, const std::u16string& url) { Put(frame, u"src", Var(url)); }

CComPtr<IDispatch> TabPages::OpenTab(const std::u16string& url, const std::u16string& name) {
  if (!owner_) return nullptr;
  // Details asked for the page coming were for this opening alone, whatever it opens.
  struct DropDue {
    CPageFrame* owner;
    ~DropDue() { owner->DropDueDetails(); }
  } dropDue{owner_};
  Package p = pkg();
  // Only the system's trusted pages open inside the frame; anything else gets a window of its own.
  if (!IsTrustedAppUrl(url)) {
    Call(p.Window(), u"open", {Var(url)});
    return nullptr;
  }
  std::u16string doc = Text(Prop(p.Document(), u"URL"));
  if (StartsWithNoCase(doc, kStartPageUrl)) {
    if (StartsWithNoCase(url, kStartPageUrl) || StartsWithNoCase(url, kStartPageShortUrl)) {
      owner_->DoShowFrame(true);
      return nullptr;
    }
    if (StartsWithNoCase(url, u"vlt://{00000000-0000-0000-0001-000000000000}/login.htm") ||
        StartsWithNoCase(url, u"vlt://{system}/login.htm")) {
      Put(p.Document(), u"URL", Var(url));
      return nullptr;
    }
  }
  std::u16string tab = name;
  if (tab.empty() || vlt::iequals(tab, u"_blank")) tab = u"__tab_" + vlt::from_utf8(std::to_string(++autoTabCounter_));
  // One page, one tab: a page another tab has already (its item chosen again in another tree or
  // list) is shown where it is. The band stays: the person is still in the tree that asked.
  if (std::u16string shown = TabShowing(url); !shown.empty() && shown != tab) {
    owner_->TakeDueDetails(tab, shown, url);
    if (shown != currentTab_) ActivateTab(shown, false);
    return WindowOf(shown);
  }
  CComPtr<IDispatch> frame = GetTabPage(tab, true);
  if (!frame) return nullptr;
  // The address first: a new frame then loads it at once, and the tab shows the page's title. A
  // close that waited on its page's question is over: the tab goes on to another page.
  closing_.erase(tab);
  // What the details pane showed for the tab was for the page it leaves; details asked for the
  // page coming take its place.
  bool replaced = !ShowsAddress(tab, url);
  if (!owner_->TakeDueDetails(tab, tab, url) && replaced) owner_->TabPageReplaced(tab);
  SetSrc(frame, url);
  ActivateTab(tab);
  return QueryDispatchIn(Prop(frame, u"contentWindow"));
}

// What the tab was last sent to (its page may still be loading), or, while it was sent to the
// blank page by a close that asked first, the page it shows: the person may have kept it.
bool TabPages::ShowsAddress(const std::u16string& name, const std::u16string& url) {
  CComPtr<IDispatch> frame = name.empty() ? nullptr : GetTabPage(name, false);
  if (!frame) return false;
  std::u16string shown = Text(Prop(frame, u"src"));
  if (closing_.count(name)) {
    CComPtr<IDispatch> d = DocumentOf(name);
    shown = d ? Text(PropIfAny(d, u"URL")) : std::u16string();
  }
  return SameAddress(shown, url);
}

std::u16string TabPages::TabShowing(const std::u16string& url) {
  // The shown tab first: two tabs may have the page, and the one in front is kept in front.
  if (ShowsAddress(currentTab_, url)) return currentTab_;
  for (auto& [name, frame] : pages_)
    if (ShowsAddress(name, url)) return name;
  return {};
}

void TabPages::DeleteTab(const VARIANT& v) {
  const VARIANT* x = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
  if (x->vt == VT_BSTR) {
    CloseTab(Text(*x));
    return;
  }
  LONG index = vltbase::VariantToLong(*x, -1);
  if (index != -1) CloseTab(NameAt(index));
}

void TabPages::PlaceTab(IDispatch* frame) {
  CComPtr<IAjaxDomElement> dom = pkg().Dom();
  atl::check(dom->SetVisible(frame, VARIANT_TRUE));
  atl::check(dom->SetVisible2(frame, VARIANT_TRUE));
  CComPtr<IDispatch> b;
  atl::check(dom->GetClientBounds(Var(owner_->ContentRegion()), &b));
  // Placed inside the content area, which positions it: its client box, from its corner. Page
  // positions would be turned back into the frame's by its offset parent, which a frame just
  // shown again may not have been laid out for yet, and it stood a whole sidebar off to the right.
  atl::check(dom->SetBounds(frame, I4(0), I4(0), I4(PropLong(b, u"width")), I4(PropLong(b, u"height")), CComVariant(false)));
}

bool TabPages::ShowTab(const std::u16string& name, bool band) {
  CComPtr<IDispatch> frame = GetTabPage(name, false);
  if (!frame) return false;
  Package p = pkg();
  CComPtr<IAjaxDomElement> dom = p.Dom();
  const std::u16string before = currentTab_;
  // What follows may serve other calls meanwhile: a tab another call has shown since, or the strip
  // was turned to, is the person's later choice and stays in front (this tab then stays behind).
  auto laterChoice = [&] {
    if (!currentTab_.empty() && currentTab_ != before && currentTab_ != name) return true;
    std::u16string chosen = tabStrip_ ? NameAt(PropLong(tabStrip_, u"activeIndex", -1)) : std::u16string();
    return !chosen.empty() && chosen != name;
  };
  auto stayBehind = [&] {
    if (currentTab_ != name) atl::check(dom->SetVisible2(frame, VARIANT_FALSE));
    return true;
  };
  PlaceTab(frame);
  if (laterChoice()) return stayBehind();
  if (!currentTab_.empty() && currentTab_ != name) {
    if (CComPtr<IDispatch> old = GetTabPage(currentTab_, false)) {
      // Hidden, its size kept: a page laid out at no size (a list fitting its rows to nothing)
      // would fetch and draw again when it is shown, and a click meanwhile would find it blank.
      atl::check(dom->SetVisible2(old, VARIANT_FALSE));
    }
  }
  if (laterChoice()) return stayBehind();
  bool switched = currentTab_ != name;
  currentTab_ = name;
  if (switched) owner_->FollowTab(name);
  UpdateTitle(name);
  // Another tab shown meanwhile (the title's page loading served a click) has the band now.
  if (currentTab_ != name) return true;
  CComPtr<IDispatch> ev = QueryDispatchIn(PropIfAny(p.Member(u"ClientContext"), u"Event"));
  if (!band) {
    zoneDue_.clear();  // a band an earlier showing left due would take the person's tree away
  } else if (ev) {
    zoneDue_ = name;
    CComPtr<IDispatch> d = p.Delegate(owner_->Instance(), &TreeZoneCallback, CComVariant(u"showTreeZone_Async"));
    CComPtr<IDispatch> list = QueryDispatchIn(Call(p.Sys(), u"EventParamList"));
    Call(list, u"AddTail", {Var(d)});
    Call(list, u"AddTail", {Var(name)});
    CallIfAny(ev, u"DelayMethod", {Var(list)});
  }
  return true;
}

bool TabPages::ActivateTab(const std::u16string& name, bool band) {
  if (!GetTabPage(name, false)) return false;
  // The strip first (its change is not heard: the page is shown here): showing a page may load
  // it, and the thread serves other calls meanwhile. A click on another tab then is the person's
  // later choice and wins; had the strip still named the old tab, that click would have changed
  // nothing and this tab come to the front after it.
  if (tabStrip_) {
    struct Quiet {
      bool& on;
      ~Quiet() { on = false; }
    } quiet{activating_};
    activating_ = true;
    Put(tabStrip_, u"activeIndex", Var(name));
  }
  ShowTab(name, band);
  // A page may name itself while it loads (its script's timer run while the thread served other
  // calls): the label is read again once it stands.
  if (currentTab_ == name) UpdateTitle(name);
  return true;
}

LONG TabPages::TabCount() { return tabStrip_ ? PropLong(tabStrip_, u"length") : 0; }

CComPtr<IDispatch> TabPages::WindowOf(const std::u16string& name) {
  CComPtr<IDispatch> frame = GetTabPage(name, false);
  return frame ? QueryDispatchIn(Prop(frame, u"contentWindow")) : nullptr;
}
CComPtr<IDispatch> TabPages::DocumentOf(const std::u16string& name) {
  CComPtr<IDispatch> w = WindowOf(name);
  return w ? pkg().AttrObject(w, u"document") : nullptr;
}
CComPtr<IDispatch> TabPages::PageControlOf(const std::u16string& name) {
  CComPtr<IDispatch> d = DocumentOf(name);
  CComPtr<IDispatch> body = d ? QueryDispatchIn(PropIfAny(d, u"body")) : nullptr;
  return body ? pkg().AttrObject(body, u"control") : nullptr;
}

void TabPages::UpdateTitle(const std::u16string& name) {
  CComPtr<IDispatch> d = DocumentOf(name);
  CComVariant title = d ? PropIfAny(d, u"title") : CComVariant(u"");
  // The shown page names the window also while the tabs wait for their strip.
  if (name == currentTab_) Put(pkg().Document(), u"title", title);
  CComPtr<IDispatch> tab = tabStrip_ ? QueryDispatchIn(Call(tabStrip_, u"getTab", {Var(name)})) : nullptr;
  if (!tab) return;
  Put(tab, u"text", title);
  Put(tab, u"title", title);
}

LONG TabPages::IndexOf(const std::u16string& name) {
  CComPtr<IDispatch> tab = tabStrip_ ? QueryDispatchIn(Call(tabStrip_, u"getTab", {Var(name)})) : nullptr;
  return tab ? PropLong(tab, u"Index", -1) : -1;
}
std::u16string TabPages::NameAt(LONG index) {
  CComPtr<IDispatch> tab = tabStrip_ ? QueryDispatchIn(Call(tabStrip_, u"getTab", {I4(index)})) : nullptr;
  return tab ? Text(Prop(tab, u"Name")) : std::u16string();
}

void TabPages::CloseTab(const std::u16string& name) {
  // Without a strip the page in the (only) tab goes, never the whole frame page.
  if (!tabStrip_) {
    CloseNow(name);
    return;
  }
  CComPtr<IDispatch> control = PageControlOf(name);
  if (control) {
    CComPtr<IVeskControl> c = As<IVeskControl>(control);
    CComPtr<IDispatch> events;
    CComBSTR n(u"PageEvents");
    if (c) c->GetBehavior(n, &events);
    CComPtr<IPageEvents_helper> helper = As<IPageEvents_helper>(events);
    if (helper) {
      CComPtr<IHTMLEventObj> e = NewEvent(pkg().OMSite());
      atl::check(helper->RaisePageBeforeUnload(e));
      // The page wants to be asked before it goes: it is navigated away, and the browser's own
      // question decides; the blank page's title report then closes the tab.
      if (!vltbase::IsVariantEmpty(Prop(e, u"returnValue"))) {
        if (CComPtr<IDispatch> frame = GetTabPage(name, false)) {
          closing_.insert(name);
          SetSrc(frame, kBlankUrl);
        }
        return;
      }
    }
  }
  CloseNow(name);
}

void TabPages::CloseNow(const std::u16string& name) {
  CComPtr<IDispatch> frame = GetTabPage(name, false);
  if (!frame) return;
  LONG index = IndexOf(name);
  bool wasCurrent = name == currentTab_;
  std::u16string next;
  if (wasCurrent) {
    next = NameAt(index - 1);
    if (next.empty()) next = NameAt(index + 1);
  }
  CallIfAny(frame, u"detachEvent", {CComVariant(u"onreadystatechange"), Var(owner_->Handler())});
  Call(pkg().Sys(), u"RemoveElement", {Var(frame)});
  pages_.erase(name);
  closing_.erase(name);
  owner_->ForgetTab(name);
  if (tabStrip_ && index >= 0) Call(tabStrip_, u"deleteTab", {I4(index)});
  if (!wasCurrent) return;
  currentTab_.clear();
  if (next.empty()) OpenTab(kOrganizeFirstUrl, u"_organizefirst");
  else ActivateTab(next);
}

void TabPages::CloseOthers(const std::u16string& name) {
  for (LONG i = TabCount() - 1; i >= 0; --i) {
    std::u16string n = NameAt(i);
    if (n != name) CloseTab(n);
  }
}

// The frame element of the page a page request came from.
CComPtr<IDispatch> TabPages::FrameOfPage(IDispatch* event) {
  CComPtr<IDispatch> page = pkg().AttrObject(event, u"page");
  CComPtr<IDispatch> doc = page ? QueryDispatchIn(PropIfAny(page, u"Document")) : nullptr;
  CComPtr<IDispatch> window = doc ? QueryDispatchIn(PropIfAny(doc, u"parentWindow")) : nullptr;
  return window ? QueryDispatchIn(PropIfAny(window, u"frameElement")) : nullptr;
}

std::u16string TabPages::TabOfPage(IDispatch* event) {
  CComPtr<IDispatch> frame = FrameOfPage(event);
  return frame ? pkg().AttrText(frame, u"__tabName") : std::u16string();
}

bool TabPages::IsDetailsPage(IDispatch* event) {
  CComPtr<IDispatch> frame = FrameOfPage(event);
  return frame && owner_->DetailsFrameControl() && Text(Prop(frame, u"id")) == Id(owner_->DetailsFrameControl());
}

bool TabPages::IsTabMenu(const std::u16string& source) {
  return tabMenuControl_ && !source.empty() && source == Id(tabMenuControl_);
}

void TabPages::ContextMenu(IDispatch* event) {
  Package p = pkg();
  Put(event, u"returnValue", CComVariant(false));
  Put(event, u"cancelBubble", CComVariant(true));
  // The click that asked is the tab's: the page's own context menu does not follow it.
  CComPtr<IDispatch> click = QueryDispatchIn(PropIfAny(p.Window(), u"event"));
  if (click && Text(PropIfAny(click, u"type")) == u"contextmenu") {
    Put(click, u"returnValue", CComVariant(false));
    Put(click, u"cancelBubble", CComVariant(true));
  }
  CComPtr<IDispatch> button = p.AttrObject(event, u"toolbarButton");
  if (!button || Text(PropIfAny(button, u"type")) == u"tailer") return;
  contextTab_ = Text(Prop(button, u"Name"));
  CComPtr<IVeskControl> root = p.Root();
  if (!tabMenuControl_) {
    tabMenuControl_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(root, u"CreatePopup")));
    CComPtr<IDispatch> node = owner_->FrameNode(u"tabContextMenu");
    Call(node, u"setAttribute", {CComVariant(u"forPopupMenu"), CComVariant(u"true")});
    CComBSTR url(u"##Toolbar"), cookie;
    atl::check(tabMenuControl_->AddBehavior(url, Var(node), MissingVariant(), &cookie));
    for (const char16_t* n : {u"onbuttonclick", u"onpopuppreshow"}) {
      CComBSTR name(n);
      VARIANT_BOOL ok;
      atl::check(tabMenuControl_->AttachEvent(name, owner_->Handler(), &ok));
    }
  }
  CComPtr<IDispatch> popup;
  CComBSTR name(u"Popup");
  atl::check(tabMenuControl_->GetBehavior(name, &popup));
  if (popup) Call(popup, u"Show", {Call(root, u"getCursorPos"), MissingVariant()});
}

void TabPages::MenuClick(IDispatch* event) {
  Package p = pkg();
  CComPtr<IDispatch> button = p.AttrObject(event, u"toolbarButton");
  std::u16string name = Text(PropIfAny(button, u"Name")), tab = contextTab_;
  if (name == u"close") {
    CloseTab(tab);
  } else if (name == u"closeOthers") {
    CloseOthers(tab);
  } else if (name == u"refresh") {
    if (CComPtr<IDispatch> w = WindowOf(tab)) Call(QueryDispatchIn(Prop(w, u"location")), u"reload", {CComVariant(true)});
  } else if (name == u"addBookmark") {
    CComPtr<IDispatch> d = DocumentOf(tab);
    if (!d) return;
    std::u16string url = u"vlt://{bookmark}/add.htm?viewType=edit&title=" +
                         vltbase::EscapeUrlStringInCodePage(Text(PropIfAny(d, u"title")), -1) +
                         u"&link=" + vltbase::EscapeUrlStringInCodePage(Text(PropIfAny(d, u"URL")), -1);
    Call(p.Window(), u"showModalDialog", {Var(url)});
  } else if (name == u"addFavorite") {
    if (CComPtr<IDispatch> c = PageControlOf(tab)) CallIfAny(c, u"AddFavorite");
  }
}

void TabPages::ShowTreeZone(IDispatch* args) {
  if (!owner_ || !args) return;
  std::u16string name = Text(CallIfAny(args, u"GetHead"));
  if (!name.empty()) owner_->ShowDueTreeZone(name);
}

bool TabPages::TakeDueZone(const std::u16string& name) {
  bool due = !name.empty() && zoneDue_ == name;
  zoneDue_.clear();
  return due;
}

CComPtr<IDispatch> TabPages::SelectedItems() {
  CComPtr<IDispatch> w = WindowOf(currentTab_);
  if (!w) return nullptr;
  CComVariant r;
  // A page without the function, or one whose function fails, has no selection.
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &r, w, u"Veltrane_GetSelectedItems", {});
  return QueryDispatchIn(r);
}

bool TabPages::OnEvent(const std::u16string& type, IDispatch* event, bool fromContentArea) {
  if (!owner_) return false;
  Package p = pkg();
  if (type == u"change") {
    if (activating_) return true;  // the strip following ActivateTab, which shows the page
    std::u16string name = NameAt(p.AttrLong(event, u"activeIndexNew", -1));
    if (!name.empty()) ShowTab(name);
  } else if (type == u"resize" || type == u"move") {
    // The tab in front only follows its area: the band the person chose since it was shown stays
    // (the area moves when the details pane folds, or when the browser's boxes come in).
    if (fromContentArea && !currentTab_.empty())
      if (CComPtr<IDispatch> frame = GetTabPage(currentTab_, false)) PlaceTab(frame);
  } else if (type == u"pageclose") {
    if (IsDetailsPage(event)) {
      Put(event, u"returnValue", CComVariant(false));
      owner_->CloseDetails();
      return true;
    }
    if (!tabStrip_) return true;
    Put(event, u"returnValue", CComVariant(false));
    CloseTab(TabOfPage(event));
  } else if (type == u"needactive") {
    if (!tabStrip_) return true;
    Put(event, u"returnValue", CComVariant(false));
    std::u16string tab = TabOfPage(event);
    if (!tab.empty()) ActivateTab(tab);
  } else if (type == u"flashpage") {
    if (!tabStrip_) return true;
    Put(event, u"returnValue", CComVariant(false));
    std::u16string tab = TabOfPage(event);
    if (!tab.empty()) Call(tabStrip_, u"flashTab", {Var(tab)});
  } else if (type == u"pagetitle") {
    if (IsDetailsPage(event)) {
      Put(event, u"returnValue", CComVariant(false));
      return true;
    }
    if (!tabStrip_) return true;
    Put(event, u"returnValue", CComVariant(false));
    CComPtr<IDispatch> page = p.AttrObject(event, u"page");
    CComPtr<IDispatch> doc = page ? QueryDispatchIn(PropIfAny(page, u"Document")) : nullptr;
    if (!page) return true;
    std::u16string name = TabOfPage(event), url = doc ? Text(PropIfAny(doc, u"URL")) : std::u16string();
    if (url.rfind(kBlankUrl, 0) == 0 || url.rfind(u"vlt://{00000000-0000-0000-0000-000000000001}/blank.htm", 0) == 0) CloseNow(name);
    else UpdateTitle(name);
  } else if (type == u"readystatechange") {
    CComPtr<IDispatch> frame = QueryDispatchIn(PropIfAny(event, u"srcElement"));
    std::u16string name = frame ? p.AttrText(frame, u"__tabName") : std::u16string();
    CComPtr<IDispatch> d = name.empty() ? nullptr : DocumentOf(name);
    std::u16string url = d ? Text(PropIfAny(d, u"URL")) : std::u16string();
    if (closing_.count(name) && (url.rfind(kBlankUrl, 0) == 0 || url.rfind(u"vlt://{00000000-0000-0000-0000-000000000001}/blank.htm", 0) == 0)) {
      closing_.erase(name);
      CloseNow(name);
    } else if (d && pages_.count(name)) {
      // A tab's next page names the tab, whether or not it says its title itself.
      UpdateTitle(name);
    }
  } else if (type == u"buttoncontextmenu") {
    ContextMenu(event);
  } else if (type == u"buttondblclick") {
    CComPtr<IDispatch> button = p.AttrObject(event, u"toolbarButton");
    if (button) CloseTab(Text(Prop(button, u"Name")));
  } else if (type == u"buttonclick") {
    MenuClick(event);
  } else {
    return false;
  }
  return true;
}

}  // namespace vlt::behaviors
