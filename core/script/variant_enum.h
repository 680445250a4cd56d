// An IEnumVARIANT over a snapshot of values.
#pragma once

#include <vector>

#include "atl/ptr.h"

namespace core {

HRESULT CreateVariantEnum(std::vector<CComVariant> items, IEnumVARIANT** out);

}  // namespace core
