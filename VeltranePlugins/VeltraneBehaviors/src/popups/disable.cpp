// The disable cover: while "disabled" is true a cover lies over the whole page at the markup's
// z-index, so that nothing below it takes the mouse. On an element of its own (a toolbar button,
// not a page or dialog cover) it covers that element alone.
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
      if (!cover_) {
        CComVariant markup(u"<div UNSELECTABLE=on style=\"position:absolute;left:0px;top:0px;width:100%;height:100%;"
                           u"visibility:hidden;\"></div>");
        cover_ = QueryDispatchIn(Call(pkg.Document(), u"createElement", {markup}));
        if (!cover_) throw atl::com_error(E_FAIL, u"the cover could not be made");
        Call(pkg.Body(), u"appendChild", {Var(cover_)});
      }
      CComPtr<IDispatch> style = QueryDispatchIn(Prop(cover_, u"style"));
      Put(style, u"zIndex", I4(z_));
      CComPtr<IDispatch> element = pkg.Element();
      bool own = !forDialog_ && !SameObject(element, pkg.Body());
      if (own) {
        // Shown and hidden with whatever holds the element (a popup menu).
        Put(style, u"visibility", CComVariant(v ? u"inherit" : u"hidden"));
        disabled_ = v != VARIANT_FALSE;
        if (!v) return;
        // Over the element only, in its offset parent, so that it moves with a popup that holds it.
        CComPtr<IDispatch> parent = QueryDispatchIn(Prop(element, u"offsetParent"));
        if (!parent) parent = pkg.Body();
        if (!SameObject(QueryDispatchIn(Prop(cover_, u"parentElement")), parent)) Call(parent, u"appendChild", {Var(cover_)});
        auto px = [&](const char16_t* name) { return Var(vlt::from_utf8(std::to_string(PropLong(element, name))) + u"px"); };
        Put(style, u"left", px(u"offsetLeft"));
        Put(style, u"top", px(u"offsetTop"));
        Put(style, u"width", px(u"offsetWidth"));
        Put(style, u"height", px(u"offsetHeight"));
        return;
      }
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
