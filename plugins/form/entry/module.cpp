// The form plug-in's class table, its exported entry points and its application id; the classes
// list themselves from their own sources.
#include "VeltraneForm.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{0EA26348-6C6F-46D4-9D9F-43F4CCD6A1E8}' = s 'VeltraneForm'
    'VeltraneForm.DLL'
    {
      val AppID = s '{0EA26348-6C6F-46D4-9D9F-43F4CCD6A1E8}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
