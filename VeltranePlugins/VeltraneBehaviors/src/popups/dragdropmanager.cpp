// The page's drag-and-drop manager, on the root element: it follows the mouse from a source's
// press to the release, moves the drag visual by the cursor's steps unless the source's "ondrag"
// refuses, finds the drop target under the cursor among the registered ones, and ends the drag as
// a drop or, on Escape or with no target, as cancelled. Outside every target of its own page the
// drag goes to the page of the frame under the cursor (found through the frame tree from the top
// window): that page's manager shows it over a target of its own while it moves there, and drops
// it there on the release.
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "dragdrop.h"

namespace vlt::behaviors {

class CDragDropManager : public CBehaviorImpl<CDragDropManager, IDragDropManager, IDragDropHost>,
                         public DelegateTarget<CDragDropManager, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"DragDropManager";
  HRESULT OnInit() override { return RegisterEvents({{&startCookie_, u"ondragdropstart"}, {&stopCookie_, u"ondragdropstop"}}); }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      Listen(false);
      source_.Release();
      targets_.clear();
      over_.Release();
      visiting_.Release();
      visited_.Release();
      state_ = {};
    });
  }
  HRESULT get_DragVisual(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = state_.visual;
    if (*r) (*r)->AddRef();
    return S_OK;
  }

  HRESULT Begin(IDragParty* source, const DragState& state, LONG x, LONG y, VARIANT_BOOL released) override {
    return atl::guard([&] {
      if (source_) End(true);
      source_ = source;
      state_ = state;
      x_ = x, y_ = y;
      moved_ = false;
      visualPlaced_ = false;
      Listen(true);
      FireBehaviorEvent(Package(package()).OMSite(), startCookie_);
      if (released && source_.p == source) End(true);
    });
  }
  HRESULT AddTarget(IDragParty* t) override {
    targets_.push_back(t);
    return S_OK;
  }
  HRESULT RemoveTarget(IDragParty* t) override {
    for (auto it = targets_.begin(); it != targets_.end(); ++it)
      if (it->p == t) {
        targets_.erase(it);
        break;
      }
    if (over_.p == t) over_.Release();
    if (visiting_.p == t) visiting_.Release();
    return S_OK;
  }

  HRESULT DropHere(const DragState& state, LONG x, LONG y, VARIANT_BOOL fromRestricted, VARIANT_BOOL* taken) override {
    if (!taken) return E_POINTER;
    *taken = VARIANT_FALSE;
    return atl::guard([&] {
      DragState s;
      CComPtr<IDragParty> target = Visit(state, x, y, fromRestricted, s);
      visiting_.Release();
      if (!target) return;
      s.cancelled = false;
      Raise(target, u"ondrop", s);
      *taken = VARIANT_TRUE;
    });
  }
  HRESULT HoverHere(const DragState& state, LONG x, LONG y, VARIANT_BOOL fromRestricted, VARIANT_BOOL* over) override {
    if (!over) return E_POINTER;
    *over = VARIANT_FALSE;
    return atl::guard([&] {
      DragState s;
      *over = Visit(state, x, y, fromRestricted, s) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT LeaveHere(const DragState& state) override {
    return atl::guard([&] {
      CComPtr<IDragParty> left = std::move(visiting_);
      visiting_.Release();
      if (left) Raise(left, u"ondragleave", Visitor(state));
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!source_) return S_OK;
    return atl::guard([&] {
      std::u16string type = Text(Prop(event, u"type"));
      if (type == u"keydown" && PropLong(event, u"keyCode") == 27) {
        End(true);
      } else if (type == u"mousemove") {
        Move(PropLong(event, u"clientX"), PropLong(event, u"clientY"));
      } else if (type == u"mouseup") {
        Move(PropLong(event, u"clientX"), PropLong(event, u"clientY"));
        // A press released where it was is no drag another page could take.
        if (over_ || !source_ || !moved_) return End(!over_);
        bool taken = false;
        try {
          taken = HandOver();
        } catch (...) {
          End(true);
          throw;
        }
        End(!taken);
      }
    });
  }

 private:
  static CComPtr<IDispatch> Raise(IDragParty* p, const char16_t* name, const DragState& s) {
    CComPtr<IDispatch> e;
    atl::check(p->Raise(name, s, &e));
    return e;
  }
  // Another page's drag as this page's targets hear it: no visual of this page's, no steps.
  static DragState Visitor(const DragState& state) {
    DragState s = state;
    s.visual.Release();
    s.diffX = s.diffY = 0;
    return s;
  }
  // Another page's drag at client (x, y) of this one: the target under it that accepts it, which
  // hears it enter (once) and move over it; the one it was over before hears it leave. `s` is the
  // state the target heard.
  CComPtr<IDragParty> Visit(const DragState& state, LONG x, LONG y, VARIANT_BOOL fromRestricted, DragState& s) {
    // Another drag of this page's own is not disturbed. What a drop files is the dragging page's
    // word: a page the system does not trust does not file into one it does, nor shows it there.
    Package pkg(package());
    if (source_ || (fromRestricted && !pkg.Restricted())) return nullptr;
    s = Visitor(state);
    CComPtr<IDragParty> target = FindTarget(pkg, s, x, y, true);
    if (target.p != visiting_.p) {
      CComPtr<IDragParty> left = std::move(visiting_);
      visiting_ = target;
      if (left) Raise(left, u"ondragleave", s);
      if (target) Raise(target, u"ondragenter", s);
    }
    if (target) Raise(target, u"ondragover", s);
    return target;
  }
  void Move(LONG x, LONG y) {
    Package pkg(package());
    state_.diffX = x - x_, state_.diffY = y - y_;
    x_ = x, y_ = y;
    if (!state_.diffX && !state_.diffY) return;
    moved_ = true;
    CComPtr<IDragParty> source = source_;
    CComPtr<IDispatch> e = Raise(source, u"ondrag", state_);
    if (!source_) return;
    CComVariant rv = Prop(e, u"returnValue");
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    if (state_.visual && !(rv.vt == VT_BOOL && rv.boolVal == VARIANT_FALSE)) {
      // Where the visual stands is kept here from its first step on: the layout read back may
      // not show the last steps yet, and a step added to it would be lost.
      if (!visualPlaced_) {
        Rect b = BoundsOf(dom, state_.visual);
        visualX_ = b.x, visualY_ = b.y;
        visualPlaced_ = true;
      }
      visualX_ += state_.diffX, visualY_ += state_.diffY;
      atl::check(dom->SetLocation(state_.visual, I4(visualX_), I4(visualY_), CComVariant(true)));
    }
    UpdateTarget(pkg);
    if (source_) VisitOtherPage(pkg);
  }
  // Outside this page's targets the drag shows over the page of the frame under the cursor, and
  // is gone from the one it left.
  void VisitOtherPage(const Package& pkg) {
    LONG x = x_, y = y_;
    CComPtr<IDragDropHost> host = over_ ? nullptr : HostUnder(pkg, x, y);
    if (visited_ && !visited_.IsEqualObject(host)) {
      CComPtr<IDragDropHost> left = std::move(visited_);
      visited_.Release();
      atl::check(left->LeaveHere(state_));
    }
    visited_ = host;
    VARIANT_BOOL over = VARIANT_FALSE;
    if (host) atl::check(host->HoverHere(state_, x, y, pkg.Restricted() ? VARIANT_TRUE : VARIANT_FALSE, &over));
  }
  // The registered target that accepts the drag and whose drop element lies under client (x, y).
  // A drag handed over from another page carries the point, in document coordinates.
  CComPtr<IDragParty> FindTarget(const Package& pkg, DragState& s, LONG x, LONG y, bool handedOver = false) {
    CComPtr<IDispatch> body = pkg.Body();
    LONG px = x + PropLong(body, u"scrollLeft"), py = y + PropLong(body, u"scrollTop");
    if (handedOver) s.docX = px, s.docY = py, s.placed = true;
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    auto targets = targets_;
    for (auto& t : targets) {
      if (!vltbase::VariantToBool(Prop(Raise(t, u"oncandrop", s), u"returnValue"), false)) continue;
      CComPtr<IDispatch> element = QueryDispatchIn(Prop(Raise(t, u"ondroptargetelement", s), u"returnValue"));
      if (!element) atl::check(t->PartyElement(&element));
      Rect b = BoundsOf(dom, element);
      if (px >= b.x && py >= b.y && px < b.x + b.width && py < b.y + b.height) return t;
    }
    return nullptr;
  }
  void UpdateTarget(const Package& pkg) {
    CComPtr<IDragParty> found = FindTarget(pkg, state_, x_, y_);
    if (found.p != over_.p) {
      if (over_) Raise(over_, u"ondragleave", state_);
      over_ = found;
      if (found) Raise(found, u"ondragenter", state_);
    }
    if (over_) Raise(over_, u"ondragover", state_);
  }
  // The release goes to the manager of the page under it, which takes the drop.
  bool HandOver() {
    Package pkg(package());
    LONG x = x_, y = y_;
    CComPtr<IDragDropHost> host = HostUnder(pkg, x, y);
    if (!host) return false;
    VARIANT_BOOL taken = VARIANT_FALSE;
    atl::check(host->DropHere(state_, x, y, pkg.Restricted() ? VARIANT_TRUE : VARIANT_FALSE, &taken));
    return taken == VARIANT_TRUE;
  }
  // The manager of the page of the frame under this page's client (x, y), with the point made
  // that page's: up the frame tree to the top window, then down through the frames under the
  // point. None for this page's own (it has no target there) or past a window that is not in the
  // same engine.
  CComPtr<IDragDropHost> HostUnder(const Package& pkg, LONG& x, LONG& y) {
    CComPtr<IDispatch> own = pkg.Window(), win = own;
    auto inner = [](IDispatch* frame, LONG& px, LONG& py, LONG sign) {
      CComPtr<IDispatch> r = QueryDispatchIn(Call(frame, u"getBoundingClientRect"));
      if (!r) return false;
      px += sign * (PropLong(r, u"left") + PropLong(frame, u"clientLeft"));
      py += sign * (PropLong(r, u"top") + PropLong(frame, u"clientTop"));
      return true;
    };
    for (int depth = 0; depth < kMaxFrameDepth; ++depth) {
      CComPtr<IDispatch> frame = QueryDispatchIn(Prop(win, u"frameElement"));
      CComPtr<IDispatch> parent = frame ? QueryDispatchIn(Prop(win, u"parent")) : nullptr;
      if (!parent || parent.IsEqualObject(win) || !inner(frame, x, y, 1)) break;
      win = parent;
    }
    for (int depth = 0; depth < kMaxFrameDepth; ++depth) {
      CComPtr<IDispatch> doc = QueryDispatchIn(Prop(win, u"document"));
      CComPtr<IDispatch> at = doc ? QueryDispatchIn(Call(doc, u"elementFromPoint", {I4(x), I4(y)})) : nullptr;
      if (!at) return nullptr;
      std::u16string tag = Text(Prop(at, u"tagName"));
      if (!vlt::iequals(tag, u"iframe") && !vlt::iequals(tag, u"frame")) break;
      CComPtr<IDispatch> next = QueryDispatchIn(Prop(at, u"contentWindow"));
      if (!next || !inner(at, x, y, -1)) return nullptr;
      win = next;
    }
    if (win.IsEqualObject(own)) return nullptr;
    // A page without the page behaviour has no root control and takes no drop.
    CComVariant rootValue;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &rootValue, win, u"root"))) return nullptr;
    CComPtr<IDispatch> root = QueryDispatchIn(rootValue);
    CComPtr<IDispatch> manager = root ? QueryDispatchIn(Call(root, u"GetBehavior", {CComVariant(u"DragDropManager")})) : nullptr;
    return As<IDragDropHost>(manager);
  }
  void End(bool cancelled) {
    CComPtr<IDragParty> source = std::move(source_);
    source_.Release();
    CComPtr<IDragParty> target = std::move(over_);
    over_.Release();
    CComPtr<IDragDropHost> visited = std::move(visited_);
    visited_.Release();
    Listen(false);
    state_.cancelled = cancelled;
    state_.diffX = state_.diffY = 0;
    // The page the drag was over shows it no more (a drop there has already ended it there).
    if (visited) visited->LeaveHere(state_);
    if (target && !cancelled) Raise(target, u"ondrop", state_);
    else if (target) Raise(target, u"ondragleave", state_);
    if (source) Raise(source, u"ondragend", state_);
    state_.visual.Release();
    FireBehaviorEvent(Package(package()).OMSite(), stopCookie_);
  }
  void Listen(bool on) {
    if (!package()) return;
    CComPtr<IVeskControl> root = Package(package()).Root();
    const char16_t* names[] = {u"onmousemove", u"onmouseup", u"onkeydown"};
    if (on && !handler_) {
      handler_ = Package(package()).Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      for (auto n : names) {
        CComBSTR b(n);
        atl::check(root->AttachEvent(b, handler_, &ok));
      }
    } else if (!on && handler_) {
      CComPtr<IDispatch> h = std::move(handler_);
      handler_.Release();
      for (auto n : names) {
        CComBSTR b(n);
        root->DetachEvent(b, h);
      }
    }
  }

  static constexpr int kMaxFrameDepth = 16;
  // over_: this page's target under this page's drag; visiting_: this page's target under another
  // page's drag; visited_: the other page's manager this page's drag is over.
  CComPtr<IDragParty> source_, over_, visiting_;
  CComPtr<IDragDropHost> visited_;
  std::vector<CComPtr<IDragParty>> targets_;
  DragState state_;
  LONG x_ = 0, y_ = 0, visualX_ = 0, visualY_ = 0;
  bool moved_ = false, visualPlaced_ = false;
  LONG startCookie_ = -1, stopCookie_ = -1;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateDragDropManager(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDragDropManager>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(DragDropManager, vlt::behaviors::CDragDropManager)
