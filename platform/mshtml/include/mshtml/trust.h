// Trust between pages: how far the system trusts an address (the page runtime says, once loaded),
// the origin of an address, and the two rules built on them: which windows a page's script may
// reach, and what a page may open.
#pragma once

#include <functional>
#include <string>

namespace vlt::html {

class Window;

// Higher is more trusted. Without a rule every address is equally trusted (0).
using TrustRule = std::function<int(std::u16string_view url)>;
void set_trust_rule(TrustRule rule);
int trust_of(std::u16string_view url);

// Scheme, host and port, lower-cased, the scheme's default port filled in; empty for an address
// without a host (about:, data:, javascript:, a bare path), which is no origin at all.
std::u16string origin_of(std::u16string_view url);

// The address whose origin and trust a window has: its own, or for an empty, about: or relative
// one, that of the page that made it (its parent frame, else its opener).
std::u16string effective_url(Window& w);

// Whether script of `from` may hold `to` and what belongs to it: the same window or origin, or
// `from` is more trusted than `to` (a trusted page reads the web page it frames; never the reverse),
// or both are trusted (above 0: the system's own pages, which gain nothing of one another).
bool may_access(Window& from, Window& to);

// What a page of `from` may open when it asks for `url` (already absolute): unchanged, or, when
// `url` is more trusted than `from`, without its query and fragment, so nothing of the asking page
// reaches the more trusted one. `raised` tells which.
std::u16string navigation_target(Window& from, const std::u16string& url, bool* raised = nullptr);

}  // namespace vlt::html
