// The page plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltranePage.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{5B0D3A64-7C21-4E59-9A8F-2D61C4E07B35}' = s 'VeltranePage'
    'VeltranePage.DLL'
    {
      val AppID = s '{5B0D3A64-7C21-4E59-9A8F-2D61C4E07B35}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
