// The frame: a border layout of its element. Its parameters name the regions ("region" children
// with "direction" Top, Bottom, Left, Right or Center, "width" / "height", "showWidth" /
// "showHeight", "resizable", "regionId"); each becomes an absolutely placed DIV. Left and Right
// take the whole height, Top and Bottom the width between what Left and Right keep, Center the
// rest. A size is in pixels or a share of the frame ("25%"), which follows the frame's size.
// Before each layout "ongetsize" asks the page for every side region's size ("width" is
// the size drawn, "showWidth" the room the Center leaves it: a region shown narrower than it is
// drawn lies over the Center). A resizable region has a splitter on its inner edge; dragging it
// stores the new size in the region's node and fires "onprofilechange" ("regionSize").
#include <array>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr LONG kSplitter = 4;

enum Side { kTop, kBottom, kLeft, kRight, kCenter, kSides };
constexpr std::array<const char16_t*, kSides> kNames = {u"Top", u"Bottom", u"Left", u"Right", u"Center"};
bool Horizontal(int s) { return s == kLeft || s == kRight; }

int SideOf(std::u16string_view name) {
  for (int i = 0; i < kSides; ++i)
    if (vlt::iequals(name, kNames[i])) return i;
  return -1;
}

void Style(IDispatch* element, const char16_t* name, const VARIANT& value) {
  Put(QueryDispatchIn(Prop(element, u"style")), name, value);
}
CComVariant Px(LONG n) { return CComVariant(std::u16string_view(std::u16string(vlt::from_utf8(std::to_string(n))) + u"px")); }

}  // namespace

class CFrame : public CBehaviorImpl<CFrame, IFrame>, public DelegateTarget<CFrame, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Frame";
  HRESULT OnInit() override {
    return RegisterEvents({{&getSizeCookie_, u"ongetsize"},
                           {&profileCookie_, u"onprofilechange"}});
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      params_ = params;
      Package pkg(package());
      autoSize_ = pkg.AttrBool(params, u"autoSize", false);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      element_ = pkg.Element();
      CComPtr<IDispatch> doc = pkg.Document();
      Style(element_, u"position", CComVariant(u"absolute"));
      Style(element_, u"overflow", CComVariant(u"hidden"));
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      // One DIV per region named in the parameters, in their order.
      // A page layout keeps its regions under "regions".
      CComPtr<IDispatch> list = QueryDispatchIn(Call(params_, u"selectNodes", {CComVariant(u"region | regions/region")}));
      LONG n = list ? PropLong(list, u"length") : 0;
      for (LONG i = 0; i < n; ++i) {
        CComPtr<IDispatch> node = QueryDispatchIn(Call(list, u"item", {I4(i)}));
        int side = SideOf(pkg.AttrText(node, u"direction"));
        if (side < 0 || regions_[side].element) continue;
        Region& r = regions_[side];
        r.node = node;
        r.element = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"div")}));
        std::u16string id = pkg.AttrText(node, u"regionId");
        if (id.empty()) id = Text(Prop(pkg.page(), u"NextUniqueId"));
        Put(r.element, u"id", Var(id));
        Put(r.element, u"className", Var(std::u16string(u"frameRegion frameRegion") + kNames[side]));
        Style(r.element, u"position", CComVariant(u"absolute"));
        Style(r.element, u"overflow", CComVariant(u"hidden"));
        Call(element_, u"appendChild", {Var(r.element)});
        if (side != kCenter && pkg.AttrBool(node, u"resizable", false)) {
          r.splitter = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"div")}));
          Put(r.splitter, u"className", Var(std::u16string(u"frameSplitter frameSplitter") + (Horizontal(side) ? u"V" : u"H")));
          Style(r.splitter, u"position", CComVariant(u"absolute"));
          Style(r.splitter, u"cursor", CComVariant(Horizontal(side) ? u"col-resize" : u"row-resize"));
          Style(r.splitter, u"zIndex", I4(10));
          // A press on it drags: no selection starts there and runs over the regions it passes.
          Put(r.splitter, u"unselectable", CComVariant(u"on"));
          Call(r.element, u"appendChild", {Var(r.splitter)});
          Call(r.splitter, u"attachEvent", {CComVariant(u"onmousedown"), Var(handler_)});
        }
      }
      // A frame sized by others (a region of an outer frame) lays its regions out again once its
      // new size is known: read at once, a size just written is the one the layout reported before.
      CComPtr<IDispatch> sized = autoSize_ ? pkg.Window() : element_;
      Call(sized, u"attachEvent", {CComVariant(u"onresize"), Var(handler_)});
      Layout();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (handler_ && package()) {
        Package pkg(package());
        EndDrag(pkg);
        CComPtr<IDispatch> sized = autoSize_ ? pkg.Window() : element_;
        Call(sized, u"detachEvent", {CComVariant(u"onresize"), Var(handler_)});
        for (auto& r : regions_)
          if (r.splitter) Call(r.splitter, u"detachEvent", {CComVariant(u"onmousedown"), Var(handler_)});
      }
      handler_.Release();
      for (auto& r : regions_) r = Region{};
      element_.Release();
      params_.Release();
    });
  }

  // IFrame
  HRESULT getRegion(BSTR direction, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    int side = SideOf(vlt::bstr_view(direction));
    return side < 0 ? S_OK : Out(regions_[side].element, result);
  }
  HRESULT getRegions(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> set;
      atl::check(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&set)));
      for (int i = 0; i < kSides; ++i) {
        if (!regions_[i].element) continue;
        Call(set, u"AddNew");
        vltbase::InvokeMemberByName(set, u"Item", {CComVariant(u"direction"), MissingVariant(), CComVariant(kNames[i])},
                                    vltbase::kInvokePut);
        vltbase::InvokeMemberByName(set, u"Item", {CComVariant(u"region"), MissingVariant(), Var(regions_[i].element)},
                                    vltbase::kInvokePut);
      }
      Call(set, u"MoveFirst");
      *result = set.Detach();
    });
  }
  HRESULT getRegionXMLNode(BSTR direction, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    int side = SideOf(vlt::bstr_view(direction));
    return side < 0 ? S_OK : Out(regions_[side].node, result);
  }
  HRESULT reposition() override {
    return atl::guard([&] { Layout(); });
  }
  HRESULT resize() override {
    return atl::guard([&] { Layout(); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package() || !element_) return S_OK;
    Package pkg(package());
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"resize") {
      Layout();
    } else if (type == u"mousedown") {
      CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
      for (int i = 0; i < kSides; ++i)
        if (regions_[i].splitter && SameObject(src, regions_[i].splitter)) {
          dragging_ = i;
          Put(event, u"returnValue", CComVariant(false));
          CComPtr<IDispatch> doc = pkg.Document();
          Call(doc, u"attachEvent", {CComVariant(u"onmousemove"), Var(handler_)});
          Call(doc, u"attachEvent", {CComVariant(u"onmouseup"), Var(handler_)});
        }
    } else if (type == u"mouseup" && dragging_ >= 0) {
      int side = dragging_;
      EndDrag(pkg);
      Drop(pkg, side, event);
    }
    return S_OK;
  }

 private:
  struct Region {
    CComPtr<IDispatch> node, element, splitter;
  };
  struct Size {
    LONG size = 0, show = 0;
  };

  void EndDrag(Package& pkg) {
    if (dragging_ < 0) return;
    dragging_ = -1;
    CComPtr<IDispatch> doc = pkg.Document();
    Call(doc, u"detachEvent", {CComVariant(u"onmousemove"), Var(handler_)});
    Call(doc, u"detachEvent", {CComVariant(u"onmouseup"), Var(handler_)});
  }

  // The new size where the mouse let the splitter go; stored in the region's node, then offered
  // to the page.
  void Drop(Package& pkg, int side, IDispatch* event) {
    Region& r = regions_[side];
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    Rect b = BoundsOf(dom, element_);
    Rect rb = BoundsOf(dom, r.element);
    CComPtr<IDispatch> body = pkg.Body();
    LONG x = PropLong(event, u"clientX") + PropLong(body, u"scrollLeft");
    LONG y = PropLong(event, u"clientY") + PropLong(body, u"scrollTop");
    LONG v = side == kLeft ? x - rb.x : side == kRight ? rb.x + rb.width - x : side == kTop ? y - rb.y : rb.y + rb.height - y;
    LONG limit = Horizontal(side) ? b.width : b.height;
    v = std::max<LONG>(kSplitter * 2, std::min<LONG>(v, limit - kSplitter * 2));
    const char16_t* arg = Horizontal(side) ? u"width" : u"height";
    Call(r.node, u"setAttribute", {CComVariant(arg), I4(v)});
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"changeType", CComVariant(u"regionSize"));
    pkg.SetAttr(e, u"changeSource", CComVariant(kNames[side]));
    pkg.SetAttr(e, u"changeArgument", CComVariant(arg));
    pkg.SetAttr(e, u"changeValue", I4(v));
    Fire(om, profileCookie_, e);
    Layout();
  }

  // A size named in a region's node: pixels, or a share of `whole` when it ends in "%".
  static LONG NodeSize(Package& pkg, IDispatch* node, const char16_t* name, LONG whole, LONG def) {
    std::u16string text = pkg.AttrText(node, name);
    while (!text.empty() && text.back() == u' ') text.pop_back();
    if (text.empty() || text.back() != u'%') return pkg.AttrLong(node, name, def);
    LONG share = vltbase::VariantToLong(CComVariant(std::u16string_view(text).substr(0, text.size() - 1)), -1);
    return share < 0 ? def : static_cast<LONG>(static_cast<long long>(whole) * std::min<LONG>(share, 100) / 100);
  }

  // A side region's size: its node's, then what the page answers.
  Size Ask(Package& pkg, int side, LONG W, LONG H) {
    Region& r = regions_[side];
    Size s;
    if (!r.element) return s;
    const char16_t* sizeName = Horizontal(side) ? u"width" : u"height";
    const char16_t* showName = Horizontal(side) ? u"showWidth" : u"showHeight";
    LONG whole = Horizontal(side) ? W : H;
    s.size = NodeSize(pkg, r.node, sizeName, whole, 0);
    s.show = NodeSize(pkg, r.node, showName, whole, s.size);
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"direction", CComVariant(kNames[side]));
    pkg.SetAttr(e, sizeName, I4(s.size));
    pkg.SetAttr(e, showName, I4(s.show));
    Fire(om, getSizeCookie_, e);
    s.size = std::max<LONG>(0, pkg.AttrLong(e, sizeName, s.size));
    s.show = std::max<LONG>(0, pkg.AttrLong(e, showName, s.show));
    return s;
  }

  void Place(IAjaxDomElement* dom, IDispatch* e, LONG x, LONG y, LONG w, LONG h) {
    Style(e, u"left", Px(x));
    Style(e, u"top", Px(y));
    SetOuterWidth(dom, e, std::max<LONG>(0, w));
    SetOuterHeight(dom, e, std::max<LONG>(0, h));
  }

  void Layout() {
    if (!element_ || !package()) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    LONG W, H;
    if (autoSize_) {
      CComPtr<IDispatch> cb;
      atl::check(dom->GetClientBounds(MissingVariant(), &cb));
      W = PropLong(cb, u"width");
      H = PropLong(cb, u"height");
      Place(dom, element_, 0, 0, W, H);
    } else {
      CComPtr<IDispatch> size;
      atl::check(dom->GetSize(element_, &size));
      W = PropLong(size, u"width");
      H = PropLong(size, u"height");
    }
    Size s[kSides];
    for (int i = 0; i < kCenter; ++i) s[i] = Ask(pkg, i, W, H);
    LONG left = std::min(s[kLeft].show, W), right = std::min(s[kRight].show, W - left);
    LONG innerW = W - left - right;
    LONG top = std::min(s[kTop].show, H), bottom = std::min(s[kBottom].show, H - top);
    auto place = [&](int side, LONG x, LONG y, LONG w, LONG h) {
      Region& r = regions_[side];
      if (!r.element) return;
      Place(dom, r.element, x, y, w, h);
      Style(r.element, u"display", CComVariant(w > 0 && h > 0 ? u"block" : u"none"));
      if (!r.splitter) return;
      bool v = Horizontal(side);
      LONG sx = side == kLeft ? w - kSplitter : 0, sy = side == kTop ? h - kSplitter : 0;
      Place(dom, r.splitter, v ? sx : 0, v ? 0 : sy, v ? kSplitter : w, v ? h : kSplitter);
    };
    place(kLeft, 0, 0, s[kLeft].size, H);
    place(kRight, W - s[kRight].size, 0, s[kRight].size, H);
    place(kTop, left, 0, innerW, s[kTop].size);
    place(kBottom, left, H - s[kBottom].size, innerW, s[kBottom].size);
    place(kCenter, left, top, innerW, H - top - bottom);
  }

  CComPtr<IDispatch> params_, element_, handler_;
  Region regions_[kSides];
  bool autoSize_ = false;
  int dragging_ = -1;
  LONG getSizeCookie_ = -1, profileCookie_ = -1;
};

HRESULT CreateFrame(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CFrame>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Frame, vlt::behaviors::CFrame)
