// Numbers as text in the fixed locale, scaled decimals (CY, DECIMAL) and banker's rounding.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "values.h"

namespace vlt::values {

namespace {
constexpr int kMaxDigits38 = 38;

int digit_of(char16_t c, int base) {
  int v = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
  return v < base ? v : -1;
}

// "&H1F" / "&O17": an unsigned integer of at most 64 bits.
bool parse_radix(std::u16string_view s, int base, Parsed& out) {
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char16_t c : s) {
    int d = digit_of(c, base);
    if (d < 0) return false;
    if (v > (~0ull - d) / base) return false;
    v = v * base + d;
  }
  out.digits = v ? std::to_string(v) : std::string();
  out.exp10 = 0;
  out.radix = true;
  return true;
}
}  // namespace

bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0xA0; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool parse_number(std::u16string_view text, Parsed& out) {
  out = Parsed{};
  std::u16string_view s = trim(text);
  if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
    out.neg = s[0] == u'-';
    s.remove_prefix(1);
  }
  if (s.size() >= 2 && s[0] == u'&') {
    if (s[1] == u'H' || s[1] == u'h') return parse_radix(s.substr(2), 16, out);
    if (s[1] == u'O' || s[1] == u'o') return parse_radix(s.substr(2), 8, out);
    return false;
  }
  size_t i = 0;
  int seen = 0, fraction = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      ++seen;
      if (!(out.digits.empty() && c == u'0')) out.digits += static_cast<char>(c);
      if (point) ++fraction;
    } else if (c == u',' && !point && seen > 0) {
      // thousands separator
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (seen == 0) return false;
  long long exp = -fraction;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) eneg = s[i++] == u'-';
    size_t start = i;
    long long e = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
      if (e < 100000) e = e * 10 + (s[i] - u'0');
    if (i == start) return false;
    exp += eneg ? -e : e;
  }
  if (i != s.size()) return false;
  // Trailing zeros of the digits move into the exponent.
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++exp;
  }
  if (out.digits.empty()) exp = 0;
  if (exp > 100000) exp = 100000;
  if (exp < -100000) exp = -100000;
  out.exp10 = static_cast<int>(exp);
  return true;
}

i128 pow10i(int n) {
  i128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

bool to_scaled(const Parsed& p, int scale, i128& m) {
  m = 0;
  if (p.digits.empty()) return true;
  long long size = static_cast<long long>(p.digits.size());
  long long shift = static_cast<long long>(p.exp10) + scale;
  long long keep = size + shift;  // digits left of the cut
  if (keep > kMaxDigits38) return false;
  i128 v = 0;
  for (long long i = 0; i < std::min(keep, size); ++i) v = v * 10 + (p.digits[i] - '0');
  if (shift >= 0) {
    v *= pow10i(static_cast<int>(shift));
  } else {
    // Banker's rounding on the dropped digits (below the cut when keep < 0: the first is a 0).
    int first = keep >= 0 ? p.digits[keep] - '0' : 0;
    bool rest = false;
    for (long long i = keep >= 0 ? keep + 1 : 0; i < size && !rest; ++i) rest = p.digits[i] != '0';
    if (first > 5 || (first == 5 && (rest || (v & 1)))) ++v;
  }
  m = p.neg ? -v : v;
  return true;
}

double to_double(const Parsed& p) {
  if (p.digits.empty()) return p.neg ? -0.0 : 0.0;
  std::string t = p.digits + "e" + std::to_string(p.exp10);
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves d alone on range errors: decide between overflow and underflow.
    d = static_cast<long long>(p.digits.size()) + p.exp10 > 0 ? HUGE_VAL : 0.0;
  }
  return p.neg ? -d : d;
}

i128 rescale(i128 m, int from, int to) {
  if (to >= from) return m * pow10i(to - from);
  i128 div = pow10i(from - to);
  i128 q = m / div, r = m % div;
  i128 half = div / 2;
  i128 ar = r < 0 ? -r : r;
  if (ar > half || (ar == half && (q & 1))) q += m < 0 ? -1 : 1;
  return q;
}

bool round_real(double d, i128& out) {
  if (!std::isfinite(d) || std::fabs(d) >= 1e38) return false;
  double f = std::floor(d);
  double diff = d - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  out = static_cast<i128>(f);
  return true;
}

std::u16string format_scaled(i128 m, int scale) {
  bool neg = m < 0;
  unsigned __int128 v = neg ? -static_cast<unsigned __int128>(m) : static_cast<unsigned __int128>(m);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - scale), frac = digits.substr(digits.size() - scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::u16string out;
  if (neg && (whole != "0" || !frac.empty())) out += u'-';
  for (char c : whole) out += static_cast<char16_t>(c);
  if (!frac.empty()) {
    out += u'.';
    for (char c : frac) out += static_cast<char16_t>(c);
  }
  return out;
}

// OLE writes plain decimals from 1E-06 up to the precision's limit, E notation outside
// ("1E-07", "1E+15" at 15 digits), with the precision's significant digits and no trailing zeros.
std::u16string format_double(double d, int precision, bool half_up) {
  if (d == 0) return u"0";  // no "-0"
  std::u16string out;
  if (!std::isfinite(d)) {
    out = std::isnan(d) ? u"NAN" : d < 0 ? u"-INF" : u"INF";
    return out;
  }
  bool neg = d < 0;
  std::string digits;
  int exp = 0;
  auto split = [&](std::string_view t) {  // "d.ddde+x" into its digits and exponent
    size_t e = t.find('e');
    exp = std::atoi(std::string(t.substr(e + 1)).c_str());
    digits.clear();
    for (char c : t.substr(0, e))
      if (c != '.') digits += c;
  };
  if (half_up) {
    char buf[800];  // every double's exact expansion fits
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific, 767);
    split(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    bool up = digits[static_cast<size_t>(precision)] >= '5';
    digits.resize(static_cast<size_t>(precision));
    for (size_t i = digits.size(); up && i-- > 0;) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        up = false;
      }
    }
    if (up) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exp;
    }
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific, precision - 1);
    split(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text;
  bool plainSmall = exp < 0 && -exp - 1 + static_cast<int>(digits.size()) <= precision;
  if (exp >= precision || (exp < 0 && !plainSmall)) {
    text = digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    std::string mag = std::to_string(exp < 0 ? -exp : exp);
    text += std::string(exp < 0 ? "E-" : "E+") + (mag.size() < 2 ? "0" : "") + mag;
  } else if (exp < 0) {
    text = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    if (digits.size() <= static_cast<size_t>(exp)) digits.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
    text = digits.substr(0, static_cast<size_t>(exp) + 1);
    if (digits.size() > static_cast<size_t>(exp) + 1) text += "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  if (neg) out += u'-';
  for (char c : text) out += static_cast<char16_t>(c);
  return out;
}

bool dec_to_scaled(const DECIMAL& d, i128& m, int& scale) {
  if (d.scale > 28 || (d.sign & ~DECIMAL_NEG)) return false;
  i128 v = (static_cast<i128>(d.Hi32) << 64) | static_cast<i128>(d.Lo64);
  m = (d.sign & DECIMAL_NEG) ? -v : v;
  scale = d.scale;
  return true;
}

bool scaled_to_dec(i128 m, int scale, DECIMAL& out) {
  const i128 limit = static_cast<i128>(1) << 96;
  // Drop as few fraction digits as needed, rounding once from the original value.
  i128 r = m;
  int s = scale;
  while (s > 28 || (s > 0 && (r >= limit || r <= -limit))) r = rescale(m, scale, --s);
  m = r;
  scale = s;
  if (m >= limit || m <= -limit || scale < 0) return false;
  std::memset(&out, 0, sizeof out);
  unsigned __int128 v = m < 0 ? -static_cast<unsigned __int128>(m) : static_cast<unsigned __int128>(m);
  out.sign = m < 0 ? DECIMAL_NEG : 0;
  out.scale = static_cast<BYTE>(scale);
  out.Hi32 = static_cast<ULONG>(v >> 64);
  out.Lo64 = static_cast<ULONGLONG>(v);
  return true;
}

}  // namespace vlt::values
