// The decisions of the system toolbar that work on texts alone: which buttons a customisation
// lists, how a count and a feed's "new" mark are written into a button's text, which link types
// are feeds.
#pragma once

#include <string>
#include <string_view>

namespace vlt::system::toolbar {

// True when the comma-separated list names `entry` as one whole item (spaces around an item are
// ignored). A name inside a longer listed name does not count: "feed" is not in "feedUnread".
bool ListNames(std::u16string_view list, std::u16string_view entry);

// The text without a trailing "(digits)" suffix, and with it when count > 0: "Feeds" and 3 give
// "Feeds(3)". Only the count this toolbar wrote is replaced; a parenthesis of the title stays.
std::u16string WithCount(std::u16string_view text, long count);

// A feed's label: its title, and for a feed that is not subscribed the "new" text behind it.
std::u16string FeedLabel(std::u16string_view title, bool isNew, std::u16string_view newText);
// The label of a feed once it is subscribed: only the "new" suffix FeedLabel wrote is removed.
std::u16string WithoutNewMark(std::u16string_view label, std::u16string_view newText);

// A link element's type that names a feed (RSS or Atom, any case).
bool IsFeedType(std::u16string_view type);

// A button name that starts with the prefix, ignoring case ("pluginRecent:" is "pluginrecent:").
bool HasPrefix(std::u16string_view name, std::u16string_view prefix);

}  // namespace vlt::system::toolbar
