// Any bytes as an article's HTML (its first line the article's address): whatever the sanitiser
// keeps in href and src is what the URL policy checked, a web address that a URL parser resolves
// against the article page to a web address again, and no element or attribute that runs script.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/strings.h"
#include "html_sanitize.h"
#include "inet/wininet.h"
#include "vltbase/url_policy.h"

namespace {
bool Web(std::u16string_view u) { return u.rfind(u"http://", 0) == 0 || u.rfind(u"https://", 0) == 0; }
// Says which rule the output broke, and with what, before the run fails.
[[noreturn]] void Fail(const char* rule, std::u16string_view what) {
  std::fprintf(stderr, "%s: %s\n", rule, vlt::to_utf8(what).c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  std::size_t line = text.find(u'\n');
  std::u16string base = line == std::u16string::npos ? std::u16string() : text.substr(0, line);
  std::u16string html = line == std::u16string::npos ? text : text.substr(line + 1);
  if (!Web(base)) base.clear();  // as the article page gives it: its web address or none
  std::u16string clean = vlt::core::host::SanitizeHtmlFragment(html, base, vlt::core::host::UrlRule::kWeb);
  for (std::size_t open = clean.find(u'<'); open != std::u16string::npos; open = clean.find(u'<', open + 1)) {
    std::size_t close = clean.find(u'>', open);
    if (close == std::u16string::npos) Fail("a tag is not closed", clean);
    std::u16string tag, value;
    bool quoted = false, address = false;
    for (char16_t c : clean.substr(open, close - open + 1)) {
      if (c == u'"') {
        if (quoted && address) {
          std::u16string written = vltbase::url::DecodeCharacterReferences(value);
          auto again = vltbase::url::Check(written, vltbase::url::Use::kLink, vltbase::url::Trust::kRestricted);
          if (!again || again.url != written || (again.scheme != u"http" && again.scheme != u"https"))
            Fail("an address is not written as checked", written);
          std::u16string shown = vlt::inet::combine_url(u"vlt://{00000000-0000-0000-0002-000000000006}/article.htm", written);
          if (!Web(shown)) Fail("an address resolves to no web address", written);
        }
        if (!quoted) address = tag.size() >= 5 && (tag.compare(tag.size() - 5, 5, u"href=") == 0 || tag.compare(tag.size() - 4, 4, u"src=") == 0);
        quoted = !quoted;
        value.clear();
        continue;
      }
      if (quoted) value += c;
      else tag += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    }
    for (const char16_t* bad : {u"<script", u"<iframe", u"<object", u"<embed", u"<style", u"<form", u" on", u" style"})
      if (tag.find(bad) != std::u16string::npos) Fail("script may run", tag);
  }
  return 0;
}
