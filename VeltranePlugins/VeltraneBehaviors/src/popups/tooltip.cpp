// A tooltip: a small box of text at the mouse pointer after it rests on the element, gone shortly
// after it leaves or after a fixed time. While the mouse is over the element its own "title" is
// taken off (the browser's tooltip would show too) and used as the text.
#include <memory>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CTooltip : public CBehaviorImpl<CTooltip, ITooltip>, public DelegateTarget<CTooltip, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Tooltip";
  HRESULT OnInit() override { return RegisterEvents({{&cookie_, u"ongettooltip"}}); }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      showDelay_ = pkg.AttrLong(params, u"showDelay", 200);
      hideDelay_ = pkg.AttrLong(params, u"hideDelay", 250);
      dismissDelay_ = pkg.AttrLong(params, u"autoDismissDelay", 5000);
      text_ = pkg.AttrText(params, u"text");
      class_ = pkg.AttrText(params, u"tooltipCssClass", u"tooltip");
      z_ = pkg.AttrLong(params, u"zIndex", 0);
      markup_ = pkg.AttrBool(params, u"safeText", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      mouse_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(2));
      VARIANT_BOOL ok;
      CComPtr<IVeskControl> own = pkg.Control();
      for (const char16_t* n : {u"onmouseover", u"onmouseout"}) {
        CComBSTR name(n);
        atl::check(own->AttachEvent(name, mouse_, &ok));
      }
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (mouse_) {
        CComPtr<IVeskControl> own = Package(package()).Control();
        for (const char16_t* n : {u"onmouseover", u"onmouseout"}) {
          CComBSTR name(n);
          own->DetachEvent(name, mouse_);
        }
        mouse_.Release();
      }
      CComPtr<IDispatch>* delays[] = {std::addressof(hide_), std::addressof(show_)};
      for (CComPtr<IDispatch>* d : delays)
        if (*d) {
          Call(*d, u"Dispose");
          d->Release();
        }
      if (box_) Call(box_, u"removeNode", {CComVariant(true)});
      box_.Release();
    });
  }
  HRESULT get_TooltipText(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return S_OK;
  }
  HRESULT put_TooltipText(BSTR v) override {
    text_ = vlt::bstr_view(v);
    return atl::guard([&] {
      VARIANT_BOOL shown = VARIANT_FALSE;
      if (box_ && SUCCEEDED(Package(package()).Dom()->GetVisible(box_, &shown)) && shown) Show();
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    LONG which = vltbase::VariantToLong(context, -1);
    if (which == 0) Hide();
    else if (which == 1) Show();
    else if (which == 2) {
      std::u16string type = Text(Prop(event, u"type"));
      Package pkg(package());
      CComPtr<IDispatch> e = pkg.Element();
      if (type == u"mouseover") {
        if (!vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOver", {Var(e), Var(event)}), false)) return S_OK;
        if (hide_) Call(hide_, u"Stop");
        title_ = pkg.AttrText(e, u"title");
        if (!title_.empty()) Call(e, u"setAttribute", {CComVariant(u"title"), CComVariant(u"")});
        Call(Delay(show_, 1, showDelay_), u"Start");
      } else if (type == u"mouseout") {
        if (!vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOut", {Var(e), Var(event)}), false)) return S_OK;
        if (!title_.empty()) Call(e, u"setAttribute", {CComVariant(u"title"), Var(title_)});
        title_.clear();
        if (show_) Call(show_, u"Stop");
        Call(Delay(hide_, 0, hideDelay_), u"Start");
      }
    }
    return S_OK;
  }

 private:
  IDispatch* Delay(CComPtr<IDispatch>& d, LONG which, LONG ms) {
    if (!d) {
      Package pkg(package());
      CComPtr<IDispatch> cb = pkg.Delegate(delegate_instance(), &Callback, CComVariant(which));
      d = QueryDispatchIn(Call(pkg.Root(), u"CreateDelay", {Var(cb), I4(ms)}));
      if (!d) throw atl::com_error(E_FAIL, u"the page has no delay manager");
    }
    return d;
  }
  void Show() {
    Package pkg(package());
    if (!box_) {
      box_ = QueryDispatchIn(Call(pkg.Document(), u"createElement",
                           {CComVariant(u"<div UNSELECTABLE=on style=\"visibility:hidden;position:absolute;left:0px;top:0px;\" />")}));
      if (!box_) throw atl::com_error(E_FAIL, u"the tooltip box could not be made");
      Call(pkg.Body(), u"appendChild", {Var(box_)});
    }
    Put(box_, u"className", Var(class_));
    Put(QueryDispatchIn(Prop(box_, u"style")), u"zIndex", I4(z_ >= 0 ? z_ + 1300000 : z_ + 1000000));
    // Only "safeText" markup from the page's own callers goes in as HTML; everything else is text.
    Put(box_, markup_ ? u"innerHTML" : u"innerText", Var(TooltipText(pkg)));
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    atl::check(dom->SetVisible(box_, VARIANT_TRUE));
    CComPtr<IDispatch> cursor = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
    LONG x = PropLong(cursor, u"x") - 2, y = PropLong(cursor, u"y") + 19;
    CComPtr<IDispatch> size;
    atl::check(dom->GetSize(box_, &size));
    LONG w = PropLong(size, u"width"), h = PropLong(size, u"height");
    CComPtr<IDispatch> body = pkg.Body();
    LONG right = PropLong(body, u"clientWidth") + PropLong(body, u"scrollLeft");
    LONG bottom = PropLong(body, u"clientHeight") + PropLong(body, u"scrollTop");
    if (x + w > right - 5) x = right - w - 5;
    if (y + h > bottom - 5) y = bottom - h - 5;
    atl::check(dom->SetLocation(box_, I4(x), I4(y), MissingVariant()));
    Call(Delay(hide_, 0, hideDelay_), u"Start", {I4(dismissDelay_)});
  }
  std::u16string TooltipText(const Package& pkg) {
    CComVariant answer = FireBehaviorEvent(pkg.OMSite(), cookie_);
    if (answer.vt != VT_EMPTY) return Text(answer);
    return title_.empty() ? text_ : title_;
  }
  void Hide() {
    if (box_) atl::check(Package(package()).Dom()->SetVisible(box_, VARIANT_FALSE));
  }

  LONG showDelay_ = 200, hideDelay_ = 250, dismissDelay_ = 5000, z_ = 0, cookie_ = -1;
  std::u16string text_, class_ = u"tooltip", title_;
  bool markup_ = false;
  CComPtr<IDispatch> hide_, show_, box_, mouse_;
};

HRESULT CreateTooltip(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CTooltip>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Tooltip, vlt::behaviors::CTooltip)
