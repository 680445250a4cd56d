// The core library's class table and its exported entry points.
#include "VeltraneCore.h"
#include "atl/module.h"
#include "script/ajax_list.h"
#include "script/entity_record.h"
#include "script/entityset.h"
#include "script/json.h"

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(Entityset, vlt::core::CEntityset)
VLT_OBJECT_ENTRY(AjaxList, vlt::core::CAjaxList)
VLT_OBJECT_ENTRY(AjaxJSON, vlt::core::CAjaxJSON)
VLT_OBJECT_ENTRY(Dictionary, vlt::core::CEntityRecord)

VLT_END_OBJECT_MAP()
