#include "inet/wininet.h"

#include <ifaddrs.h>
#include <libpsl.h>
#include <net/if.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace vlt::inet {

namespace {

std::mutex g_lock;
std::optional<std::pair<DWORD, bool>> g_pinned;

struct Cookie {
  std::string host;  // lower case; a leading '.' matches subdomains
  std::string path;
  std::string name;
  std::string value;
};
std::vector<Cookie>& jar() {
  static auto* j = new std::vector<Cookie>();
  return *j;
}

struct Url {
  std::string scheme, host, path;
};

Url split(const std::u16string& url16) {
  Url u;
  std::string url = vlt::to_utf8(url16);
  size_t colon = url.find("://");
  if (colon == std::string::npos) return u;
  u.scheme = url.substr(0, colon);
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t port = authority.rfind(':');
  if (port != std::string::npos && authority.find(']') == std::string::npos) authority = authority.substr(0, port);
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  u.host = authority;
  u.path = end == std::string::npos || url[end] != '/' ? "/" : url.substr(end, url.find_first_of("?#", end) - end);
  return u;
}

bool host_matches(const std::string& cookieHost, const std::string& host) {
  if (cookieHost.empty()) return false;
  if (cookieHost[0] == '.') {
    std::string bare = cookieHost.substr(1);
    return host == bare || (host.size() > cookieHost.size() && host.compare(host.size() - cookieHost.size(), cookieHost.size(), cookieHost) == 0);
  }
  return host == cookieHost;
}

// The public suffix list of the system (Debian's publicsuffix, when newer than the built-in one).
const psl_ctx_t* suffixes() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

// "com", "co.uk", "github.io", and any name the list does not know ("localhost", "lan"): a cookie
// for one of them would go to every site under it. Without a list every name counts as one.
bool is_public_suffix(const std::string& domain) {
  const psl_ctx_t* ctx = suffixes();
  return !ctx || psl_is_public_suffix2(ctx, domain.c_str(), PSL_TYPE_ANY) != 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int month_of(const std::string& m) {
  for (int i = 0; i < 12; ++i)
    if (strncasecmp(m.c_str(), kMonths[i], 3) == 0) return i + 1;
  return 0;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool valid_date(int y, int mo, int d, int h, int mi, int s) {
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 60)
    return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(mo == 2 && d == 29 && !leap);
}

}  // namespace

void set_connected_state(DWORD flags, bool connected) {
  std::lock_guard<std::mutex> l(g_lock);
  g_pinned = std::make_pair(flags, connected);
}

void clear_connected_state() {
  std::lock_guard<std::mutex> l(g_lock);
  g_pinned.reset();
}

std::string cookies_for(const std::u16string& url) {
  Url u = split(url);
  std::lock_guard<std::mutex> l(g_lock);
  std::string out;
  for (auto& c : jar()) {
    if (!host_matches(c.host, u.host) || u.path.rfind(c.path, 0) != 0) continue;
    if (!out.empty()) out += "; ";
    out += c.name.empty() ? c.value : c.name + "=" + c.value;
  }
  return out;
}

void store_cookie(const std::u16string& url, const std::string& setCookie) {
  Url u = split(url);
  if (u.host.empty()) return;
  std::string first = setCookie.substr(0, setCookie.find(';'));
  size_t eq = first.find('=');
  Cookie c;
  c.name = eq == std::string::npos ? std::string() : trim(first.substr(0, eq));
  c.value = eq == std::string::npos ? trim(first) : trim(first.substr(eq + 1));
  c.host = u.host;
  c.path = "/";
  bool remove = false;
  size_t pos = setCookie.find(';');
  while (pos != std::string::npos) {
    size_t next = setCookie.find(';', pos + 1);
    std::string attr = trim(setCookie.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    size_t aeq = attr.find('=');
    std::string key = trim(attr.substr(0, aeq));
    std::string val = aeq == std::string::npos ? std::string() : trim(attr.substr(aeq + 1));
    if (strcasecmp(key.c_str(), "domain") == 0 && !val.empty()) {
      for (auto& ch : val) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string dotted = val[0] == '.' ? val : "." + val;
      // A site may set cookies for itself and its parents, never for another site, nor for a
      // public suffix: one named as the site itself stays the site's own.
      if (!host_matches(dotted, u.host)) return;
      if (is_public_suffix(dotted.substr(1))) {
        if (dotted.substr(1) != u.host) return;
        c.host = u.host;
      } else {
        c.host = dotted;
      }
    } else if (strcasecmp(key.c_str(), "path") == 0 && !val.empty() && val[0] == '/') {
      c.path = val;
    } else if (strcasecmp(key.c_str(), "max-age") == 0 && std::atol(val.c_str()) <= 0) {
      remove = true;
    } else if (strcasecmp(key.c_str(), "expires") == 0) {
      SYSTEMTIME st{};
      std::u16string v16 = vlt::from_utf8(val);
      if (InternetTimeToSystemTimeW(v16.c_str(), &st, 0)) {
        long when = days_from_civil(st.wYear, st.wMonth, st.wDay) * 86400L + st.wHour * 3600L + st.wMinute * 60L + st.wSecond;
        if (when <= static_cast<long>(std::time(nullptr))) remove = true;
      }
    }
    pos = next;
  }
  std::lock_guard<std::mutex> l(g_lock);
  auto& j = jar();
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it->name == c.name && it->host == c.host && it->path == c.path) {
      j.erase(it);
      break;
    }
  if (!remove) j.push_back(std::move(c));
}

void clear_cookies() {
  std::lock_guard<std::mutex> l(g_lock);
  jar().clear();
}

std::u16string combine_url(std::u16string_view base16, std::u16string_view rel16) {
  // RFC 3986 section 5.2, on views of the two texts: a page or feed resolves many addresses
  // against one base, and copying every part of both made each call cost several allocations.
  using View = std::u16string_view;
  constexpr size_t npos = View::npos;
  struct Parts {
    View scheme, authority, path, query, fragment;
    bool hasAuthority = false, hasQuery = false, hasFragment = false;
  };
  // "\" is read as "/"; a lone surrogate as U+FFFD (as the text's UTF-8 would carry it).
  auto normal = [](View s, std::u16string& own) -> View {
    bool plain = true;
    for (char16_t c : s) plain = plain && c != u'\\' && (c < 0xD800 || c > 0xDFFF);
    if (plain) return s;
    own.assign(s);
    for (size_t i = 0; i < own.size(); ++i) {
      char16_t& c = own[i];
      if (c == u'\\') c = u'/';
      else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < own.size() && own[i + 1] >= 0xDC00 && own[i + 1] <= 0xDFFF) ++i;
      else if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    }
    return own;
  };
  auto parse = [](View s) {
    Parts p;
    size_t i = 0;
    size_t colon = s.find(u':');
    size_t stop = s.find_first_of(u"/?#");
    if (colon != npos && (stop == npos || colon < stop) && colon > 0 && s[0] < 0x80 && std::isalpha(s[0])) {
      p.scheme = s.substr(0, colon);
      i = colon + 1;
    }
    if (s.substr(i, 2) == u"//") {
      p.hasAuthority = true;
      size_t end = s.find_first_of(u"/?#", i + 2);
      p.authority = s.substr(i + 2, end == npos ? npos : end - i - 2);
      i = end == npos ? s.size() : end;
    }
    size_t q = s.find_first_of(u"?#", i);
    p.path = s.substr(i, q == npos ? npos : q - i);
    if (q != npos && s[q] == u'?') {
      p.hasQuery = true;
      size_t h = s.find(u'#', q);
      p.query = s.substr(q + 1, h == npos ? npos : h - q - 1);
      q = h;
    }
    if (q != npos && s[q] == u'#') {
      p.hasFragment = true;
      p.fragment = s.substr(q + 1);
    }
    return p;
  };
  // Section 5.2.4, appending to `out`.
  auto removeDots = [](View in, std::u16string& out) {
    const size_t from = out.size();
    auto dropLastSegment = [&] {
      size_t last = out.rfind(u'/');
      out.erase(last == npos || last < from ? from : last);
    };
    for (size_t i = 0; i < in.size();) {
      View rest = in.substr(i);
      if (rest.substr(0, 3) == u"../") i += 3;
      else if (rest.substr(0, 2) == u"./") i += 2;
      else if (rest.substr(0, 3) == u"/./") i += 2;  // leaves "/..." to read
      else if (rest == u"/.") { out += u'/'; break; }
      else if (rest.substr(0, 4) == u"/../") { i += 3; dropLastSegment(); }
      else if (rest == u"/..") { dropLastSegment(); out += u'/'; break; }
      else if (rest == u"." || rest == u"..") break;
      else {
        size_t next = rest.find(u'/', rest[0] == u'/' ? 1 : 0);
        out += rest.substr(0, next);
        i += next == npos ? rest.size() : next;
      }
    }
  };
  std::u16string baseOwn, relOwn;
  Parts b = parse(normal(base16, baseOwn)), r = parse(normal(rel16, relOwn));
  if (b.scheme.empty() && !r.scheme.empty()) b = r;
  std::u16string out;
  out.reserve(base16.size() + rel16.size() + 4);
  auto head = [&](View scheme, bool hasAuthority, View authority) {
    out += scheme;
    out += u':';
    if (hasAuthority) out += u"//", out += authority;
  };
  auto tail = [&](bool hasQuery, View query, bool hasFragment, View fragment) {
    if (hasQuery) out += u'?', out += query;
    if (hasFragment) out += u'#', out += fragment;
  };
  if (!r.scheme.empty()) {
    head(r.scheme, r.hasAuthority, r.authority);
    removeDots(r.path, out);
    tail(r.hasQuery, r.query, r.hasFragment, r.fragment);
    return out;
  }
  if (b.scheme.empty()) return {};
  if (r.hasAuthority) {
    head(b.scheme, true, r.authority);
    removeDots(r.path, out);
    tail(r.hasQuery, r.query, r.hasFragment, r.fragment);
    return out;
  }
  head(b.scheme, b.hasAuthority, b.authority);
  if (r.path.empty()) {
    out += b.path;
    tail(r.hasQuery || b.hasQuery, r.hasQuery ? r.query : b.query, r.hasFragment, r.fragment);
    return out;
  }
  if (r.path[0] == u'/') {
    removeDots(r.path, out);
  } else {
    std::u16string merged;
    if (b.hasAuthority && b.path.empty()) merged = u"/";
    else merged = b.path.substr(0, b.path.rfind(u'/') + 1);
    merged += r.path;
    removeDots(merged, out);
  }
  tail(r.hasQuery, r.query, r.hasFragment, r.fragment);
  return out;
}

}  // namespace vlt::inet

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  {
    std::lock_guard<std::mutex> l(vlt::inet::g_lock);
    if (vlt::inet::g_pinned) {
      if (flags) *flags = vlt::inet::g_pinned->first;
      return vlt::inet::g_pinned->second ? TRUE : FALSE;
    }
  }
  bool up = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next)
      if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK)) up = true;
    freeifaddrs(list);
  }
  if (flags) *flags = INTERNET_CONNECTION_CONFIGURED | (up ? INTERNET_CONNECTION_LAN : 0);
  return up ? TRUE : FALSE;
}

BOOL InternetGetCookieW(LPCWSTR url, LPCWSTR name, LPWSTR data, DWORD* cch) {
  if (!url || !cch) return FALSE;
  std::string all = vlt::inet::cookies_for(url);
  std::u16string text;
  if (name && *name) {
    std::string want = vlt::to_utf8(name);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find("; ", pos);
      std::string item = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (item.rfind(want + "=", 0) == 0) text = vlt::from_utf8(item);
      if (end == std::string::npos) break;
      pos = end + 2;
    }
  } else {
    text = vlt::from_utf8(all);
  }
  if (text.empty()) return FALSE;
  DWORD need = static_cast<DWORD>(text.size() + 1);
  if (!data || *cch < need) {
    *cch = need;
    return data ? FALSE : TRUE;
  }
  std::copy(text.begin(), text.end(), data);
  data[text.size()] = 0;
  *cch = need - 1;
  return TRUE;
}

BOOL InternetSetCookieW(LPCWSTR url, LPCWSTR name, LPCWSTR data) {
  if (!url || !data) return FALSE;
  std::string cookie = vlt::to_utf8(data);
  if (name && *name) cookie = vlt::to_utf8(name) + "=" + cookie;
  vlt::inet::store_cookie(url, cookie);
  return TRUE;
}

BOOL InternetTimeToSystemTimeW(LPCWSTR text, SYSTEMTIME* out, DWORD) {
  if (!text || !out) return FALSE;
  std::string s = vlt::to_utf8(text);
  char wd[16] = {0}, mon[16] = {0};
  int d = 0, y = 0, h = 0, mi = 0, sec = 0;
  bool ok = false;
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %d %15[A-Za-z] %d %d:%d:%d", wd, &d, mon, &y, &h, &mi, &sec) == 7) {
    ok = true;  // RFC 1123
  } else if (std::sscanf(s.c_str(), "%15[A-Za-z], %d-%15[A-Za-z]-%d %d:%d:%d", wd, &d, mon, &y, &h, &mi, &sec) == 7) {
    ok = true;  // RFC 850
    if (y < 100) y += y < 70 ? 2000 : 1900;
  } else if (std::sscanf(s.c_str(), "%15[A-Za-z] %15[A-Za-z] %d %d:%d:%d %d", wd, mon, &d, &h, &mi, &sec, &y) == 7) {
    ok = true;  // asctime
  }
  int m = vlt::inet::month_of(mon);
  if (!ok || !m || !vlt::inet::valid_date(y, m, d, h, mi, sec)) return FALSE;
  long days = vlt::inet::days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  *out = SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(m), static_cast<WORD>(((days % 7) + 11) % 7),
                    static_cast<WORD>(d), static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(sec), 0};
  return TRUE;
}

BOOL InternetTimeFromSystemTimeW(const SYSTEMTIME* st, DWORD, LPWSTR out, DWORD cbOut) {
  if (!st || !out || !vlt::inet::valid_date(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond))
    return FALSE;
  long days = vlt::inet::days_from_civil(st->wYear, st->wMonth, st->wDay);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", vlt::inet::kDays[((days % 7) + 11) % 7], st->wDay,
                vlt::inet::kMonths[st->wMonth - 1], st->wYear, st->wHour, st->wMinute, st->wSecond);
  size_t n = std::strlen(buf);
  if (cbOut < (n + 1) * sizeof(WCHAR)) return FALSE;
  for (size_t i = 0; i <= n; ++i) out[i] = static_cast<WCHAR>(buf[i]);
  return TRUE;
}

BOOL InternetCombineUrlW(LPCWSTR base, LPCWSTR relative, LPWSTR out, DWORD* cch, DWORD) {
  if (!base || !relative || !cch) return FALSE;
  std::u16string r = vlt::inet::combine_url(base, relative);
  if (r.empty()) return FALSE;
  if (!out || *cch < r.size() + 1) {
    *cch = static_cast<DWORD>(r.size() + 1);
    return FALSE;
  }
  std::copy(r.begin(), r.end(), out);
  out[r.size()] = 0;
  *cch = static_cast<DWORD>(r.size());
  return TRUE;
}
