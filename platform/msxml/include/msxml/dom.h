// The XML DOM for native callers: documents and nodes over libxml2, with XPath selection.
//
// Names are kept as written: an element or attribute is named by its qualified name
// ("dc:date"), namespace declarations are ordinary "xmlns" attributes, and selection compares
// names as written and ignores namespace URIs. A node handle names one node; the same node
// always answers with the same identity while any handle (or COM object) refers to it. Nodes
// removed from a tree stay usable and belong to their document until the last handle goes.
//
// Failures throw atl::com_error with a description.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"

namespace msxml {

enum class NodeType : int {
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  EntityReference = 5,
  Entity = 6,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
  DocumentFragment = 11,
  Notation = 12,
};

struct ParseError {
  LONG code = 0;          // 0 when the last load succeeded
  std::u16string reason;  // the parser's text
  LONG line = 0;          // 1-based; 0 when not known
  LONG linepos = 0;       // 1-based column; 0 when not known
  std::u16string url;     // what was loaded, when a URL or path
  std::u16string srcText; // the offending line, when known
};

// Fetches the bytes of a URL for `load`. Returns false and sets `error` when it cannot.
using UrlResolver = std::function<bool(std::u16string_view url, std::string& bytes, std::u16string& error)>;
// Registers the resolver of a URL scheme ("vlt", "http"); an empty function removes it. `file:`
// URLs and plain paths are always read from the file system.
void SetUrlResolver(std::u16string_view scheme, UrlResolver resolver);

// Decides which paths and URLs a document may load from or save to (for documents made for
// untrusted pages): true admits the source as given.
using SourceFilter = std::function<bool(std::u16string_view source)>;

namespace detail {
struct NodeImpl;
}

class Document;

class Node {
 public:
  Node() = default;
  Node(const Node& o);
  Node(Node&& o) noexcept;
  Node& operator=(const Node& o);
  Node& operator=(Node&& o) noexcept;
  ~Node();

  explicit operator bool() const { return impl_ != nullptr; }
  friend bool operator==(const Node& a, const Node& b) { return a.impl_ == b.impl_; }

  NodeType type() const;
  std::u16string name() const;       // nodeName: "dc:date", "#text", "#document", the PI target
  std::u16string base_name() const;  // the name without its prefix
  std::u16string prefix() const;
  // namespaceURI: what the prefix (or the default namespace) stands for where the node is, from
  // the "xmlns" attributes in scope; empty for other nodes and unbound prefixes.
  std::u16string namespace_uri() const;
  std::optional<std::u16string> value() const;  // nodeValue; none for elements and documents
  void set_value(std::u16string_view v);        // text-like nodes and attributes
  std::u16string text() const;                  // descendant text
  void set_text(std::u16string_view t);         // replaces the children with one text node
  std::u16string xml() const;                   // serialised markup

  Node parent() const;
  Node first_child() const;
  Node last_child() const;
  Node next_sibling() const;
  Node previous_sibling() const;
  std::vector<Node> children() const;
  Document owner_document() const;  // null for a document

  // Attributes of an element (empty for other nodes).
  std::vector<Node> attributes() const;
  std::optional<std::u16string> attribute(std::u16string_view name) const;
  Node attribute_node(std::u16string_view name) const;
  void set_attribute(std::u16string_view name, std::u16string_view value);
  bool remove_attribute(std::u16string_view name);  // false when there was none

  // Editing. A node from another document moves into this one. Each returns the node placed.
  Node append_child(const Node& child);
  Node insert_before(const Node& child, const Node& ref);  // null ref appends
  Node remove_child(const Node& child);
  Node replace_child(const Node& child, const Node& old);
  Node clone(bool deep) const;  // belongs to the same document, not linked

  // XPath 1.0 from this node; the first match in document order, or null.
  Node select_single(std::u16string_view xpath) const;
  std::vector<Node> select(std::u16string_view xpath) const;

  detail::NodeImpl* impl() const { return impl_; }
  explicit Node(detail::NodeImpl* impl);  // takes a new reference

 protected:
  detail::NodeImpl* impl_ = nullptr;
};

class Document : public Node {
 public:
  Document();  // a new empty document
  explicit Document(detail::NodeImpl* impl) : Node(impl) {}
  static Document from(const Node& n);  // the node itself when it is a document, else null

  // Loading replaces the content; on failure the document is empty and parse_error() tells why.
  bool load_xml(std::u16string_view text);
  bool load_bytes(std::string_view bytes, std::u16string_view url = {});
  bool load(std::u16string_view path_or_url);
  const ParseError& parse_error() const;

  std::string save_bytes() const;  // in the encoding the XML declaration names (UTF-8 by default)
  void save(std::u16string_view path_or_url) const;  // replaces the file only once fully written

  bool preserve_white_space() const;
  void set_preserve_white_space(bool keep);

  // From now on load() and save() of a path or URL the filter refuses fail with E_ACCESSDENIED
  // before anything is read or written; clones of the document keep the filter.
  void set_source_filter(SourceFilter filter);

  Node document_element() const;
  Node create_element(std::u16string_view name);
  Node create_text_node(std::u16string_view text);
  Node create_cdata_section(std::u16string_view text);
  Node create_comment(std::u16string_view text);
  Node create_processing_instruction(std::u16string_view target, std::u16string_view data);
};

// Checks a name for createElement / setAttribute: an XML name ("a", "dc:date").
bool IsValidName(std::u16string_view name);

}  // namespace msxml
