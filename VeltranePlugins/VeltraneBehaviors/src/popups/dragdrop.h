// The drag-and-drop family's native contract inside the library: the page's manager drives a
// drag between one source and the registered drop targets and raises their events.
#pragma once

#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

// What travels on every event of one drag.
struct DragState {
  CComVariant context, dataType, data, cursor;
  CComPtr<IDispatch> visual;
  LONG diffX = 0, diffY = 0;
  bool cancelled = true;
  // The cursor in the document of the page the event is raised in ("dragX", "dragY"): a drag
  // handed over from another page's frame never moved this page's own cursor.
  LONG docX = 0, docY = 0;
  bool placed = false;
};

// A drag source or drop target as the manager sees it.
struct IDragParty : IUnknown {
  VLT_IID("A32F1FBD-678F-434C-88F9-4449689912E8");
  using base_type = IUnknown;
  // Raises the named event with the drag's values on a new event object, which it returns.
  virtual HRESULT Raise(const char16_t* name, const DragState& state, IDispatch** event) = 0;
  virtual HRESULT PartyElement(IDispatch** element) = 0;
};

struct IDragDropHost : IUnknown {
  VLT_IID("E682CCC6-42A9-4879-A81E-6938B836FC78");
  using base_type = IUnknown;
  // Starts a drag at client (x, y); the state's visual follows the mouse. A drag whose press was
  // `released` while it started ends at once, cancelled.
  virtual HRESULT Begin(IDragParty* source, const DragState& state, LONG x, LONG y, VARIANT_BOOL released) = 0;
  virtual HRESULT AddTarget(IDragParty* target) = 0;
  virtual HRESULT RemoveTarget(IDragParty* target) = 0;
  // A drag of another page released over this one at client (x, y): raises the drop on the
  // registered target there that accepts it; `taken` says whether one did. A trusted page takes
  // nothing from a restricted one.
  virtual HRESULT DropHere(const DragState& state, LONG x, LONG y, VARIANT_BOOL fromRestricted, VARIANT_BOOL* taken) = 0;
  // The same drag moving over this page at client (x, y): the target there that accepts it hears
  // it enter and move over it (and the one it was over, that it left), so that it can show where
  // a release would drop; `over` says whether one does.
  virtual HRESULT HoverHere(const DragState& state, LONG x, LONG y, VARIANT_BOOL fromRestricted, VARIANT_BOOL* over) = 0;
  // The drag left this page, or ended elsewhere: the target it was over hears it leave.
  virtual HRESULT LeaveHere(const DragState& state) = 0;
};

// The page's manager, from the root control.
inline CComPtr<IDragDropHost> DragDropHostOf(const Package& pkg) {
  CComBSTR name(u"DragDropManager");
  CComPtr<IDispatch> b;
  atl::check(pkg.Root()->GetBehavior(name, &b));
  CComPtr<IDragDropHost> host = As<IDragDropHost>(b);
  if (!host) throw atl::com_error(E_FAIL, u"the page has no drag-and-drop manager");
  return host;
}

// Fires one of the party's registered events with the drag's values.
inline CComPtr<IDispatch> RaiseDragEvent(const Package& pkg, LONG cookie, const DragState& s) {
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  if (!vltbase::IsVariantEmpty(s.context)) pkg.SetAttr(e, u"dragContext", s.context);
  if (!vltbase::IsVariantEmpty(s.dataType)) pkg.SetAttr(e, u"dragDataType", s.dataType);
  if (!vltbase::IsVariantEmpty(s.data)) pkg.SetAttr(e, u"dragData", s.data);
  if (s.visual) pkg.SetAttr(e, u"dragVisual", Var(s.visual));
  pkg.SetAttr(e, u"diffX", I4(s.diffX));
  pkg.SetAttr(e, u"diffY", I4(s.diffY));
  pkg.SetAttr(e, u"cancelled", CComVariant(s.cancelled));
  if (s.placed) {
    pkg.SetAttr(e, u"dragX", I4(s.docX));
    pkg.SetAttr(e, u"dragY", I4(s.docY));
  }
  Fire(om, cookie, e);
  return CComPtr<IDispatch>(e.p);
}

// A drag party as a behaviour: its element is the one the behaviour is on.
template <class Derived, class Itf>
class CDragPartyImpl : public CBehaviorImpl<Derived, Itf, IDragParty> {
 public:
  HRESULT PartyElement(IDispatch** e) override {
    return atl::guard([&] { *e = Package(this->package()).Element().Detach(); });
  }
};

// A drag source a left press on its element may start: the press goes to Derived's
// OnPress(pkg, event), which starts the drag with Begin. Derived's OnRelease runs at the dispose.
// The element is made UNSELECTABLE (when its markup did not say), so that no text selection
// starts under a press that drags. A start handler may let input in (a call that waits on the
// agent): a release meanwhile is heard on the root and ends the drag as it begins, and a press
// meanwhile (a double-click's second) is the same start's.
template <class Derived, class Itf>
class CPressedPartyImpl : public CDragPartyImpl<Derived, Itf>, public DelegateTarget<Derived, IElementBehavior> {
 public:
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(this->package());
      handler_ = pkg.Delegate(this->delegate_instance(), &Derived::Callback);
      VARIANT_BOOL ok;
      atl::check(pkg.Control()->AttachEvent(CComBSTR(u"onmousedown"), handler_, &ok));
      CComPtr<IDispatch> element = pkg.Element();
      CComVariant was = Call(element, u"getAttribute", {CComVariant(u"unselectable")});
      if (was.vt == VT_NULL || was.vt == VT_EMPTY || Text(was).empty()) {
        Call(element, u"setAttribute", {CComVariant(u"unselectable"), CComVariant(u"on")});
        marked_ = true;
      }
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      static_cast<Derived*>(this)->OnRelease();
      if (!handler_) return;
      Package pkg(this->package());
      pkg.Control()->DetachEvent(CComBSTR(u"onmousedown"), handler_);
      if (marked_) Call(pkg.Element(), u"removeAttribute", {CComVariant(u"unselectable")});
      marked_ = false;
      handler_.Release();
    });
  }
  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    return atl::guard([&] {
      std::u16string type = Text(Prop(event, u"type"));
      if (type == u"mouseup") released_ = true;
      if (type != u"mousedown" || PropLong(event, u"button", 1) != 1 || starting_) return;
      Package pkg(this->package());
      // Held here: a dispose inside the start handler drops the member.
      struct Listening {
        bool& starting;
        CComPtr<IVeskControl> root;
        CComPtr<IDispatch> handler;
        CComBSTR up{u"onmouseup"};
        ~Listening() {
          starting = false;
          root->DetachEvent(up, handler);
        }
      } listening{starting_, pkg.Root(), handler_};
      VARIANT_BOOL ok;
      atl::check(listening.root->AttachEvent(listening.up, listening.handler, &ok));
      starting_ = true, released_ = false;
      static_cast<Derived*>(this)->OnPress(pkg, event);
    });
  }

 protected:
  void OnRelease() {}
  // Hands the drag to the page's manager at the press's point. The press belongs to the drag:
  // the page's popups are not closed by it.
  void Begin(const Package& pkg, IDispatch* event, const DragState& s) {
    Put(event, u"cancelBubble", CComVariant(true));
    CComPtr<IDragParty> self = this;
    atl::check(DragDropHostOf(pkg)->Begin(self, s, PropLong(event, u"clientX"), PropLong(event, u"clientY"),
                                          released_ ? VARIANT_TRUE : VARIANT_FALSE));
  }

 private:
  CComPtr<IDispatch> handler_;
  bool marked_ = false, starting_ = false, released_ = false;
};

}  // namespace vlt::behaviors
