// Markup from outside the engine's own pages (the clipboard, stored web text, what a person typed
// in a browser's editable content): an allow-list sanitiser, and the escape for text in markup.
// Only plain formatting elements and attributes are kept, script-bearing elements are dropped
// with their content, links and images keep only the addresses the URL policy lets a page link
// (made absolute against `base` when one is given), and all text is re-escaped.
#pragma once

#include <string>
#include <string_view>

namespace vlt::inet::html {

// Text for HTML content and quoted attribute values: & < > " and ' escaped.
std::u16string HtmlEscape(std::u16string_view text);

// Which addresses a sanitised fragment keeps in href and src (the URL policy's links).
enum class UrlRule {
  kPasted,  // a trusted page's links (a person's own clipboard, a person's own typing)
  kWeb,     // restricted links, relative ones made absolute against the base (dropped without
            // one): stored text from the web must not reach the system's own vlt: pages
};
std::u16string SanitizeHtmlFragment(std::u16string_view html, std::u16string_view base, UrlRule rule = UrlRule::kPasted);

}  // namespace vlt::inet::html
