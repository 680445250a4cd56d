// The form element filter: lists read once from the owner's markup, containers looked up once.
#include "behaviors/form_element_filter.h"

#include <algorithm>

#include "behaviors/services.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::behaviors {

void CFormElementFilter::ReadAttributes(IDispatch* node) {
  if (node && package_) {
    Package pkg(package_);
    allowText_ = pkg.AttrText(node, u"allowIds");
    ignoreParentText_ = pkg.AttrText(node, u"ignoreParentIds");
    ignoreText_ = pkg.AttrText(node, u"ignoreIds");
  }
  allow_ = vltbase::SplitCommaList(allowText_);
  ignoreParents_ = vltbase::SplitCommaList(ignoreParentText_);
  ignore_ = vltbase::SplitCommaList(ignoreText_);
}

void CFormElementFilter::ResolveParents() {
  if (parentsResolved_) return;
  parentsResolved_ = true;
  if (ignoreParents_.empty() || !package_) return;
  Package pkg(package_);
  for (const auto& id : ignoreParents_)
    if (CComPtr<IDispatch> e = pkg.ElementById(id)) parents_.push_back(e);
}

bool CFormElementFilter::IsIgnoredElement(IDispatch* element) {
  if (!element) return true;
  std::u16string id = Text(Prop(element, u"id"));
  if (!ignore_.empty() && std::find(ignore_.begin(), ignore_.end(), id) != ignore_.end()) return true;
  ResolveParents();
  for (const auto& parent : parents_) {
    if (Text(Prop(parent, u"id")) == id) continue;
    if (vltbase::VariantToBool(Call(parent, u"contains", {Var(element)}))) return true;
  }
  if (id.empty()) return !package_ || Package(package_).AttrText(element, u"name").empty();
  return false;
}

}  // namespace vlt::behaviors
