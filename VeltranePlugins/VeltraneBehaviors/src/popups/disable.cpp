// The disable cover: while "disabled" is true a cover lies over the whole page at the markup's
// z-index, so that nothing below it takes the mouse. An element of its own (a toolbar button,
// not a page or dialog cover) takes no pointer events instead, wherever it moves.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CDisable : public CBehaviorImpl<CDisable, IDisable> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Disable";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      z_ = pkg.AttrLong(params, u"zIndex", 600000);
      forDialog_ = params && pkg.AttrBool(params, u"forDialog", false);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (cover_) Call(cover_, u"removeNode", {CComVariant(true)});
      cover_.Release();
    });
  }
  HRESULT get_disabled(VARIANT_BOOL* r) override { return r ? (*r = disabled_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_disabled(VARIANT_BOOL v) override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IDispatch> element = pkg.Element();
      if (!forDialog_ && !SameObject(element, pkg.Body())) {
        // An element of its own (a toolbar button) takes no pointer while disabled: a cover laid
        // at its place would stay there when the buttons before it change their width. It says
        // so, to assistive tools and to the theme, which draws it greyed.
        Put(QueryDispatchIn(Prop(element, u"style")), u"pointerEvents", CComVariant(v ? u"none" : u""));
        if (v) Call(element, u"setAttribute", {CComVariant(u"aria-disabled"), CComVariant(u"true")});
        else Call(element, u"removeAttribute", {CComVariant(u"aria-disabled")});
        disabled_ = v != VARIANT_FALSE;
        return;
      }
      if (!cover_) {
        CComVariant markup(u"<div UNSELECTABLE=on style=\"position:absolute;left:0px;top:0px;width:100%;height:100%;"
                           u"visibility:hidden;\"></div>");
        cover_ = QueryDispatchIn(Call(pkg.Document(), u"createElement", {markup}));
        if (!cover_) throw atl::com_error(E_FAIL, u"the cover could not be made");
        Call(pkg.Body(), u"appendChild", {Var(cover_)});
      }
      Put(QueryDispatchIn(Prop(cover_, u"style")), u"zIndex", I4(z_));
      atl::check(pkg.Dom()->SetVisible(cover_, v));
      disabled_ = v != VARIANT_FALSE;
    });
  }

 private:
  LONG z_ = 600000;
  bool disabled_ = false, forDialog_ = false;
  CComPtr<IDispatch> cover_;
};

HRESULT CreateDisable(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CDisable>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Disable, vlt::behaviors::CDisable)
