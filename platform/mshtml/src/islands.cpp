// XML islands: <xml> elements whose content (inline, or fetched from src) is an XML document.
#include "com/strings.h"
#include "internal.h"
#include "mshtml/window.h"

namespace vlt::html {

// The COM face of the island's XML document comes with the XML library's automation objects;
// until then native callers read xml_source().
IUnknown* Element::xml_document() { return xml_doc_.p; }

// Islands with a src and no inline content get their text from the host.
void load_islands(Window& w) {
  for (Element* e : w.document().get_elements_by_tag_name(u"xml")) {
    String src = e->attr(u"src");
    if (src.empty() || !e->xml_source().empty() || !w.host()) continue;
    if (auto text = w.host()->fetch(w, src)) e->set_xml_source(*text);
    else w.report_error(u"the XML island could not be loaded: " + src);
  }
}

}  // namespace vlt::html
