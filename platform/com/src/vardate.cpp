// OLE dates: days since 1899-12-30 with the time of day as the fraction; for negative dates the
// fraction still counts forward from the day (-1.25 is 1899-12-29 06:00). Text uses the fixed
// en-US table: "M/D/YYYY h:mm:ss AM".
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "com/strings.h"
#include "values.h"

namespace vlt::values {

namespace {
constexpr long long kUnixDay = 25569;  // 1970-01-01

long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(long long y, unsigned m) {
  static const unsigned n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : n[m - 1];
}

// Whole day and seconds into it; false out of range.
bool split(DATE d, long long& day, long long& secs) {
  if (!in_date_range(d)) return false;
  double whole = std::trunc(d);
  day = static_cast<long long>(whole);
  secs = std::llround(std::fabs(d - whole) * 86400.0);
  if (secs >= 86400) {
    if (day + 1 >= static_cast<long long>(kMaxDate)) secs = 86399;
    else { secs -= 86400; ++day; }
  }
  return true;
}

DATE join(long long day, long long secs) {
  double frac = static_cast<double>(secs) / 86400.0;
  return day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
}

void append_num(std::u16string& out, long long v, int width) {
  std::string t = std::to_string(v);
  while (static_cast<int>(t.size()) < width) t.insert(t.begin(), '0');
  for (char c : t) out += static_cast<char16_t>(c);
}

const char16_t* const kMonths[] = {u"january", u"february", u"march", u"april", u"may", u"june", u"july",
                                   u"august", u"september", u"october", u"november", u"december"};
const char16_t* const kDays[] = {u"sunday", u"monday", u"tuesday", u"wednesday", u"thursday", u"friday", u"saturday"};

// Full name or its first three letters (and "sept"); 0 when not a month.
int month_of(std::u16string_view w) {
  for (int i = 0; i < 12; ++i) {
    std::u16string_view full(kMonths[i]);
    if (vlt::iequals(w, full) || vlt::iequals(w, full.substr(0, 3)) || (i == 8 && vlt::iequals(w, u"sept"))) return i + 1;
  }
  return 0;
}
bool is_weekday(std::u16string_view w) {
  for (auto* d : kDays) {
    std::u16string_view full(d);
    if (vlt::iequals(w, full) || vlt::iequals(w, full.substr(0, 3))) return true;
  }
  return false;
}

struct Token {
  enum Kind { Num, Word, Sep } kind;
  long long num = 0;
  int ndigits = 0;
  std::u16string_view text;
  char16_t sep = 0;
  bool used = false;
};

bool tokenize(std::u16string_view s, std::vector<Token>& out) {
  size_t i = 0;
  while (i < s.size()) {
    char16_t c = s[i];
    if (is_space(c)) { ++i; continue; }
    Token t{Token::Sep};
    if (c >= u'0' && c <= u'9') {
      t.kind = Token::Num;
      size_t j = i;
      for (; j < s.size() && s[j] >= u'0' && s[j] <= u'9'; ++j) {
        if (t.num < 1000000) t.num = t.num * 10 + (s[j] - u'0');
        ++t.ndigits;
      }
      i = j;
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      t.kind = Token::Word;
      size_t j = i;
      while (j < s.size() && ((s[j] >= u'a' && s[j] <= u'z') || (s[j] >= u'A' && s[j] <= u'Z'))) ++j;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (c == u'/' || c == u'-' || c == u'.' || c == u',' || c == u':') {
      t.sep = c;
      ++i;
    } else {
      return false;
    }
    out.push_back(t);
    if (out.size() > 64) return false;
  }
  return true;
}

long long current_year() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

long long full_year(const Token& t) {
  if (t.ndigits <= 2) return t.num < 30 ? 2000 + t.num : 1900 + t.num;  // OLE's two-digit window
  return t.num;
}
}  // namespace

bool date_to_parts(DATE d, SYSTEMTIME& st) {
  long long day, secs;
  if (!split(d, day, secs)) return false;
  long long y;
  unsigned m, dd;
  civil_from_days(day - kUnixDay, y, m, dd);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(dd);
  st.wDayOfWeek = static_cast<WORD>(((day % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
  st.wHour = static_cast<WORD>(secs / 3600);
  st.wMinute = static_cast<WORD>(secs / 60 % 60);
  st.wSecond = static_cast<WORD>(secs % 60);
  st.wMilliseconds = 0;
  return true;
}

bool parts_to_date(const SYSTEMTIME& st, DATE& out) {
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > days_in_month(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
    return false;
  long long day = days_from_civil(st.wYear, st.wMonth, st.wDay) + kUnixDay;
  out = join(day, st.wHour * 3600LL + st.wMinute * 60 + st.wSecond);
  return true;
}

std::u16string format_date(DATE d, ULONG flags) {
  long long day = 0, secs = 0;
  if (!split(d, day, secs)) return {};  // out of range: no text rather than one made of garbage
  SYSTEMTIME st{};
  date_to_parts(d, st);
  bool showDate = true, showTime = true;
  if (flags & LOCALE_USE_NLS) {}  // both parts, the midnight time and the zero day included
  else if (flags & VAR_DATEVALUEONLY) showTime = false;
  else if (flags & VAR_TIMEVALUEONLY) showDate = false;
  else if (day == 0) showDate = false;  // a pure time
  else if (secs == 0) showTime = false;  // a pure date
  std::u16string out;
  if (showDate) {
    append_num(out, st.wMonth, 1);
    out += u'/';
    append_num(out, st.wDay, 1);
    out += u'/';
    append_num(out, st.wYear, 1);  // the fixed table's years have no leading zeros: "1/1/999"
  }
  if (showTime) {
    if (!out.empty()) out += u' ';
    int h = st.wHour % 12;
    append_num(out, h == 0 ? 12 : h, 1);
    out += u':';
    append_num(out, st.wMinute, 2);
    out += u':';
    append_num(out, st.wSecond, 2);
    out += st.wHour < 12 ? u" AM" : u" PM";
  }
  return out;
}

bool parse_date(std::u16string_view s, DATE& out) {
  std::vector<Token> tk;
  if (!tokenize(s, tk) || tk.empty()) return false;

  // Time: h:mm[:ss[.fff]] or h.mm[.ss] (the en-US table's date separators are "/" and "-"; a
  // "." separates the parts of a time), and/or an AM/PM word.
  bool haveTime = false;
  long long hour = 0, minute = 0, second = 0;
  for (size_t i = 1; i + 1 < tk.size(); ++i) {
    if (tk[i].kind != Token::Sep || (tk[i].sep != u':' && tk[i].sep != u'.')) continue;
    if (tk[i - 1].kind != Token::Num || tk[i + 1].kind != Token::Num) return false;
    char16_t sep = tk[i].sep;
    hour = tk[i - 1].num;
    minute = tk[i + 1].num;
    tk[i - 1].used = tk[i].used = tk[i + 1].used = true;
    size_t j = i + 2;
    if (j + 1 < tk.size() && tk[j].kind == Token::Sep && tk[j].sep == sep && tk[j + 1].kind == Token::Num) {
      second = tk[j + 1].num;
      tk[j].used = tk[j + 1].used = true;
      j += 2;
      // A fraction of a second is no part of a date's text: "12:00:00.5" is refused.
      if (sep == u':' && j < tk.size() && tk[j].kind == Token::Sep && tk[j].sep == u'.') return false;
    }
    haveTime = true;
    break;
  }
  int ampm = 0;  // 1 AM, 2 PM
  for (size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind != Token::Word) continue;
    bool am = vlt::iequals(tk[i].text, u"am") || vlt::iequals(tk[i].text, u"a");
    bool pm = vlt::iequals(tk[i].text, u"pm") || vlt::iequals(tk[i].text, u"p");
    if (!am && !pm) continue;
    if (ampm) return false;
    ampm = am ? 1 : 2;
    tk[i].used = true;
    if (!haveTime) {  // "5 PM"
      if (i == 0 || tk[i - 1].kind != Token::Num || tk[i - 1].used) return false;
      hour = tk[i - 1].num;
      tk[i - 1].used = true;
      haveTime = true;
    }
  }
  // OLE's reading of the hour beside AM/PM: 12 AM is midnight and 0 PM noon; an AM after a
  // 24-hour hour changes nothing ("13:00 AM" is 13:00), a PM after one is refused.
  if (ampm == 1 && hour == 12) hour = 0;
  if (ampm == 2) {
    if (hour > 12) return false;
    if (hour < 12) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;

  // Date: the numbers and a month name that remain.
  std::vector<const Token*> nums;
  int month = 0;
  for (size_t i = 0; i < tk.size(); ++i) {
    const Token& t = tk[i];
    if (t.used) continue;
    if (t.kind == Token::Num) {
      nums.push_back(&t);
    } else if (t.kind == Token::Word) {
      if (int m = month_of(t.text)) {
        if (month) return false;
        month = m;
      } else if (!is_weekday(t.text) && !(vlt::iequals(t.text, u"t") && haveTime)) {
        return false;
      }
    } else if (t.sep == u':' || t.sep == u'.') {
      return false;
    }
  }

  long long y = 0, m = 0, d = 0;
  if (month) {
    m = month;
    if (nums.size() == 2) {
      bool firstIsYear = nums[0]->ndigits > 2 || nums[0]->num > 31;
      const Token* dayTok = firstIsYear ? nums[1] : nums[0];
      const Token* yearTok = firstIsYear ? nums[0] : nums[1];
      d = dayTok->num;
      y = full_year(*yearTok);
    } else if (nums.size() == 1) {
      if (nums[0]->ndigits <= 2 && nums[0]->num <= 31) {
        d = nums[0]->num;
        y = current_year();
      } else {
        d = 1;
        y = full_year(*nums[0]);
      }
    } else {
      return false;
    }
  } else if (nums.size() == 3) {
    if (nums[0]->ndigits > 2) {  // Y-M-D
      y = nums[0]->num;
      m = nums[1]->num;
      d = nums[2]->num;
    } else {  // M/D/Y; a first field that is no month reads day first, or year first when the
              // last field can be the day ("13-1-1970" is 13 January, "14 2 3" 3 February 2014)
      m = nums[0]->num;
      d = nums[1]->num;
      y = full_year(*nums[2]);
      auto valid = [](long long yy, long long mm, long long dd) {
        return yy >= 100 && yy <= 9999 && mm >= 1 && mm <= 12 && dd >= 1 && dd <= days_in_month(yy, static_cast<unsigned>(mm));
      };
      if (!valid(y, m, d)) {
        bool lastIsDay = nums[2]->ndigits <= 2 && nums[2]->num <= 31;
        long long ym = full_year(*nums[0]), dm = nums[1]->num;
        if (lastIsDay && valid(ym, dm, nums[2]->num)) {
          y = ym;
          m = dm;
          d = nums[2]->num;
        } else {
          d = nums[0]->num;
          m = nums[1]->num;
        }
      }
    }
  } else if (nums.size() == 2) {
    if (nums[1]->ndigits > 2) {  // M/YYYY
      m = nums[0]->num;
      d = 1;
      y = nums[1]->num;
    } else if (nums[0]->ndigits > 2) {  // YYYY-M
      y = nums[0]->num;
      m = nums[1]->num;
      d = 1;
    } else {  // M/D of this year, D/M when the first is no month
      m = nums[0]->num;
      d = nums[1]->num;
      y = current_year();
      if (m > 12) std::swap(m, d);
    }
  } else if (nums.empty() && haveTime) {
    for (const Token& t : tk)
      if (!t.used && t.kind == Token::Sep) return false;  // a date separator with no date ("-1.1")
    out = join(0, hour * 3600 + minute * 60 + second);
    return true;
  } else {
    return false;
  }
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<unsigned>(m))) return false;
  out = join(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kUnixDay,
             hour * 3600 + minute * 60 + second);
  return true;
}

}  // namespace vlt::values

using namespace vlt::values;

HRESULT VarBstrFromDate(DATE d, LCID, ULONG flags, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!in_date_range(d)) return E_INVALIDARG;
  *out = make_bstr(format_date(d, flags));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT VarDateFromStr(const OLECHAR* s, LCID, ULONG, DATE* out) {
  if (!out) return E_INVALIDARG;
  if (!s) return DISP_E_TYPEMISMATCH;
  DATE d;
  if (!parse_date(s, d)) return DISP_E_TYPEMISMATCH;
  *out = d;
  return S_OK;
}

int SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) {
  if (!st || !out) return FALSE;
  return parts_to_date(*st, *out) ? TRUE : FALSE;
}

int VariantTimeToSystemTime(DATE d, SYSTEMTIME* out) {
  if (!out) return FALSE;
  return date_to_parts(d, *out) ? TRUE : FALSE;
}
