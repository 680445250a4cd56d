// The data object the general plug-in publishes to pages as "VeskData".
#pragma once

#include "general.h"

namespace general {

// Values pass through; SQL runs read-only and as one selection, so page text reads the data file
// and never changes it; tables, transactions and the journal are not offered.
CComPtr<IDispatch> NewPageData(IVeskData* inner);

}  // namespace general
