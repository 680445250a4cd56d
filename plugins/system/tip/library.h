// The creators of the system plug-in's behaviours, for the namespace factory's table.
#pragma once

#include "com/com.h"

namespace vlt::system {

HRESULT CreateTipOfDayBehavior(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace vlt::system
