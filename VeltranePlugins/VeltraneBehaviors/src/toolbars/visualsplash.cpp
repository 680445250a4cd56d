// The visual splash: one element's border colour cycles through salmon, blue and the element's own
// (the runtime style's empty value) on a 300 ms interval; optionally with a 1px dashed border while
// it flashes. The owners are the toolbar (its drop indicator) and the toolbar button.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {
constexpr const char16_t* kColors[] = {u"salmon", u"blue", u""};

void SetRuntime(IDispatch* package, IDispatch* element, const char16_t* name, const char16_t* value) {
  CComPtr<IDispatch> rs = QueryDispatchIn(Prop(element, u"runtimeStyle"));
  if (rs) Put(rs, name, CComVariant(value));
}
}  // namespace

void CVisualSplash::Initialize(bool withBorder, IDispatch* package) {
  withBorder_ = withBorder;
  package_ = package;
}

void CVisualSplash::Flash(IDispatch* element, bool start) {
  if (!SameObject(element, element_)) {
    if (element_) {
      SetRuntime(package_, element_, u"borderColor", u"");
      if (withBorder_) {
        SetRuntime(package_, element_, u"borderWidth", u"");
        SetRuntime(package_, element_, u"borderStyle", u"");
      }
    }
    if (element && withBorder_) {
      SetRuntime(package_, element, u"borderWidth", u"1px");
      SetRuntime(package_, element, u"borderStyle", u"dashed");
    }
    element_ = element;
  }
  if (start) {
    if (timerId_ == 0 && package_) {
      Package pkg(package_);
      CComPtr<IDispatch> tick = pkg.Delegate(this, &OnTick);
      timerId_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(tick), I4(300)}));
    }
    Tick();
  } else if (timerId_ != 0) {
    if (package_) Call(Package(package_).Member(u"Timer"), u"clearInterval", {I4(timerId_)});
    timerId_ = 0;
  }
}

void CVisualSplash::Dispose() {
  Flash(nullptr, false);
  element_.Release();
  package_.Release();
}

void CVisualSplash::Tick() {
  if (!element_) return;
  if (colorIndex_ == 3) colorIndex_ = 0;
  SetRuntime(package_, element_, u"borderColor", kColors[colorIndex_]);
  ++colorIndex_;
}

HRESULT CVisualSplash::OnTick(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CComPtr<CVisualSplash> self = static_cast<CVisualSplash*>(instance);
    self->Tick();
  });
}

}  // namespace vlt::behaviors
