// A text box with a hint shown while it is empty. The hint is the field's placeholder, never its
// value, so it is neither read back as the entry nor submitted with the form. It goes when the
// field takes the focus and, with "watermarkedOnBlur", comes back when the field loses it.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CTextBoxWatermark : public CBehaviorImpl<CTextBoxWatermark, ITextBoxWatermark>,
                          public DelegateTarget<CTextBoxWatermark, IElementBehavior> {
 public:
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"TextBoxWatermark");
    return S_OK;
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] { onBlur_ = Package(package()).AttrBool(params, u"watermarkedOnBlur", false); });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> own = pkg.Control();
      VARIANT_BOOL ok;
      for (const char16_t* n : {u"onfocus", u"onblur"}) {
        CComBSTR name(n);
        atl::check(own->AttachEvent(name, handler_, &ok));
      }
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (!handler_) return;
      CComPtr<IDispatch> h = std::move(handler_);
      handler_.Release();
      CComPtr<IVeskControl> own = Package(package()).Control();
      for (const char16_t* n : {u"onfocus", u"onblur"}) {
        CComBSTR name(n);
        own->DetachEvent(name, h);
      }
    });
  }

  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] {
      CComVariant v = Prop(Package(package()).Element(), u"value");
      v.Detach(r);
    });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] { Put(Package(package()).Element(), u"value", Var(Text(v))); });
  }
  HRESULT get_WatermarkText(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(hint_.data(), static_cast<UINT>(hint_.size()));
    return S_OK;
  }
  HRESULT put_WatermarkText(BSTR v) override {
    return atl::guard([&] {
      hint_ = vlt::view(v);
      if (shown_) ShowHint(true);
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"focus") ShowHint(false);
    else if (type == u"blur" && onBlur_) ShowHint(true);
    return S_OK;
  }

 private:
  void ShowHint(bool show) {
    CComPtr<IDispatch> e = Package(package()).Element();
    if (show && !hint_.empty()) Call(e, u"setAttribute", {CComVariant(u"placeholder"), Var(hint_)});
    else Call(e, u"removeAttribute", {CComVariant(u"placeholder")});
    shown_ = show;
  }

  std::u16string hint_;
  bool onBlur_ = false, shown_ = true;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateTextBoxWatermark(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CTextBoxWatermark>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TextBoxWatermark, vlt::behaviors::CTextBoxWatermark)
