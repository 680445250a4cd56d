// Text, URL and date helpers of Tools that other objects of the library call directly.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCore.h"
#include "atl/ptr.h"

namespace vlt::core::host {

// A character-set name (utf-8, gb2312, windows-1252, ...) as a Windows code page; -1 when unknown.
LONG CodePageFromCharsetName(std::u16string_view name);
// A string is a character-set name, anything else a number; -1 (UTF-8) by default.
LONG CodePageFromVariant(const VARIANT& v);
// Bytes of text in a code page (-1: UTF-8); false when the code page cannot represent it at all.
bool WideToCodePage(std::u16string_view text, LONG codePage, std::string& out);
// ASCII letters, digits and ! ' ( ) * - . / : _ ~ kept, every other byte %xx (lower case). The
// empty text when the code page is unusable.
std::u16string EscapeUrlInCodePage(std::u16string_view text, LONG codePage);
// %xx sequences decoded as bytes of the code page (-1: UTF-8); an invalid escape ends decoding.
std::u16string UnescapeUrlInCodePage(std::u16string_view text, LONG codePage);
// name=value pieces cut at sep, unescaped as UTF-8, into the one record of a new entity set.
HRESULT ParseNameValuePairs(const BSTR text, char16_t sep, bool trim, IEntityset** out);

// Dates: empty, null or missing is now (local time, whole seconds); script Date objects give
// their getVarDate; anything else converts. E_INVALIDARG when the value is no date.
HRESULT VariantToDateTime(const VARIANT& v, DATE& out, bool& wasNow);
// Local time and UTC, by the time-zone rules in force at that date (daylight saving included).
HRESULT ConvertDateTimeZone(const VARIANT& v, bool toUtc, DATE& out);
// The date forms of ParseDatetime: the platform's parser, ISO-like and CJK dates with an optional
// time, HTTP dates, and "dd Mon yyyy hh:mm:ss" anywhere in the text.
bool ParseDatetimeText(std::u16string_view text, DATE& out);

}  // namespace vlt::core::host
