// The hover as another native object embeds it (toolbar buttons, list rows): the outer object is
// asked around every switch and entering or leaving event, in place of the hover's script events.
#pragma once

#include <string>

#include "atl/object.h"

struct IVeskControl;

namespace vlt::behaviors {

// Each default answers true and does nothing else. The event objects are borrowed.
struct IHover_Outer {
  // true: the hover fires its own "onhover" (an embedded hover has none registered).
  virtual bool OnHoverIn(IDispatch* event, IDispatch* element) { return true; }
  virtual bool OnHoverOut(IDispatch* event, IDispatch* element) { return true; }
  // false drops the entering or leaving DOM event.
  virtual bool OnEventInPre(IDispatch* event, const std::u16string& type, IDispatch* element) { return true; }
  virtual void OnEventInPost(IDispatch* event, const std::u16string& type, IDispatch* element) {}
  virtual bool OnEventOutPre(IDispatch* event, const std::u16string& type, IDispatch* element) { return true; }
  virtual void OnEventOutPost(IDispatch* event, const std::u16string& type, IDispatch* element) {}

 protected:
  ~IHover_Outer() = default;
};

struct EmbeddedHoverSettings {
  std::u16string hoverClass, unhoverClass;
  bool enableFocus = false, enableFixWidth = true;
};

// Makes a hover driven by `outer` on `control`'s element with the outer's object package and
// starts it (the ready step). The outer calls the hover's dispose hook (IBehaviorNotify) when it
// is disposed itself, and keeps `outer` alive until then. `entered`, when given, is the DOM event
// that reached the element before the hover was made (the one it was made for): the hover takes
// it as its own listener would have.
HRESULT CreateEmbeddedHover(IHover_Outer* outer, const EmbeddedHoverSettings& settings, IDispatch* package,
                            IVeskControl* control, IUnknown** hover, IDispatch* entered = nullptr);

}  // namespace vlt::behaviors
