// An allow-list HTML sanitiser for fragments that came from outside (the clipboard): only plain
// formatting elements and attributes are kept, script-bearing elements are dropped with their
// content, links and images keep only the addresses the URL policy lets a page link (made
// absolute against `base` when one is given), and all text is re-escaped.
#pragma once

#include <string>
#include <string_view>

#include "vltbase/html_text.h"

namespace vlt::core::host {

// Which addresses a sanitised fragment keeps in href and src (the URL policy's links).
enum class UrlRule {
  kPasted,  // a trusted page's links (a person's own clipboard)
  kWeb,     // restricted links, relative ones made absolute against the base (dropped without
            // one): stored text from the web must not reach the system's own vlt: pages
};
std::u16string SanitizeHtmlFragment(std::u16string_view html, std::u16string_view base, UrlRule rule = UrlRule::kPasted);
using vltbase::HtmlEscape;

}  // namespace vlt::core::host
