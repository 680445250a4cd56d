// Trust between pages: origins, the system's trust rule, and what a page may reach and open.
#include "mshtml/trust.h"

#include <mutex>

#include "com/strings.h"
#include "internal.h"
#include "mshtml/window.h"

namespace vlt::html {

namespace {

std::mutex g_lock;
TrustRule& rule() {
  static TrustRule r;
  return r;
}

bool blank(std::u16string_view url) {
  return url.empty() || (url.size() >= 6 && iequals(url.substr(0, 6), u"about:"));
}

// A frame's src as written: a relative address resolves against its page, whose origin it keeps.
bool relative(std::u16string_view url) {
  std::size_t colon = url.find(u':');
  return colon == std::u16string_view::npos || url.find_first_of(u"/?#\\") < colon;
}

}  // namespace

void set_trust_rule(TrustRule r) {
  std::lock_guard<std::mutex> l(g_lock);
  rule() = std::move(r);
}

int trust_of(std::u16string_view url) {
  TrustRule r;
  {
    std::lock_guard<std::mutex> l(g_lock);
    r = rule();
  }
  // A web page may ask before any page of the system made the page runtime load: its rule is
  // fetched then, once, rather than every address being taken as equal.
  static std::once_flag loaded;
  if (!r) {
    std::call_once(loaded, load_default_behaviors);
    std::lock_guard<std::mutex> l(g_lock);
    r = rule();
  }
  return r ? r(url) : 0;
}

std::u16string origin_of(std::u16string_view url) {
  // As a browser reads an address: leading and trailing controls and spaces go, tabs and line
  // breaks anywhere, "\" counts as "/".
  std::u16string s;
  for (char16_t c : url)
    if (c != u'\t' && c != u'\n' && c != u'\r') s += c == u'\\' ? u'/' : c;
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= 0x20) ++b;
  while (e > b && s[e - 1] <= 0x20) --e;
  std::u16string_view v(s.data() + b, e - b);
  std::size_t colon = v.find(u':');
  if (colon == 0 || colon == std::u16string_view::npos) return {};
  std::u16string scheme = to_lower(v.substr(0, colon));
  for (char16_t c : scheme)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')) return {};
  std::u16string_view rest = v.substr(colon + 1);
  if (rest.substr(0, 2) != u"//") return {};
  rest.remove_prefix(2);
  std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#"));
  if (auto at = authority.rfind(u'@'); at != std::u16string_view::npos) authority.remove_prefix(at + 1);
  std::u16string_view host = authority, port;
  std::size_t close = authority.rfind(u']');
  std::size_t pc = authority.rfind(u':');
  if (pc != std::u16string_view::npos && (close == std::u16string_view::npos || pc > close)) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  if (host.empty()) return {};
  std::u16string p(port);
  if (p.empty() || (scheme == u"http" && p == u"80") || (scheme == u"https" && p == u"443")) {
    p = scheme == u"http" ? u"80" : scheme == u"https" ? u"443" : u"";
  }
  return scheme + u"://" + to_lower(host) + (p.empty() ? u"" : u":" + p);
}

std::u16string effective_url(Window& w) {
  Window* at = &w;
  for (int hops = 0; at && hops < 64; ++hops) {
    std::u16string u = at->document().url();
    if (!blank(u) && !relative(u)) return u;
    if (at->parent() != at) at = at->parent();
    else if (auto o = at->opener.lock()) at = o.get();
    else break;
  }
  return u"about:blank";
}

bool may_access(Window& from, Window& to) {
  if (&from == &to) return true;
  std::u16string a = effective_url(from), b = effective_url(to);
  std::u16string oa = origin_of(a), ob = origin_of(b);
  if (!oa.empty() && oa == ob) return true;
  if (oa.empty() && ob.empty() && a == b) return true;  // two empty pages of nothing
  // Trusted pages are the system's own (a plug-in under its short name and its GUID among them)
  // and reach one another; a page of less trust is never reached from more.
  int ta = trust_of(a), tb = trust_of(b);
  return ta > tb || (ta > 0 && ta == tb);
}

std::u16string navigation_target(Window& from, const std::u16string& url, bool* raised) {
  bool up = trust_of(url) > trust_of(effective_url(from));
  if (raised) *raised = up;
  if (!up) return url;
  return url.substr(0, url.find_first_of(u"?#"));
}

}  // namespace vlt::html
