// The auto-scroll object: while a drag runs over an element, a cursor within 20 pixels of one of
// its edges scrolls it that way by 10 pixels every 50 ms. It follows the page's cursor (the page
// behaviour's getCursorPos) and the element's bounds, both in page coordinates.
#include "VeltraneBehaviors.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

namespace {
constexpr LONG kEdge = 20, kStep = 10, kInterval = 50;
}

class CAutoScroll : public atl::Object<CAutoScroll, atl::IDispatchImpl<IAutoScroll>> {
 public:
  HRESULT Initialize(IDispatch* pElement, IDispatch* pPage) override {
    if (!pElement || !pPage) return E_INVALIDARG;
    return atl::guard([&] {
      Stop();
      element_ = pElement;
      page_ = pPage;
      CComPtr<IDispatch> ajax = QueryDispatchIn(Prop(pPage, u"Ajax"));
      sys_ = QueryDispatchIn(Prop(ajax, u"Sys"));
      dom_ = As<IAjaxDomElement>(QueryDispatchIn(Prop(pPage, u"DomElement")));
      root_ = QueryDispatchIn(Prop(pPage, u"Root"));
      if (!sys_ || !dom_ || !root_) throw atl::com_error(E_FAIL, u"the page offers no script objects");
    });
  }
  HRESULT Start() override {
    return atl::guard([&] {
      if (timer_ || !sys_) return;
      CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(sys_);
      if (!sys2) throw atl::com_error(E_FAIL, u"the page offers no delegates");
      CComPtr<IDispatch> tick;
      atl::check(sys2->CreateDelegateVC1(static_cast<IAutoScroll*>(this), reinterpret_cast<LONGLONG>(&OnTick),
                                         MissingVariant(), &tick));
      timer_ = vltbase::VariantToLong(Call(QueryDispatchIn(Prop(sys_, u"Timer")), u"setInterval", {Var(tick), I4(kInterval)}));
    });
  }
  HRESULT Stop() override {
    return atl::guard([&] {
      if (!timer_) return;
      LONG id = timer_;
      timer_ = 0;
      Call(QueryDispatchIn(Prop(sys_, u"Timer")), u"clearInterval", {I4(id)});
    });
  }
  HRESULT Dispose() override {
    HRESULT hr = Stop();
    element_.Release(), page_.Release(), sys_.Release(), dom_.Release(), root_.Release();
    return hr;
  }

 private:
  static HRESULT OnTick(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<CAutoScroll> self = static_cast<CAutoScroll*>(static_cast<IAutoScroll*>(instance));
      self->Tick();
    });
  }
  void Tick() {
    if (!element_) return;
    CComPtr<IDispatch> pos = QueryDispatchIn(Call(root_, u"getCursorPos"));
    if (!pos) return;
    LONG x = PropLong(pos, u"x"), y = PropLong(pos, u"y");
    Rect b = BoundsOf(dom_, element_);
    if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) return;
    auto scroll = [&](const char16_t* name, LONG by) { Put(element_, name, I4(PropLong(element_, name) + by)); };
    if (y < b.y + kEdge) scroll(u"scrollTop", -kStep);
    else if (y >= b.y + b.height - kEdge) scroll(u"scrollTop", kStep);
    if (x < b.x + kEdge) scroll(u"scrollLeft", -kStep);
    else if (x >= b.x + b.width - kEdge) scroll(u"scrollLeft", kStep);
  }

  CComPtr<IDispatch> element_, page_, sys_, root_;
  CComPtr<IAjaxDomElement> dom_;
  LONG timer_ = 0;
};

HRESULT CreateAutoScroll(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CAutoScroll>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(AutoScroll, vlt::behaviors::CAutoScroll)
