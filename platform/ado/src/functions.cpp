// The SQL functions Jet offers that SQLite lacks: IIF, NOW, GENGUID, DATEDIFF, UCASE, LCASE.
//
// Owns: the functions' meaning (Jet's: DATEDIFF counts interval boundaries crossed, UCASE and
// LCASE fold beyond ASCII) and their registration on every handle the engine opens.
// Invariants: IIF, DATEDIFF, UCASE and LCASE are deterministic (they may appear in indexes and
// checks); NOW and GENGUID are not. DATEDIFF, UCASE and LCASE give NULL for a NULL argument and
// IIF takes a NULL condition as false; an unknown DATEDIFF interval fails the statement.
// Threading: the functions keep no state but GENGUID's generator, one per thread.
#include "engine.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "com/strings.h"

namespace vlt::ado {

namespace {

double arg_number(sqlite3_value* v) { return sqlite3_value_double(v); }

void fn_iif(sqlite3_context* c, int, sqlite3_value** a) {
  bool truth = sqlite3_value_type(a[0]) != SQLITE_NULL && sqlite3_value_double(a[0]) != 0;
  sqlite3_result_value(c, truth ? a[1] : a[2]);
}
void fn_now(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_double(c, now_oadate()); }

std::string new_guid_text() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    auto r = rng();
    std::memcpy(b + i, &r, 8);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char s[40];
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}
void fn_genguid(sqlite3_context* c, int, sqlite3_value**) {
  std::string g = new_guid_text();
  sqlite3_result_text(c, g.c_str(), static_cast<int>(g.size()), SQLITE_TRANSIENT);
}

// DATEDIFF counts the boundaries of the interval crossed between two dates, as Jet's does.
void fn_datediff(sqlite3_context* c, int, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL || sqlite3_value_type(a[1]) == SQLITE_NULL ||
      sqlite3_value_type(a[2]) == SQLITE_NULL) {
    sqlite3_result_null(c);
    return;
  }
  std::string iv(reinterpret_cast<const char*>(sqlite3_value_text(a[0])));
  for (auto& ch : iv) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  double d1 = arg_number(a[1]), d2 = arg_number(a[2]);
  int y1, m1, dd1, h1, n1, s1, y2, m2, dd2, h2, n2, s2;
  civil_from_oadate(d1, y1, m1, dd1, h1, n1, s1);
  civil_from_oadate(d2, y2, m2, dd2, h2, n2, s2);
  auto secs = [](double d) {  // seconds since the epoch of OLE dates, on a linear scale
    double day = std::trunc(d);
    double frac = std::fabs(d - day);
    return static_cast<long long>(day) * 86400 + std::llround(frac * 86400.0);
  };
  long long a1 = secs(d1), a2 = secs(d2);
  auto fl = [](long long x, long long q) { return x >= 0 ? x / q : -((-x + q - 1) / q); };
  long long r;
  if (iv == "s") r = a2 - a1;
  else if (iv == "n") r = fl(a2, 60) - fl(a1, 60);
  else if (iv == "h") r = fl(a2, 3600) - fl(a1, 3600);
  else if (iv == "d" || iv == "y") r = fl(a2, 86400) - fl(a1, 86400);
  else if (iv == "w") r = (fl(a2, 86400) - fl(a1, 86400)) / 7;
  else if (iv == "ww") r = fl(fl(a2, 86400) + 6, 7) - fl(fl(a1, 86400) + 6, 7);  // weeks starting Sunday
  else if (iv == "m") r = (y2 - y1) * 12LL + (m2 - m1);
  else if (iv == "q") r = (y2 - y1) * 4LL + ((m2 - 1) / 3 - (m1 - 1) / 3);
  else if (iv == "yyyy") r = y2 - y1;
  else {
    sqlite3_result_error(c, "Invalid procedure call: unknown DATEDIFF interval", -1);
    return;
  }
  sqlite3_result_int64(c, r);
}

void fn_case(sqlite3_context* c, int, sqlite3_value** a, bool upper) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(c); return; }
  const char16_t* t = static_cast<const char16_t*>(sqlite3_value_text16(a[0]));
  std::u16string r = upper ? vlt::to_upper(t) : vlt::to_lower(t);
  sqlite3_result_text16(c, r.data(), static_cast<int>(r.size() * 2), SQLITE_TRANSIENT);
}
void fn_ucase(sqlite3_context* c, int n, sqlite3_value** a) { fn_case(c, n, a, true); }
void fn_lcase(sqlite3_context* c, int n, sqlite3_value** a) { fn_case(c, n, a, false); }
}  // namespace

void register_functions(sqlite3* db) {
  register_nocase(db);
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "iif", 3, det, nullptr, fn_iif, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "now", 0, SQLITE_UTF8, nullptr, fn_now, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "genguid", 0, SQLITE_UTF8, nullptr, fn_genguid, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "datediff", 3, det, nullptr, fn_datediff, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "ucase", 1, det, nullptr, fn_ucase, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "lcase", 1, det, nullptr, fn_lcase, nullptr, nullptr, nullptr);
}

double now_oadate() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return oadate_from_civil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

}  // namespace vlt::ado
