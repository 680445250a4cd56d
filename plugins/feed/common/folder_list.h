// Lists one folder of the file system into an entity set: one record per file and sub-folder
// (`name`, `file`), in the order the file system gives them, without descending.
#pragma once

#include <string_view>

#include "feed_common.h"

namespace vlt::feed {

// The folder is written with its trailing separator. A folder that cannot be listed gives an
// empty set; a failure of the entity set throws atl::com_error.
CComPtr<IEntityset> ListFolderToEntityset(std::u16string_view folder);

}  // namespace vlt::feed
