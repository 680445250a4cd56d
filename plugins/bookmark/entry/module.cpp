// The bookmark plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneBookmark.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{BE01B291-3016-4781-9E1D-4E31C4FF6E01}' = s 'VeltraneBookmark'
    'VeltraneBookmark.DLL'
    {
      val AppID = s '{BE01B291-3016-4781-9E1D-4E31C4FF6E01}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
