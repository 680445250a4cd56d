// The form plug-in's class table, its exported entry points (DllInstall among them) and its
// application id; the classes list themselves from their own sources.
#include "VeltraneForm.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{0EA26348-6C6F-46D4-9D9F-43F4CCD6A1E8}", "VeltraneForm")
VLT_DLL_INSTALL()
