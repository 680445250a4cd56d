// The page's dialog manager, on the root element: it opens in-page dialogs and keeps their stack,
// hands each a pair of z-indexes above the page cover (600000), covers what lies below a modal
// dialog and uncovers it when the top one ends, and proposes positions: centred for the first
// dialog, cascaded by 24 pixels from the previous one for the others.
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "modaldialog.h"

namespace vlt::behaviors {

class CModalDialogManager : public CBehaviorImpl<CModalDialogManager, IModalDialogManager> {
 public:
  static constexpr LONG kBase = 600000;

  static constexpr char16_t kBehaviorName[] = u"ModalDialogManager";
  HRESULT OnDispose() override {
    auto list = std::move(dialogs_);
    dialogs_.clear();
    for (auto& d : list) d->Teardown();
    return S_OK;
  }
  HRESULT OpenDialog(VARIANT vProperties, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      IDispatch* props = vProperties.vt == VT_DISPATCH ? vProperties.pdispVal : nullptr;
      CComPtr<IModalDialogNative> d;
      if (FAILED(NewModalDialog(&d)) || !d) return E_FAIL;
      HRESULT hr = d->Open(props, this, package());
      if (FAILED(hr)) {
        // A dialog that did not open leaves no stack entry, no used z-values and nothing covered.
        Unregister(d);
        d->Teardown();
        return hr;
      }
      return d->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    });
  }

  DialogPlace Register(IModalDialogNative* d, bool modeless) {
    DialogPlace z;
    z.formZ = top_ + 1;
    z.coverZ = z.formZ + 3000;
    top_ = z.coverZ;
    if (!modeless) SetDisabled(dialogs_.empty() ? nullptr : dialogs_.back()->FormControl(), true);
    dialogs_.push_back(d);
    return z;
  }
  void Unregister(IModalDialogNative* d) {
    bool wasTop = !dialogs_.empty() && dialogs_.back().p == d;
    CComPtr<IModalDialogNative> keep = d;
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it)
      if (it->p == d) {
        dialogs_.erase(it);
        break;
      }
    top_ = dialogs_.empty() ? kBase : dialogs_.back()->CoverZ();
    if (wasTop) SetDisabled(dialogs_.empty() ? nullptr : dialogs_.back()->FormControl(), false);
  }
  void Place(IModalDialogNative* d, LONG& x, LONG& y) {
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    std::size_t i = 0;
    while (i < dialogs_.size() && dialogs_[i].p != d) ++i;
    CComPtr<IDispatch> client;
    atl::check(dom->GetClientBounds(MissingVariant(), &client));
    LONG cw = PropLong(client, u"width"), ch = PropLong(client, u"height");
    if (i == dialogs_.size() || i == 0) {
      CComPtr<IDispatch> body = pkg.Body();
      x = (cw - d->Width()) / 2 + PropLong(body, u"scrollLeft");
      y = (ch - d->Height()) / 2 + PropLong(body, u"scrollTop");
      return;
    }
    Rect prev = BoundsOf(dom, QueryDispatchIn(Var(dialogs_[i - 1]->FormControl())));
    x = Cascade(prev.x, d->Width(), cw, right_);
    y = Cascade(prev.y, d->Height(), ch, down_);
  }

 private:
  static LONG Cascade(LONG p, LONG size, LONG room, bool& forward) {
    if (room <= size) return p + 24;
    if (forward) {
      if (p + size + 24 > room) return forward = false, p - 24;
      return p + 24;
    }
    if (p - 24 < 0) return forward = true, p + 24;
    return p - 24;
  }
  // The page cover (no dialog given) or that dialog's own cover.
  void SetDisabled(IVeskControl* dialogForm, bool on) {
    CComPtr<IVeskControl> target = dialogForm ? CComPtr<IVeskControl>(dialogForm) : Package(package()).Root();
    CComBSTR name(u"Disable");
    CComPtr<IDispatch> cover;
    atl::check(target->GetBehavior(name, &cover));
    Put(cover ? cover.p : QueryDispatchIn(Var(target)).p, u"disabled", CComVariant(on));
  }

  std::vector<CComPtr<IModalDialogNative>> dialogs_;
  LONG top_ = kBase;
  bool right_ = true, down_ = true;
};

DialogPlace RegisterDialog(CModalDialogManager* m, IModalDialogNative* d, bool modeless) { return m->Register(d, modeless); }
void UnregisterDialog(CModalDialogManager* m, IModalDialogNative* d) {
  if (m) m->Unregister(d);
}
void PlaceDialog(CModalDialogManager* m, IModalDialogNative* d, LONG& x, LONG& y) { m->Place(d, x, y); }

HRESULT CreateModalDialogManager(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CModalDialogManager>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ModalDialogManager, vlt::behaviors::CModalDialogManager)
