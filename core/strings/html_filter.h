// The HTML filter of SafeHTML and FilterHTML, run on a live element tree.
//
// Safe mode is an allow-list: plain formatting elements and attributes stay; script-bearing
// elements (script, style, link, frames, objects, forms, meta, base, svg, ...) go with their
// content; any other element is replaced by its children; comments go; href and src keep only
// what the URL policy lets a trusted page link, as it read them; inline styles keep only
// layout and typography properties whose values load nothing. Text is escaped by serialisation.
// Without safe mode only the addresses are fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mshtml/dom.h"

namespace vlt::core::strings {

struct FilterSettings {
  bool safe = false;
  bool fixUrls = true;
  std::optional<std::u16string> baseUrl;  // set: addresses are made absolute against it
};

// Filters root and its subtree in place (without recursion, so any depth is fine). A root that
// is itself script-bearing is removed in safe mode.
HRESULT FilterElementTree(vlt::html::Element& root, const FilterSettings& settings);

// A style text with every "expression" and "behavior" (any case) neutralised in place.
std::u16string NeutraliseStyleWords(std::u16string_view css);

}  // namespace vlt::core::strings
