// The web-part library's class table and entry points; each web part lists itself from its own
// source. Registration adds the library's application id; unregistration removes its two keys
// and leaves the AppID key itself.
#include "VeltraneWebParts.h"
#include "atl/module.h"

namespace {

constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'VeltraneWebParts'
    'VeltraneWebParts.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

constexpr const char16_t* kReplacements[] = {u"APPID", u"{0C44C10F-DD13-4AA4-AD6C-93B2775D43BE}", nullptr};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_EX(kModuleScript, kReplacements)
