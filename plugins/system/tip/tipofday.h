// The tip of the day: what it publishes and where it keeps its place in the tips.
#pragma once

#include "com/com.h"

namespace vlt::system {

// The alert whose switch decides whether a tip appears at start-up.
inline constexpr char16_t kTipAlert[] = u"{3130DDC9-8289-4c5f-AE69-430979CBA0F2}";
// The index of the next tip.
inline constexpr char16_t kTipCounter[] = u"HKCU\\Software\\Veltrane\\TipCounter";
inline constexpr CLSID kTipOfDayClsid = "CD36EBEF-0B91-493D-80D9-1FD3E22C61A6"_guid;

}  // namespace vlt::system
