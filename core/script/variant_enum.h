// An IEnumVARIANT over a snapshot of values.
#pragma once

#include <vector>

#include "atl/ptr.h"

namespace vlt::core {

HRESULT CreateVariantEnum(std::vector<CComVariant> items, IEnumVARIANT** out);

}  // namespace vlt::core
