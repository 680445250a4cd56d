// The bookmark plug-in's entry object: publishes the bookmark object and creates the bookmark
// table of a data file (one schema step).
#include "VeltraneBookmark.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"Bookmark", u"VeltraneBookmark.Bookmark2"}};
  static constexpr const char16_t* kTables[] = {
      u"create table VLT_Bookmark_Item(ItemId guid PRIMARY KEY,Link text,Description text)"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kTables}};
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
