// The host's side of a web part: the context interface the frame hands to OnStart.
#pragma once

#include "com/com.h"

namespace vlt::webparts {

inline constexpr IID kPageWebPartContextIid = "969E7416-F487-4815-BF79-A369C370F849"_guid;

}  // namespace vlt::webparts
