// The allow-list HTML sanitiser for fragments that came from outside (the clipboard, stored web
// text): the platform's, which the browser view uses for what a person typed too.
#pragma once

#include "inet/html_sanitize.h"
#include "vltbase/html_text.h"

namespace vlt::core::host {

using inet::html::SanitizeHtmlFragment;
using inet::html::UrlRule;
using vltbase::HtmlEscape;

}  // namespace vlt::core::host
