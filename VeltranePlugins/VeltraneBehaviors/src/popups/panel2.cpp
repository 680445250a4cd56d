// The styled panel: one CSS class on its element ("panel" unless the markup names another), and
// the strength of the drop shadow that class gives, so that popup placement can leave it out.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CPanel2 : public CBehaviorImpl<CPanel2, IPanel2> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Panel";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] { SetPanelCssClass(Package(package()).AttrText(params, u"panelCssClass", u"panel")); });
  }
  HRESULT get_PanelCssClass(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(class_.data(), static_cast<UINT>(class_.size()));
    return S_OK;
  }
  HRESULT put_PanelCssClass(BSTR v) override {
    return atl::guard([&] { SetPanelCssClass(std::u16string(vlt::bstr_view(v))); });
  }
  HRESULT get_ShadowStrength(LONG* r) override {
    if (!r) return E_POINTER;
    *r = 0;
    return atl::guard([&] {
      CComPtr<IDispatch> filters = QueryDispatchIn(Prop(Package(package()).Element(), u"filters"));
      if (!filters || PropLong(filters, u"length") == 0) return;
      CComPtr<IDispatch> shadow = QueryDispatchIn(Call(filters, u"item", {CComVariant(u"DXImageTransform.Microsoft.Shadow")}));
      if (shadow) *r = PropLong(shadow, u"Strength");
    });
  }

 private:
  void SetPanelCssClass(const std::u16string& name) {
    if (name == class_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> e = pkg.Element();
    if (!class_.empty()) {
      CComBSTR old(class_);
      atl::check(dom->RemoveCssClass(e, old));
    }
    CComBSTR n(name);
    atl::check(dom->AddCssClass(e, n));
    class_ = name;
  }
  std::u16string class_;
};

HRESULT CreatePanel(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CPanel2>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Panel, vlt::behaviors::CPanel2)
