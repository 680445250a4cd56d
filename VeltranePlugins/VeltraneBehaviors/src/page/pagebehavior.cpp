// The page behaviour on the root element: it attaches the page's services (delay manager, page
// events, popup, dialog and layer managers, drag-and-drop manager and the page cover), follows the
// mouse for the cursor position and the hover registry, answers hit tests of element borders and
// closes the popups on Escape.
#include <map>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

// What a page in a frame may ask of the page around it: to close its popups, nothing more.
class CParentPopups : public atl::Object<CParentPopups, IDispatch> {
 public:
  CComPtr<IVeskControl> root;
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || !count) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!vlt::iequals(vlt::view(names[0]), u"hidePopupAll")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantInit(result);
    return atl::guard([&] { Call(root, u"hidePopupAll"); });
  }
};

}  // namespace

class CPageBehavior : public CBehaviorImpl<CPageBehavior, IPageBehavior, IPageBehavior_Helper>,
                      public DelegateTarget<CPageBehavior, IElementBehavior> {
 public:
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"PageBehavior");
    return S_OK;
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      // The markup root's "themePath"; "." stands for none.
      themePath_ = Package(package()).AttrText(params, u"themePath", u"vlt://");
      if (themePath_ == u".") themePath_.clear();
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IVeskControl> root = pkg.Root();
      const std::pair<const char16_t*, const char16_t*> services[] = {
          {u"##DelayManager", nullptr},     {u"##PageEvents", nullptr},
          {u"##Trace", nullptr},
          {u"##PopupManager", nullptr},     {u"##ModalDialogManager", nullptr},
          {u"##LayerManagerFactory", nullptr}, {u"##DragDropManager", nullptr},
          {u"##PageFrame", nullptr},
          {u"##Disable", u"<Disable zIndex=\"600000\" forDialog=\"true\" />"},
      };
      bool restricted = vltbase::VariantToBool(Prop(pkg.page(), u"Restricted"), true);
      for (auto& [url, params] : services) {
        // The frame is the trusted pages' own: a restricted page has none.
        if (restricted && std::u16string_view(url) == u"##PageFrame") continue;
        CComBSTR u(url), cookie;
        atl::check(root->AddBehavior(u, params ? CComVariant(params) : MissingVariant(), MissingVariant(), &cookie));
      }
      handler_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(0));
      VARIANT_BOOL ok;
      for (const char16_t* n : {u"onmousemove", u"onmousedown", u"onkeydown"}) {
        CComBSTR name(n);
        atl::check(root->AttachEvent(name, handler_, &ok));
      }
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      StopSweep();
      hovers_.clear();
      if (!handler_) return;
      CComPtr<IDispatch> h = std::move(handler_);
      handler_.Release();
      CComPtr<IVeskControl> root = Package(package()).Root();
      for (const char16_t* n : {u"onmousemove", u"onmousedown", u"onkeydown"}) {
        CComBSTR name(n);
        root->DetachEvent(name, h);
      }
    });
  }

  // IPageBehavior
  HRESULT GetCursorPos(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] { *result = Point(x_, y_).Detach(); });
  }
  HRESULT GetParentRoot(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> window = Package(package()).Window();
      CComPtr<IDispatch> parent = ObjectOf(Prop(window, u"parent"));
      if (!parent || SameObject(parent, window)) return;
      CComPtr<IDispatch> body = ObjectOf(Prop(ObjectOf(Prop(parent, u"document")), u"body"));
      CComPtr<IVeskControl> root = body ? As<IVeskControl>(ObjectOf(Call(body, u"getAttribute", {CComVariant(u"control")}))) : nullptr;
      if (!root) return;
      // A restricted page inside a trusted one reaches only its popups, never its controls.
      Package pkg(package());
      auto restricted = [](IDispatch* page) { return vltbase::VariantToBool(Prop(page, u"Restricted"), true); };
      if (restricted(pkg.page()) && !restricted(ObjectOf(Prop(root, u"page")))) {
        CComPtr<CParentPopups> p = atl::make<CParentPopups>();
        p->root = root;
        *result = p.Detach();
        return;
      }
      root->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    });
  }
  HRESULT HitTest(LONG x, LONG y, IDispatch* pElement, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> body = Package(package()).Body();
      std::u16string z = Zone(x + PropLong(body, u"scrollLeft"), y + PropLong(body, u"scrollTop"), pElement);
      *result = SysAllocString(z.c_str());
    });
  }
  HRESULT HitTest2(IDispatch* pElement, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] { *result = SysAllocString(Zone(x_, y_, pElement).c_str()); });
  }
  // Theme URLs: a relative URL is put after the page's theme path; one that begins with "/" is kept.
  HRESULT get__ThemePath(BSTR* result) override {
    if (!result) return E_POINTER;
    *result = SysAllocStringLen(themePath_.data(), static_cast<UINT>(themePath_.size()));
    return S_OK;
  }
  HRESULT ParseThemeUrl(BSTR bstrUrl, BSTR* result) override {
    if (!result) return E_POINTER;
    std::u16string url(vlt::bstr_view(bstrUrl));
    if (url.empty() || url[0] != u'/') url = themePath_ + url;
    *result = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    return S_OK;
  }

  // IPageBehavior_Helper
  HRESULT RegisterHover(BSTR bstrId, IDispatch* pHover) override {
    if (!pHover) return E_INVALIDARG;
    return atl::guard([&] {
      hovers_.emplace(std::u16string(vlt::bstr_view(bstrId)), pHover);
      if (!timer_) {
        Package pkg(package());
        sweep_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(1));
        timer_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(sweep_), I4(200)}));
      }
    });
  }
  HRESULT UnRegisterHover(BSTR bstrId) override {
    return atl::guard([&] {
      hovers_.erase(std::u16string(vlt::bstr_view(bstrId)));
      if (hovers_.empty()) StopSweep();
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    if (vltbase::VariantToLong(context) == 1) return Sweep();
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"mousemove" || type == u"mousedown") {
      CComPtr<IDispatch> body = Package(package()).Body();
      x_ = PropLong(event, u"clientX") + PropLong(body, u"scrollLeft");
      y_ = PropLong(event, u"clientY") + PropLong(body, u"scrollTop");
    } else if (type == u"keydown" && PropLong(event, u"keyCode") == 27) {
      Call(Package(package()).Root(), u"hidePopupAll");
    }
    return S_OK;
  }

 private:
  CComPtr<IDispatch> Point(LONG x, LONG y) {
    CComPtr<IDispatch> ui = ObjectOf(Prop(ObjectOf(Prop(Package(package()).page(), u"Ajax")), u"UI"));
    CComPtr<IDispatch> p = ObjectOf(Call(ui, u"CreatePoint", {I4(x), I4(y)}));
    if (!p) throw atl::com_error(E_FAIL);
    return p;
  }
  // The zone of a page point relative to an element: its border strips, inside, or outside.
  std::u16string Zone(LONG x, LONG y, IDispatch* element) {
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    Rect b = BoundsOf(dom, element);
    if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) return u"Outer";
    CComPtr<IDispatch> box;
    atl::check(dom->GetBorderBox(element, &box));
    bool n = y < b.y + PropLong(box, u"Top"), s = y >= b.y + b.height - PropLong(box, u"Bottom");
    bool w = x < b.x + PropLong(box, u"Left"), e = x >= b.x + b.width - PropLong(box, u"Right");
    std::u16string z = n ? u"N" : s ? u"S" : u"";
    z += w ? u"W" : e ? u"E" : u"";
    return z.empty() ? u"Client" : z;
  }
  HRESULT Sweep() {
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    CComPtr<IDispatch> cursor = Point(x_, y_);
    auto snapshot = hovers_;  // HoverOut unregisters
    for (auto& [id, hover] : snapshot) {
      CComPtr<IDispatch> e = ObjectOf(Prop(hover, u"HoverElement"));
      if (!e) continue;
      CComPtr<IDispatch> bounds;
      atl::check(dom->GetBounds(e, &bounds));
      VARIANT_BOOL in = VARIANT_FALSE;
      atl::check(dom->PointInBounds(cursor, bounds, &in));
      if (!in) Call(hover, u"HoverOut");
    }
    return S_OK;
  }
  void StopSweep() {
    if (timer_ && package()) Call(Package(package()).Member(u"Timer"), u"clearInterval", {I4(timer_)});
    timer_ = 0;
    sweep_.Release();
  }

  LONG x_ = 0, y_ = 0;
  std::u16string themePath_ = u"vlt://";
  CComPtr<IDispatch> handler_, sweep_;
  LONG timer_ = 0;
  std::map<std::u16string, CComPtr<IDispatch>> hovers_;
};

HRESULT CreatePageBehavior(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageBehavior>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageBehavior, vlt::behaviors::CPageBehavior)
