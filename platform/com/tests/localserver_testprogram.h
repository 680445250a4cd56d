// What the local-server test program registers.
#pragma once

#include "com/types.h"

inline constexpr CLSID CLSID_VltTestServer = "8E1C2B44-3F5A-4C6D-9B7E-1A2B3C4D5E6F"_guid;
inline constexpr CLSID CLSID_VltTestActive = "4D3C2B1A-6E5F-4A7B-8C9D-0E1F2A3B4C5D"_guid;
