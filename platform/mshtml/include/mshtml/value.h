// A value held by the HTML engine: attribute and expando values, event return values, script
// results. Kept free of VARIANT so that the engine's core runs without the conversion library;
// the dispatch surface converts at its edge.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "atl/ptr.h"
#include "com/interfaces.h"

namespace vlt::html {

using String = std::u16string;

struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(Null) : v_(Null{}) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int32_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(String s) : v_(std::move(s)) {}
  Value(const char16_t* s) : v_(String(s)) {}
  Value(IUnknown* o) : v_(CComPtr<IUnknown>(o)) {}

  bool empty() const { return v_.index() == 0; }
  bool null() const { return v_.index() == 1; }
  bool is_bool() const { return v_.index() == 2; }
  bool is_int() const { return v_.index() == 3; }
  bool is_number() const { return v_.index() == 3 || v_.index() == 4; }
  bool is_string() const { return v_.index() == 5; }
  bool is_object() const { return v_.index() == 6; }

  // Script-like conversions: "" and 0 and empty are false, objects are true.
  bool to_bool() const;
  double to_number() const;  // NaN when the text is no number
  std::int32_t to_int(std::int32_t fallback = 0) const;
  String to_string() const;  // empty/null give ""; true/false give "true"/"false"
  // The same text, read in place when the value is text (a page's markup); else held in `room`.
  std::u16string_view text(String& room) const {
    if (const String* s = string_ptr()) return *s;
    return room = to_string();
  }
  IUnknown* object() const { return is_object() ? std::get<6>(v_).p : nullptr; }
  const String* string_ptr() const { return std::get_if<5>(&v_); }

  // The same kind and the same value (objects by pointer).
  bool operator==(const Value& o) const;

 private:
  std::variant<std::monostate, Null, bool, std::int32_t, double, String, CComPtr<IUnknown>> v_;
};

}  // namespace vlt::html
