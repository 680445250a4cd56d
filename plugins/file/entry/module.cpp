// The file plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneFile.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{2C807DEA-BC4F-424B-AB91-35678670ABCB}' = s 'VeltraneFile'
    'VeltraneFile.DLL'
    {
      val AppID = s '{2C807DEA-BC4F-424B-AB91-35678670ABCB}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
