// The policy library's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltranePolicy.h"
#include "atl/module.h"

namespace {
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '{825B27F8-3C54-40D3-B9B3-642DC8D85449}' = s 'VeltranePolicy'
    'VeltranePolicy.DLL'
    {
      val AppID = s '{825B27F8-3C54-40D3-B9B3-642DC8D85449}'
    }
  }
}
)";
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_SCRIPT(kModuleScript)
