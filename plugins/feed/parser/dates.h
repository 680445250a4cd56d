// Dates as feeds write them, made UTC: RFC 822 and 2822 (with or without the day name, two- or
// four-digit years, with or without seconds; numeric offsets, UT, UTC, GMT, Z, the US zone names
// and the military letters) and ISO 8601 / RFC 3339 (extended and basic forms, a date alone, a
// fraction of a second, Z or a numeric offset). A time without a zone is taken as UTC.
#pragma once

#include <string_view>

#include "com/types.h"

namespace vlt::feed {

// True and the automation date (UTC) when the text is one of the forms above.
bool ParseFeedDate(std::u16string_view text, DATE& utc);

}  // namespace vlt::feed
