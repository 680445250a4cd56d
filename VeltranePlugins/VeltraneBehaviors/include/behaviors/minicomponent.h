// The small element-bound component that markup written by a native object calls back into:
// three page functions (click, mouseover, mouseout) that markup reaches as "Sys.invoke(id,this);".
#pragma once

#include "atl/object.h"

namespace vlt::behaviors {

class CMiniComponent {
 public:
  virtual ~CMiniComponent();
  // Registers the three functions once with the package's Sys; DetachEvents removes them.
  void AttachEvents(IDispatch* package);
  void DetachEvents();
  LONG ClickId() const { return ids_[0]; }
  LONG MouseOverId() const { return ids_[1]; }
  LONG MouseOutId() const { return ids_[2]; }

  // The hooks; mouseover and mouseout add and remove "general_hover" on the element.
  virtual void OnMiniClick(IDispatch* element) {}
  virtual void OnMiniMouseOver(IDispatch* element);
  virtual void OnMiniMouseOut(IDispatch* element);

 private:
  static HRESULT MiniCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*);
  CComPtr<IDispatch> package_;
  CComPtr<IUnknown> relay_;
  LONG ids_[3] = {0, 0, 0};
};

}  // namespace vlt::behaviors
