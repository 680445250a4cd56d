// Which elements of a page form are its fields: the owner's markup may list them all
// ("allowIds"), or leave out containers ("ignoreParentIds") and single elements ("ignoreIds").
// Ids compare case-sensitively. Held by value by the page form and the page document.
#pragma once

#include <string>
#include <vector>

#include "atl/ptr.h"
#include "com/interfaces.h"

namespace vlt::behaviors {

class CFormElementFilter {
 public:
  void SetPackage(IDispatch* package) { package_ = package; }
  // Reads the three lists from the owner's markup node (none: no lists).
  void ReadAttributes(IDispatch* node);
  // True when the element is not a field (no element, listed, inside a listed container, or
  // neither id nor name).
  bool IsIgnoredElement(IDispatch* element);
  bool HasAllowList() const { return !allow_.empty(); }
  const std::vector<std::u16string>& AllowList() const { return allow_; }
  void Clear() {
    parents_.clear();
    package_.Release();
  }

 private:
  void ResolveParents();
  CComPtr<IDispatch> package_;
  std::u16string allowText_, ignoreParentText_, ignoreText_;
  std::vector<std::u16string> allow_, ignoreParents_, ignore_;
  std::vector<CComPtr<IDispatch>> parents_;
  bool parentsResolved_ = false;
};

}  // namespace vlt::behaviors
