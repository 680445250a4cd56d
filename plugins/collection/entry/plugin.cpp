// The collection plug-in's entry object: publishes the collection item object and creates the
// collection table of a data file (one schema step).
#include "VeltraneCollection.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"Collection", u"VeltraneCollection.CollectionItem"}};
  static constexpr const char16_t* kTables[] = {
      u"create table VLT_Collection_Item(ItemId guid PRIMARY KEY,Author text,Source text,Link text,Content text)",
      u"create index index_VCollection_Link on VLT_Collection_Item (Link)"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kTables}};
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
