// The bookmark plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneBookmark.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{BE01B291-3016-4781-9E1D-4E31C4FF6E01}", "VeltraneBookmark")
