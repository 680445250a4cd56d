// An allow-list HTML sanitiser for fragments that came from outside (the clipboard): only plain
// formatting elements and attributes are kept, script-bearing elements are dropped with their
// content, links and images keep only http, https, ftp, mailto, vlt and relative addresses
// (made absolute against `base` when one is given), and all text is re-escaped.
#pragma once

#include <string>
#include <string_view>

#include "vltbase/html_text.h"

namespace vlt::core::host {

// Which addresses a sanitised fragment keeps in href and src.
enum class UrlRule {
  kPasted,  // the safe schemes of IsSafeUrl (a person's own clipboard)
  kWeb,     // http and https only, relative ones made absolute against the base (dropped without
            // one): stored text from the web must not reach the system's own vlt: pages
};
std::u16string SanitizeHtmlFragment(std::u16string_view html, std::u16string_view base, UrlRule rule = UrlRule::kPasted);
using vltbase::HtmlEscape;
// An address that may appear in href or src: http, https, ftp, mailto, vlt, or no scheme at all.
bool IsSafeUrl(std::u16string_view url);
// An absolute http or https address.
bool IsWebUrl(std::u16string_view url);

}  // namespace vlt::core::host
