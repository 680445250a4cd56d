// The file plug-in's entry object: publishes the file entity ("File") and the content endpoint
// ("Bin"), and creates the two file tables of a data file (two schema steps).
#include "VeltraneFile.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"File", u"VeltraneFile.File2"},
                                                              {u"Bin", u"VeltraneFile.Bin"}};
  static constexpr const char16_t* kTables[] = {
      u"create table VLT_File_Item(ItemId guid PRIMARY KEY,FileExt varchar(50),ContentType varchar(50),FileSize long,Description text)",
      u"create index index_VFileItem_FileExt on VLT_File_Item (FileExt)",
      u"create index index_VFileItem_ContentType on VLT_File_Item (ContentType)",
      u"create index index_VFileItem_FileSize on VLT_File_Item (FileSize)",
      u"create table VLT_File_Content(ItemId guid PRIMARY KEY, Content IMAGE)"};
  // Sizes past 2 GB: the size column of older data files widens to 64 bits.
  static constexpr const char16_t* kWideSize[] = {u"alter table VLT_File_Item alter column FileSize bigint"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kTables}, {2, kWideSize}};
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
