#include "page_url.h"

#include <algorithm>

#include "com/strings.h"
#include "win32/gadgets.h"
#include "vltbase/url_policy.h"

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

namespace {

// Strict percent decoding for the parts of a vlt: URL: an invalid escape or bytes that are not
// UTF-8 (overlong forms included) make the part unreadable.
bool DecodeExact(std::u16string_view text, std::u16string& out) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      std::size_t run = std::min(text.find(u'%', i), text.size());
      bytes += vlt::to_utf8(text.substr(i, run - i));
      i = run - 1;
      continue;
    }
    int h = i + 1 < text.size() ? hex(text[i + 1]) : -1;
    int l = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (h < 0 || l < 0) return false;
    bytes += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return vlt::from_utf8_strict(bytes, out);
}

bool IsSchemeText(std::u16string_view s) {
  if (s.empty() || !((s[0] | 0x20) >= u'a' && (s[0] | 0x20) <= u'z')) return false;
  for (char16_t c : s)
    if (!(((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
      return false;
  return true;
}

bool IsNameChar(char16_t c) {
  return ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.';
}

// A host is a plug-in's braced name or GUID, or a plain theme name, and nothing else.
bool IsBracedName(std::u16string_view host) {
  if (host.size() < 3 || host.front() != u'{' || host.back() != u'}') return false;
  for (char16_t c : host.substr(1, host.size() - 2))
    if (!IsNameChar(c)) return false;
  return true;
}
// "." and ".." (however written) are path steps, never names: as a theme's first folder they would climb.
bool IsPlainName(std::u16string_view host) {
  if (host.empty() || host.find_first_not_of(u'.') == std::u16string_view::npos) return false;
  for (char16_t c : host)
    if (!IsNameChar(c)) return false;
  return true;
}

// A path the protocol handler reads as it stands: no climbing segment (".." and its Windows
// forms with trailing dots or blanks), no control character, no brace, no escape left after the
// one decoding (a double-encoded "..").
bool IsExactPath(std::u16string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    if (c < 0x20 || c == 0x7F || c == u'{' || c == u'}') return false;
    if (c == u'%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) return false;
  }
  for (std::size_t b = 0; b <= path.size();) {
    std::size_t e = path.find(u'\\', b);
    if (e == std::u16string_view::npos) e = path.size();
    std::u16string_view seg = path.substr(b, e - b);
    std::size_t dots = 0;
    bool only = !seg.empty();
    for (char16_t c : seg) {
      if (c == u'.') ++dots;
      else if (c != u' ') only = false;
    }
    if (only && dots >= 2) return false;
    b = e + 1;
  }
  return true;
}

}  // namespace

HRESULT ParsePageUrl(std::u16string_view url, bool themeDefault, PageUrl& out) {
  out.isVlt = false;
  // The fragment names a place in the page, never the page: it is no part of the address.
  std::u16string_view work = url.substr(0, url.find(u'#'));
  if (auto q = work.find(u'?'); q != std::u16string_view::npos) {
    out.query = std::u16string(work.substr(q + 1));
    work = work.substr(0, q);
  }
  // The scheme is read before any decoding: an escaped "://" makes no URL.
  auto sep = work.find(u"://");
  if (sep == std::u16string_view::npos) return E_FAIL;
  std::u16string_view scheme = work.substr(0, sep);
  out.isVlt = vlt::iequals(scheme, u"vlt");
  std::u16string_view rest = work.substr(sep + 3);
  if (!out.isVlt) {
    if (!IsSchemeText(scheme)) return E_FAIL;
    out.guid.clear();
    out.path = UnescapeUrlUtf8(work.substr(sep + 2));
    return S_OK;
  }
  // vlt: the host alone names the plug-in; anything not exactly host and path fails to parse,
  // and so is restricted.
  std::size_t hostEnd = rest.find_first_of(u"/\\");
  if (hostEnd == std::u16string_view::npos) hostEnd = rest.size();
  std::u16string host, path;
  if (!DecodeExact(rest.substr(0, hostEnd), host) || !DecodeExact(rest.substr(hostEnd), path)) return E_FAIL;
  for (auto& c : path)
    if (c == u'/') c = u'\\';
  if (!IsExactPath(path)) return E_FAIL;
  if (IsBracedName(host)) {
    out.guid = host;
    out.path = path;
  } else if (IsPlainName(host) && IsExactPath(u"\\" + host + path)) {
    out.guid = themeDefault ? u"{theme}" : u"";
    out.path = u"\\" + host + path;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

std::u16string_view GetUrlTrustClass(std::u16string_view url) {
  std::u16string_view s = trim(trim(url, u" \t\r\n"), u"/");
  if (vlt::iequals(s, u"vlt:") || vlt::iequals(s, kRestricted)) return kRestricted;
  PageUrl parts;
  if (FAILED(ParsePageUrl(s, true, parts))) return kRestricted;
  // An installed gadget's page is the system's own, as its installed pages are.
  if (!parts.isVlt) return vlt::desktop::is_gadget_page(s) ? kTrusted : kRestricted;
  if (IsSafePlugin(parts.guid)) return kRestricted;
  return kTrusted;
}

bool IsRestrictedUrl(std::u16string_view url) { return GetUrlTrustClass(url) != kTrusted; }

std::function<bool(std::u16string_view)> RestrictedPageSources(std::u16string guid) {
  return [guid = std::move(guid)](std::u16string_view source) {
    // The loader reads the source as given: one that needs a browser's normalising is refused.
    vltbase::url::Address read = vltbase::url::Parse(source);
    if (read.url.size() != source.size()) return false;
    PageUrl url;
    if (FAILED(ParsePageUrl(source, false, url))) return false;
    if (url.isVlt) return !guid.empty() && !url.guid.empty() && vlt::iequals(url.guid, guid);
    auto address = vltbase::url::Check(source, vltbase::url::Use::kFetch, vltbase::url::Trust::kRestricted);
    return address && !address.relative();
  };
}

}  // namespace vlt::page
