// Style faces: inline, runtime and current style, any CSS property by its script name.
#include "dynamic_dispatch.h"
#include "mshtml/layout.h"

namespace vlt::html {

namespace {

class StyleObject final : public Dyn<StyleObject> {
 public:
  using Self = StyleObject;
  using Kind = StyleKind;
  static constexpr Kind inline_style = StyleKind::inline_style, runtime = StyleKind::runtime, current = StyleKind::current;
  StyleObject(ElementPtr e, Kind k) : e_(std::move(e)), kind_(k) {}
  bool answers(REFIID r) { return kind_ == current ? r == IHTMLCurrentStyle::iid : (r == IHTMLStyle::iid || r == IHTMLStyle2::iid); }
  static const std::vector<Member>& members();
  static constexpr bool accepts_expandos = true;
  Style* style() { return kind_ == inline_style ? &e_->style() : kind_ == runtime ? &e_->runtime_style() : nullptr; }
  Value read(std::u16string_view name) {
    String css = Style::css_name(name);
    String v;
    if (kind_ == current) {
      auto d = e_->document();
      v = d ? d->layout().current_style(*e_, css) : String();
    } else {
      v = style()->get(css);
    }
    if (css == u"z-index") {
      if (v.empty() || v == u"auto") return kind_ == current ? Value(String(u"auto")) : Value(0);
      return Value(Value(v).to_int(0));
    }
    return Value(v);
  }
  // Any CSS property by its script name reads and writes the declaration.
  bool expando_get(std::u16string_view name, Value& v) {
    if (!known_property(name)) return false;
    v = read(name);
    return true;
  }
  void expando_put(std::u16string_view name, Value v) {
    if (Style* s = style()) s->set(name, v.is_number() && !v.is_int() ? Value(v.to_number()).to_string() : v.to_string());
  }
  bool known_property(std::u16string_view name) {
    if (name.empty() || !((name[0] >= u'a' && name[0] <= u'z') || (name[0] >= u'A' && name[0] <= u'Z'))) return false;
    return std::all_of(name.begin(), name.end(), [](char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); });
  }
  ElementPtr e_;
  Kind kind_;
};

const std::vector<StyleObject::Member>& StyleObject::members() {
  static const std::vector<Member> m = {
      M("cssText", {
        if (c.get()) return c.ret(Value(o.style() ? o.style()->css_text() : String()));
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        o.style()->set_css_text(c.value.to_string());
        return S_OK;
      }),
      M("getAttribute", { return c.ret(o.read(c.arg(0).to_string())); }),
      M("setAttribute", {
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        o.style()->set(c.arg(0).to_string(), c.arg(1).to_string());
        return S_OK;
      }),
      M("removeAttribute", {
        if (!o.style()) return DISP_E_MEMBERNOTFOUND;
        return c.ret(Value(o.style()->remove(c.arg(0).to_string())));
      }),
  };
  return m;
}

}  // namespace

Value style_value(ElementPtr e, StyleKind kind) {
  CComPtr<StyleObject> s = atl::make<StyleObject>(std::move(e), kind);
  return obj(s.p);
}

}  // namespace vlt::html
