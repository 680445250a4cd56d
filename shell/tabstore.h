// The main program's open tabs, kept per user from one run to the next: the addresses of the tabs
// when the program closed, which one was active, and the data file open then.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlt::shell {

struct StoredTabs {
  std::vector<std::u16string> urls;
  std::optional<std::size_t> active;  // index into urls
};

// Only vlt:, http: and https: pages come back; a login page never does (it is where a start
// begins anyway, and would ask for the password twice).
bool KeepTab(std::u16string_view url);

// The organiser's page shows one item of the open data file (its editor, its view, a feed's articles): the
// address, or the one it frames (url=, escaped once or twice), has a non-empty ItemId argument.
bool NamesItem(std::u16string_view url);

// Replaces what was stored with the keepable tabs of `urls`; `active` indexes `urls`; `dataFile`
// is the data file they were shown from (empty: none known).
void SaveTabs(const std::vector<std::u16string>& urls, std::optional<std::size_t> active, std::u16string_view dataFile);
// The stored tabs to open while `openDataFile` is open: a page of one item only when it was stored
// under that same file (a list stored without its file brings back none of them).
StoredTabs LoadTabs(std::u16string_view openDataFile);

}  // namespace vlt::shell
