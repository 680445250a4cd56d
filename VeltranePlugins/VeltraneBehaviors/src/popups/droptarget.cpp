// A drop target: registered with the page's manager, it raises the drag's events on its element;
// "oncandrop" answering true accepts the drag, and "ondroptargetelement" may name the element the
// cursor must be over (the target's own element otherwise).
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "dragdrop.h"

namespace vlt::behaviors {

class CDropTarget : public CDragPartyImpl<CDropTarget, IDropTarget> {
 public:
  static constexpr char16_t kBehaviorName[] = u"DropTarget";
  HRESULT OnInit() override { return RegisterEvents(cookies_, kNames); }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      host_ = DragDropHostOf(Package(package()));
      atl::check(host_->AddTarget(this));
    });
  }
  HRESULT OnDispose() override {
    if (host_) host_->RemoveTarget(this);
    host_.Release();
    return S_OK;
  }
  HRESULT Raise(const char16_t* name, const DragState& s, IDispatch** event) override {
    if (!event) return E_POINTER;
    *event = nullptr;
    return atl::guard([&] {
      LONG cookie = -1;
      for (int i = 0; i < kCount; ++i)
        if (std::u16string_view(kNames[i]) == name) cookie = cookies_[i];
      *event = RaiseDragEvent(Package(package()), cookie, s).Detach();
    });
  }

 private:
  static constexpr int kCount = 6;
  static constexpr const char16_t* kNames[kCount] = {u"oncandrop", u"ondragleave", u"ondragenter",
                                                     u"ondragover", u"ondrop", u"ondroptargetelement"};
  LONG cookies_[kCount] = {-1, -1, -1, -1, -1, -1};
  CComPtr<IDragDropHost> host_;
};

HRESULT CreateDropTarget(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDropTarget>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(DropTarget, vlt::behaviors::CDropTarget)
