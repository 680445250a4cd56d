// Text placed into HTML markup.
#pragma once

#include <string>
#include <string_view>

namespace vltbase {

// Text for HTML content and quoted attribute values: & < > " and ' escaped.
std::u16string HtmlEscape(std::u16string_view text);

}  // namespace vltbase
