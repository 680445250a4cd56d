// Several language texts of one plug-in in one fetch, through the core library's Tools.
#pragma once

#include <string>
#include <vector>

#include "com/com.h"

namespace vlt::system {

// The system plug-in, whose language texts the system's services show.
inline constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";

// `language` is a language object (a client context's Language, or an agent); `keys` a comma list.
// `texts` is replaced by one text per key in order, "" for an item that is not a string.
// E_INVALIDARG for a null language object; a failure of Tools or of the language is returned.
HRESULT GetLanguageTexts(IDispatch* language, std::u16string_view keys, std::u16string_view plugin,
                         std::vector<std::u16string>& texts, const VARIANT& raw);

}  // namespace vlt::system
