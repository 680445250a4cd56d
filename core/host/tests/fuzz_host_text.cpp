// Outside text through the host services' parsers: the HTML sanitiser (whose output must hold no
// script-bearing element, handler attribute or script address), the date forms, the text-file
// decoder and the registry-path grammar. Nothing may crash or read outside its input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "com/strings.h"
#include "html_sanitize.h"
#include "registry_path.h"
#include "text_file.h"
#include "tools_text.h"
#include "vltbase/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text = vlt::from_utf8(bytes);

  std::u16string clean = vlt::core::host::SanitizeHtmlFragment(text, u"http://example.com/a/");
  // Every '<' of the output opens a tag the sanitiser wrote (text has its '<' escaped).
  for (size_t open = clean.find(u'<'); open != std::u16string::npos; open = clean.find(u'<', open + 1)) {
    size_t close = clean.find(u'>', open);
    if (close == std::u16string::npos) std::abort();
    std::u16string tag, value;  // the tag without its quoted values; the value being read
    bool quoted = false, isAddress = false;
    for (char16_t c : clean.substr(open, close - open + 1)) {
      if (c == u'"') {
        // The value as a browser reads it out of the markup must be one a page may link.
        if (quoted && isAddress &&
            !vltbase::url::Check(value, vltbase::url::Use::kLink, vltbase::url::Trust::kTrusted, {}, vltbase::url::Text::kMarkup))
          std::abort();
        if (!quoted) isAddress = tag.size() >= 5 && (tag.compare(tag.size() - 5, 5, u"href=") == 0 || tag.compare(tag.size() - 4, 4, u"src=") == 0);
        quoted = !quoted;
        value.clear();
        continue;
      }
      (quoted ? value : tag) += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    }
    for (const char16_t* bad : {u"<script", u"<iframe", u"<object", u"<embed", u"<style", u" on", u" style"})
      if (tag.find(bad) != std::u16string::npos) std::abort();
  }

  DATE d = 0;
  vlt::core::host::ParseDatetimeText(text.substr(0, 200), d);

  LONG cp = -1;
  bool header = false;
  std::u16string decoded;
  vlt::core::host::DecodeText(bytes, cp, header, decoded);
  vlt::core::host::LooksLikeUtf8(bytes);

  vlt::core::host::RegistryPath p;
  vlt::core::host::ParseRegistryPath(text, p);
  vlt::core::host::UnescapeUrlInCodePage(text, -1);
  return 0;
}
