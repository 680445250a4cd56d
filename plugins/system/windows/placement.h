// Where the system's HTML windows go on the desktop, and the remembered size of dialogs and free
// windows: pure rectangle rules over the primary work area, so that every kind places alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/gdi.h"

namespace vltsystem {

// A corner placement names the corner's point; any other mode fills the work area's default
// rectangle (100 in from its left, 10 from its top, 100 and 10 short of its other edges).
// Rectangles count the work area's origin: a task bar on the left or at the top moves them too.
RECT PopupPlacement(std::u16string_view positionMode, LONG x, LONG y, SIZE size, const RECT& workArea);
// Shifts a rectangle into the work area without resizing it: right edge first, then left, top,
// bottom; one larger than the area ends at its left and bottom edges.
RECT ShiftIntoWorkArea(RECT r, const RECT& workArea);
// Dialogs and free windows: centred at the given size; a side given as -1 takes the default
// extent on that axis.
RECT CentredPlacement(LONG width, LONG height, const RECT& workArea);
// The tray's notice window: 450 x 350 on the work area's bottom-right corner.
RECT NoticePlacement(const RECT& workArea);

// The remembered size of a window name: "width,height,normal" (normal 1, maximized 0).
struct RememberedSize {
  LONG width = -1, height = -1;
  bool normal = true;
};
// Nothing unless the text is exactly three comma-separated items.
std::optional<RememberedSize> ParseRememberedSize(std::u16string_view text);
std::u16string FormatRememberedSize(const RememberedSize& s);

}  // namespace vltsystem
