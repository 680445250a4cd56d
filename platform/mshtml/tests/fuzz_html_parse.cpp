// Any bytes as a page: the tree builds, serialises, lays out and answers queries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/strings.h"
#include "mshtml/layout.h"
#include "mshtml/window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vlt::html;
  auto win = Window::create();
  String page = vlt::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  win->load(page);
  Document& d = win->document();
  String out = d.document_element() ? d.document_element()->outer_html() : String();
  d.load_html(out);
  for (Element* e : d.all()) {
    d.layout().offset_rect(*e);
    d.layout().current_style(*e, u"border-left-width");
    (void)e->inner_text();
  }
  d.element_from_point(5, 5);
  if (Element* b = d.body()) d.click(b);
  return 0;
}
