// The hover: two CSS states of an element, hovered and unhovered. Reasons that hold the hover are
// counted: the mouse over it, the focus (optionally), and a popup or a drag under way on the page,
// which can keep a hover but never start one. Each switch is offered to script first ("onhover",
// "onunhover": returnValue false keeps the classes). While the mouse holds it, the hover is in the
// page's registry, whose sweep unhovers it should the "mouseout" be lost.
#include "behaviors/hover.h"

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

enum Group { kNone = -1, kMouse = 0, kFocus = 1, kPopup = 2, kDragDrop = 3, kAttach = 4 };

struct GroupType {
  const char16_t *in, *out;
};
constexpr GroupType kGroups[] = {{u"mouseover", u"mouseout"},
                                 {u"focus", u"blur"},
                                 {u"popupshow", u"popuphide"},
                                 {u"dragdropstart", u"dragdropstop"},
                                 {u"attach", u"detach"}};

Group GroupOf(std::u16string_view type) {
  for (int g = 0; g < 5; ++g)
    if (type == kGroups[g].in || type == kGroups[g].out) return static_cast<Group>(g);
  return kNone;
}
bool IsEntering(std::u16string_view type) {
  for (auto& g : kGroups)
    if (type == g.in) return true;
  return false;
}

}  // namespace

class CHover : public CBehaviorImpl<CHover, IHover>, public DelegateTarget<CHover, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Hover";
  HRESULT OnInit() override {
    if (embedded_) return S_OK;
    return atl::guard([&] {
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      hoverCookie_ = RegisterEvent(om, u"onhover");
      unhoverCookie_ = RegisterEvent(om, u"onunhover");
    });
  }
  HRESULT OnAddInit(IDispatch* params) override {
    if (embedded_) return S_OK;
    return atl::guard([&] {
      Package pkg(package());
      hoverClass_ = pkg.AttrText(params, u"hoverCssClass", u"hover");
      unhoverClass_ = pkg.AttrText(params, u"unhoverCssClass", u"unhover");
      enableFocus_ = pkg.AttrBool(params, u"enableFocus", false);
      enableFixWidth_ = pkg.AttrBool(params, u"enableFixWidth", true);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      if (!control_) control_ = pkg.Control();
      if (!element_) element_ = QueryDispatchIn(Prop(control_, u"Element"));
      if (!element_) throw atl::com_error(E_FAIL, u"the hover has no element");
      AttachEvents(pkg, true);
      CComBSTR cls(unhoverClass_.c_str());
      atl::check(pkg.Dom()->AddCssClass(element_, cls));
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (package()) {
        Package pkg(package());
        AttachEvents(pkg, false);
        // Only a hover the mouse holds is in the page's registry.
        if (group_[kMouse]) RegisterWithPage(pkg, kMouse, false);
      }
      control_.Release();
      element_.Release();
      outer_ = nullptr;
      // No frame sits around an embedded hover to let go of the outer's package.
      if (embedded_) ReleaseReferences();
    });
  }

  // IHover
  HRESULT get_HoverCssClass(BSTR* r) override { return OutText(hoverClass_, r); }
  HRESULT put_HoverCssClass(BSTR v) override {
    return atl::guard([&] {
      if (hovered_) Swap(hoverClass_, vlt::view(v));
      hoverClass_ = vlt::view(v);
    });
  }
  HRESULT get_UnhoverCssClass(BSTR* r) override { return OutText(unhoverClass_, r); }
  HRESULT put_UnhoverCssClass(BSTR v) override {
    return atl::guard([&] {
      if (!hovered_) Swap(unhoverClass_, vlt::view(v));
      unhoverClass_ = vlt::view(v);
    });
  }
  HRESULT HoverIn() override {
    return atl::guard([&] { DoHoverIn(Package(package())); });
  }
  HRESULT HoverOut(VARIANT vForceUnhover) override {
    return atl::guard([&] {
      Package pkg(package());
      HoverLeave(pkg, u"mouseout");
      if (vltbase::VariantToBool(vForceUnhover, false)) DoHoverOut(pkg);
    });
  }
  HRESULT get_HoverElement(IDispatch** r) override { return Out(element_, r); }
  HRESULT AttachHover() override {
    return atl::guard([&] { HoverEnter(Package(package()), u"attach"); });
  }
  HRESULT DetachHover() override {
    return atl::guard([&] { HoverLeave(Package(package()), u"detach"); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    std::u16string type = Text(Prop(event, u"type"));
    if (GroupOf(type) == kNone || GroupOf(type) == kAttach || !package()) return S_OK;
    Package pkg(package());
    CComPtr<IDispatch> tools = pkg.Tools();
    if (IsEntering(type)) {
      if (outer_ && !outer_->OnEventInPre(event, type, element_)) return S_OK;
      if (!vltbase::VariantToBool(Call(tools, u"CheckEventOfMouseOver", {Var(element_), Var(event)}), false)) return S_OK;
      if (HoverEnter(pkg, type) && outer_) outer_->OnEventInPost(event, type, element_);
    } else {
      if (outer_ && !outer_->OnEventOutPre(event, type, element_)) return S_OK;
      if (!vltbase::VariantToBool(Call(tools, u"CheckEventOfMouseOut", {Var(element_), Var(event)}), false)) return S_OK;
      if (HoverLeave(pkg, type) && outer_) outer_->OnEventOutPost(event, type, element_);
    }
    return S_OK;
  }

  // The embedding object's presets (before the ready step).
  void Embed(IHover_Outer* outer, const EmbeddedHoverSettings& s, IDispatch* package, IVeskControl* control) {
    embedded_ = true;
    outer_ = outer;
    hoverClass_ = s.hoverClass;
    unhoverClass_ = s.unhoverClass;
    enableFocus_ = s.enableFocus;
    enableFixWidth_ = s.enableFixWidth;
    control_ = control;
    package_ = package;
  }

 private:

  void AttachEvents(const Package& pkg, bool on) {
    if (!on && !delegate_) return;
    if (on) delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    CComPtr<IVeskControl> root = pkg.Root();
    auto element = [&](const char16_t* name) {
      if (on) Call(element_, u"attachEvent", {CComVariant(name), Var(delegate_)});
      else Call(element_, u"detachEvent", {CComVariant(name), Var(delegate_)});
    };
    auto page = [&](const char16_t* name) {
      CComBSTR n(name);
      VARIANT_BOOL ok;
      if (on) atl::check(root->AttachEvent(n, delegate_, &ok));
      else root->DetachEvent(n, delegate_);
    };
    element(u"onmouseover");
    element(u"onmouseout");
    page(u"onpopupshow");
    page(u"onpopuphide");
    if (enableFocus_) {
      element(u"onfocus");
      element(u"onblur");
    }
    page(u"ondragdropstart");
    page(u"ondragdropstop");
    if (!on) delegate_.Release();
  }

  // Whether the event changes what holds the hover.
  bool UpdateGroupState(const Package& pkg, std::u16string_view type, bool entering) {
    Group g = GroupOf(type);
    if (g == kNone) return false;
    if (g == kAttach) return true;
    // A popup or a drag can keep a hover, never start one.
    if ((g == kPopup || g == kDragDrop) && entering && count_ < 1) return false;
    if (group_[g] == entering) return false;
    group_[g] = entering;
    RegisterWithPage(pkg, g, entering);
    return true;
  }
  bool HoverEnter(const Package& pkg, std::u16string_view type) {
    if (!UpdateGroupState(pkg, type, true)) return false;
    if (++count_ != 1) return false;
    DoHoverIn(pkg);
    return true;
  }
  bool HoverLeave(const Package& pkg, std::u16string_view type) {
    if (!UpdateGroupState(pkg, type, false)) return false;
    if (--count_ != 0) return false;
    DoHoverOut(pkg);
    return true;
  }
  void RegisterWithPage(const Package& pkg, Group g, bool entering) {
    if (g != kMouse || !element_) return;
    CComBSTR name(u"PageBehavior");
    CComPtr<IDispatch> b;
    if (FAILED(pkg.Root()->GetBehavior(name, &b))) return;
    CComPtr<IPageBehavior_Helper> page = As<IPageBehavior_Helper>(b);
    if (!page) return;
    CComBSTR id(Text(Prop(element_, u"id")).c_str());
    if (entering) {
      CComPtr<IDispatch> self = static_cast<IHover*>(this);
      atl::check(page->RegisterHover(id, self));
    } else {
      atl::check(page->UnRegisterHover(id));
    }
  }

  void DoHoverIn(const Package& pkg) { Switch(pkg, true); }
  void DoHoverOut(const Package& pkg) { Switch(pkg, false); }
  void Switch(const Package& pkg, bool in) {
    if (hovered_ == in) return;
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    bool proceed = true;
    if (outer_) proceed = in ? outer_->OnHoverIn(e, element_) : outer_->OnHoverOut(e, element_);
    if (proceed) Fire(om, in ? hoverCookie_ : unhoverCookie_, e);
    if (pkg.AttrBool(e, u"returnValue", true)) {
      if (in) Swap(unhoverClass_, hoverClass_);
      else Swap(hoverClass_, unhoverClass_);
    }
    hovered_ = in;
  }
  // Replaces one class by another on the element, its size kept when so set.
  void Swap(std::u16string_view from, std::u16string_view to) {
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    CComBSTR f(std::u16string(from).c_str()), t(std::u16string(to).c_str());
    auto change = [&] {
      atl::check(dom->RemoveCssClass(element_, f));
      atl::check(dom->AddCssClass(element_, t));
    };
    if (enableFixWidth_) KeepingSize(dom, element_, change);
    else change();
  }

  bool embedded_ = false;
  IHover_Outer* outer_ = nullptr;
  std::u16string hoverClass_, unhoverClass_;
  bool enableFocus_ = false, enableFixWidth_ = true;
  LONG count_ = 0;
  bool hovered_ = false;
  bool group_[4] = {false, false, false, false};
  CComPtr<IVeskControl> control_;
  CComPtr<IDispatch> element_, delegate_;
  LONG hoverCookie_ = -1, unhoverCookie_ = -1;
};

HRESULT CreateHover(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CHover>(outer, riid, ppv); }

HRESULT CreateEmbeddedHover(IHover_Outer* outer, const EmbeddedHoverSettings& settings, IDispatch* package,
                            IVeskControl* control, IUnknown** hover, IDispatch* entered) {
  if (!hover) return E_POINTER;
  *hover = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!package || !control) return E_INVALIDARG;
    CComPtr<CHover> h = atl::make<CHover>();
    if (!h) return E_OUTOFMEMORY;
    h->Embed(outer, settings, package, control);
    HRESULT hr = h->OnAddReady();
    if (SUCCEEDED(hr) && entered) hr = atl::guard([&] { return h->OnEvent(entered, CComVariant()); });
    if (FAILED(hr)) {
      h->OnDispose();
      return hr;
    }
    return h->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(hover));
  });
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Hover, vlt::behaviors::CHover)
