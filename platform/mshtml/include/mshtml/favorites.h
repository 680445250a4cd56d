// Favourites: internet shortcut files ("[InternetShortcut]", "URL=<address>") in the favourites
// folder (SHGetFolderPathW's CSIDL_FAVORITES), as the bookmark import reads them.
#pragma once

#include <functional>
#include <optional>

#include "mshtml/dom.h"

namespace vlt::html {

// The name made one file name: "/" and controls become "_", spaces at either end go; empty, "."
// or "..": the address's host, else "Favourite". Long names are cut to fit a file name.
String favorite_file_name(std::u16string_view name, std::u16string_view url);

// Asks the person for the favourite's name (the suggested one the default): the name, or nothing
// when the person cancelled.
using AskFavoriteName = std::function<std::optional<String>(const String& suggested)>;

// Adds a favourite for url: the name asked through ask (name suggested) when given, then
// "<name>.url" (or "<name> (2).url", ... beside one of that name, never replacing a file) written
// into the favourites folder, made when missing. S_OK with the file's path in written; S_FALSE
// when the person cancelled (nothing written); an error with its error info when the address is
// not one the organiser opens (nothing asked) or the file cannot be written.
HRESULT add_favorite(std::u16string_view url, std::u16string_view name, const AskFavoriteName& ask = {},
                     String* written = nullptr);

}  // namespace vlt::html
