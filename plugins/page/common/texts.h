// What the page zone and the sidebar service both read: the page plug-in's language texts and the
// web-part catalog of every plug-in, by kind GUID.
#pragma once

#include <map>
#include <string>

#include "atl/ptr.h"

namespace vlt::page {

inline constexpr char16_t kPagePluginGuid[] = u"{00000000-0000-0000-0002-000000000005}";

// The page plug-in's text of the key from a language store (raw: as stored, for XML texts); empty
// when there is no store or no such text.
std::u16string LanguageText(IDispatch* language, const char16_t* key, bool raw = false);
// A raw XML text with its language references replaced through the tools' TranslateString.
std::u16string TranslatedText(IDispatch* language, IDispatch* tools, const char16_t* key);

// The definitions of every installed web part (kind GUID to its definition's XML text) from the
// shell tools of an object package; a later definition of the same kind replaces an earlier one.
// Empty when the catalog cannot be read: every kind is then unknown.
std::map<std::u16string, std::u16string> ReadWebPartCatalog(IDispatch* package);

}  // namespace vlt::page
