// The navigation filter of the system's HTML windows: what a window's browser may navigate to.
// Script addresses (javascript:, jscript:, vbscript:) never navigate a window. Where the frame
// shows nothing or an about: page the code runs in that frame, decoded from the address (the
// frame holds no page whose trust it could borrow); in a frame that shows a vlt: page or a web
// page nothing runs, since a page's own links must not run code through its window. Every other
// address goes through the URL policy with the trust of the page that navigates: a web page may
// not send a system window to a trusted page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vltsystem {

struct NavigationDecision {
  bool allow = false;
  std::u16string url;                   // what the policy checked, when allowed
  std::optional<std::u16string> code;   // script to run in the frame instead
  std::u16string language;              // its language (the address's scheme)
};

// `documentUrl` is the address of the document the frame shows now (empty: nothing yet).
NavigationDecision FilterNavigation(std::u16string_view url, std::u16string_view documentUrl);

bool IsVltUrl(std::u16string_view url);
bool IsBlankOrAboutUrl(std::u16string_view url);
// Percent escapes decoded as UTF-8 bytes; nothing when an escape is broken or the bytes are not
// UTF-8 (such code is not run).
std::optional<std::u16string> DecodeScriptCode(std::u16string_view code);

}  // namespace vltsystem
