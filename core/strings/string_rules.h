// The text rules of the string helpers, free of COM so that they can be tested as tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlt::core::strings {

// Fills {0}, {1}, ... one index after another, so text an argument brings in meets the
// replacements of later indexes. nullopt when the result would grow beyond kMaxFormatLength.
inline constexpr std::size_t kMaxFormatLength = 16u << 20;
std::optional<std::u16string> FormatPlaceholders(std::u16string_view format, const std::vector<std::u16string>& args,
                                                 std::size_t maxLength = kMaxFormatLength);

enum class TrimSide { both, left, right };
// Without a target (or an empty one) white space goes; otherwise every character of the target.
std::u16string TrimText(std::u16string_view text, std::u16string_view target, TrimSide side);

// Positions in UTF-16 code units, ignoring case; -1 when not found.
long IndexOfNoCase(std::u16string_view text, std::u16string_view sub, long start);
// Only an occurrence that begins before `end` (the whole text without one).
long LastIndexOfNoCase(std::u16string_view text, std::u16string_view sub, std::optional<long> end);

// "/xmp" (any case) has its slash replaced by a point, so the text cannot close an <xmp> block.
std::u16string SafeXmpText(std::u16string_view text);
// onlyQuot: only " becomes &quot;. Otherwise & < > " ' are escaped, so the text is safe in element
// content and in quoted attribute values alike.
std::u16string EscapeXmlText(std::u16string_view text, bool onlyQuot);
// The text inside a double-quoted script string literal.
std::u16string EscapeScriptString(std::u16string_view text);

// Template text with [#field#], [*field*] and [%code%] tokens as script that concatenates the
// literal text with the token expressions.
std::u16string CompileTemplate(std::u16string_view source, std::u16string_view entityName,
                               std::u16string_view functionDefine, bool onlyQuot);

// Colour text "#RRGGBB": false (channels unchanged) when the text is not 7 characters long;
// otherwise channels are read two hex digits each up to the first character that does not fit.
bool ParseColorText(std::u16string_view text, long channels[3]);
// prefix then each channel as at least two upper-case hex digits (a negative one as eight).
std::u16string FormatColorText(std::u16string_view prefix, const long channels[3]);

}  // namespace vlt::core::strings
