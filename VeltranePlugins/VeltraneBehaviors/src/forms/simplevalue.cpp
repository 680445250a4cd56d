// A script property "Value" on any element whose value lives in page script: reading asks the
// page through "ongetValue", writing hands the value over through "onputValue".
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CSimpleValue : public CBehaviorImpl<CSimpleValue, ISimpleValue> {
 public:
  static constexpr char16_t kBehaviorName[] = u"SimpleValue";
  HRESULT OnInit() override { return RegisterEvents({{&onGet_, u"ongetValue"}, {&onPut_, u"onputValue"}}); }
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      Fire(om, onGet_, e);
      CComVariant v = Call(pkg.Sys(), u"GetAttribute", {Var(e), CComVariant(u"value")});
      v.Detach(r);
    });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      pkg.SetAttr(e, u"value", v);
      Fire(om, onPut_, e);
    });
  }

 private:
  LONG onGet_ = -1, onPut_ = -1;
};

HRESULT CreateSimpleValue(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CSimpleValue>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(SimpleValue, vlt::behaviors::CSimpleValue)
