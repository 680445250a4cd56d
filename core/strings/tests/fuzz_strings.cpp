// Fuzz target: templates compiled to script stay valid script whatever their text holds (outside
// code tokens), and filtered HTML, parsed again, holds no script-bearing element or handler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "com/strings.h"
#include "html_filter.h"
#include "jscript/engine.h"
#include "mshtml/dom.h"
#include "string_rules.h"
#include "vltbase/url_policy.h"

namespace {

vlt::jscript::Engine& Script() {
  static std::unique_ptr<vlt::jscript::Engine> engine = [] {
    std::unique_ptr<vlt::jscript::Engine> e;
    vlt::jscript::Engine::create({}, &e);
    e->execute(u"var String2 = { safeText: function (s) { return s; }, escapeXML: function (s) { return s; } };"
               u"function item(n) { return n; }");
    return e;
  }();
  return *engine;
}

void CheckTemplate(const std::u16string& text) {
  if (text.find(u"[%") != std::u16string::npos) return;  // code tokens are code by design
  std::u16string code = vlt::core::strings::CompileTemplate(text, u"item", u"", false);
  if (FAILED(Script().execute(u"(" + code + u")", u"fuzz"))) std::abort();
}

void CheckFilter(const std::u16string& text) {
  auto doc = vlt::html::Document::create();
  auto div = doc->create_element(u"div");
  div->insert_adjacent_html(u"afterBegin", text);
  vlt::core::strings::FilterElementTree(*div, {true, true, std::nullopt});
  auto again = doc->create_element(u"div");
  again->set_inner_html(div->inner_html());
  std::vector<vlt::html::Node*> pending{again.get()};
  while (!pending.empty()) {
    vlt::html::Node* n = pending.back();
    pending.pop_back();
    if (vlt::html::Element* e = n->as_element()) {
      for (const char16_t* bad : {u"script", u"style", u"iframe", u"frame", u"object", u"embed", u"svg", u"link",
                                  u"meta", u"base", u"form"})
        if (e->local_name() == bad) std::abort();
      for (const auto& a : e->attributes())
        if (vlt::to_lower(a.name).starts_with(u"on")) std::abort();
      for (const char16_t* url : {u"href", u"src"})
        if (e->has_attribute(url) &&
            !vltbase::url::Allows(e->attr(url), vltbase::url::Use::kLink, vltbase::url::Trust::kTrusted))
          std::abort();
    }
    for (const auto& c : n->children()) pending.push_back(c.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::u16string text = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  CheckTemplate(text);
  CheckFilter(text);
  long channels[3] = {0, 0, 0};
  vlt::core::strings::ParseColorText(text, channels);
  vlt::core::strings::FormatPlaceholders(text, {text, text}, 1u << 16);
  return 0;
}
