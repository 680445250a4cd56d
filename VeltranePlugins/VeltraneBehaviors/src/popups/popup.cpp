// A popup: a floating box, hidden until shown beside its site element (or at given coordinates),
// kept inside the visible part of the body, flipped once to the other side of its site when it
// does not fit, at the z-index the page's popup manager hands out. Which other popups close is
// the manager's decision; the popup only asks it around every show. Where the browser lays it
// out, its size is known only after it first shows: it is placed again when its size changes.
#include <algorithm>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CPopup : public CBehaviorImpl<CPopup, IPopup>, public DelegateTarget<CPopup, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Popup";
  HRESULT OnInit() override {
    showing_ = locked_ = false;
    return RegisterEvents({{&preshowCookie_, u"onpreshow"}, {&showCookie_, u"onshow"}, {&hideCookie_, u"onhide"}});
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      autoHide_ = pkg.AttrBool(params, u"autoHideOnClick", true);
      ReadPlacementSettings(pkg, params);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IVeskControl> own = pkg.Control();
      CComBSTR panel(u"##Panel"), cookie;
      CComPtr<IDispatch> existing;
      atl::check(own->GetBehavior(panel, &existing));
      if (!existing) atl::check(own->AddBehavior(panel, MissingVariant(), MissingVariant(), &cookie));
      CComPtr<IAjaxDomElement> dom = pkg.Dom();
      CComPtr<IDispatch> e = pkg.Element();
      atl::check(dom->SetVisible(e, VARIANT_FALSE));
      CComBSTR abs(u"absolute");
      atl::check(dom->SetPosition(e, abs));
      AttachMouseEvents(true);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      HRESULT hr = S_OK;
      if (IsVisible()) hr = Hide();
      AttachMouseEvents(false);
      return hr;
    });
  }

  // IPopup
  HRESULT Show(VARIANT vX, VARIANT vY) override {
    return atl::guard([&]() -> HRESULT {
      bool point = false;
      if (vX.vt == VT_DISPATCH && vX.pdispVal) {
        point = true;
        atl::check(put_X(PropLong(vX.pdispVal, u"x")));
        atl::check(put_Y(PropLong(vX.pdispVal, u"y")));
      } else if (!vltbase::IsVariantMissing(vX)) {
        atl::check(put_X(vltbase::VariantToLong(vX, 0)));
      }
      if (!point && !vltbase::IsVariantMissing(vY)) atl::check(put_Y(vltbase::VariantToLong(vY, 0)));
      ShowCore();
      return S_OK;
    });
  }
  HRESULT Hide() override {
    return atl::guard([&] {
      Package pkg(package());
      Call(pkg.Root(), u"hidePopup", {Var(pkg.Control()), CComVariant(true)});
    });
  }
  HRESULT HideThis() override {
    return atl::guard([&] {
      if (!IsVisible()) return;
      Package pkg(package());
      atl::check(pkg.Dom()->SetVisible(pkg.Element(), VARIANT_FALSE));
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      Fire(om, hideCookie_, NewEvent(om));
    });
  }
  HRESULT get_RealPositioningMode(BSTR* r) override { return Copy(realMode_, r); }
  HRESULT get_RealPositioningAlign(BSTR* r) override { return Copy(realAlign_, r); }
  HRESULT get_X(LONG* r) override { return r ? (*r = x_, S_OK) : E_POINTER; }
  HRESULT put_X(LONG v) override { return Store([&] { x_ = v; }); }
  HRESULT get_Y(LONG* r) override { return r ? (*r = y_, S_OK) : E_POINTER; }
  HRESULT put_Y(LONG v) override { return Store([&] { y_ = v; }); }
  HRESULT get_PositioningMode(BSTR* r) override { return Copy(mode_, r); }
  HRESULT put_PositioningMode(BSTR v) override {
    if (locked_) return S_OK;
    return Store([&] { mode_ = vlt::bstr_view(v); });
  }
  HRESULT get_PositioningAlign(BSTR* r) override { return Copy(align_, r); }
  HRESULT put_PositioningAlign(BSTR v) override {
    if (locked_) return S_OK;
    return Store([&] { align_ = vlt::bstr_view(v); });
  }
  HRESULT get_SiteElement(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (CComPtr<IDispatch> s = FindSiteElement(Package(package()))) *r = s.Detach();
    });
  }
  HRESULT put_SiteElementId(BSTR v) override { return Store([&] { siteId_ = vlt::bstr_view(v); }); }
  HRESULT Show2(IDispatch* pParams) override {
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      LONG x = x_, y = y_;
      std::u16string mode = mode_, align = align_, site = siteId_, realMode = realMode_, realAlign = realAlign_;
      ReadPlacementSettings(pkg, pParams);
      realMode_.clear();
      realAlign_.clear();
      locked_ = true;
      HRESULT hr = atl::guard([&] { ShowCore(); });
      locked_ = false;
      x_ = x, y_ = y, mode_ = mode, align_ = align, siteId_ = site, realMode_ = realMode, realAlign_ = realAlign;
      // The show's own failure is reported too: a caller must know the popup did not open.
      return hr;
    });
  }
  HRESULT get_AutoHideOnClick(VARIANT_BOOL* r) override { return r ? (*r = autoHide_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_AutoHideOnClick(VARIANT_BOOL v) override {
    autoHide_ = v != VARIANT_FALSE;
    return S_OK;
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"resize") {
      if (!showing_ && IsVisible()) PlaceAgain();
    } else if (type == u"mousedown") {
      Put(event, u"cancelBubble", CComVariant(true));
    } else if (type == u"click" && autoHide_ && !OnPopupOwner(event) && !OnDisabledElement()) {
      Call(Package(package()).Root(), u"hidePopup", {MissingVariant(), CComVariant(false)});
    }
    return S_OK;
  }

 private:
  static HRESULT Copy(const std::u16string& s, BSTR* r) {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  // A click on an element of this popup that owns a popup of its own (a menu entry with a
  // submenu) opens that one: hiding the menus then would close the submenu it opened.
  bool OnPopupOwner(IDispatch* event) {
    Package pkg(package());
    CComPtr<IDispatch> page = pkg.page(), own;
    atl::check(pkg.Control()->get_Element(&own));
    for (CComPtr<IDispatch> e = QueryDispatchIn(Prop(event, u"srcElement")); e && !SameObject(e, own);
         e = QueryDispatchIn(Prop(e, u"parentElement"))) {
      CComPtr<IVeskControl> c = As<IVeskControl>(QueryDispatchIn(Call(page, u"FindControl", {Var(e)})));
      CComPtr<IDispatch> site;
      if (c && SUCCEEDED(c->GetBehavior(CComBSTR(u"PopupSite"), &site)) && site) return true;
    }
    return false;
  }

  // A click on a disabled element of this popup (a greyed menu entry) does nothing, as on a
  // desktop menu. Such an element takes no pointer, so the click names what lies under it: the
  // cursor tells where it landed.
  bool OnDisabledElement() {
    Package pkg(package());
    CComPtr<IDispatch> page = pkg.page(), own, cursor = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
    atl::check(pkg.Control()->get_Element(&own));
    CComPtr<IDispatch> all = QueryDispatchIn(Prop(own, u"all"));
    if (!cursor || !all) return false;
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    for (LONG i = 0, n = PropLong(all, u"length"); i < n; ++i) {
      CComPtr<IDispatch> e = QueryDispatchIn(Call(all, u"item", {I4(i)}));
      CComPtr<IVeskControl> c = e ? As<IVeskControl>(QueryDispatchIn(Call(page, u"FindControl", {Var(e)}))) : nullptr;
      CComPtr<IDispatch> d;
      if (!c || FAILED(c->GetBehavior(CComBSTR(u"Disable"), &d)) || !d) continue;
      CComPtr<IDisable> disable = As<IDisable>(d);
      VARIANT_BOOL off = VARIANT_FALSE, in = VARIANT_FALSE;
      if (!disable || FAILED(disable->get_disabled(&off)) || !off) continue;
      CComPtr<IDispatch> bounds;
      if (SUCCEEDED(dom->GetClientBounds(Var(e), &bounds)) && bounds && SUCCEEDED(dom->PointInBounds(cursor, bounds, &in)) && in)
        return true;
    }
    return false;
  }

  // Stores a setting; a visible popup outside a show is shown again with it.
  template <class F>
  HRESULT Store(F&& set) {
    set();
    return atl::guard([&] {
      if (!showing_ && package() && IsVisible()) ShowCore();
    });
  }

  void ReadPlacementSettings(const Package& pkg, IDispatch* params) {
    mode_ = pkg.AttrText(params, u"positioningMode", u"BottomLeft");
    align_ = pkg.AttrText(params, u"positioningAlign", u"Left");
    x_ = pkg.AttrLong(params, u"x", 0);
    y_ = pkg.AttrLong(params, u"y", 0);
    siteId_ = pkg.AttrText(params, u"siteElementId");
  }

  bool IsVisible() {
    if (!package()) return false;
    Package pkg(package());
    VARIANT_BOOL v = VARIANT_FALSE;
    atl::check(pkg.Dom()->GetVisible(pkg.Element(), &v));
    return v != VARIANT_FALSE;
  }

  CComPtr<IDispatch> FindSiteElement(const Package& pkg) {
    CComPtr<IDispatch> e = pkg.ElementById(siteId_);
    return As<IHTMLElement>(e) ? e : nullptr;
  }

  void ShowCore() {
    // A show asked for while this one runs (its preshow waiting on another process lets the next
    // pointing in) is this one: a second preshow would fill the menu twice.
    if (showing_) return;
    struct Flag {
      bool& f;
      ~Flag() { f = false; }
    } reset{showing_};
    showing_ = true;
    Package pkg(package());
    CComPtr<IVeskControl> root = pkg.Root();
    CComBSTR name(u"##PopupManager");
    CComPtr<IDispatch> mgr;
    atl::check(root->GetBehavior(name, &mgr));
    CComPtr<IPopupManager_Helper> manager = As<IPopupManager_Helper>(mgr);
    if (!manager) throw atl::com_error(E_FAIL, u"the page has no popup manager");
    CComPtr<IVeskControl> own = pkg.Control();
    CComPtr<IDispatch> ownDisp = QueryDispatchIn(Var(own));
    LONG z = 0;
    atl::check(manager->ShowPopupPre(ownDisp, &z));
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> pre = NewEvent(om);
    Fire(om, preshowCookie_, pre);
    // Its preshow found nothing to show in it (a menu that filled with no entry).
    if (vltbase::VariantToBool(pkg.Attr(pre, u"popupEmpty", CComVariant(false)), false)) return;
    // The preshow may wait on another process, and a press handled meanwhile may have closed the
    // menu this one opens from: shown now, it would stay on the page alone.
    if (CComPtr<IPopupManager> chain = As<IPopupManager>(mgr)) {
      CComPtr<IDispatch> parent;
      atl::check(chain->GetParentPopup(ownDisp, &parent));
      if (CComPtr<IVeskControl> p = As<IVeskControl>(parent)) {
        CComPtr<IDispatch> pe;
        atl::check(p->get_Element(&pe));
        VARIANT_BOOL shown = VARIANT_FALSE;
        if (pe) atl::check(pkg.Dom()->GetVisible(pe, &shown));
        if (!shown) return;
      }
    }
    CComPtr<IDispatch> e = pkg.Element();
    atl::check(pkg.Dom()->SetVisible(e, VARIANT_TRUE));
    shown_ = {mode_, align_, siteId_, x_, y_, locked_};
    Place(pkg, mode_, align_, true);
    Put(QueryDispatchIn(Prop(e, u"style")), u"zIndex", I4(z));
    Fire(om, showCookie_, NewEvent(om));
    atl::check(manager->ShowPopupPost(ownDisp));
  }

  enum class Axis { none, width, height };
  struct Row {
    LONG x, y;
    const char16_t* altMode;
    const char16_t* altAlign;
    Axis flip;
  };

  void Place(const Package& pkg, const std::u16string& mode, const std::u16string& align, bool first) {
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> e = pkg.Element();
    CComPtr<IDispatch> body = pkg.Body();
    CComPtr<IDispatch> parent = QueryDispatchIn(Prop(e, u"offsetParent"));
    if (!parent) parent = body;
    CComPtr<IDispatch> loc;
    atl::check(dom->GetLocation(parent, &loc));
    LONG ox = PropLong(loc, u"x"), oy = PropLong(loc, u"y");
    CComPtr<IDispatch> site = FindSiteElement(pkg);
    if (!site) site = parent;
    Rect b = BoundsOf(dom, site);
    LONG dx = b.x - ox, dy = b.y - oy, sw = b.width, sh = b.height;
    LONG shadow = PropLong(e, u"shadowStrength");
    CComPtr<IDispatch> size;
    atl::check(dom->GetSize(e, &size));
    LONG w = PropLong(size, u"width") - shadow, h = PropLong(size, u"height") - shadow;
    LONG fullH = PropLong(e, u"offsetHeight");

    auto is = [](const std::u16string& a, const char16_t* b) { return vlt::iequals(a, b); };
    Row r{0, 0, nullptr, nullptr, Axis::none};
    if (is(mode, u"center")) r = {sw / 2 - w / 2, sh / 2 - h / 2, nullptr, nullptr, Axis::none};
    else if (is(mode, u"bottomleft"))
      r = is(align, u"left") ? Row{0, sh, u"topleft", u"left", Axis::height} : Row{-w, sh - h, u"bottomright", u"left", Axis::width};
    else if (is(mode, u"bottomright"))
      r = is(align, u"right") ? Row{sw - w, sh, u"topright", u"right", Axis::height} : Row{sw, sh - h, u"bottomleft", u"right", Axis::width};
    else if (is(mode, u"topleft"))
      r = is(align, u"left") ? Row{0, -fullH, u"bottomleft", u"left", Axis::height} : Row{-w, 0, u"topright", u"left", Axis::width};
    else if (is(mode, u"topright"))
      r = is(align, u"right") ? Row{sw - w, -fullH, u"bottomright", u"right", Axis::height} : Row{sw, 0, u"topleft", u"right", Axis::width};

    LONG x0 = first ? r.x + dx + x_ : r.x + dx - x_;
    LONG y0 = first ? r.y + dy + y_ : r.y + dy - y_;
    LONG right = PropLong(body, u"clientWidth") + PropLong(body, u"scrollLeft");
    LONG bottom = PropLong(body, u"clientHeight") + PropLong(body, u"scrollTop");
    LONG x = x0, y = y0;
    bool flip = false;
    if (x0 + w > right - 5) x -= x0 + w - right + 5, flip |= r.flip == Axis::width;
    if (y0 + h > bottom - 5) y -= y0 + h - bottom + 5, flip |= r.flip == Axis::height;
    if (x0 < 0) x -= x0, flip |= r.flip == Axis::width;
    if (y0 < 0) y -= y0, flip |= r.flip == Axis::height;
    if (first && r.altMode && flip) return Place(pkg, r.altMode, r.altAlign, false);
    // A popup larger than its page starts at the page's left and top edges: its beginning (the
    // menu's texts) stays readable, and what does not fit runs out on the far side.
    x = std::max<LONG>(x, 0);
    y = std::max<LONG>(y, 0);
    realMode_ = mode;
    realAlign_ = align;
    atl::check(dom->SetLocation(e, I4(x), I4(y), MissingVariant()));
  }

  // Placed as its last show placed it, now that its size may be another.
  void PlaceAgain() {
    Shown now{mode_, align_, siteId_, x_, y_, false};
    // A show of its own settings leaves the popup's placement as it was (show2), this one too.
    std::u16string realMode = realMode_, realAlign = realAlign_;
    bool own = shown_.own;
    std::tie(mode_, align_, siteId_, x_, y_) = std::tie(shown_.mode, shown_.align, shown_.site, shown_.x, shown_.y);
    struct Back {
      CPopup& p;
      Shown was;
      ~Back() { std::tie(p.mode_, p.align_, p.siteId_, p.x_, p.y_) = std::tie(was.mode, was.align, was.site, was.x, was.y); }
    } back{*this, now};
    Place(Package(package()), mode_, align_, true);
    if (own) realMode_ = realMode, realAlign_ = realAlign;
  }

  void AttachMouseEvents(bool attach) {
    CComBSTR down(u"onmousedown"), click(u"onclick"), resize(u"onresize");
    if (attach) {
      Package pkg(package());
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> own = pkg.Control();
      VARIANT_BOOL ok;
      atl::check(own->AttachEvent(down, handler_, &ok));
      atl::check(own->AttachEvent(click, handler_, &ok));
      atl::check(own->AttachEvent(resize, handler_, &ok));
      return;
    }
    if (!handler_) return;
    CComPtr<IDispatch> h = std::move(handler_);
    handler_.Release();
    CComPtr<IVeskControl> own = Package(package()).Control();
    own->DetachEvent(down, h);
    own->DetachEvent(click, h);
    own->DetachEvent(resize, h);
  }

  struct Shown {
    std::u16string mode, align, site;
    LONG x = 0, y = 0;
    bool own = false;  // shown with settings of its own
  } shown_;
  LONG x_ = 0, y_ = 0;
  std::u16string mode_ = u"BottomLeft", align_ = u"Left", siteId_, realMode_, realAlign_;
  bool autoHide_ = true, showing_ = false, locked_ = false;
  LONG preshowCookie_ = -1, showCookie_ = -1, hideCookie_ = -1;
  CComPtr<IDispatch> handler_;
};

HRESULT CreatePopup(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CPopup>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Popup, vlt::behaviors::CPopup)
