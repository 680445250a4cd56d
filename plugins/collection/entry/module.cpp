// The collection plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneCollection.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{3D7E2C90-58A4-4B1F-8E62-A19C0F4D7B21}' = s 'VeltraneCollection'
    'VeltraneCollection.DLL'
    {
      val AppID = s '{3D7E2C90-58A4-4B1F-8E62-A19C0F4D7B21}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
