// Element collections: items by index or name, as IE's item() answers.
#include "dynamic_dispatch.h"

namespace vlt::html {

namespace {

class Collection final : public Dyn<Collection> {
 public:
  using Self = Collection;
  explicit Collection(std::vector<NodePtr> items) : items_(std::move(items)) {}
  bool answers(REFIID r) { return r == IHTMLElementCollection::iid; }
  static const std::vector<Member>& members();
  HRESULT default_member(Call& c) { return item(c); }
  static constexpr bool accepts_expandos = false;
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    // coll.name and coll["3"]
    for (std::size_t i = 0; i < items_.size(); ++i) {
      Element* e = items_[i]->as_element();
      if (e && (iequals(e->id(), name) || iequals(e->attr(u"name"), name))) {
        *id = kForwardBase + static_cast<DISPID>(i);
        return true;
      }
    }
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; })) {
      std::size_t i = std::stoul(to_utf8(name));
      if (i < items_.size()) {
        *id = kForwardBase + static_cast<DISPID>(i);
        return true;
      }
    }
    return false;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    if (c.put() || i >= items_.size()) return DISP_E_MEMBERNOTFOUND;
    return c.ret(node_value(items_[i].get()));
  }
  // IE's item(name or index[, sub-index]): one element, a collection of those named, or null.
  HRESULT item(Call& c) {
    const Value& a = c.arg(0);
    if (a.is_number() || (a.is_string() && a.to_number() == a.to_number() && !a.string_ptr()->empty())) {
      double d = a.to_number();
      if (d < 0 || d >= static_cast<double>(items_.size())) return c.ret(Value(Null{}));
      return c.ret(node_value(items_[static_cast<std::size_t>(d)].get()));
    }
    if (!a.is_string()) return c.ret(Value(Null{}));
    std::vector<NodePtr> named;
    for (auto& n : items_)
      if (Element* e = n->as_element(); e && (iequals(e->id(), *a.string_ptr()) || iequals(e->attr(u"name"), *a.string_ptr())))
        named.push_back(n);
    if (!c.arg(1).empty()) {
      int k = c.arg(1).to_int(-1);
      if (k < 0 || k >= static_cast<int>(named.size())) return c.ret(Value(Null{}));
      return c.ret(node_value(named[static_cast<std::size_t>(k)].get()));
    }
    if (named.empty()) return c.ret(Value(Null{}));
    if (named.size() == 1) return c.ret(node_value(named[0].get()));
    CComPtr<Collection> sub = atl::make<Collection>(std::move(named));
    return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatch*>(sub.p))));
  }
  std::vector<NodePtr> items_;
};

const std::vector<Collection::Member>& Collection::members() {
  static const std::vector<Member> m = {
      M("length", { return c.ret(Value(static_cast<int>(o.items_.size()))); }),
      M("item", { return o.item(c); }),
      M("namedItem", { return o.item(c); }),
      M("tags", {
        std::vector<NodePtr> out;
        for (auto& n : o.items_)
          if (Element* e = n->as_element(); e && iequals(e->local_name(), c.arg(0).to_string())) out.push_back(n);
        CComPtr<Collection> sub = atl::make<Collection>(std::move(out));
        return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatch*>(sub.p))));
      }),
  };
  return m;
}
}  // namespace

Value collection_value(std::vector<NodePtr> items) {
  CComPtr<Collection> c = atl::make<Collection>(std::move(items));
  return Value(static_cast<IUnknown*>(static_cast<IDispatch*>(c.p)));
}

}  // namespace vlt::html
