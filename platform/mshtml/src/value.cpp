#include "mshtml/value.h"

#include <cmath>
#include <limits>

#include "com/strings.h"

namespace vlt::html {

bool Value::to_bool() const {
  switch (v_.index()) {
    case 2: return std::get<2>(v_);
    case 3: return std::get<3>(v_) != 0;
    case 4: { double d = std::get<4>(v_); return d != 0 && !std::isnan(d); }
    case 5: return !std::get<5>(v_).empty();
    case 6: return std::get<6>(v_).p != nullptr;
    default: return false;
  }
}

double Value::to_number() const {
  switch (v_.index()) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return 0;
    case 2: return std::get<2>(v_) ? 1 : 0;
    case 3: return std::get<3>(v_);
    case 4: return std::get<4>(v_);
    case 5: {
      std::string s = to_utf8(std::get<5>(v_));
      std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
      if (b == std::string::npos) return 0;
      s = s.substr(b, e - b + 1);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (!end || *end) return std::numeric_limits<double>::quiet_NaN();
      return d;
    }
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

std::int32_t Value::to_int(std::int32_t fallback) const {
  double d = to_number();
  if (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) return fallback;
  return static_cast<std::int32_t>(d);
}

static String number_text(double d) {
  if (std::isnan(d)) return u"NaN";
  if (std::isinf(d)) return d > 0 ? u"Infinity" : u"-Infinity";
  if (d == std::floor(d) && std::fabs(d) < 1e15) return from_utf8(std::to_string(static_cast<long long>(d)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return from_utf8(buf);
}

String Value::to_string() const {
  switch (v_.index()) {
    case 2: return std::get<2>(v_) ? u"true" : u"false";
    case 3: return from_utf8(std::to_string(std::get<3>(v_)));
    case 4: return number_text(std::get<4>(v_));
    case 5: return std::get<5>(v_);
    case 6: return std::get<6>(v_).p ? u"[object]" : u"null";
    default: return {};
  }
}

bool Value::operator==(const Value& o) const {
  if (v_.index() != o.v_.index()) return false;
  if (is_object()) return object() == o.object();
  return v_ == o.v_;
}

}  // namespace vlt::html
