// Whether a behaviour may show its own context menu for a right click: not over text the user
// may want to copy from or type into (a text area, a link, a text box), and not while the page's
// copy or paste command is enabled.
#pragma once

#include "behaviors/services.h"

namespace vlt::behaviors {

inline bool IsTextElement(IDispatch* e) {
  std::u16string tag = Text(Prop(e, u"tagName"));
  if (vlt::iequals(tag, u"textarea")) return true;
  if (vlt::iequals(tag, u"a")) return !Text(Call(e, u"getAttribute", {CComVariant(u"href")})).empty();
  if (vlt::iequals(tag, u"input")) {
    std::u16string type = Text(Prop(e, u"type"));
    return type.empty() || vlt::iequals(type, u"text");
  }
  return false;
}

inline bool CanShowCustomContextMenu(IDispatch* event, IDispatch* package) {
  Package pkg(package);
  if (event) {
    if (CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement")); src && IsTextElement(src)) return false;
    CComPtr<IDispatch> doc = pkg.Document();
    CComVariant x = Prop(event, u"clientX"), y = Prop(event, u"clientY");
    for (CComPtr<IDispatch> e = QueryDispatchIn(Call(doc, u"elementFromPoint", {x, y})); e;
         e = QueryDispatchIn(Prop(e, u"parentElement")))
      if (IsTextElement(e)) return false;
  }
  CComPtr<IDispatch> doc = pkg.Document();
  for (const char16_t* command : {u"Copy", u"Paste"}) {
    CComVariant on;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &on, doc, u"queryCommandEnabled",
                                                {CComVariant(command)})) &&
        vltbase::VariantToBool(on, false))
      return false;
  }
  return true;
}

}  // namespace vlt::behaviors
