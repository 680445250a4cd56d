// The classes that travel by value (their stream form is their whole state). Only these may be
// restored from a stream or an XML field: a stream never chooses which code runs.
#pragma once

#include "atl/ptr.h"

namespace vlt::core {

HRESULT CreateByValueObject(REFCLSID clsid, IUnknown** out);

}  // namespace vlt::core
