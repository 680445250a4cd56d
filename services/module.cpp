// The configuration and event-class library's class table, its exported entry points and its
// application id; the classes list themselves from their own sources.
#include "VeltraneGeneral2.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{6E4977D9-0569-428F-9873-64E92E50BF46}' = s 'VeltraneGeneral2'
    'VeltraneGeneral2.DLL'
    {
      val AppID = s '{6E4977D9-0569-428F-9873-64E92E50BF46}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
