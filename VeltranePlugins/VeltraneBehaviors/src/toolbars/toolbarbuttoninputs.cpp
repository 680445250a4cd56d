// The text box and check box kinds: an input field in a toolbar. The text box's body is a text
// input with the watermark behaviour (its text is the hint, its value the typed text); the check
// box puts a check box input and an optional label span into the body anchor.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {
std::u16string NextId(IDispatch* page) { return Text(Prop(page, u"NextUniqueId")); }
}  // namespace

class CToolbarButtonTextBox : public CToolbarButton {
 public:
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] {
      if (CComPtr<ITextBoxWatermark> w = Watermark()) atl::check(w->get_Value(r));
    });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] {
      if (CComPtr<ITextBoxWatermark> w = Watermark()) atl::check(w->put_Value(v));
    });
  }
  HRESULT get_text(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (CComPtr<ITextBoxWatermark> w = Watermark()) atl::check(w->get_WatermarkText(r));
    });
  }
  HRESULT put_text(BSTR v) override {
    return atl::guard([&] {
      if (CComPtr<ITextBoxWatermark> w = Watermark()) atl::check(w->put_WatermarkText(v));
    });
  }
  HRESULT get_TextBox(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (textBox_) atl::check(textBox_->get_Element(r));
    });
  }

 protected:
  CComPtr<IDispatch> CreateBody() override {
    return CreateHtml(u"<input style=\"height:20px;border:1px solid transparent;\" type=\"text\" id=\"" + NextId(pkg().page()) +
                      u"\" />");
  }
  void LoadAttributes() override {
    CToolbarButton::LoadAttributes();
    enableHover_ = false;
  }
  void Render() override {
    CToolbarButton::Render();
    std::u16string id = Text(Prop(body_, u"id"));
    textBox_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg().page(), u"CreateControl", {Var(id)})));
    atl::check(control_->AppendChild(textBox_));
    CComBSTR cookie;
    atl::check(textBox_->AddBehavior(Bstr(u"##TextBoxWatermark"), CComVariant(u"<TextBoxWatermark  watermarkedOnBlur=\"true\" />"),
                                     MissingVariant(), &cookie));
    atl::check(put_text(Bstr(TextAttr(u"text"))));
    atl::check(put_Value(value_));
  }
  void Dispose() override {
    if (textBox_) {
      textBox_->RemoveNode(CComVariant(false));
      textBox_.Release();
    }
    CToolbarButton::Dispose();
  }

 private:
  CComPtr<ITextBoxWatermark> Watermark() {
    if (!textBox_) return nullptr;
    CComPtr<IDispatch> b;
    textBox_->GetBehavior(Bstr(u"TextBoxWatermark"), &b);
    return As<ITextBoxWatermark>(b);
  }
  CComPtr<IVeskControl> textBox_;
};

class CToolbarButtonCheckBox : public CToolbarButton {
 public:
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] {
      if (!box_) return;
      CComVariant v(Text(Prop(box_, u"value")).c_str());
      atl::check(VariantCopy(r, &v));
    });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] {
      if (box_) Put(box_, u"value", Var(Text(v)));
    });
  }
  HRESULT get_text(BSTR* r) override { return OutText(label_ ? Text(Prop(label_, u"innerText")) : std::u16string(), r); }
  HRESULT put_text(BSTR v) override {
    return atl::guard([&] {
      std::u16string text(vlt::bstr_view(v));
      if (text.empty()) {
        if (label_) Call(label_, u"removeNode", {CComVariant(true)});
        label_.Release();
        return;
      }
      if (!label_) {
        label_ = CreateHtml(u"<span UNSELECTABLE=on />");
        Call(body_, u"appendChild", {Var(label_)});
      }
      Put(label_, u"innerText", Var(text));
    });
  }
  HRESULT get_Checked(VARIANT_BOOL* r) override {
    if (!r) return E_POINTER;
    *r = VARIANT_FALSE;
    return atl::guard([&] {
      if (box_) *r = vltbase::VariantToBool(Prop(box_, u"checked"), false) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT put_Checked(VARIANT_BOOL v) override {
    return atl::guard([&] {
      if (box_) Put(box_, u"checked", CComVariant(v != VARIANT_FALSE));
    });
  }
  HRESULT get_CheckBox(IDispatch** r) override { return OutObject(box_, r); }

 protected:
  void Render() override {
    CToolbarButton::Render();
    box_ = CreateHtml(u"<input style=\"width:16px;\" type=\"checkbox\" id=\"" + NextId(pkg().page()) + u"\" />");
    Call(body_, u"appendChild", {Var(box_)});
    atl::check(put_text(Bstr(TextAttr(u"text"))));
    atl::check(put_Value(value_));
    atl::check(put_Checked(BoolAttr(u"checked", false) ? VARIANT_TRUE : VARIANT_FALSE));
  }
  void Dispose() override {
    box_.Release();
    label_.Release();
    CToolbarButton::Dispose();
  }

 private:
  CComPtr<IDispatch> box_, label_;
};

CComPtr<CToolbarButton> MakeTextBoxButton() { return atl::make<CToolbarButtonTextBox>().p; }
CComPtr<CToolbarButton> MakeCheckBoxButton() { return atl::make<CToolbarButtonCheckBox>().p; }

}  // namespace vlt::behaviors
