// What the feed plug-in's parts share: its fixed ids, the core library's classes it makes through
// the class registry, and small VARIANT helpers for entity sets.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCore.h"
#include "VeltraneCoreHost.h"
#include "atl/object.h"
#include "atl/ptr.h"
#include "com/types.h"

#include "web_address.h"

namespace vlt::feed {

inline constexpr const char16_t* kFeedPluginGuid = u"{00000000-0000-0000-0002-000000000006}";
// Feed documents larger than this are neither downloaded whole nor parsed.
inline constexpr std::size_t kMaxFeedBytes = 16u << 20;
inline constexpr CLSID kClsidTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

// A feed address as other readers write it: "feed://host/path" is "http://host/path" and
// "feed:https://host/path" the address after "feed:"; any other text stays as it is.
std::u16string FeedAddress(std::u16string_view url);
// The form by which two addresses name one feed: the web address of FeedAddress with its host in
// lower case and no slash ending its path ("HTTP://Ex.com/rss/" and "feed://ex.com/rss" are
// "http://ex.com/rss"); text that is no web address stays as it is.
std::u16string SameFeedAddress(std::u16string_view url);

// A new entity set or Tools object of the core library; throws atl::com_error.
CComPtr<IEntityset> NewEntityset();
CComPtr<ITools> NewTools();

// Sets a field of the current record (a new, empty set gets its first record).
void Put(IEntityset* set, std::u16string_view name, const VARIANT& value);
inline void Put(IEntityset* set, std::u16string_view name, std::u16string_view text) {
  CComVariant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!v.bstrVal) throw atl::com_error(E_OUTOFMEMORY);
  Put(set, name, v);
}
// Reads a field of the current record; `def` when absent (converted to def's type when given).
CComVariant Get(IEntityset* set, std::u16string_view name, const VARIANT& def);
std::u16string GetText(IEntityset* set, std::u16string_view name, std::u16string_view def = {});

// Plain text (a comment, a reply) made HTML: every character escaped, line breaks as "<br />",
// tabs as four non-breaking spaces. Text that looks like markup is escaped too: stored comments
// are shown in trusted pages, where a passed-through fragment could run script.
std::u16string PlainTextToHtml(std::u16string_view text);

}  // namespace vlt::feed
