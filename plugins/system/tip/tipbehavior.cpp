// The tip-of-the-day panel: the tip of its markup in a scrolling box that fills the element, a
// check box that switches the start-up tip and a button that shows the next tip. It lives on the
// page's thread; its click handler is registered with the page's Sys for the inline handlers.
#include <string>
#include <vector>

#include "VeltraneSystem.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "common/language_texts.h"
#include "tip/library.h"
#include "tip/tipofday.h"

namespace vlt::system {
namespace {

using namespace vlt::behaviors;

std::u16string Number(LONG n) { return vlt::from_utf8(std::to_string(n)); }

class CBhvr_TipOfDay final : public CBehaviorImpl<CBhvr_TipOfDay, IBhvr_TipOfDay> {
 public:
  static constexpr char16_t kBehaviorName[] = u"TipOfDay";

  HRESULT OnInit() override {
    clickFunctionId_ = 0;
    return S_OK;
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (!clickFunctionId_ || !package()) return;
      LONG id = clickFunctionId_;
      clickFunctionId_ = 0;
      Call(Package(package()).Sys(), u"RemoveFunction", {I4(id)});
    });
  }
  HRESULT OnAddMarkup(IDispatch* markup) override {
    return atl::guard([&] { tipText_ = markup ? Text(Prop(markup, u"text")) : std::u16string(); });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package p(package());
      CComPtr<IDispatch> element = p.Element();
      CComPtr<IAjaxDomElement> dom = p.Dom();
      CComPtr<IDispatch> size;
      atl::check(dom->GetContentSize(element, &size));
      LONG width = PropLong(size, u"width"), height = PropLong(size, u"height");
      // The buttons' row below the box takes 30 pixels; a smaller element gets no box height. The
      // width measured here may be more than the browser gives the element: the box never is.
      LONG box = height > 30 ? height - 30 : 0;
      Call(element, u"insertAdjacentHTML",
           {CComVariant(u"afterBegin"), Var(u"<div style=\"width:" + Number(width) + u"px;max-width:100%;height:" +
                                            Number(box) + u"px;overflow:auto;\" >" + tipText_ + u"</div>")});
      bool on = vltbase::VariantToBool(vltbase::InvokeMemberByName(p.Member(u"VLTTools"), u"=AlertEnabled", {CComVariant(kTipAlert)}), false);
      std::vector<std::u16string> labels;
      atl::check(GetLanguageTexts(p.Member(u"Language"), u"tipOfDay/showTips,tipOfDay/next", kSystemPlugin, labels,
                                  CComVariant(false)));
      labels.resize(2);
      CComPtr<IDispatch> handler =
          p.DelegateN(2, static_cast<IElementBehavior*>(this), reinterpret_cast<void*>(&CBhvr_TipOfDay::OnClick));
      clickFunctionId_ = vltbase::VariantToLong(Call(p.Sys(), u"AppendFunction", {Var(handler)}), 0);
      std::u16string id = Number(clickFunctionId_);
      Call(element, u"insertAdjacentHTML",
           {CComVariant(u"beforeEnd"),
            Var(u"<div style=\"float:right;padding-right:5px;\">\t\t\t\t  <input name=\"showTips\" type=\"checkbox\" " +
                std::u16string(on ? u"checked" : u"") + u" onclick=\"return Sys.Invoke(" + id +
                u",this);\" unselectable=\"on\" />" + labels[0] +
                u"\t\t\t\t  <input name=\"nextTip\" type=\"button\" value=\"" + labels[1] +
                u"\" onclick=\"return Sys.Invoke(" + id + u",this);\" unselectable=\"on\" /></div>")});
    });
  }

 private:
  // The check box and the button: the clicked element, then what the delegate binds.
  static HRESULT OnClick(VARIANT clicked, VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CBhvr_TipOfDay*>(static_cast<IElementBehavior*>(instance));
    return atl::guard([&] {
      if (!self->package()) return;  // disposed
      Package p(self->package());
      CComPtr<IDispatch> element = QueryDispatchIn(clicked);
      if (!element) return;
      std::u16string name = p.AttrText(element, u"name");
      if (vlt::iequals(name, u"showTips")) {
        // The box's state now (the property; the markup's attribute stays as it was rendered).
        bool checked = vltbase::VariantToBool(Prop(element, u"checked"), false);
        vltbase::InvokeMemberByName(p.Member(u"VLTTools"), u"AlertEnabled=", {CComVariant(kTipAlert), CComVariant(checked)});
      } else if (vlt::iequals(name, u"nextTip")) {
        CComPtr<IDispatch> tip;
        // Without the service the current notice stays.
        if (FAILED(CoCreateInstance(kTipOfDayClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tip))))
          return;
        Call(tip, u"ShowTip", {Var(p.get())});
        Call(p.Window(), u"hide");
      }
    });
  }

  std::u16string tipText_;
  LONG clickFunctionId_ = 0;
};

}  // namespace

HRESULT CreateTipOfDayBehavior(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CBhvr_TipOfDay>(outer, riid, ppv);
}

}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(Bhvr_TipOfDay, vlt::system::CBhvr_TipOfDay)
