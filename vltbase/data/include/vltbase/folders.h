// Lists one folder of the file system into an entity set: one record per file and sub-folder
// (`name`, `file`), in the order the file system gives them, without descending. The plug-ins'
// imports of folder trees (feeds, files, bookmarks) walk folders with it.
#pragma once

#include <string_view>

#include "vltbase/sql.h"

namespace vltbase {

// The folder is written with its trailing separator. A folder that cannot be listed gives an
// empty set; a failure of the entity set throws atl::com_error.
CComPtr<IEntityset> ListFolderToEntityset(std::u16string_view folder);

}  // namespace vltbase
