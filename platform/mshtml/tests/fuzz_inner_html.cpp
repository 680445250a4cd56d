// Any bytes as innerHTML, insertAdjacentHTML and createElement markup in several contexts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/strings.h"
#include "mshtml/window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vlt::html;
  static const char16_t* const kContexts[] = {u"d", u"t", u"tb", u"r", u"c", u"s", u"x"};
  if (size == 0) return 0;
  auto win = Window::create();
  win->load(u"<body><div id=d></div><table id=t><tbody id=tb><tr id=r><td id=c></td></tr></tbody></table>"
            u"<select id=s></select><ns:Tag id=x></ns:Tag></body>");
  Document& doc = win->document();
  Element* e = doc.get_element_by_id(kContexts[data[0] % 7]);
  String markup = vlt::from_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  e->set_inner_html(markup);
  String once = e->inner_html();
  e->set_inner_html(once);
  for (const char16_t* where : {u"beforeBegin", u"afterBegin", u"beforeEnd", u"afterEnd"}) e->insert_adjacent_html(where, markup);
  if (auto made = doc.create_element(markup)) {
    doc.body()->append_child(made);
    (void)made->outer_html();
  }
  (void)doc.body()->inner_text();
  return 0;
}
