// An allow-list HTML sanitiser for fragments that came from outside (the clipboard): only plain
// formatting elements and attributes are kept, script-bearing elements are dropped with their
// content, links and images keep only http, https, ftp, mailto, vlt and relative addresses
// (made absolute against `base` when one is given), and all text is re-escaped.
#pragma once

#include <string>
#include <string_view>

#include "vltbase/html_text.h"

namespace vlt::core::host {

std::u16string SanitizeHtmlFragment(std::u16string_view html, std::u16string_view base);
using vltbase::HtmlEscape;
// An address that may appear in href or src: http, https, ftp, mailto, vlt, or no scheme at all.
bool IsSafeUrl(std::u16string_view url);

}  // namespace vlt::core::host
