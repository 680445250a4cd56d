// The form element filter: lists read once from the owner's markup, containers looked up once.
#include "behaviors/form_element_filter.h"

#include <algorithm>

#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

std::vector<std::u16string> SplitIds(const std::u16string& text) {
  std::vector<std::u16string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(u',', start);
    out.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

void CFormElementFilter::ReadAttributes(IDispatch* node) {
  if (node && package_) {
    Package pkg(package_);
    allowText_ = pkg.AttrText(node, u"allowIds");
    ignoreParentText_ = pkg.AttrText(node, u"ignoreParentIds");
    ignoreText_ = pkg.AttrText(node, u"ignoreIds");
  }
  allow_ = SplitIds(allowText_);
  ignoreParents_ = SplitIds(ignoreParentText_);
  ignore_ = SplitIds(ignoreText_);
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
