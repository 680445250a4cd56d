// The tab strip: a row (or column) of tabs over one page per tab. The tabs are the buttons of a
// toolbar attached to a header DIV the strip makes inside its element; the active tab is the
// checked button. Pages are the element's own children (found by a tab's "pageId"), elements a
// page script hands back from "oncreatepage", or empty DIVs; they live in a body container and
// are switched and sized with the active tab. When the tabs do not fit, they narrow down to
// "tabMinWidth" and then the least recently activated ones are hidden (the toolbar's tailer
// popup lists every tab); room coming back shows the most recently used again.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "VeltraneCore.h"
#include "behaviors/autochecksize.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "behaviors/toolbar.h"
#include "win32/clock.h"

namespace vlt::behaviors {
namespace {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr LONG kFitSlack = 14;  // room kept for the tailer and the header's edges

struct Size {
  LONG w = 0, h = 0;
};
Size SizeOf(IAjaxDomElement* dom, IDispatch* e, bool content) {
  CComPtr<IDispatch> s;
  atl::check(content ? dom->GetContentSize(e, &s) : dom->GetSize(e, &s));
  return {PropLong(s, u"width"), PropLong(s, u"height")};
}

// The current local date and time as an OLE date, milliseconds included, so that tabs activated
// within one second still order by use.
double NowDate() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d + st.wMilliseconds / 86400000.0;
}

// An access time is written and read as a plain decimal number in the C locale: read as a date
// text it would depend on the locale's decimal separator.
std::u16string DateText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::u16string(buf, r.ptr);
}
bool ParseDate(const std::u16string& text, double& out) {
  std::string s;
  for (char16_t c : text) {
    if (c > 0x7f) return false;
    s.push_back(static_cast<char>(c));
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

class CTabStrip : public CBehaviorImpl<CTabStrip, ITabStrip>,
                  public CAutoCheckSize,
                  public DelegateTarget<CTabStrip, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"TabStrip";
  HRESULT OnInit() override { return RegisterEvents({{&changeCookie_, u"onchange"}, {&createPageCookie_, u"oncreatepage"}}); }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      headerClass_ = pkg.AttrText(params, u"headerCssClass", u"tabstripHeader");
      tabNormalClass_ = pkg.AttrText(params, u"tabNormalCssClass", u"tabstripTabNormal");
      tabHoverClass_ = pkg.AttrText(params, u"tabHoverCssClass", u"tabstripTabHover");
      tabActiveClass_ = pkg.AttrText(params, u"tabActiveCssClass", u"tabstripTabActive");
      tabBodyClass_ = pkg.AttrText(params, u"tabBodyCssClass", u"tabstripTabBody");
      tabImageClass_ = pkg.AttrText(params, u"tabImageCssClass", u"tabstripTabImage");
      bodyClass_ = pkg.AttrText(params, u"bodyCssClass", u"tabstripBody");
      tailerClass_ = pkg.AttrText(params, u"tabTailerCssClass", u"tabstripTailer");
      tailerHoverClass_ = pkg.AttrText(params, u"tabTailerHoverCssClass", u"tabstripTailerHover");
      direction_ = pkg.AttrText(params, u"direction", u"Top");
      headerInnerClass_ = pkg.AttrText(params, u"headerInnerCssClass", u"tabstripHeaderInner");
      initialActive_ = pkg.AttrLong(params, u"activeIndex", 0);
      usePage_ = pkg.AttrBool(params, u"usePage", true);
      tabWidth_ = pkg.AttrLong(params, u"tabWidth", 0);
      tabMinWidth_ = pkg.AttrLong(params, u"tabMinWidth", 0);
      if (tabMinWidth_ < 1) tabMinWidth_ = tabWidth_;
      currentTabWidth_ = tabWidth_;
      hidden_ = 0;
      const char16_t* wide = nullptr;  // header and body
      const char16_t* narrow = nullptr;  // every other class
      if (direction_ == u"Bottom") wide = narrow = u"b";
      else if (direction_ == u"Left") wide = u"l_v", narrow = u"l";
      else if (direction_ == u"Right") wide = u"r_v", narrow = u"r";
      if (wide) {
        headerClass_ += wide;
        bodyClass_ += wide;
        for (std::u16string* c : {&tabNormalClass_, &tabHoverClass_, &tabActiveClass_, &tabBodyClass_, &tabImageClass_,
                                  &tailerClass_, &tailerHoverClass_, &headerInnerClass_})
          *c += narrow;
      }
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Build();
      AttachHeaderEvents(true);
      if (usePage_) Start(package(), I4(500));
      Changed();  // the tabs as built are measured once drawn
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      Stop();
      AttachHeaderEvents(false);
      if (CToolbar* t = HeaderToolbar()) {
        t->SetKeyReveal(nullptr);
        t->SetTextChange(nullptr);
      }
      popupControl_.Release();
      popupToolbar_.Release();
      pages_.clear();
      headerControl_.Release();
      header_.Release();
      body_.Release();
      toolbar_.Release();
    });
  }

  // ITabStrip
  HRESULT get_length(LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    return atl::guard([&] { *result = Length(); });
  }
  HRESULT getTab(VARIANT vIndex, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] { *result = Tab(vIndex).Detach(); });
  }
  HRESULT newTab(VARIANT vTabXml, VARIANT vIndex, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      if (!toolbar_) return;
      CComPtr<IDispatch> tab = QueryDispatchIn(Call(toolbar_, u"NewButton", {vTabXml, vIndex}));
      if (!tab) return;
      Call(tab, u"setAttribute", {CComVariant(u"_guid"), Call(Package(package()).Tools(), u"NewGuid")});
      StampAccessTime(tab);
      Changed();
      ApplyTabWidth();  // a new tab is as wide as the others
      FitTabs();
      *result = tab.Detach();
    });
  }
  HRESULT deleteTab(VARIANT vIndex) override {
    return atl::guard([&] { DeleteTab(vIndex); });
  }
  HRESULT deleteAllTabs() override {
    return atl::guard([&] {
      // Each pass removes the first tab, so the loop ends after as many passes as there were tabs.
      for (LONG n = Length(); n >= 0 && IndexValid(0); --n) DeleteTab(I4(0));
    });
  }
  HRESULT get_activeIndex(VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return atl::guard([&] {
      result->vt = VT_I4;
      result->lVal = GetCheckedIndex();
    });
  }
  HRESULT put_activeIndex(VARIANT value) override {
    return atl::guard([&] {
      LONG index;
      if (value.vt == VT_BSTR) {
        CComPtr<IDispatch> tab = Tab(value);
        if (!tab) return;
        index = PropLong(tab, u"Index", -1);
      } else {
        index = vltbase::VariantToLong(value, -1);
      }
      SetActiveIndex(index, true);
    });
  }
  HRESULT getPage(VARIANT vIndex, VARIANT vForceCreate, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] { *result = GetPageElement(vIndex, vltbase::VariantToBool(vForceCreate, true)).Detach(); });
  }
  HRESULT indexValid(LONG nIndex, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return atl::guard([&] { *result = IndexValid(nIndex) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT get_Header(IDispatch** result) override { return Out(header_, result); }
  HRESULT flashTab(VARIANT vIndex) override {
    return atl::guard([&] {
      CComPtr<IDispatch> tab = Tab(vIndex);
      if (tab && PropLong(tab, u"Index", -1) != GetCheckedIndex()) Call(tab, u"Flash");
    });
  }

  // The header delegate: the element's resize, the header toolbar's clicks and tailer popup, the
  // tailer popup's clicks.
  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package() || !event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"resize") Layout();
    else if (type == u"buttonclick") OnButtonClick(event);
    else if (type == u"popupcreate") OnPopupCreate(event);
    return S_OK;
  }

  // What the tabs take along the header as drawn: the header's row (the tailer and the gaps
  // between tabs with it), or the shown tabs side by side with the tailer's room where they run
  // further. Not the header's own box: laid out inline, it is only as wide as its line while its
  // row of tabs runs past it.
  LONG DrawnLength(IAjaxDomElement* dom, bool across) {
    LONG used = 0, tabs = kFitSlack;
    if (CComPtr<IDispatch> row = QueryDispatchIn(Prop(header_, u"firstChild")); row && PropLong(row, u"nodeType") == 1) {
      Size r = SizeOf(dom, row, false);
      used = across ? r.w : r.h;
    }
    for (LONG i = 0, n = Length(); i < n; ++i) {
      CComPtr<IDispatch> tab = TabAt(i);
      if (!tab || !TabVisible(tab)) continue;
      CComPtr<IDispatch> control = QueryDispatchIn(Prop(tab, u"Control"));
      CComPtr<IDispatch> element = control ? QueryDispatchIn(Prop(control, u"Element")) : nullptr;
      if (!element) continue;
      Size t = SizeOf(dom, element, false);
      tabs += across ? t.w : t.h;
    }
    return std::max(used, tabs);
  }
  // A tab too narrow for its whole "part - part" text, whose first part another tab's text starts
  // with too (two feeds' "Feed - ..."), draws the rest first: what tells it apart. The brief form
  // is drawn by the theme from the body's "_brief"; the label keeps the whole text for whoever
  // reads it, and the tooltip stays the tab's title. Both forms are as long, so a tab stays brief
  // until it is wide enough for either.
  void BriefTabs() {
    std::vector<CComPtr<IDispatch>> tabs;
    std::unordered_map<std::u16string, int> firsts;
    auto first = [](const std::u16string& t) {
      size_t at = t.find(u" - ");
      return at == std::u16string::npos || at == 0 || at + 3 >= t.size() ? std::u16string() : t.substr(0, at);
    };
    for (LONG i = 0, n = Length(); i < n; ++i)
      if (CComPtr<IDispatch> tab = TabAt(i)) {
        if (std::u16string f = first(Text(Prop(tab, u"text"))); !f.empty()) ++firsts[f];
        tabs.push_back(tab);
      }
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    for (IDispatch* tab : tabs) {
      if (!TabVisible(tab)) continue;
      CComPtr<IDispatch> label = QueryDispatchIn(Prop(tab, u"Label"));
      CComPtr<IDispatch> body = label ? QueryDispatchIn(Prop(label, u"parentNode")) : nullptr;
      if (!body) continue;
      std::u16string text = Text(Prop(tab, u"text")), f = first(text), brief;
      if (!f.empty() && firsts[f] > 1 && PropLong(body, u"scrollWidth") > PropLong(body, u"clientWidth"))
        brief = text.substr(f.size() + 3) + u" - " + f;
      SetBrief(dom, body, brief);
    }
  }
  static void SetBrief(IAjaxDomElement* dom, IDispatch* body, const std::u16string& brief) {
    if (brief == Text(Call(body, u"getAttribute", {CComVariant(u"_brief"), CComVariant(u"")}))) return;
    if (brief.empty()) {
      Call(body, u"removeAttribute", {CComVariant(u"_brief")});
      atl::check(dom->RemoveCssClass(body, Bstr(u"tabstripBrief")));
    } else {
      Call(body, u"setAttribute", {CComVariant(u"_brief"), Var(brief)});
      atl::check(dom->AddCssClass(body, Bstr(u"tabstripBrief")));
    }
  }
  // A tab's text changed (its page's title): the brief form of its old text goes at once, and the
  // next settled pass draws the new text brief if it needs to be.
  void Retitled(CToolbarButton* button) {
    CComPtr<IDispatch> tab = static_cast<IToolbarButton*>(button);
    CComPtr<IDispatch> label = tab ? QueryDispatchIn(Prop(tab, u"Label")) : nullptr;
    CComPtr<IDispatch> body = label ? QueryDispatchIn(Prop(label, u"parentNode")) : nullptr;
    if (body) SetBrief(Package(package()).Dom(), body, {});
    Changed();
  }

  // What the row takes with this many tabs of this width, each with what its drawing adds.
  LONG Needed(LONG visible, LONG width) const { return visible * (width + tabExtra_) + kFitSlack; }

  // A fitting pass. The row is reckoned from the tabs' width and what the drawing adds to each
  // (a theme's padding, borders and margins, a longer text): the boxes a view reports lag behind
  // the widths just set, so they are read only once the strip has settled after its last change.
  void FitTabs() { FitTabs(!unsettled_); }
  void FitTabs(bool settled) {
    if (tabWidth_ <= 0 || !toolbar_ || !header_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    bool across = IsAcross();
    Size element = SizeOf(dom, pkg.Element(), true);
    LONG available = across ? element.w : element.h;
    if (available <= 0) return;  // not displayed: nothing to fit
    LONG visible = Length() - hidden_;
    if (settled && visible > 0) {
      LONG over = DrawnLength(dom, across) - kFitSlack - visible * currentTabWidth_;
      tabExtra_ = over > 0 ? (over + visible - 1) / visible : 0;  // rounded up: a pixel short runs the row over
      BriefTabs();
    }
    LONG used = Needed(visible, currentTabWidth_);
    if (available < used) {
      if (visible <= 0) return;
      // Narrower first, down to the minimum; only then do the least recently used go.
      LONG w = (available - kFitSlack) / visible - tabExtra_;
      currentTabWidth_ = std::max(w, tabMinWidth_);
      ApplyTabWidth();
      LONG pitch = currentTabWidth_ + tabExtra_;
      LONG overflow = Needed(visible, currentTabWidth_) - available;
      if (overflow > 0 && pitch > 0) {
        LONG n = std::min<LONG>(visible, static_cast<LONG>(std::ceil(static_cast<float>(overflow) / pitch)));
        hidden_ += ShowHideTabs(n, false);
      }
    } else if (available > used) {
      LONG pitch = currentTabWidth_ + tabExtra_;
      LONG n = pitch > 0 ? std::min<LONG>(hidden_, static_cast<LONG>(std::floor(static_cast<float>(available - used) / pitch))) : 0;
      LONG shown = n > 0 ? ShowHideTabs(n, true) : 0;
      hidden_ -= shown;
      visible += shown;
      if (visible <= 0) return;
      LONG w = (available - kFitSlack) / visible - tabExtra_;
      if (w > currentTabWidth_) {
        currentTabWidth_ = std::min(w, tabWidth_);
        ApplyTabWidth();
      }
    }
  }

 protected:
  // Every 500 ms while pages are on, and after a change of the tabs until the strip has settled.
  void OnCheckSize(const VARIANT&) override {
    if (!package() || !header_) return;
    // Measured once a whole period went by without a change: a view reports its boxes late.
    if (changedLately_) {
      changedLately_ = false;
    } else if (unsettled_) {
      unsettled_ = false;
      FitTabs(true);
    }
    if (!usePage_ && !unsettled_) Stop();
    if (!body_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    Size e = SizeOf(dom, pkg.Element(), true), h = SizeOf(dom, header_, false), b = SizeOf(dom, body_, false);
    bool across = IsAcross();
    LONG ew = across ? h.w : h.w + b.w, eh = across ? h.h + b.h : h.h;
    if (std::abs(e.w - ew) > 10 || std::abs(e.h - eh) > 10) Layout();
  }

 private:
  // Tabs run across the top or the bottom; otherwise down a side.
  bool IsAcross() const { return direction_ == u"Top" || direction_ == u"Bottom"; }
  bool HeaderFirst() const { return direction_ == u"Top" || direction_ == u"Left"; }

  LONG Length() { return toolbar_ ? PropLong(toolbar_, u"Length", 0) : 0; }
  bool IndexValid(LONG i) {
    return toolbar_ && vltbase::VariantToBool(Call(toolbar_, u"IndexValid", {I4(i)}), false);
  }
  // Only positions 0 to length - 1 are tabs: the toolbar answers its tailer for -1 and length.
  CComPtr<IDispatch> Tab(const VARIANT& index) {
    if (!toolbar_) return nullptr;
    if (index.vt != VT_BSTR) return TabAt(vltbase::VariantToLong(index, -1));
    CComPtr<IDispatch> tab = QueryDispatchIn(Call(toolbar_, u"GetButton", {index}));
    if (tab && PropLong(tab, u"Index", -1) < 0) return nullptr;
    return tab;
  }
  CComPtr<IDispatch> TabAt(LONG i) {
    if (!toolbar_ || i < 0 || i >= Length()) return nullptr;
    return QueryDispatchIn(Call(toolbar_, u"GetButton", {I4(i)}));
  }
  static bool TabVisible(IDispatch* tab) { return vltbase::VariantToBool(Prop(tab, u"Visible"), true); }
  static std::u16string TabKey(IDispatch* tab) {
    return Text(Call(tab, u"getAttribute", {CComVariant(u"_guid"), CComVariant(u"")}));
  }
  LONG GetCheckedIndex() {
    for (LONG i = 0, n = Length(); i < n; ++i)
      if (CComPtr<IDispatch> tab = TabAt(i); tab && vltbase::VariantToBool(Prop(tab, u"Checked"), false)) return i;
    return -1;
  }

  void Build() {
    Package pkg(package());
    CComPtr<IDispatch> element = pkg.Element();
    // A clipped strip cannot be scrolled sideways by a tab brought into view.
    Put(QueryDispatchIn(Prop(element, u"style")), u"overflow", CComVariant(u"clip"));
    BuildHeader(pkg, element);
    if (usePage_) BuildBody(pkg, element);
    Layout();
    SetActiveIndex(initialActive_, true);
  }

  void BuildHeader(const Package& pkg, IDispatch* element) {
    CComPtr<IVeskControl> header =
        Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"CreateElement", {CComVariant(u"<div style=\"display:inline;\" />")})));
    CComPtr<IDispatch> headerElement;
    atl::check(header->get_Element(&headerElement));
    headerControl_ = header;
    header_ = headerElement;
    atl::check(pkg.Control()->AppendChild(header));
    Call(element, u"insertAdjacentElement", {CComVariant(u"afterBegin"), Var(header_)});
    Put(header_, u"className", Var(headerClass_));

    msxml::Node node = msxml::FromCom(GetProfileNode());
    if (!node) throw atl::com_error(E_FAIL, u"the tab strip has no markup node");
    node.set_attribute(u"showLeader", u"false");
    node.set_attribute(u"enableButtonUpdate", u"false");
    node.set_attribute(u"containerCssClass", headerInnerClass_);
    node.set_attribute(u"imageCssClass", tabImageClass_);
    node.set_attribute(u"buttonNormalCssClass", tabNormalClass_);
    node.set_attribute(u"buttonHoverCssClass", tabHoverClass_);
    node.set_attribute(u"buttonCheckCssClass", tabActiveClass_);
    node.set_attribute(u"buttonBodyCssClass", tabBodyClass_);
    node.set_attribute(u"tailerCssClass", tailerClass_);
    node.set_attribute(u"tailerHoverCssClass", tailerHoverClass_);
    node.set_attribute(u"enableTailerCustom", u"true");
    node.set_attribute(u"orientation", direction_ == u"Left" || direction_ == u"Right" ? u"vertical" : u"horizontal");
    node.set_attribute(u"buttonsName", u"tabs");

    CComPtr<IEntityset> extras;
    atl::check(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                                reinterpret_cast<void**>(&extras)));
    atl::check(extras->put_Item(CComVariant(u"EnableXMLEvents"), MissingVariant(), CComVariant(false)));
    CComBSTR url(u"##Toolbar"), cookie, name(u"Toolbar");
    atl::check(header->AddBehavior(url, Var(GetProfileNode()), Var(extras), &cookie));
    CComPtr<IDispatch> toolbar;
    atl::check(header->GetBehavior(name, &toolbar));
    if (!toolbar) throw atl::com_error(E_FAIL, u"the tab strip's header has no toolbar");
    toolbar_ = toolbar;
    if (CToolbar* t = HeaderToolbar()) {
      t->SetKeyReveal([this](CToolbarButton* tab) { RevealTab(tab); });
      t->SetTextChange([this](CToolbarButton* tab) { Retitled(tab); });
    }
    CComPtr<IDispatch> tools = pkg.Tools();
    for (LONG i = 0, n = Length(); i < n; ++i)
      if (CComPtr<IDispatch> tab = TabAt(i)) Call(tab, u"setAttribute", {CComVariant(u"_guid"), Call(tools, u"NewGuid")});
    ApplyTabWidth();
  }

  CToolbar* HeaderToolbar() {
    CComPtr<IToolbar> t = As<IToolbar>(toolbar_);
    return t ? static_cast<CToolbar*>(t.p) : nullptr;
  }

  // A hidden tab the arrows reached shows, as the most recently used: the fitting hides another.
  void RevealTab(CToolbarButton* button) {
    CComPtr<IDispatch> tab = static_cast<IToolbarButton*>(button);
    if (!tab || TabVisible(tab)) return;
    StampAccessTime(tab);
    SetTabVisible(tab, true);
    if (hidden_ > 0) --hidden_;
    Changed();
    FitTabs();
  }

  void BuildBody(const Package& pkg, IDispatch* element) {
    CComPtr<IDispatch> body = QueryDispatchIn(Call(pkg.Document(), u"createElement", {CComVariant(u"DIV")}));
    if (!body) throw atl::com_error(E_FAIL, u"the tab strip's body could not be made");
    Put(body, u"className", Var(bodyClass_));
    Call(header_, u"insertAdjacentElement", {CComVariant(HeaderFirst() ? u"afterEnd" : u"beforeBegin"), Var(body)});
    body_ = body;
    // Everything after the header and the body is a candidate page: moved in and hidden.
    CComPtr<IDispatch> after = HeaderFirst() ? body_ : header_;
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    for (CComPtr<IDispatch> n = QueryDispatchIn(Prop(after, u"nextSibling")); n; n = QueryDispatchIn(Prop(after, u"nextSibling"))) {
      Call(body_, u"appendChild", {Var(n)});
      if (PropLong(n, u"nodeType") == 1) atl::check(dom->SetVisible(n, VARIANT_FALSE));
    }
  }

  void AttachHeaderEvents(bool attach) {
    Package pkg(package());
    CComBSTR resize(u"onresize"), click(u"onbuttonclick"), popup(u"onpopupcreate");
    if (attach) {
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      atl::check(pkg.Control()->AttachEvent(resize, handler_, &ok));
      atl::check(headerControl_->AttachEvent(click, handler_, &ok));
      atl::check(headerControl_->AttachEvent(popup, handler_, &ok));
      return;
    }
    if (!handler_) return;
    CComPtr<IDispatch> h = std::move(handler_);
    handler_.Release();
    pkg.Control()->DetachEvent(resize, h);
    if (headerControl_) {
      headerControl_->DetachEvent(click, h);
      headerControl_->DetachEvent(popup, h);
    }
    if (popupControl_) popupControl_->DetachEvent(click, h);
  }

  void OnButtonClick(IDispatch* event) {
    CComPtr<IDispatch> button = Package(package()).AttrObject(event, u"toolbarButton");
    if (!button) return;
    LONG index = Text(Prop(button, u"Name")) == u"tabTailerPopup" ? vltbase::VariantToLong(Prop(button, u"Value"), -1)
                                                                   : PropLong(button, u"Index", -1);
    SetActiveIndex(index, false);
  }

  void OnPopupCreate(IDispatch* event) {
    Package pkg(package());
    if (!popupToolbar_) {
      CComPtr<IVeskControl> control = Package::Need<IVeskControl>(pkg.AttrObject(event, u"popupControl"));
      CComBSTR url(u"##Toolbar"), cookie, name(u"Toolbar"), click(u"onbuttonclick");
      atl::check(control->AddBehavior(url, CComVariant(u"<Toolbar name=\"tabTailerPopup\" forPopupMenu=\"true\" />"),
                                      MissingVariant(), &cookie));
      CComPtr<IDispatch> toolbar;
      atl::check(control->GetBehavior(name, &toolbar));
      if (!toolbar) throw atl::com_error(E_FAIL, u"the tab list has no toolbar");
      VARIANT_BOOL ok;
      atl::check(control->AttachEvent(click, handler_, &ok));
      popupControl_ = control;
      popupToolbar_ = toolbar;
    }
    Call(popupToolbar_, u"DeleteAllButtons");
    for (LONG i = 0, n = Length(); i < n; ++i) {
      CComPtr<IDispatch> tab = TabAt(i);
      if (!tab) continue;
      std::u16string text = Text(Prop(tab, u"text"));
      if (text.empty()) text = Text(Prop(tab, u"title"));
      // Built as a node: a tab's text never becomes markup (it could carry a navigateUrl).
      msxml::Document doc;
      msxml::Node entry = doc.create_element(u"button");
      entry.set_attribute(u"name", u"tabTailerPopup");
      entry.set_attribute(u"text", text);
      entry.set_attribute(u"value", vlt::from_utf8(std::to_string(i)));
      CComPtr<IXMLDOMNode> xml = msxml::ToCom(entry);
      Call(popupToolbar_, u"NewButton", {Var(xml)});
    }
    Put(event, u"returnValue", CComVariant(true));
  }

  void SetActiveIndex(LONG index, bool byCode) {
    LONG old = GetCheckedIndex();
    if (index == old) {
      if (CComPtr<IDispatch> tab = TabAt(index)) StampAccessTime(tab);
      return;
    }
    if (!IndexValid(index)) return;
    SwitchPage(old, index);
    SetTabChecked(old, false);
    SetTabChecked(index, true);
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"activeIndexOld", I4(old));
    pkg.SetAttr(e, u"activeIndexNew", I4(index));
    pkg.SetAttr(e, u"byCode", CComVariant(byCode));
    Fire(om, changeCookie_, e);
  }

  void SetTabChecked(LONG index, bool checked) {
    if (index < 0) return;
    CComPtr<IDispatch> tab = TabAt(index);
    if (!tab) return;
    bool shown = false;
    if (checked) {
      StampAccessTime(tab);
      if (!TabVisible(tab)) {
        SetTabVisible(tab, true);
        if (hidden_ > 0) --hidden_;
        shown = true;
        Changed();
      }
    }
    Put(tab, u"Checked", CComVariant(checked));
    if (shown) FitTabs();  // once it is the active tab, which the fitting keeps
  }

  void DeleteTab(const VARIANT& vIndex) {
    CComPtr<IDispatch> tab = Tab(vIndex);
    if (!tab) return;
    LONG i = PropLong(tab, u"Index", -1);
    std::u16string key = TabKey(tab);
    if (i == GetCheckedIndex()) SetActiveIndex(IndexValid(i - 1) ? i - 1 : i + 1, true);
    auto page = pages_.find(key);
    if (!key.empty() && page != pages_.end()) {
      CComPtr<IDispatch> element = page->second;
      pages_.erase(page);
      Call(Package(package()).Sys(), u"RemoveElement", {Var(element)});
    }
    // A hidden tab leaves the hidden count with it, or the visible count would drift.
    bool wasHidden = !TabVisible(tab);
    Call(tab, u"Delete");
    if (wasHidden && hidden_ > 0) --hidden_;
    Changed();
    FitTabs();
  }

  CComPtr<IDispatch> GetPageElement(const VARIANT& vIndex, bool create) {
    if (!usePage_ || !body_) return nullptr;
    CComPtr<IDispatch> tab = Tab(vIndex);
    if (!tab) return nullptr;
    LONG index = PropLong(tab, u"Index", -1);
    std::u16string key = TabKey(tab);
    if (auto it = pages_.find(key); it != pages_.end()) return it->second;
    if (!create) return nullptr;
    Package pkg(package());
    CComPtr<IDispatch> page;
    std::u16string pageId = Text(Call(tab, u"getProfileAttribute", {CComVariant(u"pageId"), CComVariant(u"")}));
    if (!pageId.empty()) {
      page = pkg.ElementById(pageId);
      if (!page) return nullptr;
    } else {
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      pkg.SetAttr(e, u"tabIndex", I4(index));
      Fire(om, createPageCookie_, e);
      CComPtr<IDispatch> answer = pkg.AttrObject(e, u"returnValue");
      CComPtr<IVeskControl> control;
      if (CComPtr<IVeskControl> c = As<IVeskControl>(answer)) {
        control = c;
        atl::check(c->get_Element(&page));
      } else if (answer) {
        page = answer;
        control = As<IVeskControl>(pkg.AttrObject(page, u"control"));
      }
      if (!page) page = QueryDispatchIn(Call(pkg.Document(), u"createElement", {CComVariant(u"<DIV>")}));
      if (!page) throw atl::com_error(E_FAIL, u"the tab's page could not be made");
      Call(body_, u"appendChild", {Var(page)});
      if (control) atl::check(pkg.Control()->AppendChild(control));
    }
    atl::check(pkg.Dom()->SetVisible(page, index == GetCheckedIndex() ? VARIANT_TRUE : VARIANT_FALSE));
    pages_[key] = page;
    return page;
  }

  void SwitchPage(LONG oldIndex, LONG newIndex) {
    if (!usePage_ || !body_) return;
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    if (CComPtr<IDispatch> old = GetPageElement(I4(oldIndex), true)) {
      atl::check(dom->SetVisible(old, VARIANT_FALSE));
      atl::check(dom->SetSize(old, I4(1), I4(1)));
    }
    if (CComPtr<IDispatch> now = GetPageElement(I4(newIndex), true)) {
      atl::check(dom->SetVisible(now, VARIANT_TRUE));
      SizePage(now);
    }
  }

  void SizePage(IDispatch* given) {
    if (!body_) return;
    CComPtr<IDispatch> page = given;
    if (!page) page = GetPageElement(I4(GetCheckedIndex()), false);
    if (!page) return;
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    CComPtr<IDispatch> size;
    atl::check(dom->GetContentSize(body_, &size));
    atl::check(dom->SetSize(page, Var(size), MissingVariant()));
  }

  void Layout() {
    if (!header_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    Size e = SizeOf(dom, pkg.Element(), true), h = SizeOf(dom, header_, false);
    if (e.w == 0 || e.h == 0) return;
    if (IsAcross()) {
      if (usePage_ && body_) {
        atl::check(dom->SetSize(body_, I4(e.w), I4(std::max<LONG>(0, e.h - h.h))));
        SizePage(nullptr);
      }
    } else {
      atl::check(dom->SetHeight(header_, I4(e.h)));
      if (usePage_ && body_) {
        atl::check(dom->SetSize(body_, I4(std::max<LONG>(0, e.w - h.w)), I4(e.h)));
        SizePage(nullptr);
      }
    }
    FitTabs();
  }

  void ApplyTabWidth() {
    if (tabWidth_ <= 0) return;
    std::u16string text = vlt::from_utf8(std::to_string(currentTabWidth_));
    CComVariant w(text.c_str());
    // A tab already that wide is left alone: each width applied costs the page a layout.
    for (LONG i = 0, n = Length(); i < n; ++i)
      if (CComPtr<IDispatch> tab = TabAt(i); tab && Text(Prop(tab, u"width")) != text) {
        Put(tab, u"width", w);
        Changed();
      }
  }

  // The tabs' widths or their number shown changed: once the view has drawn them, a settled pass
  // measures them (the size check runs until then even with pages off).
  void Changed() {
    unsettled_ = changedLately_ = true;
    if (!IsCheckingSize() && package()) Start(package(), I4(500));
  }

  // Shown again, a tab takes the display its style sheets give it (the theme draws tabs as inline
  // blocks): the display written back is what the engine reckons without linked sheets, a table
  // cell, which a view draws wider than the tab's width.
  void SetTabVisible(IDispatch* tab, bool show) {
    Put(tab, u"Visible", CComVariant(show));
    if (!show) return;
    CComPtr<IDispatch> control = QueryDispatchIn(Prop(tab, u"Control"));
    CComPtr<IDispatch> element = control ? QueryDispatchIn(Prop(control, u"Element")) : nullptr;
    CComPtr<IDispatch> style = element ? QueryDispatchIn(Prop(element, u"style")) : nullptr;
    if (!style) return;
    CComVariant written = Prop(style, u"display");
    Put(style, u"display", CComVariant(u""));
    if (Text(Prop(QueryDispatchIn(Prop(element, u"currentStyle")), u"display")) == u"none") Put(style, u"display", written);
  }

  // Shows (or hides) up to n tabs chosen by their access times; answers how many changed.
  LONG ShowHideTabs(LONG n, bool show) {
    std::vector<CComPtr<IDispatch>> tabs;  // looked up once: a lookup by position walks the toolbar
    for (LONG i = 0, count = Length(); i < count; ++i) tabs.push_back(TabAt(i));
    LONG done = 0;
    for (; done < n; ++done) {
      IDispatch* tab = FindTabByAccessTime(tabs, show);
      if (!tab) break;
      SetTabVisible(tab, show);
    }
    if (done) Changed();
    return done;
  }

  // Among hidden tabs the most recently used (the first of equals); among visible tabs the least
  // recently used (the last of equals) but the active tab, which is never hidden.
  IDispatch* FindTabByAccessTime(const std::vector<CComPtr<IDispatch>>& tabs, bool amongHidden) {
    double now = NowDate();
    double best = amongHidden ? 0.0 : now;
    IDispatch* choice = nullptr;
    for (IDispatch* tab : tabs) {
      if (!tab || TabVisible(tab) == amongHidden) continue;
      if (!amongHidden && vltbase::VariantToBool(Prop(tab, u"Checked"), false)) continue;
      double t = 0;
      std::u16string text = Text(Call(tab, u"getProfileAttribute", {CComVariant(u"lastAccessTime"), CComVariant(u"")}));
      if (text.empty() || !ParseDate(text, t)) {
        t = now;
        Call(tab, u"setProfileAttribute", {CComVariant(u"lastAccessTime"), Var(DateText(now))});
      }
      if (amongHidden ? t > best : t <= best) {
        best = t;
        choice = tab;
      }
    }
    return choice;
  }

  void StampAccessTime(IDispatch* tab) {
    Call(tab, u"setProfileAttribute", {CComVariant(u"lastAccessTime"), Var(DateText(NowDate()))});
  }

  CComPtr<IVeskControl> headerControl_;
  CComPtr<IDispatch> header_, body_, toolbar_;
  std::unordered_map<std::u16string, CComPtr<IDispatch>> pages_;
  std::u16string headerClass_, tabNormalClass_, tabHoverClass_, tabActiveClass_, tabBodyClass_, tabImageClass_, bodyClass_,
      tailerClass_, tailerHoverClass_, direction_, headerInnerClass_;
  LONG initialActive_ = 0;
  bool usePage_ = true;
  LONG tabWidth_ = 0, tabMinWidth_ = 0, currentTabWidth_ = 0, hidden_ = 0;
  LONG tabExtra_ = 0;  // what the drawing adds to each tab's width, as last measured
  bool unsettled_ = false, changedLately_ = false;
  CComPtr<IVeskControl> popupControl_;
  CComPtr<IDispatch> popupToolbar_;
  LONG changeCookie_ = -1, createPageCookie_ = -1;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateTabStrip(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CTabStrip>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TabStrip, vlt::behaviors::CTabStrip)
