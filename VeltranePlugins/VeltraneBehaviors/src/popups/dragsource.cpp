// A drag source: a left press on the element starts a drag ("ondragstart" may refuse it and set
// what the drag carries); the page's manager then raises "ondrag" and "ondragend" here. With
// "useProxy" a frame the size of the element follows the mouse in its place (class "dragProxy",
// drawn by the theme).
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "dragdrop.h"

namespace vlt::behaviors {

class CDragSource : public CPressedPartyImpl<CDragSource, IDragSource> {
 public:
  static constexpr char16_t kBehaviorName[] = u"DragSource";
  HRESULT OnInit() override { return RegisterEvents({{&start_, u"ondragstart"}, {&drag_, u"ondrag"}, {&end_, u"ondragend"}}); }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] { useProxy_ = Package(package()).AttrBool(params, u"useProxy", false); });
  }
  HRESULT get_useProxy(VARIANT_BOOL* r) override { return r ? (*r = useProxy_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }

  HRESULT Raise(const char16_t* name, const DragState& s, IDispatch** event) override {
    if (!event) return E_POINTER;
    *event = nullptr;
    return atl::guard([&] {
      LONG cookie = std::u16string_view(name) == u"ondrag" ? drag_ : std::u16string_view(name) == u"ondragend" ? end_ : -1;
      CComPtr<IDispatch> e = RaiseDragEvent(Package(package()), cookie, s);
      if (cookie == end_) RemoveProxy();
      *event = e.Detach();
    });
  }

  void OnPress(const Package& pkg, IDispatch* event) {
    DragState s;
    if (useProxy_) s.visual = MakeProxy(pkg);
    try {
      Start(pkg, event, s);
    } catch (...) {
      RemoveProxy();  // no drag began: no end will remove it
      throw;
    }
  }
  void OnRelease() { RemoveProxy(); }

 private:
  void Start(const Package& pkg, IDispatch* event, DragState& s) {
    CComPtr<IDispatch> e = RaiseDragEvent(pkg, start_, s);
    CComVariant rv = Prop(e, u"returnValue");
    if (rv.vt == VT_BOOL && rv.boolVal == VARIANT_FALSE) {
      RemoveProxy();
      return;
    }
    s.context = pkg.Attr(e, u"dragContext", CComVariant());
    s.dataType = pkg.Attr(e, u"dragDataType", CComVariant());
    s.data = pkg.Attr(e, u"dragData", CComVariant());
    s.cursor = pkg.Attr(e, u"dragCursor", CComVariant());
    if (!s.visual) s.visual = pkg.Element();
    Begin(pkg, event, s);
  }
  CComPtr<IDispatch> MakeProxy(const Package& pkg) {
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    Rect b = BoundsOf(dom, pkg.Element());
    CComPtr<IDispatch> p = QueryDispatchIn(Call(pkg.Document(), u"createElement",
                                         {CComVariant(u"<div UNSELECTABLE=on class=\"dragProxy\" style=\"position:absolute;\"></div>")}));
    if (!p) throw atl::com_error(E_FAIL, u"the drag proxy could not be made");
    Call(pkg.Body(), u"appendChild", {Var(p)});
    atl::check(dom->SetBounds(p, I4(b.x), I4(b.y), I4(b.width), I4(b.height), CComVariant(true)));
    proxy_ = p;
    return p;
  }
  void RemoveProxy() {
    if (proxy_) Call(proxy_, u"removeNode", {CComVariant(true)});
    proxy_.Release();
  }

  bool useProxy_ = false;
  LONG start_ = -1, drag_ = -1, end_ = -1;
  CComPtr<IDispatch> proxy_;
};

HRESULT CreateDragSource(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDragSource>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(DragSource, vlt::behaviors::CDragSource)
