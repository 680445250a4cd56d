// Text placed into HTML markup.
#pragma once

#include "inet/html_sanitize.h"

namespace vltbase {

// Text for HTML content and quoted attribute values: & < > " and ' escaped.
using vlt::inet::html::HtmlEscape;

}  // namespace vltbase
