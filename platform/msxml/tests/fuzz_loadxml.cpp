// loadXML on arbitrary text: no crash, and whatever loads serialises to markup that loads again
// and gives back the same markup.
#include <cstdint>
#include <string>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/dom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  try {
    msxml::Document doc;
    if (!doc.load_xml(text)) {
      if (doc.parse_error().reason.empty() || doc.parse_error().code == 0) __builtin_trap();
      return 0;
    }
    std::u16string once = doc.xml();
    msxml::Document again;
    if (!again.load_xml(once)) __builtin_trap();
    bool hasDtd = false;
    for (auto& c : doc.children()) hasDtd |= c.type() == msxml::NodeType::DocumentType;
    if (!hasDtd && again.xml() != once) __builtin_trap();

    // Selection and editing over whatever came in.
    auto all = doc.select(u"//*|//@*|//text()");
    msxml::Node root = doc.document_element();
    for (auto& n : all) {
      (void)n.text();
      (void)n.xml();
      if (root && n.type() == msxml::NodeType::Element && n.parent()) {
        msxml::Node copy = n.clone(true);
        root.append_child(copy);
      }
    }
    if (root) {
      root.set_attribute(u"p:x", u"<&\"\r\n\t>");
      msxml::Document other;
      if (!other.load_xml(doc.xml())) __builtin_trap();
      other.append_child(root.parent().remove_child(root));
    }
  } catch (const atl::com_error&) {
  }
  return 0;
}
