// TextFile: whole text files and streams to strings (byte-order marks first, then UTF-8 told from
// the ANSI code page) and strings back to files in a chosen encoding.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace vlt::core::host {

// Decodes bytes by the marks and the code page (-1: detect); codePage receives what was found,
// utf8Header whether a UTF-8 mark led the text. Fails only for a code page the platform lacks.
HRESULT DecodeText(std::string_view bytes, LONG& codePage, bool& utf8Header, std::u16string& out);
// Encodes text for a code page (-1 is UTF-16 little-endian), with the mark of the Unicode forms.
HRESULT EncodeText(std::u16string_view text, LONG codePage, std::string& out);
// The UTF-8 test used when the platform cannot convert strictly: well-formed sequences of two to
// four bytes.
bool LooksLikeUtf8(std::string_view bytes);

}  // namespace vlt::core::host
