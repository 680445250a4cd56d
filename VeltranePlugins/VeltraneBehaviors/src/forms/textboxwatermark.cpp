// A text box with a hint: while the box holds no real text it shows the hint as its value, under
// the watermark class, with its length limit opened to the hint's length; focus takes the hint
// away. Script reads and writes the real value through the behaviour, so the hint never reads
// back as an entry. With "watermarkedOnBlur" the watermark look comes back at every blur. Real text
// that happens to equal the hint stays real text; a focused box never gets the hint (so the user
// can type at once); a form being submitted takes the hint out first, so it is never posted.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CTextBoxWatermark : public CBehaviorImpl<CTextBoxWatermark, ITextBoxWatermark>,
                          public DelegateTarget<CTextBoxWatermark, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"TextBoxWatermark";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      text_ = pkg.AttrText(params, u"watermarkText");
      class_ = pkg.AttrText(params, u"watermarkCssClass", u"watermarked");
      unclass_ = pkg.AttrText(params, u"unwatermarkCssClass", u"unwatermarked");
      onBlur_ = pkg.AttrBool(params, u"watermarkedOnBlur", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      watermarked_ = applied_ = false;
      CComPtr<IDispatch> box = pkg.Element();
      CComBSTR cls(unclass_.c_str());
      atl::check(pkg.Dom()->AddCssClass(box, cls));
      savedClass_ = Text(Prop(box, u"className"));
      savedMaxLength_ = Prop(box, u"MaxLength");
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> own = pkg.Control();
      VARIANT_BOOL ok;
      for (const char16_t* n : kEvents) {
        CComBSTR name(n);
        atl::check(own->AttachEvent(name, handler_, &ok));
      }
      form_ = QueryDispatchIn(Prop(box, u"form"));
      if (form_) Call(form_, u"attachEvent", {CComVariant(u"onsubmit"), Var(handler_)});
      UpdateWatermark();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (!handler_) return;
      CComPtr<IDispatch> h = std::move(handler_);
      handler_.Release();
      CComPtr<IVeskControl> own = Package(package()).Control();
      for (const char16_t* n : kEvents) {
        CComBSTR name(n);
        own->DetachEvent(name, h);
      }
      if (form_)
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, form_, u"detachEvent",
                                      {CComVariant(u"onsubmit"), Var(h)});
      form_.Release();
    });
  }

  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] { Var(RealValue()).Detach(r); });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] {
      std::u16string text = Text(v);
      HideWatermark(false);
      Put(Box(), u"value", Var(text));
      UpdateWatermark();
    });
  }
  HRESULT get_WatermarkText(BSTR* r) override { return OutText(text_, r); }
  HRESULT put_WatermarkText(BSTR v) override {
    return atl::guard([&] {
      text_ = vlt::view(v);
      if (watermarked_) {
        HideWatermark(false);
        ShowWatermark();
      }
    });
  }
  HRESULT get_WatermarkCssClass(BSTR* r) override { return OutText(class_, r); }
  HRESULT put_WatermarkCssClass(BSTR v) override {
    return atl::guard([&] {
      class_ = vlt::view(v);
      if (watermarked_) Put(Box(), u"className", Var(class_));
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"submit") {
      HideWatermark(false);
    } else if (type == u"focus") {
      focused_ = true;
      HideWatermark(true);
    } else if (type == u"blur") {
      focused_ = false;
      UpdateWatermark(true);
      if (onBlur_) ApplyWatermarkClass();
    } else if (type == u"drop" && RealValue().empty()) {
      // Dropped text replaces the hint rather than joining it.
      CComVariant transfer;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &transfer, event, u"dataTransfer"));
      CComPtr<IDispatch> data = QueryDispatchIn(transfer);
      if (!data) return S_OK;
      CComVariant text = Call(data, u"getData", {CComVariant(u"Text")});
      put_Value(text);
      Put(event, u"returnValue", CComVariant(false));
      Put(event, u"cancelBubble", CComVariant(true));
    }
    return S_OK;
  }

 private:
  static constexpr const char16_t* kEvents[] = {u"onfocus", u"onblur", u"ondrop"};
  CComPtr<IDispatch> Box() { return Package(package()).Element(); }
  std::u16string RealValue() { return watermarked_ ? std::u16string() : Text(Prop(Box(), u"value")); }

  // Only an empty box gets the hint, and not while the user is in it.
  void UpdateWatermark(bool leaving = false) {
    if (watermarked_) {
      ApplyWatermarkClass();
      return;
    }
    bool in = !leaving && Focused();
    std::u16string v = Text(Prop(Box(), u"value"));
    if (v.empty() && !in) ShowWatermark();
    else HideWatermark(!onBlur_ || in);
  }
  bool Focused() {
    if (focused_) return true;
    CComPtr<IDispatch> active = QueryDispatchIn(Prop(Package(package()).Document(), u"activeElement"));
    return active && SameObject(active, Box());
  }
  void ShowWatermark() {
    if (!watermarked_) {
      CComPtr<IDispatch> box = Box();
      Put(box, u"MaxLength", I4(static_cast<LONG>(text_.size())));
      Put(box, u"value", Var(text_));
      watermarked_ = true;
    }
    ApplyWatermarkClass();
  }
  void HideWatermark(bool removeClass) {
    if (watermarked_) {
      CComPtr<IDispatch> box = Box();
      Put(box, u"MaxLength", savedMaxLength_);
      Put(box, u"value", CComVariant(u""));
      watermarked_ = false;
    }
    if (applied_ && removeClass) {
      SetClass(savedClass_);
      applied_ = false;
    }
  }
  void ApplyWatermarkClass() {
    if (applied_) return;
    SetClass(class_);
    applied_ = true;
  }
  // The whole class name is replaced, the box's size kept.
  void SetClass(const std::u16string& name) {
    CComPtr<IDispatch> box = Box();
    KeepingSize(Package(package()).Dom(), box, [&] { Put(box, u"className", Var(name)); });
  }

  std::u16string text_, class_ = u"watermarked", unclass_ = u"unwatermarked", savedClass_;
  bool onBlur_ = false, watermarked_ = false, applied_ = false, focused_ = false;
  CComPtr<IDispatch> form_;
  CComVariant savedMaxLength_;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateTextBoxWatermark(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CTextBoxWatermark>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TextBoxWatermark, vlt::behaviors::CTextBoxWatermark)
