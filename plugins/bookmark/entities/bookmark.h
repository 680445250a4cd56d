// What the favourites import needs of the bookmark object that runs it.
#pragma once

#include <string>

#include "VeltraneBookmark.h"
#include "vltbase/plugin_entry.h"

namespace vlt::bookmark {

inline constexpr char16_t kBookmarkGuid[] = u"{00000000-0000-0000-0002-000000000004}";
inline constexpr char16_t kTopCatalog[] = u"{00000000-0000-0000-0000-000000000000}";

class BookmarkOwner : public vltbase::plugin::EntityOwner {
 public:
  // Stores the records from the current one on; answers the id, the ids or nothing.
  virtual CComVariant Store(IEntityset* records) = 0;
};

// The import of favourites, files or a folder tree (properties "type", "source", "callback").
HRESULT ImportBookmarks(BookmarkOwner& owner, IDispatch* properties);

}  // namespace vlt::bookmark
