// The drag-and-drop family's native contract inside the library: the page's manager drives a
// drag between one source and the registered drop targets and raises their events.
#pragma once

#include "behaviors/services.h"

namespace vlt::behaviors {

// What travels on every event of one drag.
struct DragState {
  CComVariant context, dataType, data, cursor;
  CComPtr<IDispatch> visual;
  LONG diffX = 0, diffY = 0;
  bool cancelled = true;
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
  // Starts a drag at client (x, y); the state's visual follows the mouse.
  virtual HRESULT Begin(IDragParty* source, const DragState& state, LONG x, LONG y) = 0;
  virtual HRESULT AddTarget(IDragParty* target) = 0;
  virtual HRESULT RemoveTarget(IDragParty* target) = 0;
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
  Fire(om, cookie, e);
  return CComPtr<IDispatch>(e.p);
}

}  // namespace vlt::behaviors
