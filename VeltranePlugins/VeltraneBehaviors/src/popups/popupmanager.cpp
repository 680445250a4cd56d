// The page's popup manager, on the root element: the open chain (only its tip is kept; a popup's
// parent is the popup around its site element), z-indexes counted from 1000000, closing on a
// press outside every popup, on deactivation out of the page or into a frame, and up through the
// enclosing pages. Popups are known by their controls, compared by COM identity.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CPopupManager : public CBehaviorImpl<CPopupManager, IPopupManager, IPopupManager_Helper>,
                      public DelegateTarget<CPopupManager, IElementBehavior> {
 public:
  static constexpr LONG kZBase = 1000000;

  static constexpr char16_t kBehaviorName[] = u"PopupManager";
  HRESULT OnInit() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      showCookie_ = RegisterEvent(om, u"onpopupshow");
      hideCookie_ = RegisterEvent(om, u"onpopuphide");
      z_ = kZBase;
    });
  }
  HRESULT OnAddReady() override { return atl::guard([&] { AttachDocumentEvents(true); }); }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      current_.Release();
      AttachDocumentEvents(false);
    });
  }

  // IPopupManager
  HRESULT HidePopupAll() override {
    return atl::guard([&] {
      Package pkg(package());
      HidePopupCore(pkg, nullptr, false);
      // A page without the page behaviour has no enclosing page to tell.
      CComVariant parentRoot;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &parentRoot, pkg.Element(), u"getParentRoot"));
      if (CComPtr<IDispatch> p = QueryDispatchIn(parentRoot)) Call(p, u"hidePopupAll");
    });
  }
  HRESULT HidePopup(VARIANT vPopup, VARIANT vbHideThis) override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IVeskControl> popup = vPopup.vt == VT_DISPATCH ? As<IVeskControl>(vPopup.pdispVal) : nullptr;
      HidePopupCore(pkg, popup, vltbase::VariantToBool(vbHideThis, false));
    });
  }
  HRESULT GetParentPopup(IDispatch* pPopup, IDispatch** result) override {
    return Out(result, [&] {
      Package pkg(package());
      return FindParentPopup(pkg, Package::Need<IVeskControl>(pPopup));
    });
  }
  HRESULT GetPopupHolder(IDispatch* pElement, IDispatch** result) override {
    return Out(result, [&]() -> CComPtr<IVeskControl> {
      Package pkg(package());
      CComPtr<IDispatch> page = pkg.page();
      for (CComPtr<IDispatch> e = Element(pElement); e; e = QueryDispatchIn(Prop(e, u"parentElement"))) {
        CComPtr<IVeskControl> c = As<IVeskControl>(QueryDispatchIn(Call(page, u"FindControl", {Var(e)})));
        VARIANT_BOOL is = VARIANT_FALSE;
        if (c && SUCCEEDED(c->IsPopup(&is)) && is) return c;
      }
      return nullptr;
    });
  }
  HRESULT get_PopupCurrent(IDispatch** result) override {
    return Out(result, [&] { return current_; });
  }
  HRESULT CreatePopup(VARIANT vPopupElementId, VARIANT vSiteElementId, VARIANT vPositioningMode,
                      IDispatch** result) override {
    return Out(result, [&]() -> CComPtr<IVeskControl> {
      Package pkg(package());
      std::u16string popupId = Text(vPopupElementId), siteId = Text(vSiteElementId), mode = Text(vPositioningMode);
      CComPtr<IVeskControl> root = pkg.Root();
      CComPtr<IDispatch> page = pkg.page();
      CComPtr<IVeskControl> control;
      if (!popupId.empty()) {
        CComPtr<IDispatch> element = pkg.ElementById(popupId);
        // Callers pass ids they expect to exist: a missing one is their error, not a silent null.
        if (!element) throw atl::com_error(E_INVALIDARG, u"no element has the id " + popupId);
        control = As<IVeskControl>(QueryDispatchIn(Call(page, u"FindControl", {Var(element)})));
        if (!control) {
          control = As<IVeskControl>(QueryDispatchIn(Call(page, u"CreateControl", {Var(popupId)})));
          if (control) atl::check(root->AppendChild(control));
        }
      } else {
        control = As<IVeskControl>(QueryDispatchIn(Call(
            page, u"CreateElement",
            {CComVariant(u"<div UNSELECTABLE=on style=\"visibility:hidden;position:absolute;left:0px;top:0px;\" />")})));
        if (control) atl::check(root->AppendChild(control));
      }
      if (!control) throw atl::com_error(E_FAIL, u"the popup's control could not be made");
      CComBSTR url(u"##Popup"), cookie;
      atl::check(control->AddBehavior(url, MissingVariant(), MissingVariant(), &cookie));
      if (!siteId.empty()) Put(control, u"siteElementId", Var(siteId));
      if (!mode.empty()) Put(control, u"positioningMode", Var(mode));
      else if (siteId.empty()) Put(control, u"positioningMode", CComVariant(u"absolute"));
      return control;
    });
  }

  // IPopupManager_Helper
  HRESULT ShowPopupPre(IDispatch* pPopup, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IVeskControl> popup = Package::Need<IVeskControl>(pPopup);
      CComPtr<IVeskControl> parent = FindParentPopup(pkg, popup);
      bool closeAll = false;
      if (current_ && !IsInChain(pkg, current_, popup) && !IsInChain(pkg, popup, current_))
        closeAll = !parent || !IsInChain(pkg, parent, current_);
      if (closeAll) HidePopupCore(pkg, nullptr, false);
      if (parent) HidePopupCore(pkg, parent, false);
      if (Visible(pkg, popup)) HidePopupCore(pkg, popup, true);
      *result = z_ + 1;
    });
  }
  HRESULT ShowPopupPost(IDispatch* pPopup) override {
    return atl::guard([&] {
      CComPtr<IVeskControl> popup = Package::Need<IVeskControl>(pPopup);
      ++z_;
      SetCurrentPopup(popup);
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    Package pkg(package());
    if (type == u"deactivate") {
      CComPtr<IDispatch> to = QueryDispatchIn(Prop(event, u"toElement"));
      if (!to || vlt::iequals(Text(Prop(to, u"tagName")), u"iframe")) HidePopupCore(pkg, nullptr, false);
    } else if (type == u"mousedown") {
      return HidePopupAll();
    }
    return S_OK;
  }

 private:
  template <class F>
  static HRESULT Out(IDispatch** result, F&& f) {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      auto r = f();
      if (r) atl::check(r->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result)));
    });
  }
  static CComPtr<IDispatch> Element(IDispatch* e) {
    if (!e) return nullptr;
    if (CComPtr<IHTMLElement> he = As<IHTMLElement>(e)) return CComPtr<IDispatch>(he.p);
    return nullptr;
  }

  void AttachDocumentEvents(bool attach) {
    if (attach) {
      Package pkg(package());
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> own = pkg.Control();
      VARIANT_BOOL ok;
      CComBSTR down(u"onmousedown"), deact(u"ondeactivate");
      atl::check(own->AttachEvent(down, handler_, &ok));
      atl::check(own->AttachEvent(deact, handler_, &ok));
      return;
    }
    if (!handler_) return;
    CComPtr<IDispatch> h = std::move(handler_);
    handler_.Release();
    if (!package()) return;
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    CComBSTR down(u"onmousedown"), deact(u"ondeactivate");
    own->DetachEvent(down, h);
    own->DetachEvent(deact, h);
  }

  bool Visible(const Package& pkg, IVeskControl* popup) {
    CComPtr<IDispatch> e;
    atl::check(popup->get_Element(&e));
    if (!e) return false;
    VARIANT_BOOL v = VARIANT_FALSE;
    atl::check(pkg.Dom()->GetVisible(e, &v));
    return v != VARIANT_FALSE;
  }

  void HidePopupCore(const Package& pkg, IVeskControl* popup, bool hideThis) {
    if (!popup) return HideChain(pkg, nullptr, current_, hideThis);
    if (IsInChain(pkg, popup, current_)) return HideChain(pkg, popup, current_, hideThis);
    if (hideThis && Visible(pkg, popup)) Call(popup, u"hideThis");
  }

  void HideChain(const Package& pkg, IVeskControl* stop, IVeskControl* start, bool hideStop) {
    CComPtr<IVeskControl> p = start;
    while (p) {
      bool isStop = SameObject(p, stop);
      if (!hideStop && isStop) return;
      if (Visible(pkg, p)) {
        Call(p, u"hideThis");
        --z_;
      }
      CComPtr<IVeskControl> parent = FindParentPopup(pkg, p);
      SetCurrentPopup(parent);
      if (isStop) return;
      p = parent;
    }
  }

  void SetCurrentPopup(IVeskControl* next) {
    CComPtr<IVeskControl> old = current_;
    current_ = next;
    CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
    if (!old && next) FireBehaviorEvent(om, showCookie_);
    else if (old && !next) FireBehaviorEvent(om, hideCookie_);
  }

  bool IsInChain(const Package& pkg, IVeskControl* candidate, IVeskControl* start) {
    for (CComPtr<IVeskControl> p = start; p; p = FindParentPopup(pkg, p))
      if (SameObject(p, candidate)) return true;
    return false;
  }

  CComPtr<IVeskControl> FindParentPopup(const Package& pkg, IVeskControl* popup) {
    CComPtr<IDispatch> page = pkg.page();
    CComPtr<IDispatch> site = Element(pkg.AttrObject(popup, u"siteElement"));
    CComBSTR name(u"Popup");
    for (; site; site = QueryDispatchIn(Prop(site, u"parentElement"))) {
      CComPtr<IVeskControl> c = As<IVeskControl>(QueryDispatchIn(Call(page, u"FindControl", {Var(site)})));
      CComPtr<IDispatch> b;
      if (c && SUCCEEDED(c->GetBehavior(name, &b)) && b) return c;
    }
    return nullptr;
  }

  CComPtr<IVeskControl> current_;
  LONG z_ = kZBase;
  LONG showCookie_ = -1, hideCookie_ = -1;
  CComPtr<IDispatch> handler_;
};

HRESULT CreatePopupManager(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPopupManager>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PopupManager, vlt::behaviors::CPopupManager)
