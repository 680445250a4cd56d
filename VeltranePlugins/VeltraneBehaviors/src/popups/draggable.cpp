// Makes an element movable with the mouse: a press on its handle (the element itself unless
// "handlerId" names one), outside the "invalidHandleIds", drags the element through the page's
// manager. With "useResizable" a press on a resize zone is left to the resizable behaviour.
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "dragdrop.h"

namespace vlt::behaviors {

class CDraggable : public CPressedPartyImpl<CDraggable, IDraggable> {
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
  HRESULT Raise(const char16_t*, const DragState&, IDispatch** event) override {
    if (event) *event = nullptr;
    return S_OK;
  }

  void OnPress(const Package& pkg, IDispatch* event) {
    CComPtr<IDispatch> own = pkg.Element();
    CComPtr<IDispatch> handle = handleId_.empty() ? own : pkg.ElementById(handleId_);
    CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
    if (!handle || !src || !Contains(handle, src)) return;
    std::u16string ids = invalid_;
    for (std::size_t at = 0; at <= ids.size();) {
      std::size_t end = ids.find_first_of(u",; ", at);
      if (end == std::u16string::npos) end = ids.size();
      if (end > at)
        if (CComPtr<IDispatch> bad = pkg.ElementById(ids.substr(at, end - at)); bad && Contains(bad, src)) return;
      at = end + 1;
    }
    if (useResizable_) {
      CComVariant zone;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &zone, own, u"ResizableHitTest");
      std::u16string z = Text(zone);
      if (!z.empty() && z != u"Client" && z != u"Outer") return;
    }
    DragState s;
    s.visual = own;
    Begin(pkg, event, s);
  }

 private:
  std::u16string handleId_, invalid_;
  bool useResizable_ = false;
};

HRESULT CreateDraggable(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDraggable>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Draggable, vlt::behaviors::CDraggable)
