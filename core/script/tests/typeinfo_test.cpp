#include <gtest/gtest.h>

#include "VeltraneCore.h"
#include "atl/dispatch.h"
#include "testsupport/dispids.h"

namespace {

constexpr auto& IdOf = vlt::test::dispid_of;

}  // namespace

TEST(CoreTypeInfo, DispatchIdsAndProgIds) {
  struct Case { const atl::DispInterfaceInfo& info; const char16_t* name; DISPID id; } cases[] = {
      {IEntityset::typeinfo(), u"Item", 0},          {IEntityset::typeinfo(), u"begin", 1},
      {IEntityset::typeinfo(), u"Open", 10},         {IEntityset::typeinfo(), u"Fields", 13},
      {IEntityset::typeinfo(), u"_NewEnum", -4},     {IEntityset::typeinfo(), u"NewGuid", 16},
      {IEntityset::typeinfo(), u"FieldList", 26},    {IEntityset::typeinfo(), u"Bookmark", 28},
      {IEntityset::typeinfo(), u"MarshalBookmark", 32}, {IEntityset::typeinfo(), u"Each", 35},
      {IEntityset::typeinfo(), u"LENGTH", 36},       {IEntityset::typeinfo(), u"getCount", 39},
      {IAjaxList::typeinfo(), u"Item", 0},           {IAjaxList::typeinfo(), u"Count", 2},
      {IAjaxList::typeinfo(), u"GetNext", 15},       {IAjaxList::typeinfo(), u"Join", 28},
      {IAjaxList::typeinfo(), u"AsDCOM", 29},        {IAjaxList::typeinfo(), u"Split2", 34},
      {IAjaxJSON::typeinfo(), u"Encode", 1},         {IAjaxJSON::typeinfo(), u"Decode", 2},
  };
  for (auto& c : cases) EXPECT_EQ(IdOf(c.info, c.name), c.id) << vlt::to_utf8(c.name);

  struct Cls { const atl::CoClassInfo& info; const char16_t* progid; } classes[] = {
      {coclass_Entityset, u"VeltraneCore.Entityset.1"},
      {coclass_AjaxList, u"VeltraneCore.AjaxList.1"},
      {coclass_AjaxJSON, u"VeltraneCore.AjaxJSON.1"},
  };
  for (auto& c : classes) EXPECT_EQ(std::u16string(c.info.progid), c.progid);
  EXPECT_EQ(coclass_EntityRecord.progid, nullptr);
  EXPECT_EQ(CLSID_Entityset, "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid);
}
