#include "host/navigation.h"

#include "com/strings.h"
#include "vltbase/url_policy.h"

namespace vltsystem {

namespace {

std::u16string_view Trim(std::u16string_view s) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && vlt::iequals(s.substr(0, prefix.size()), prefix);
}

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

bool IsVltUrl(std::u16string_view url) { return StartsWithNoCase(url, u"vlt://"); }
bool IsBlankOrAboutUrl(std::u16string_view url) { return url.empty() || StartsWithNoCase(url, u"about:"); }

std::optional<std::u16string> DecodeScriptCode(std::u16string_view code) {
  std::string bytes = vlt::to_utf8(std::u16string(code));
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      out += bytes[i];
      continue;
    }
    if (i + 2 >= bytes.size()) return std::nullopt;
    int hi = Hex(static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1])));
    int lo = Hex(static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 2])));
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  std::u16string text;
  if (!vlt::from_utf8_strict(out, text)) return std::nullopt;
  return text;
}

NavigationDecision FilterNavigation(std::u16string_view raw, std::u16string_view documentUrl) {
  NavigationDecision d;
  std::u16string_view url = Trim(raw);
  bool script = StartsWithNoCase(url, u"javascript") || StartsWithNoCase(url, u"vbscript") || StartsWithNoCase(url, u"jscript");
  if (script) {
    std::size_t colon = url.find(u':');
    if (colon != std::u16string_view::npos && IsBlankOrAboutUrl(documentUrl)) {
      d.code = DecodeScriptCode(url.substr(colon + 1));
      if (d.code) d.language = std::u16string(url.substr(0, colon));
    }
    return d;
  }
  if (vlt::iequals(url, u"about:blank")) {
    d.allow = true;
    d.url = u"about:blank";
    return d;
  }
  using namespace vltbase::url;
  Trust trust = IsVltUrl(documentUrl) || IsBlankOrAboutUrl(documentUrl) ? Trust::kTrusted : Trust::kRestricted;
  Decision checked = Check(url, Use::kNavigate, trust);
  d.allow = checked.allowed;
  if (d.allow) d.url = checked.url;
  return d;
}

}  // namespace vltsystem
