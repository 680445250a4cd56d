// The form plug-in's entry object: publishes the form object and the content endpoint, and brings
// the two form tables of a data file up to date, one step per version.
#include "VeltraneForm.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
 public:
  static constexpr vltbase::plugin::Published kPublished[] = {{u"Form", u"VeltraneForm.Form2"}, {u"Bin", u"VeltraneForm.Bin"}};
  static constexpr const char16_t* kStep1[] = {
      u"create table VLT_Form_Item(ItemId guid PRIMARY KEY,IsMain bit,Version varchar(20),ReleaseTime datetime,"
      u"Publisher varchar(50),Email varchar(50),Homepage varchar(255),Description TEXT)",
      u"create index index_VFormItem_IsMain on VLT_Form_Item (IsMain)",
      u"create table VLT_Form_Item_Content(ItemId guid PRIMARY KEY,FormHTM TEXT,FormXML TEXT,FormJS TEXT,FormICO IMAGE,"
      u"FormData TEXT)"};
  static constexpr const char16_t* kStep2[] = {
      u"alter table VLT_Form_Item add column FormType guid",
      u"alter table VLT_Form_Item add column FormParam1 varchar(255)",
      u"alter table VLT_Form_Item add column FormParam2 TEXT",
      u"create index index_VFormItem_FormType on VLT_Form_Item (FormType)",
      u"create index index_VFormItem_FormParam1 on VLT_Form_Item (FormParam1)"};
  static constexpr const char16_t* kStep3[] = {u"alter table VLT_Form_Item alter column FormParam1 TEXT"};
  static constexpr vltbase::plugin::SchemaStep kSchema[] = {{1, kStep1}, {2, kStep2}, {3, kStep3}};
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
