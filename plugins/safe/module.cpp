// The safe plug-in's class table, its exported entry points and its application id; the entry
// object lists itself from its own source.
#include "VeltraneSafe.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{F4F48D95-EDC1-403A-931C-9319C9185CF8}' = s 'VeltraneSafe'
    'VeltraneSafe.DLL'
    {
      val AppID = s '{F4F48D95-EDC1-403A-931C-9319C9185CF8}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
