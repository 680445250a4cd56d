// Resizing an element by dragging its border. The page behaviour's hit test names the edge or
// corner under the mouse, which shows a resize cursor and a highlighted border; a press there
// becomes a drag of the page's drag-and-drop machinery (the element's own drag source and drop
// target), turned into a resize live on the element or on the drag's proxy, applied at the end.
// Sizes are clamped to the limits and never go below the element's border widths.
#include <algorithm>

#include "VeltraneCore.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr const char16_t* kEvents[] = {u"ondragstart", u"ondragend", u"oncandrop", u"ondroptargetelement",
                                       u"ondrag",      u"onmousemove", u"onmouseout"};
constexpr const char16_t* kBorder[] = {u"borderLeftWidth", u"borderRightWidth", u"borderTopWidth",
                                       u"borderBottomWidth", u"borderStyle", u"borderColor"};

void SetOuterBounds(IAjaxDomElement* dom, IDispatch* e, const Rect& b) {
  SetOuterWidth(dom, e, b.width);
  SetOuterHeight(dom, e, b.height);
  atl::check(dom->SetLocation(e, I4(b.x), I4(b.y), MissingVariant()));
}

}  // namespace

class CResizable : public CBehaviorImpl<CResizable, IResizable>, public DelegateTarget<CResizable, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Resizable";
  HRESULT OnInit() override {
    return atl::guard([&] {
      cookie_ = RegisterEvent(Package(package()).OMSite(), u"onclientresize");
      resizing_ = false;
    });
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      borderClass_ = pkg.AttrText(params, u"borderCssClass");
      resizeN_ = pkg.AttrBool(params, u"resizeN", true);
      resizeS_ = pkg.AttrBool(params, u"resizeS", true);
      resizeW_ = pkg.AttrBool(params, u"resizeW", true);
      resizeE_ = pkg.AttrBool(params, u"resizeE", true);
      minW_ = pkg.AttrLong(params, u"minimumWidth", 0);
      minH_ = pkg.AttrLong(params, u"minimumHeight", 0);
      maxW_ = pkg.AttrLong(params, u"maximumWidth", 100000);
      maxH_ = pkg.AttrLong(params, u"maximumHeight", 100000);
      useDraggable_ = pkg.AttrBool(params, u"useDraggable", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IDispatch> element = pkg.Element();
      if (!borderClass_.empty()) {
        CComBSTR cls(borderClass_.c_str());
        atl::check(pkg.Dom()->AddCssClass(element, cls));
      }
      CComPtr<IEntityset> extras;
      atl::check(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                                  reinterpret_cast<void**>(&extras)));
      atl::check(extras->put_Item(CComVariant(u"EnableXMLEvents"), MissingVariant(), CComVariant(false)));
      CComPtr<IVeskControl> own = pkg.Control();
      for (const char16_t* url : {u"##DragSource", u"##DropTarget"}) {
        CComBSTR u(url), cookie;
        atl::check(own->AddBehavior(u, Var(GetProfileNode()), Var(extras), &cookie));
      }
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      for (const char16_t* n : kEvents) {
        CComBSTR name(n);
        atl::check(own->AttachEvent(name, handler_, &ok));
      }
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (handler_) {
        CComPtr<IDispatch> h = std::move(handler_);
        handler_.Release();
        CComPtr<IVeskControl> own = Package(package()).Control();
        for (const char16_t* n : kEvents) {
          CComBSTR name(n);
          own->DetachEvent(name, h);
        }
      }
      hasStart_ = false;
    });
  }
  HRESULT get_ResizableHitTest(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocString(zone_.c_str());
    return S_OK;
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package()) return S_OK;
    Package pkg(package());
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"dragstart") DragStart(pkg, event);
    else if (type == u"candrop") {
      if (Own(pkg, event)) Put(event, u"returnValue", CComVariant(true));
    } else if (type == u"droptargetelement") {
      if (Own(pkg, event)) pkg.SetAttr(event, u"returnValue", Var(pkg.Body()));
    } else if (type == u"dragend") {
      if (!Own(pkg, event)) return S_OK;
      FinishResize(pkg, event);
      hasStart_ = false;
      resizing_ = false;
      UpdateHotZone(pkg, nullptr);
    } else if (type == u"drag") {
      if (Own(pkg, event)) Drag(pkg, event);
    } else if (type == u"mousemove") {
      if (!resizing_) UpdateHotZone(pkg, event);
    } else if (type == u"mouseout") {
      if (!resizing_ &&
          vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOut", {Var(pkg.Element()), Var(event)}), false))
        ClearHotZone(pkg, false);
    }
    return S_OK;
  }

 private:
  std::u16string DragContext(const Package& pkg) { return u"_resizable:" + Text(Prop(pkg.Control(), u"Id")); }
  // A drag of this behaviour, under way.
  bool Own(const Package& pkg, IDispatch* event) {
    return resizing_ && pkg.AttrText(event, u"dragContext") == DragContext(pkg);
  }
  std::u16string Cursor() const { return zone_ + u"-resize"; }

  void UpdateHotZone(const Package& pkg, IDispatch* event) {
    CComPtr<IDispatch> root = pkg.Root().p;
    CComPtr<IDispatch> element = pkg.Element();
    std::u16string z = event ? Text(Call(root, u"HitTest", {I4(PropLong(event, u"clientX")),
                                                              I4(PropLong(event, u"clientY")), Var(element)}))
                             : Text(Call(root, u"HitTest2", {Var(element)}));
    if (z == u"Outer" || z == u"Client") ClearHotZone(pkg, false);
    else SetHotZone(pkg, z);
  }
  void SetHotZone(const Package& pkg, const std::u16string& z) {
    zone_ = z;
    // A side that may not move keeps its cursor, yet the zone is reported (corners are not checked).
    if ((z == u"W" && !resizeW_) || (z == u"E" && !resizeE_) || (z == u"N" && !resizeN_) || (z == u"S" && !resizeS_))
      return;
    CComPtr<IDispatch> rs = QueryDispatchIn(Prop(pkg.Element(), u"runtimeStyle"));
    Put(rs, u"cursor", Var(Cursor()));
    Put(rs, u"borderColor", CComVariant(u"SlateBlue"));
  }
  void ClearHotZone(const Package& pkg, bool keepZone) {
    CComPtr<IDispatch> rs = QueryDispatchIn(Prop(pkg.Element(), u"runtimeStyle"));
    Put(rs, u"cursor", CComVariant(u""));
    Put(rs, u"borderColor", CComVariant(u""));
    if (!keepZone) zone_.clear();
  }

  void DragStart(const Package& pkg, IDispatch* event) {
    resizing_ = false;
    if (zone_.empty()) {
      if (!useDraggable_) Put(event, u"returnValue", CComVariant(false));
      return;
    }
    pkg.SetAttr(event, u"dragContext", Var(DragContext(pkg)));
    pkg.SetAttr(event, u"dragCursor", Var(Cursor()));
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> element = pkg.Element();
    start_ = BoundsOf(dom, element);
    hasStart_ = true;
    CComBSTR pos;
    atl::check(dom->GetPosition(element, &pos));
    startPosition_ = vlt::view(pos);
    if (UseProxy(pkg)) {
      CopyBorderToProxy(pkg, pkg.AttrObject(event, u"dragVisual"), true);
      ClearHotZone(pkg, true);
    }
    resizing_ = true;
  }
  bool UseProxy(const Package& pkg) { return vltbase::VariantToBool(Prop(pkg.Element(), u"useProxy"), false); }
  LONG Clamp(LONG s, LONG frame, LONG lo, LONG hi) const { return std::max(frame, std::min(hi, std::max(lo, s))); }

  void Drag(const Package& pkg, IDispatch* event) {
    CComPtr<IDispatch> target = QueryDispatchIn(Prop(pkg.Root(), u"dragVisual"));
    if (!target) return;
    LONG dx = pkg.AttrLong(event, u"diffX", 0), dy = pkg.AttrLong(event, u"diffY", 0);
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    Rect b = BoundsOf(dom, target);
    CComPtr<IDispatch> box;
    atl::check(dom->GetBorderBox(target, &box));
    LONG H = PropLong(box, u"Horizontal"), V = PropLong(box, u"Vertical");
    bool stepped = false;
    // A corner moves its horizontal side first, then its vertical one.
    for (std::u16string z = zone_; !z.empty();) {
      char16_t last = z.back();
      if (last == u'E') {
        if (resizeE_) {
          SetOuterWidth(dom, target, Clamp(b.width + dx, H, minW_, maxW_));
          stepped = true;
        }
      } else if (last == u'W') {
        if (resizeW_) {
          LONG w = Clamp(b.width - dx, H, minW_, maxW_);
          atl::check(dom->SetLocation(target, I4(b.x + b.width - w), MissingVariant(), CComVariant(true)));
          SetOuterWidth(dom, target, w);
          if (w >= 0 && PropLong(target, u"offsetWidth") != w)
            atl::check(dom->SetLocation(target, I4(b.x), MissingVariant(), CComVariant(true)));
          stepped = true;
        }
      } else if (last == u'S') {
        if (resizeS_) {
          SetOuterHeight(dom, target, Clamp(b.height + dy, V, minH_, maxH_));
          stepped = true;
        }
      } else if (last == u'N') {
        if (resizeN_) {
          LONG h = Clamp(b.height - dy, V, minH_, maxH_);
          atl::check(dom->SetLocation(target, MissingVariant(), I4(b.y + b.height - h), CComVariant(true)));
          SetOuterHeight(dom, target, h);
          if (h >= 0 && PropLong(target, u"offsetHeight") != h)
            atl::check(dom->SetLocation(target, MissingVariant(), I4(b.y), CComVariant(true)));
          stepped = true;
        }
      } else {
        break;
      }
      z.pop_back();
    }
    if (stepped && !UseProxy(pkg)) RaiseClientResize(pkg, 0, 0);
    // The drag machinery does not move the target itself.
    Put(event, u"returnValue", CComVariant(false));
  }

  void FinishResize(const Package& pkg, IDispatch* event) {
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> element = pkg.Element();
    bool proxy = UseProxy(pkg);
    CComPtr<IDispatch> visual;
    if (proxy) {
      visual = QueryDispatchIn(Prop(pkg.Root(), u"dragVisual"));
      CopyBorderToProxy(pkg, visual, false);
    }
    bool cancelled = pkg.AttrBool(event, u"cancelled", true);
    CComBSTR pos(startPosition_.c_str());
    if (cancelled && !proxy && hasStart_) {
      SetOuterBounds(dom, element, start_);
      atl::check(dom->SetPosition(element, pos));
      RaiseClientResize(pkg, 0, 0);
    } else if (!cancelled && proxy && visual) {
      Rect b = BoundsOf(dom, visual);
      SetOuterBounds(dom, element, b);
      atl::check(dom->SetPosition(element, pos));
      atl::check(dom->SetVisible(visual, VARIANT_FALSE));
      RaiseClientResize(pkg, b.width, b.height);
    }
  }

  // The proxy shows the element's frame while it stands in for it, at the same outer size.
  void CopyBorderToProxy(const Package& pkg, IDispatch* visual, bool copy) {
    if (!visual) return;
    CComPtr<IDispatch> rs = QueryDispatchIn(Prop(visual, u"runtimeStyle"));
    CComPtr<IDispatch> cs = QueryDispatchIn(Prop(pkg.Element(), u"currentStyle"));
    KeepingSize(pkg.Dom(), visual, [&] {
      for (const char16_t* n : kBorder) Put(rs, n, copy ? Prop(cs, n) : CComVariant(u""));
    });
  }

  void RaiseClientResize(const Package& pkg, LONG w, LONG h) {
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"proxyWidth", I4(w));
    pkg.SetAttr(e, u"proxyHeight", I4(h));
    Fire(om, cookie_, e);
  }

  Rect start_;
  bool hasStart_ = false;
  std::u16string startPosition_, borderClass_, zone_;
  bool resizeN_ = true, resizeS_ = true, resizeW_ = true, resizeE_ = true;
  LONG minW_ = 0, minH_ = 0, maxW_ = 100000, maxH_ = 100000;
  bool resizing_ = false, useDraggable_ = false;
  LONG cookie_ = -1;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateResizable(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CResizable>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Resizable, vlt::behaviors::CResizable)
