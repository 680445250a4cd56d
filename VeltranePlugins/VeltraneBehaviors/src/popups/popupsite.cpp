// The popup site: its element owns one popup, made on first need through the page's popup
// manager and placed against the element; the popup's preshow, show and hide reach page script
// on the site as onpopuppreshow, onpopupshow and onpopuphide. A popup the site made goes with it.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CPopupSite : public CBehaviorImpl<CPopupSite, IPopupSite>, public DelegateTarget<CPopupSite, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PopupSite";
  HRESULT OnInit() override {
    owns_ = false;
    x_ = y_ = 0;
    return RegisterEvents({{&preshowCookie_, u"onpopuppreshow"}, {&showCookie_, u"onpopupshow"}, {&hideCookie_, u"onpopuphide"}});
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      popupId_ = pkg.AttrText(params, u"popupElementId");
      mode_ = pkg.AttrText(params, u"positioningMode");
      align_ = pkg.AttrText(params, u"positioningAlign");
      x_ = pkg.AttrLong(params, u"x", 0);
      y_ = pkg.AttrLong(params, u"y", 0);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      CComBSTR names[] = {CComBSTR(u"onpreshow"), CComBSTR(u"onshow"), CComBSTR(u"onhide")};
      if (IsPopupAlive()) {
        hidePopup();
        if (relay_)
          for (auto& n : names) popup_->DetachEvent(n, relay_);
        if (owns_) {
          popup_->RemoveNode(CComVariant(true));
          popup_.Release();
        }
      }
      if (popup_) {
        popup_->RemoveNode(CComVariant(false));
        popup_.Release();
      }
      relay_.Release();
    });
  }

  HRESULT hidePopup() override {
    return atl::guard([&] {
      if (popup_) Call(popup_, u"hide");
    });
  }
  HRESULT showPopup() override {
    return atl::guard([&] {
      EnsurePopup();
      Call(popup_, u"show");
    });
  }
  HRESULT get_popupElementId(BSTR* r) override { return Copy(popupId_, r); }
  HRESULT put_popupElementId(BSTR v) override {
    // The popup is bound once: a later id is ignored.
    if (popupId_.empty()) popupId_ = vlt::bstr_view(v);
    return S_OK;
  }
  HRESULT get_x(LONG* r) override { return r ? (*r = x_, S_OK) : E_POINTER; }
  HRESULT put_x(LONG v) override { return Pass(u"x", x_ = v); }
  HRESULT get_y(LONG* r) override { return r ? (*r = y_, S_OK) : E_POINTER; }
  HRESULT put_y(LONG v) override { return Pass(u"y", y_ = v); }
  HRESULT get_positioningMode(BSTR* r) override { return Copy(mode_, r); }
  HRESULT put_positioningMode(BSTR v) override {
    mode_ = vlt::bstr_view(v);
    return Pass(u"positioningMode", Var(mode_));
  }
  HRESULT get_positioningAlign(BSTR* r) override { return Copy(align_, r); }
  HRESULT put_positioningAlign(BSTR v) override {
    align_ = vlt::bstr_view(v);
    return Pass(u"positioningAlign", Var(align_));
  }
  HRESULT get_popupControl(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      EnsurePopup();
      atl::check(popup_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(r)));
    });
  }
  HRESULT get_isPopupHidden(VARIANT_BOOL* r) override {
    if (!r) return E_POINTER;
    *r = VARIANT_TRUE;
    return atl::guard([&] {
      if (!IsPopupAlive()) return;
      CComPtr<IDispatch> e;
      atl::check(popup_->get_Element(&e));
      VARIANT_BOOL v = VARIANT_FALSE;
      atl::check(Package(package()).Dom()->GetVisible(e, &v));
      *r = v ? VARIANT_FALSE : VARIANT_TRUE;
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    LONG cookie = type == u"preshow" ? preshowCookie_ : type == u"show" ? showCookie_ : type == u"hide" ? hideCookie_ : -1;
    if (cookie < 0) return S_OK;
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> relayed = NewEvent(om);
    Fire(om, cookie, relayed);
    // A preshow handler that left the popup empty says so back to the popup.
    if (cookie == preshowCookie_ && vltbase::VariantToBool(pkg.Attr(relayed, u"popupEmpty", CComVariant(false)), false))
      pkg.SetAttr(event, u"popupEmpty", CComVariant(true));
    return S_OK;
  }

 private:
  static HRESULT Copy(const std::u16string& s, BSTR* r) {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  HRESULT Pass(const char16_t* name, const CComVariant& v) {
    return atl::guard([&] {
      if (popup_) Put(popup_, name, v);
    });
  }
  HRESULT Pass(const char16_t* name, LONG v) { return Pass(name, I4(v)); }
  bool IsPopupAlive() {
    VARIANT_BOOL disposed = VARIANT_TRUE;
    return popup_ && SUCCEEDED(popup_->IsDisposed(&disposed)) && !disposed;
  }

  void EnsurePopup() {
    if (popup_) return;
    Package pkg(package());
    std::u16string siteId = Text(Prop(pkg.Element(), u"id"));
    CComPtr<IVeskControl> control =
        As<IVeskControl>(QueryDispatchIn(Call(pkg.Root(), u"createPopup", {Var(popupId_), Var(siteId)})));
    if (!control) throw atl::com_error(E_FAIL, u"the popup could not be made");
    if (!mode_.empty()) Put(control, u"positioningMode", Var(mode_));
    if (!align_.empty()) Put(control, u"positioningAlign", Var(align_));
    Put(control, u"x", I4(x_));
    Put(control, u"y", I4(y_));
    CComPtr<IDispatch> relay = pkg.Delegate(delegate_instance(), &Callback);
    VARIANT_BOOL ok;
    for (const char16_t* n : {u"onpreshow", u"onshow", u"onhide"}) {
      CComBSTR name(n);
      atl::check(control->AttachEvent(name, relay, &ok));
    }
    popup_ = control;
    relay_ = relay;
    owns_ = popupId_.empty();
  }

  std::u16string popupId_, mode_, align_;
  CComPtr<IVeskControl> popup_;
  bool owns_ = false;
  LONG x_ = 0, y_ = 0;
  LONG preshowCookie_ = -1, showCookie_ = -1, hideCookie_ = -1;
  CComPtr<IDispatch> relay_;
};

HRESULT CreatePopupSite(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPopupSite>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PopupSite, vlt::behaviors::CPopupSite)
