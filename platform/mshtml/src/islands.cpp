// XML islands: <xml> elements whose content (inline, or fetched from src) is an XML document.
#include "com/strings.h"
#include "internal.h"
#include "mshtml/window.h"

#include "msxml/com.h"

namespace vlt::html {

// The island as an XML document (made on first use from its text; an island whose text does not
// parse answers an empty document with its parse error, as MSXML's loadXML leaves it).
IUnknown* Element::xml_document() {
  if (!xml_doc_ && local_name() == u"xml") {
    CComPtr<IXMLDOMDocument2> d;
    if (FAILED(msxml::CreateDocument(&d)) || !d) return nullptr;
    try {
      msxml::Document native = msxml::Document::from(msxml::FromCom(d));
      if (auto doc = document(); doc && doc->parent_window() && doc->parent_window()->xml_sources)
        native.set_source_filter(doc->parent_window()->xml_sources);
      String text = xml_source();
      std::size_t b = text.find_first_not_of(u" \t\r\n");
      native.load_xml(b == String::npos ? String() : text.substr(b));
    } catch (...) {
      // A failed load leaves the document empty with its parse error.
    }
    xml_doc_ = static_cast<IUnknown*>(d.p);
  }
  return xml_doc_.p;
}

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
