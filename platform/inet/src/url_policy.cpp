#include "inet/url_policy.h"

#include <algorithm>
#include <array>

#include "com/strings.h"
#include "inet/wininet.h"

namespace vlt::inet::url {
namespace {

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

struct Rule {
  Use use;
  Trust trust;
  bool relative;                                 // a relative address is allowed
  std::array<std::u16string_view, 6> allowed;    // schemes, or whole addresses ("about:blank")
};

// The whole policy. Restricted content never reaches the system's own vlt: pages or local
// files; trusted pages open and frame only the system's pages and the web.
constexpr Rule kRules[] = {
    {Use::kNavigate, Trust::kTrusted, true, {u"vlt", u"http", u"https", u"mailto"}},
    {Use::kNavigate, Trust::kRestricted, true, {u"http", u"https", u"mailto"}},
    {Use::kOpen, Trust::kTrusted, false, {u"vlt", u"http", u"https"}},
    {Use::kOpen, Trust::kRestricted, false, {u"http", u"https"}},
    {Use::kFrame, Trust::kTrusted, true, {u"vlt", u"http", u"https"}},
    {Use::kFrame, Trust::kRestricted, true, {u"http", u"https"}},
    {Use::kFetch, Trust::kTrusted, true, {u"vlt", u"http", u"https", u"file"}},
    {Use::kFetch, Trust::kRestricted, true, {u"http", u"https"}},
    {Use::kLink, Trust::kTrusted, true, {u"http", u"https", u"ftp", u"mailto", u"vlt", u"about:blank"}},
    {Use::kLink, Trust::kRestricted, false, {u"http", u"https"}},
    // Plain http could be changed on the way; what is imported may fill the whole data file.
    {Use::kImport, Trust::kTrusted, false, {u"https", u"file"}},
    {Use::kImport, Trust::kRestricted, false, {}},
};

// The view's rules, by the shown page's scheme.
struct ShownRule {
  Shown what;
  std::u16string_view page;                   // the page's scheme; empty: any page
  std::array<std::u16string_view, 6> allowed;
};
constexpr ShownRule kShownRules[] = {
    {Shown::kResource, u"vlt", {u"http", u"https", u"vlt"}},
    {Shown::kResource, u"file", {u"http", u"https", u"file"}},
    {Shown::kResource, u"http", {u"http", u"https"}},
    {Shown::kResource, u"https", {u"http", u"https"}},
    {Shown::kLink, {}, {u"http", u"https", u"vlt", u"file", u"mailto"}},
    // The system's player plays local files for its own pages, as a trusted page fetches them.
    {Shown::kMedia, u"vlt", {u"http", u"https", u"vlt", u"file"}},
    {Shown::kMedia, u"file", {u"http", u"https", u"file"}},
    {Shown::kMedia, u"http", {u"http", u"https"}},
    {Shown::kMedia, u"https", {u"http", u"https"}},
};

const Rule& RuleFor(Use use, Trust trust) {
  for (const Rule& r : kRules)
    if (r.use == use && r.trust == trust) return r;
  return kRules[0];  // unreachable: every pair has a row
}

}  // namespace

std::u16string DecodeCharacterReferences(std::u16string_view s) {
  static constexpr struct {
    std::u16string_view name;
    char16_t c;
  } kNamed[] = {{u"amp", u'&'},   {u"lt", u'<'},      {u"gt", u'>'},      {u"quot", u'"'},   {u"apos", u'\''},
                {u"nbsp", 0xA0},  {u"colon", u':'},   {u"tab", u'\t'},    {u"newline", u'\n'}, {u"sol", u'/'},
                {u"quest", u'?'}, {u"num", u'#'},     {u"period", u'.'},  {u"lpar", u'('},   {u"rpar", u')'}};
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') {
      out += s[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == u'#') {
      bool hex = j + 1 < s.size() && (s[j + 1] == u'x' || s[j + 1] == u'X');
      std::size_t k = j + (hex ? 2 : 1), start = k;
      char32_t cp = 0;
      for (; k < s.size(); ++k) {
        char16_t c = s[k];
        int d = IsDigit(c) ? c - u'0' : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10 : hex && c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (d < 0) break;
        if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
      }
      if (k == start) {  // "&#" with no digits is text
        out += s[i];
        continue;
      }
      vlt::append_reference(out, cp);
      i = k < s.size() && s[k] == u';' ? k : k - 1;
      continue;
    }
    bool matched = false;
    for (const auto& n : kNamed) {
      if (s.substr(j, n.name.size()) == n.name && j + n.name.size() < s.size() && s[j + n.name.size()] == u';') {
        out += n.c;
        i = j + n.name.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i];
  }
  return out;
}

Address Parse(std::u16string_view text, Text as) {
  std::u16string decoded;
  if (as == Text::kMarkup) {
    decoded = DecodeCharacterReferences(text);
    text = decoded;
  }
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  Address a;
  a.url.reserve(text.size());
  for (char16_t c : text)
    if (c != u'\t' && c != u'\n' && c != u'\r') a.url += c;
  std::size_t colon = a.url.find(u':');
  std::size_t stop = a.url.find_first_of(u"/?#");
  if (colon == std::u16string::npos || (stop != std::u16string::npos && stop < colon)) return a;
  std::u16string scheme;
  for (std::size_t i = 0; i < colon; ++i)
    if (a.url[i] > u' ') scheme += Lower(a.url[i]);
  bool valid = !scheme.empty() && IsAlpha(scheme[0]);
  for (char16_t c : scheme) valid = valid && (IsAlpha(c) || IsDigit(c) || c == u'+' || c == u'-' || c == u'.');
  if (!valid) return a;
  if (scheme.size() == 1) {  // a drive letter: a local path
    a.scheme = u"file";
    a.drive = true;
    return a;
  }
  a.url.replace(0, colon, scheme);
  a.scheme = std::move(scheme);
  return a;
}

std::u16string Resolve(std::u16string_view base, std::u16string_view relative, Text as) {
  Address r = Parse(relative, as);
  if (!r.relative()) return r.url;
  Address b = Parse(base);
  if (b.relative()) return {};
  return combine_url(b.url, r.url);
}

namespace {

// The address read, and resolved against base where it is relative and a base is given; false
// when the two do not combine.
bool Read(std::u16string_view text, std::u16string_view base, Text as, Address& a) {
  a = Parse(text, as);
  if (base.empty() || !a.relative()) return true;
  std::u16string absolute = Resolve(base, a.url);
  if (absolute.empty()) return false;
  a = Parse(absolute);
  return true;
}

Decision Decide(Address a, bool relative, const std::array<std::u16string_view, 6>& schemes) {
  Decision d{false, std::move(a.url), std::move(a.scheme)};
  if (a.drive && !relative) return d;
  if (d.scheme.empty()) {
    d.allowed = relative;
    return d;
  }
  for (std::u16string_view allowed : schemes) {
    if (allowed.empty()) continue;
    if (allowed.find(u':') != std::u16string_view::npos) {
      // A whole address: the scheme itself is not allowed, only this one ("about:blank").
      d.allowed = d.url.size() == allowed.size() &&
                  std::equal(d.url.begin(), d.url.end(), allowed.begin(), [](char16_t x, char16_t y) { return Lower(x) == y; });
    } else if (d.scheme == allowed) {
      // The web's addresses name a host: "http:x" is no address a browser goes to as given.
      bool web = allowed == u"http" || allowed == u"https";
      auto slash = [&](std::size_t i) { return i < d.url.size() && (d.url[i] == u'/' || d.url[i] == u'\\'); };
      d.allowed = !web || (slash(d.scheme.size() + 1) && slash(d.scheme.size() + 2));
    }
    if (d.allowed) break;
  }
  return d;
}

}  // namespace

Decision Check(std::u16string_view text, Use use, Trust trust, std::u16string_view base, Text as) {
  Address a;
  if (!Read(text, base, as, a)) return {false, std::move(a.url), {}};
  const Rule& rule = RuleFor(use, trust);
  return Decide(std::move(a), rule.relative, rule.allowed);
}

Decision CheckShown(std::u16string_view text, Shown what, std::u16string_view page) {
  Address a;
  if (!Read(text, page, Text::kPlain, a)) return {false, std::move(a.url), {}};
  std::u16string page_scheme = Parse(page).scheme;
  for (const ShownRule& r : kShownRules)
    if (r.what == what && (r.page.empty() || r.page == page_scheme)) return Decide(std::move(a), false, r.allowed);
  return {false, std::move(a.url), std::move(a.scheme)};
}

std::u16string FileAddress(std::u16string_view path) {
  if (path.empty() || path.front() != u'/') return {};
  // Only what an address reads otherwise is escaped: '%' itself, blanks, controls, '?' and '#'.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out = u"file://";
  for (unsigned char c : vlt::to_utf8(path)) {
    if (c <= ' ' || c == '%' || c == '?' || c == '#' || c >= 0x7F) {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 15]);
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string LocalPath(std::u16string_view url) {
  Address a = Parse(url);
  if (a.scheme != u"file" || a.drive) return {};
  std::u16string_view rest = std::u16string_view(a.url).substr(5);
  if (rest.rfind(u"//", 0) == 0) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find(u'/');
    std::u16string_view host = rest.substr(0, slash);
    if (!host.empty() && !vlt::iequals(host, u"localhost")) return {};
    if (slash == std::u16string_view::npos) return "/";
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != u'/') return {};
  // A query or fragment is no part of the file's name.
  rest = rest.substr(0, rest.find_first_of(u"?#"));
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  std::string raw = vlt::to_utf8(std::u16string(rest)), out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::u16string AllowedSchemes(Use use, Trust trust) {
  std::u16string out;
  for (std::u16string_view s : RuleFor(use, trust).allowed) {
    if (s.empty()) continue;
    if (!out.empty()) out += u", ";
    out += s;
  }
  return out;
}

}  // namespace vlt::inet::url
