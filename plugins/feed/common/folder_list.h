// The folder lister the feed imports walk folders with lives with the data plug-ins' helpers.
#pragma once

#include "vltbase/folders.h"

namespace vlt::feed {
using vltbase::ListFolderToEntityset;
}  // namespace vlt::feed
