// The image web part: one picture, loaded and fitted by the page's Image behaviour.
#include "VeltraneWebParts.h"
#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

class CImage2 final : public WebPart<CImage2, IImage2> {
 private:
  void Create() override {
    Call(BodyControl(), u"AddBehavior", {CComVariant(u"##Image"), MissingVariant(), MissingVariant()});
    image_ = QueryDispatchIn(Call(BodyControl(), u"GetBehavior", {CComVariant(u"Image")}));
    if (!image_) throw atl::com_error(E_FAIL, u"the body has no image");
    ApplyImage();
    ApplyImageMode();
  }
  void PropertyChanged(const std::u16string& name, const VARIANT&, VARIANT_BOOL*) override {
    if (name == u"image") ApplyImage();
    else if (name == u"imageMode") ApplyImageMode();
  }
  void WarningCreate(IDispatch* warning) override {
    WriteLinkWarning(warning, LanguageText(u"webpart/image/selectImage"), &CImage2::OnWarningLink);
  }
  void WarningDestroy() override { RemoveFunction(); }
  void WarningCheck(VARIANT_BOOL* pbShow) override {
    CheckPropertyGiven(u"image", pbShow);
  }

  void ApplyImage() {
    if (image_) Put(image_, u"src", Var(Text(PropertyValue(u"image"))));
  }
  void ApplyImageMode() {
    if (image_) Put(image_, u"mode", Var(Text(PropertyValue(u"imageMode"))));
  }
  static HRESULT OnWarningLink(IUnknown* instance, const VARIANT&, const VARIANT&, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CImage2*>(From(instance));
    return atl::guard([&] { Call(self->Context(), u"EditProperty", {CComVariant(u"image")}); });
  }

  CComPtr<IDispatch> image_;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(Image2, vlt::webparts::CImage2)
