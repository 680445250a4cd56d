// What the parser does to the HTML and addresses of feed content: relative addresses resolved
// against the base in scope, and HTML made plain text where a text is wanted (titles,
// descriptions).
#pragma once

#include <string>
#include <string_view>

namespace vlt::feed {

// The address trimmed of white space and, when it is relative and there is a base, resolved
// against the base; otherwise as it is.
std::u16string ResolveUri(std::u16string_view base, std::u16string_view uri);
// The markup (UTF-8, as the document holds it) with the relative href and src attribute values
// of its tags resolved against the base; the rest stays character for character.
std::u16string ResolveHtmlUrls(std::string_view html, std::u16string_view base);
// The text of a piece of HTML: tags dropped, character references decoded.
std::u16string HtmlToText(std::u16string_view html);
// XML white space off both ends.
std::u16string Trim(std::u16string_view s);

}  // namespace vlt::feed
