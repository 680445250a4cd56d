#include "dates.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace vlt::feed {
namespace {

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  int offsetMinutes = 0;  // east of UTC
};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool ToDate(const Fields& f, DATE& out) {
  if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysIn(f.year, f.month))
    return false;
  if (f.hour < 0 || f.hour > 24 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second >= 61) return false;
  if (f.hour == 24 && (f.minute || f.second)) return false;
  double second = f.second >= 60 ? 59 : f.second;  // a leap second is the last second of its minute
  constexpr long long kOleEpochFromUnix = 25569;  // 1899-12-30 to 1970-01-01
  double days = static_cast<double>(DaysFromCivil(f.year, f.month, f.day) + kOleEpochFromUnix);
  double time = ((f.hour * 60.0 + f.minute - f.offsetMinutes) * 60.0 + second) / 86400.0;
  out = days + time;
  return true;
}

// A cursor over ASCII text (dates are ASCII; anything else fails the parse).
class Cursor {
 public:
  explicit Cursor(std::string s) : s_(std::move(s)) {}
  bool end() const { return i_ >= s_.size(); }
  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void skip_space() {
    while (!end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly `min` to `max` digits.
  bool digits(int min, int max, int& value, int* count = nullptr) {
    int n = 0;
    value = 0;
    while (n < max && std::isdigit(static_cast<unsigned char>(peek()))) value = value * 10 + (s_[i_++] - '0'), ++n;
    if (count) *count = n;
    return n >= min;
  }
  std::string word() {
    std::string w;
    while (std::isalpha(static_cast<unsigned char>(peek()))) w += static_cast<char>(std::tolower(s_[i_++]));
    return w;
  }
  double fraction() {  // after a '.' or ','
    double f = 0, scale = 0.1;
    while (std::isdigit(static_cast<unsigned char>(peek()))) f += (s_[i_++] - '0') * scale, scale /= 10;
    return f;
  }
  size_t pos() const { return i_; }
  void seek(size_t p) { i_ = p; }

 private:
  std::string s_;
  size_t i_ = 0;
};

// "+hh:mm", "+hhmm", "+hh", "Z"; false when something else is there.
bool NumericOffset(Cursor& c, int& minutes) {
  if (c.eat('Z') || c.eat('z')) return minutes = 0, true;
  char sign = c.peek();
  if (sign != '+' && sign != '-') return false;
  c.eat(sign);
  int h = 0, m = 0, n = 0;
  if (!c.digits(2, 4, h, &n)) return false;
  if (n == 4) {
    m = h % 100, h /= 100;
  } else if (n == 2) {
    if (c.eat(':') && !c.digits(2, 2, m)) return false;
  } else {
    return false;
  }
  if (h > 23 || m > 59) return false;
  minutes = (h * 60 + m) * (sign == '-' ? -1 : 1);
  return true;
}

// Zone names of RFC 822: UT, GMT, the US zones and the military letters (A to M east, N to Y
// west, as military time counts them; RFC 822's own table has the signs the wrong way round).
bool NamedZone(const std::string& name, int& minutes) {
  static const struct {
    const char* name;
    int hours;
  } kZones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4}, {"cst", -6},
                {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  for (const auto& z : kZones)
    if (name == z.name) return minutes = z.hours * 60, true;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'y' && name[0] != 'j') {
    char l = name[0];
    int h = l <= 'i' ? l - 'a' + 1 : l <= 'm' ? l - 'k' + 10 : -(l - 'n' + 1);
    return minutes = h * 60, true;
  }
  return false;
}

int MonthOf(const std::string& w) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (w.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (w.compare(0, 3, kMonths[i]) == 0) return i + 1;
  return 0;
}

bool TimeOfDay(Cursor& c, Fields& f, bool basicAllowed) {
  int n = 0;
  if (!c.digits(1, 2, f.hour, &n)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, 2, f.minute)) return false;
    if (c.eat(':')) {
      int s = 0;
      if (!c.digits(2, 2, s)) return false;
      f.second = s;
      if (c.eat('.') || c.eat(',')) f.second += c.fraction();
    }
    return true;
  }
  if (!basicAllowed || n != 2) return false;
  // Basic form: hh[mm[ss]]
  if (c.digits(2, 2, f.minute)) {
    int s = 0;
    if (c.digits(2, 2, s)) {
      f.second = s;
      if (c.eat('.') || c.eat(',')) f.second += c.fraction();
    }
  }
  return true;
}

// RFC 822 / 2822: [day ","] dd mon yy[yy] hh:mm[:ss] [zone]
bool Rfc822(const std::string& text, Fields& f) {
  Cursor c(text);
  c.skip_space();
  size_t at = c.pos();
  std::string w = c.word();
  if (!w.empty() && MonthOf(w) == 0) {  // a day name
    c.skip_space();
    c.eat(',');
    c.skip_space();
  } else {
    c.seek(at);
  }
  // "dd mon yyyy" or, as some feeds write it, "mon dd yyyy".
  if (std::isdigit(static_cast<unsigned char>(c.peek()))) {
    if (!c.digits(1, 2, f.day)) return false;
    c.skip_space();
    c.eat('-');
    f.month = MonthOf(c.word());
  } else {
    f.month = MonthOf(c.word());
    c.skip_space();
    if (!c.digits(1, 2, f.day)) return false;
    c.eat(',');
  }
  if (!f.month) return false;
  c.skip_space();
  c.eat('-');
  int n = 0;
  if (!c.digits(2, 4, f.year, &n) || n == 3) return false;
  if (n == 2) f.year += f.year < 50 ? 2000 : 1900;
  c.skip_space();
  if (c.end()) return true;  // a date without a time: midnight
  if (!TimeOfDay(c, f, false)) return false;
  c.skip_space();
  if (c.end()) return true;
  if (!NumericOffset(c, f.offsetMinutes)) {
    std::string zone = c.word();
    if (!NamedZone(zone, f.offsetMinutes)) return false;
    c.skip_space();
    // "GMT+02:00" and the like.
    if (zone == "gmt" || zone == "ut" || zone == "utc") {
      int extra = 0;
      if (NumericOffset(c, extra)) f.offsetMinutes += extra;
    }
  }
  c.skip_space();
  if (c.eat('(')) return true;  // a comment such as "(PST)"
  return c.end();
}

// ISO 8601 / RFC 3339 / W3C-DTF: yyyy[-mm[-dd]][Thh:mm[:ss[.f]][zone]] and the basic forms.
bool Iso8601(const std::string& text, Fields& f) {
  Cursor c(text);
  c.skip_space();
  int n = 0;
  if (!c.digits(4, 4, f.year)) return false;
  f.month = f.day = 1;
  if (c.eat('-')) {
    if (!c.digits(2, 2, f.month)) return false;
    if (c.eat('-') && !c.digits(1, 2, f.day)) return false;
  } else if (std::isdigit(static_cast<unsigned char>(c.peek()))) {
    if (!c.digits(4, 4, n)) return false;
    f.month = n / 100, f.day = n % 100;
  } else if (!c.end()) {
    return false;
  }
  if (c.end()) return true;
  char sep = c.peek();
  if (sep == 'T' || sep == 't' || sep == ' ') {
    c.eat(sep);
    c.skip_space();
    if (!TimeOfDay(c, f, true)) return false;
  }
  c.skip_space();
  if (c.end()) return true;
  if (!NumericOffset(c, f.offsetMinutes) && !NamedZone(c.word(), f.offsetMinutes)) return false;
  c.skip_space();
  return c.end();
}

}  // namespace

bool ParseFeedDate(std::u16string_view text, DATE& utc) {
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t ch : text) {
    if (ch > 0x7F) return false;
    ascii += static_cast<char>(ch);
  }
  size_t b = ascii.find_first_not_of(" \t\r\n"), e = ascii.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  ascii = ascii.substr(b, e - b + 1);
  Fields f;
  if (Iso8601(ascii, f) && ToDate(f, utc)) return true;
  f = Fields{};
  return Rfc822(ascii, f) && ToDate(f, utc);
}

}  // namespace vlt::feed
