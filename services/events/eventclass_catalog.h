// The selection one filter of a catalog subscription makes over the journal rows of a cookie;
// empty when the filter selects nothing.
#pragma once

#include <string>

#include "VeltraneCore.h"

namespace services {

std::u16string CatalogFilterQuery(IEntityset* filter, const std::u16string& cookie);

}  // namespace services
