// The system plug-in's class table and its exported entry points; the classes list themselves
// from their own sources. Registration also names the languages the system ships texts for (the
// files of system/languages), which the language store lists.
#include "VeltraneSystem.h"
#include "atl/module.h"

namespace {

constexpr char16_t kModuleScript[] = uR"(
HKLM
{
  NoRemove Software
  {
    NoRemove Veltrane
    {
      val Language = s 'en-us,de-de'
    }
  }
}
)";

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP_EX(kModuleScript, nullptr)
