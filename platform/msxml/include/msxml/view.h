// Read-only views of a loaded tree's elements, for walks that read many nodes once (feeds): names,
// attribute values and text are the tree's own UTF-8, read in place, and no node handle (with its
// identity record) is made. A view is a plain pointer: it stays valid while its node is in the
// tree and nobody edits the tree; keep a Node when the node must outlive the walk.
//
// What a view answers agrees with the Node of the same element (names as written, text as
// Node::text gives it, markup as Node::xml writes it), in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "msxml/dom.h"

namespace msxml {

class AttributeView {
 public:
  AttributeView() = default;
  explicit operator bool() const { return a_ != nullptr; }

  std::string_view name() const;  // qualified, as written: "xml:base", "xmlns:dc"
  std::string_view local_name() const;
  std::string_view prefix() const;
  // The value; in place when it is one piece (as loaded), else assembled in `scratch`.
  std::string_view value(std::string& scratch) const;
  AttributeView next() const;

 private:
  friend class ElementView;
  explicit AttributeView(const void* a) : a_(a) {}
  const void* a_ = nullptr;
};

class ElementView {
 public:
  ElementView() = default;
  explicit ElementView(const Node& element);  // null unless the node is an element
  explicit operator bool() const { return n_ != nullptr; }
  friend bool operator==(const ElementView& a, const ElementView& b) { return a.n_ == b.n_; }

  std::string_view name() const;  // qualified, as written: "dc:date"
  std::string_view local_name() const;
  std::string_view prefix() const;

  ElementView parent() const;        // null above the document element
  ElementView first_child() const;   // the first child element
  ElementView next_sibling() const;  // the next sibling element

  AttributeView first_attribute() const;
  // An attribute's value by its qualified name; none when the element has no such attribute.
  std::optional<std::string_view> attribute(std::string_view name, std::string& scratch) const;

  // The descendant text as Node::text gives it (white space off both ends unless xml:space
  // keeps it); in place when the element holds one piece of text, else assembled in `scratch`.
  std::string_view text(std::string& scratch) const;
  // Appends the markup of the element's children, as Node::xml writes each.
  void append_inner_xml(std::string& out) const;

  Node node() const;  // a handle on the element

 private:
  explicit ElementView(const void* n) : n_(n) {}
  const void* n_ = nullptr;
};

}  // namespace msxml
