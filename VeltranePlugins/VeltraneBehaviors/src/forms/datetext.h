// Dates as the calendar keeps them (OLE dates with a status) and their texts: one strftime-style
// pattern both formats and parses, so that a date written into markup or an input reads back as
// the same day whatever the locale. Names (%a, %b) come from the page's language store.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "com/variant.h"
#include "win32/clock.h"

namespace vlt::behaviors::forms {

struct DateValue {
  enum Status { kValid, kInvalid, kNull };
  Status status = kValid;
  DATE value = 0;
  bool valid() const { return status == kValid; }
  // Equal when both are valid and less than half a second apart, or both null.
  bool operator==(const DateValue& o) const {
    if (status == kValid && o.status == kValid) return std::fabs(value - o.value) < 5.787037037037037e-6;
    return status == kNull && o.status == kNull;
  }
  static DateValue Invalid() { return {kInvalid, 0}; }
};

struct DateNames {
  std::vector<std::u16string> days, months;  // abbreviated, Sunday and January first
};

inline SYSTEMTIME Parts(const DateValue& d) {
  SYSTEMTIME st{};
  VariantTimeToSystemTime(d.value, &st);
  return st;
}
inline DateValue FromParts(int y, int m, int day, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  DateValue out;
  if (!SystemTimeToVariantTime(&st, &out.value)) return DateValue::Invalid();
  return out;
}
inline int DaysInMonth(int y, int m) {
  static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : k[(m - 1) % 12];
}
inline DateValue Today() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return FromParts(st.wYear, st.wMonth, st.wDay);
}
inline DateValue DayOf(const DateValue& d) {
  if (!d.valid()) return d;
  SYSTEMTIME st = Parts(d);
  return FromParts(st.wYear, st.wMonth, st.wDay);
}

namespace detail {
inline std::u16string Num(int n, int width, char16_t pad = u'0') {
  std::string s = std::to_string(n);
  std::u16string out(s.begin(), s.end());
  while (static_cast<int>(out.size()) < width) out.insert(out.begin(), pad);
  return out;
}
inline const std::u16string& Name(const std::vector<std::u16string>& list, size_t i) {
  static const std::u16string none;
  return i < list.size() ? list[i] : none;
}
inline bool Digits(std::u16string_view t, size_t& at, int maxWidth, int& out) {
  size_t start = at;
  out = 0;
  while (at < t.size() && static_cast<int>(at - start) < maxWidth && t[at] >= u'0' && t[at] <= u'9')
    out = out * 10 + (t[at++] - u'0');
  return at > start;
}
inline bool Lower(char16_t a, char16_t b) {
  auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return low(a) == low(b);
}
// The longest name of the list that the text holds at `at` (case-insensitive); its index.
inline int MatchName(std::u16string_view t, size_t& at, const std::vector<std::u16string>& names) {
  int best = -1;
  size_t bestLen = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string& n = names[i];
    if (n.empty() || n.size() <= bestLen || at + n.size() > t.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) same = Lower(t[at + k], n[k]);
    if (same) best = static_cast<int>(i), bestLen = n.size();
  }
  if (best >= 0) at += bestLen;
  return best;
}
}  // namespace detail

// Conversions: %Y %y %m %d %e %H %I %M %S %p %j %a %A %b %B %%; anything else is copied.
inline std::u16string FormatDate(const DateValue& d, std::u16string_view pattern, const DateNames& names) {
  if (d.status == DateValue::kNull) return {};
  if (!d.valid()) return u"Invalid DateTime";
  using detail::Num;
  SYSTEMTIME st = Parts(d);
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c != u'%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    switch (pattern[++i]) {
      case u'Y': out += Num(st.wYear, 4); break;
      case u'y': out += Num(st.wYear % 100, 2); break;
      case u'm': out += Num(st.wMonth, 2); break;
      case u'd': out += Num(st.wDay, 2); break;
      case u'e': out += Num(st.wDay, 2, u' '); break;
      case u'H': out += Num(st.wHour, 2); break;
      case u'I': out += Num(st.wHour % 12 == 0 ? 12 : st.wHour % 12, 2); break;
      case u'M': out += Num(st.wMinute, 2); break;
      case u'S': out += Num(st.wSecond, 2); break;
      case u'p': out += st.wHour < 12 ? u"AM" : u"PM"; break;
      case u'j': {
        int yday = st.wDay;
        for (int m = 1; m < st.wMonth; ++m) yday += DaysInMonth(st.wYear, m);
        out += Num(yday, 3);
        break;
      }
      case u'a': case u'A': out += detail::Name(names.days, st.wDayOfWeek); break;
      case u'b': case u'B': out += detail::Name(names.months, st.wMonth - 1u); break;
      case u'%': out += u'%'; break;
      default: out += u'%'; out += pattern[i]; break;
    }
  }
  return out;
}

// Reads a text written with the pattern; fields the pattern lacks take the day 1, the month 1,
// the current year and the time 00:00:00. A text that does not follow the pattern (or names a day
// that does not exist) is invalid.
inline DateValue ParseDate(std::u16string_view t, std::u16string_view pattern, const DateNames& names) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  int y = now.wYear, m = 1, d = 1, h = 0, mi = 0, s = 0;
  std::optional<bool> pm;
  size_t at = 0;
  auto skipSpace = [&] { while (at < t.size() && (t[at] == u' ' || t[at] == u'\t')) ++at; };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c == u' ') {
      skipSpace();
      continue;
    }
    if (c != u'%' || i + 1 == pattern.size()) {
      if (at >= t.size() || !detail::Lower(t[at], c)) return DateValue::Invalid();
      ++at;
      continue;
    }
    char16_t k = pattern[++i];
    int n = 0;
    switch (k) {
      case u'Y': if (!detail::Digits(t, at, 4, y)) return DateValue::Invalid(); break;
      case u'y': if (!detail::Digits(t, at, 2, n)) return DateValue::Invalid(); y = n < 70 ? 2000 + n : 1900 + n; break;
      case u'm': if (!detail::Digits(t, at, 2, m)) return DateValue::Invalid(); break;
      case u'e': skipSpace(); [[fallthrough]];
      case u'd': if (!detail::Digits(t, at, 2, d)) return DateValue::Invalid(); break;
      case u'H': if (!detail::Digits(t, at, 2, h)) return DateValue::Invalid(); break;
      case u'I': if (!detail::Digits(t, at, 2, h)) return DateValue::Invalid(); break;
      case u'M': if (!detail::Digits(t, at, 2, mi)) return DateValue::Invalid(); break;
      case u'S': if (!detail::Digits(t, at, 2, s)) return DateValue::Invalid(); break;
      case u'j': if (!detail::Digits(t, at, 3, n)) return DateValue::Invalid(); break;
      case u'p': {
        int which = detail::MatchName(t, at, {u"AM", u"PM"});
        if (which < 0) return DateValue::Invalid();
        pm = which == 1;
        break;
      }
      case u'a': case u'A': if (detail::MatchName(t, at, names.days) < 0) return DateValue::Invalid(); break;
      case u'b': case u'B': {
        int which = detail::MatchName(t, at, names.months);
        if (which < 0) return DateValue::Invalid();
        m = which + 1;
        break;
      }
      case u'%': if (at >= t.size() || t[at] != u'%') return DateValue::Invalid(); ++at; break;
      default: return DateValue::Invalid();
    }
  }
  skipSpace();
  if (at != t.size()) return DateValue::Invalid();
  if (pm) {
    if (h < 1 || h > 12) return DateValue::Invalid();
    h = h % 12 + (*pm ? 12 : 0);
  }
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m) || h > 23 || mi > 59 || s > 59 || y < 100 || y > 9999)
    return DateValue::Invalid();
  return FromParts(y, m, d, h, mi, s);
}

}  // namespace vlt::behaviors::forms
