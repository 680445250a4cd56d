#include "page_url.h"

#include "com/strings.h"

namespace vlt::page {
namespace {

int hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string_view trim(std::u16string_view s, std::u16string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::u16string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::u16string_view::npos) s.remove_suffix(1);
  return s;
}

bool IsSafePlugin(std::u16string_view host) {
  return vlt::iequals(host, u"{safe}") || vlt::iequals(host, u"{00000000-0000-0000-0001-000000000002}");
}

}  // namespace

std::u16string UnescapeUrlUtf8(std::u16string_view text) {
  std::string bytes = vlt::to_utf8(text);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      out += bytes[i];
      continue;
    }
    int h = i + 1 < bytes.size() ? hex(static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]))) : -1;
    int l = i + 2 < bytes.size() ? hex(static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 2]))) : -1;
    if (h < 0 || l < 0) break;  // an invalid escape ends the text
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return vlt::from_utf8(out);
}

HRESULT ParsePageUrl(std::u16string_view url, bool themeDefault, PageUrl& out) {
  out.isVlt = false;
  std::u16string_view work = url;
  if (auto q = url.find(u'?'); q != std::u16string_view::npos) {
    work = url.substr(0, q);
    out.query = std::u16string(url.substr(q + 1));
  }
  std::u16string text = UnescapeUrlUtf8(work);
  bool haveGuid = false;
  if (auto open = text.find(u'{'); open != std::u16string::npos) {
    if (auto close = text.find(u'}', open); close != std::u16string::npos) {
      out.guid = text.substr(open, close - open + 1);
      out.path = text.substr(close + 1);
      haveGuid = true;
    }
  }
  auto sep = text.find(u"://");
  if (sep == std::u16string::npos) return E_FAIL;
  out.isVlt = vlt::iequals(std::u16string_view(text).substr(0, sep), u"vlt");
  if (!haveGuid) {
    if (themeDefault) out.guid = u"{theme}";
    out.path = text.substr(sep + 2);
  }
  if (out.isVlt) {
    for (auto& c : out.path)
      if (c == u'/') c = u'\\';
    // A path may not climb out of its plug-in folder.
    std::u16string_view p = out.path;
    for (std::size_t i = 0; (i = p.find(u"..", i)) != std::u16string_view::npos; i += 2) {
      bool startSeg = i == 0 || p[i - 1] == u'\\';
      bool endSeg = i + 2 == p.size() || p[i + 2] == u'\\';
      if (startSeg && endSeg) return E_FAIL;
    }
  } else {
    out.guid.clear();
  }
  return S_OK;
}

std::u16string_view GetUrlTrustClass(std::u16string_view url) {
  // The trust comes from the URL's own parts, the scheme and the host, never from text found
  // elsewhere in it: "vlt://{safe}/x?{system}" and "vlt://{safe}/{system}/x" stay restricted.
  std::u16string_view s = trim(trim(url, u" \t\r\n"), u"/");
  if (vlt::iequals(s, u"vlt:") || vlt::iequals(s, kRestricted)) return kRestricted;
  auto colon = s.find(u':');
  if (colon == std::u16string_view::npos || !vlt::iequals(s.substr(0, colon), u"vlt")) return kRestricted;
  std::u16string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) != u"//") return kRestricted;
  rest.remove_prefix(2);
  std::u16string_view rawHost = rest.substr(0, rest.find_first_of(u"/\\?#"));
  std::u16string host = UnescapeUrlUtf8(rawHost);
  if (host.empty() || host.find_first_of(u"/\\?#@%: ") != std::u16string::npos) return kRestricted;
  if (IsSafePlugin(host)) return kRestricted;
  PageUrl parts;
  if (FAILED(ParsePageUrl(s, true, parts)) || !parts.isVlt) return kRestricted;
  return kTrusted;
}

bool IsRestrictedUrl(std::u16string_view url) { return GetUrlTrustClass(url) != kTrusted; }

}  // namespace vlt::page
