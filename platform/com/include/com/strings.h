// UTF-16 is the system's text; UTF-8 appears only at the edges. The one conversion for every edge.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

UINT SysStringLen(BSTR s);

namespace vlt {

// Invalid input (lone surrogates, bad UTF-8) becomes U+FFFD rather than failing.
std::string to_utf8(std::u16string_view s);
std::u16string from_utf8(std::string_view s);
void append_utf8(std::u16string& out, std::string_view s);  // from_utf8(s) appended
// Strict form: false when the input is not valid UTF-8.
bool from_utf8_strict(std::string_view s, std::u16string& out);
// The code point of a numeric character reference appended as HTML reads one: NUL, a surrogate
// or one beyond U+10FFFF as U+FFFD.
void append_reference(std::u16string& out, char32_t cp);

// A NUL-terminated string (names handed to GetIDsOfNames and the like).
inline std::u16string_view view(const OLECHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
// A BSTR's whole text by its length prefix: a NUL inside it does not cut it short.
inline std::u16string_view bstr_view(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }
// The same as an owned text (a null BSTR is the empty text): the one BSTR-to-text helper.
inline std::u16string bstr_text(BSTR s) { return std::u16string(bstr_view(s)); }

// A BSTR of a text for a call that only reads it (a name asked of GetDispID): a short text is laid
// out in the object's own room, without an allocation. Never given to SysFreeString.
class TempBstr {
 public:
  explicit TempBstr(std::u16string_view s);
  ~TempBstr();
  TempBstr(const TempBstr&) = delete;
  TempBstr& operator=(const TempBstr&) = delete;
  BSTR get() const { return text_; }

 private:
  static constexpr unsigned kRoom = 48;  // characters
  alignas(8) char room_[8 + (kRoom + 1) * sizeof(char16_t)];
  BSTR text_ = nullptr;
  bool owned_ = false;
};

// Case folding of the fixed locale table: ASCII and Latin-1, Greek and Cyrillic basic letters.
// ASCII is folded in line: names and keys are nearly always ASCII, and they are folded per character.
char16_t fold_case_beyond_ascii(char16_t c);
inline char16_t fold_case(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return fold_case_beyond_ascii(c);
}
bool iequals(std::u16string_view a, std::u16string_view b);
int icompare(std::u16string_view a, std::u16string_view b);  // <0, 0, >0
std::u16string to_lower(std::u16string_view s);
std::u16string to_upper(std::u16string_view s);

}  // namespace vlt
