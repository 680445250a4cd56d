// The flag field of an item form: a 16 by 16 flag icon holding one flag id. A click toggles
// between no flag and the quick-click flag, a right click opens the flag menu, hovering shows
// the description (kept in another field of the form) or the flag's title. A read-only field
// shows its flag and ignores clicks and the menu.
#include "behaviors/behavior_impl.h"
#include "behaviors/flaghelper.h"
#include "behaviors/library.h"
#include "behaviors/formvalue.h"

namespace vlt::behaviors {

class CFlag : public forms::CWholeValueImpl<CFlag, IFlag>, public CFlagHelper {
  using Base = forms::CWholeValueImpl<CFlag, IFlag>;

 public:
  VLT_HELPER_UNKNOWN(Base)

  static constexpr char16_t kBehaviorName[] = u"Flag";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      despId_ = pkg.AttrText(params, u"flagDespId");
      InitValue(pkg.AttrLong(params, u"value", 0));
      readOnly_ = pkg.AttrBool(params, u"readOnly", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      AttachEvents(package());
      // A tab stop unless read-only: Enter is its click (the engine's rule for tab stops) and the
      // menu key its context menu, so that an item is flagged from its form without a mouse.
      std::u16string markup =
          std::u16string(u"<img class=\"general_hand flagField\" width=\"16px\" height=\"16px\" ") +
          (readOnly_ ? u"" : u"tabindex=\"0\" ") + u"\t\t\t\toncontextmenu=\"return Sys.invoke(" +
          forms::Decimal(FlagContextMenuFuncId()) + u",this);\" onclick=\"return Sys.invoke(" +
          forms::Decimal(FlagClickFuncId()) + u",this);\" onmouseover=\"return Sys.invoke(" +
          forms::Decimal(FlagClickFuncId()) + u",this,'over');\" />";
      image_ = QueryDispatchIn(Call(pkg.page(), u"CreateElement", {Var(markup)}));
      if (!image_) throw atl::com_error(E_FAIL, u"the flag icon was not made");
      atl::check(pkg.Control()->AppendChild(image_));
      UpdateImage();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      DetachEvents();
      image_.Release();
    });
  }

  // Owner operations of the flag machinery: one value, the target is ignored.
  void SetFlag(LONG flagId, IDispatch*) override { SetValue(flagId, false); }
  void SetFlagDesp(const std::u16string& text, IDispatch*) override {
    Package pkg(package());
    if (CComPtr<IDispatch> field = pkg.ElementById(despId_)) Put(field, u"value", Var(text));
    FireBehaviorEventByCode(pkg, onChange_, false);
  }
  void OnFlagClick(const VARIANT&, const VARIANT&) override {
    if (readOnly_) return;
    SetValue(value_ != 0 ? 0 : GetQuickClickFlag(), false);
  }
  void OnFlagContextMenu(const VARIANT&, const VARIANT&) override {
    if (readOnly_) return;
    ShowFlagMenu(nullptr);
  }
  std::u16string GetFlagDesp(IDispatch*) override {
    CComPtr<IDispatch> field = Package(package()).ElementById(despId_);
    return field ? Text(Prop(field, u"value")) : std::u16string();
  }
  LONG GetFlag(IDispatch*) override { return value_; }

 private:
  friend Base;
  void ShowValue() { UpdateImage(); }
  void UpdateImage() {
    if (!image_) return;
    CComPtr<IDispatch> img = QueryDispatchIn(Prop(image_, u"Element"));
    Put(img ? img.p : image_.p, u"src", Var(GetFlagIconUrl(value_)));
  }

  bool readOnly_ = false;
  std::u16string despId_;
  CComPtr<IDispatch> image_;
};

HRESULT CreateFlag(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CFlag>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Flag, vlt::behaviors::CFlag)
