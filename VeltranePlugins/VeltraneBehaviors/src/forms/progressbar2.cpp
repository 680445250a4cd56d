// A progress bar: an indicator DIV inside the element whose width is the position's share of the
// range in per cent (also the element's tooltip), driven like a native progress control.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/formvalue.h"

namespace vlt::behaviors {

class CProgressBar2 : public CBehaviorImpl<CProgressBar2, IProgressBar2> {
 public:
  static constexpr char16_t kBehaviorName[] = u"ProgressBar";
  HRESULT OnInit() override {
    min_ = 0, max_ = 100, pos_ = 0, step_ = 10;
    return S_OK;
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      containerClass_ = pkg.AttrText(params, u"containerCssClass", u"progressBarContainer");
      indicatorClass_ = pkg.AttrText(params, u"indicatorCssClass", u"progressBarIndicator");
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IDispatch> e = pkg.Element();
      Put(QueryDispatchIn(Prop(e, u"style")), u"overflow", CComVariant(u"hidden"));
      CComPtr<IAjaxDomElement> dom = pkg.Dom();
      atl::check(dom->AddCssClass(e, CComBSTR(containerClass_)));
      CComPtr<IDispatch> bar = QueryDispatchIn(Call(pkg.Document(), u"createElement", {CComVariant(u"div")}));
      if (!bar) throw atl::com_error(E_FAIL, u"the engine made no element");
      Call(e, u"appendChild", {Var(bar)});
      atl::check(dom->AddCssClass(bar, CComBSTR(indicatorClass_)));
      indicator_ = bar;
      UpdateIndicator();
    });
  }
  HRESULT OnDispose() override {
    indicator_.Release();
    return S_OK;
  }

  HRESULT SetRange(VARIANT vMin, VARIANT vMax) override {
    return atl::guard([&] {
      min_ = vltbase::VariantToLong(vMin, 0);
      max_ = vltbase::VariantToLong(vMax, 100);
      SetPosition(min_);
    });
  }
  HRESULT SetStep(VARIANT vStep) override {
    step_ = vltbase::VariantToLong(vStep, 10);
    return S_OK;
  }
  HRESULT StepIt() override {
    return atl::guard([&] { SetPosition(static_cast<long long>(pos_) + step_); });
  }
  HRESULT SetPos(VARIANT vPos) override {
    return atl::guard([&] { SetPosition(vltbase::VariantToLong(vPos, min_)); });
  }
  HRESULT DeltaPos(VARIANT vPos) override {
    return atl::guard([&] { SetPosition(static_cast<long long>(pos_) + vltbase::VariantToLong(vPos, 0)); });
  }
  HRESULT GetRange(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IDispatch> o = QueryDispatchIn(Call(pkg.Sys(), u"CreateObjectEx"));
      if (!o) throw atl::com_error(E_FAIL, u"no expando object");
      pkg.SetAttr(o, u"min", I4(min_));
      pkg.SetAttr(o, u"max", I4(max_));
      *r = o.Detach();
    });
  }
  HRESULT GetStep(VARIANT* r) override { return Out(step_, r); }
  HRESULT GetPos(VARIANT* r) override { return Out(pos_, r); }

 private:
  static HRESULT Out(LONG n, VARIANT* r) {
    if (!r) return E_POINTER;
    VariantInit(r);
    r->vt = VT_I4;
    r->lVal = n;
    return S_OK;
  }
  void SetPosition(long long v) {
    pos_ = static_cast<LONG>(v < min_ ? min_ : v > max_ ? max_ : v);
    UpdateIndicator();
  }
  void UpdateIndicator() {
    if (!indicator_) return;
    long long span = static_cast<long long>(max_) - min_;
    if (span < 1) return;
    long long percent = (static_cast<long long>(pos_) - min_) * 100 / span;
    std::u16string text = forms::Decimal(static_cast<LONG>(percent)) + u"%";
    Put(QueryDispatchIn(Prop(indicator_, u"style")), u"width", Var(text));
    Put(Package(package()).Element(), u"title", Var(text));
  }

  std::u16string containerClass_ = u"progressBarContainer", indicatorClass_ = u"progressBarIndicator";
  LONG min_ = 0, max_ = 100, pos_ = 0, step_ = 10;
  CComPtr<IDispatch> indicator_;
};

HRESULT CreateProgressBar2(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CProgressBar2>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ProgressBar2, vlt::behaviors::CProgressBar2)
