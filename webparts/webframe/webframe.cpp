// The web frame web part: a web page in a borderless inline frame that fills the body.
#include "VeltraneWebParts.h"
#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

class CWebFrame final : public WebPart<CWebFrame, IWebFrame> {
 private:
  void Create() override {
    Package p = Pkg();
    CComPtr<IDispatch> style = QueryDispatchIn(Prop(BodyElement(), u"style"));
    if (style) Put(style, u"overflow", CComVariant(u"hidden"));
    // The frame fills the body by its style: bounds read back while the body is hidden, or before
    // the view has laid it out again, are empty or stale and would leave the frame 0x0.
    frameControl_ = QueryDispatchIn(Call(
        p.page(), u"CreateElement",
        {CComVariant(u"<iframe frameborder=\"0\" style=\"display:block;width:100%;height:100%;border:0;\"></iframe>")}));
    if (!frameControl_) throw atl::com_error(E_FAIL, u"no inline frame");
    Call(BodyControl(), u"AppendChild", {Var(frameControl_)});
    frame_ = QueryDispatchIn(Prop(frameControl_, u"Element"));
    LoadURL();
  }
  void PropertyChanged(const std::u16string& name, const VARIANT&, VARIANT_BOOL*) override {
    if (name == u"URL" || name == u"refresh") LoadURL();
  }
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL*) override { AddRefreshButton(toolbar); }
  void Action(const std::u16string& name, IDispatch*, VARIANT_BOOL*) override {
    if (IsRefresh(name)) PropertyChanged(u"refresh", MissingVariant(), nullptr);
  }
  void WarningCreate(IDispatch* warning) override {
    WriteLinkWarning(warning, LanguageText(u"webpart/webframe/setURL"), &CWebFrame::OnWarningLink);
  }
  void WarningDestroy() override { RemoveFunction(); }
  void WarningCheck(VARIANT_BOOL* pbShow) override {
    CheckPropertyGiven(u"URL", pbShow);
  }

  void LoadURL() {
    if (!frame_) return;
    std::u16string url = Text(PropertyValue(u"URL"));
    // The address comes from the page's own data; the one URL policy decides what may be framed.
    if (!url.empty()) {
      vltbase::url::Decision d = vltbase::url::Check(url, vltbase::url::Use::kFrame, Pkg().Trust());
      url = d ? d.url : std::u16string();
    }
    Put(frame_, u"src", Var(url));
  }
  static HRESULT OnWarningLink(IUnknown* instance, const VARIANT&, const VARIANT&, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CWebFrame*>(From(instance));
    return atl::guard([&] { Call(self->Context(), u"EditProperty", {CComVariant(u"URL")}); });
  }

  CComPtr<IDispatch> frameControl_, frame_;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(WebFrame, vlt::webparts::CWebFrame)
