// Makes an element movable with the mouse: a press on its handle (the element itself unless
// "handlerId" names one), outside the "invalidHandleIds", drags the element through the page's
// manager. With "useResizable" a press on a resize zone is left to the resizable behaviour.
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "dragdrop.h"

namespace vlt::behaviors {

class CDraggable : public CBehaviorImpl<CDraggable, IDraggable, IDragParty>,
                   public DelegateTarget<CDraggable, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Draggable";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      handleId_ = pkg.AttrText(params, u"handlerId");
      invalid_ = pkg.AttrText(params, u"invalidHandleIds");
      useResizable_ = pkg.AttrBool(params, u"useResizable", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      CComBSTR down(u"onmousedown");
      VARIANT_BOOL ok;
      atl::check(pkg.Control()->AttachEvent(down, handler_, &ok));
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (!handler_) return;
      CComBSTR down(u"onmousedown");
      Package(package()).Control()->DetachEvent(down, handler_);
      handler_.Release();
    });
  }
  HRESULT Raise(const char16_t*, const DragState&, IDispatch** event) override {
    if (event) *event = nullptr;
    return S_OK;
  }
  HRESULT PartyElement(IDispatch** e) override {
    return atl::guard([&] { *e = Package(package()).Element().Detach(); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (Text(Prop(event, u"type")) != u"mousedown" || PropLong(event, u"button", 1) != 1) return S_OK;
    Package pkg(package());
    CComPtr<IDispatch> own = pkg.Element();
    CComPtr<IDispatch> handle = handleId_.empty() ? own : pkg.ElementById(handleId_);
    CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
    if (!handle || !src || !Contains(handle, src)) return S_OK;
    std::u16string ids = invalid_;
    for (std::size_t at = 0; at <= ids.size();) {
      std::size_t end = ids.find_first_of(u",; ", at);
      if (end == std::u16string::npos) end = ids.size();
      if (end > at)
        if (CComPtr<IDispatch> bad = pkg.ElementById(ids.substr(at, end - at)); bad && Contains(bad, src)) return S_OK;
      at = end + 1;
    }
    if (useResizable_) {
      CComVariant zone;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &zone, own, u"ResizableHitTest");
      std::u16string z = Text(zone);
      if (!z.empty() && z != u"Client" && z != u"Outer") return S_OK;
    }
    DragState s;
    s.visual = own;
    Put(event, u"cancelBubble", CComVariant(true));
    CComPtr<IDragParty> self = this;
    atl::check(DragDropHostOf(pkg)->Begin(self, s, PropLong(event, u"clientX"), PropLong(event, u"clientY")));
    return S_OK;
  }

 private:
  std::u16string handleId_, invalid_;
  bool useResizable_ = false;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateDraggable(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDraggable>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Draggable, vlt::behaviors::CDraggable)
