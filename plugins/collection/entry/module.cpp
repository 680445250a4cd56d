// The collection plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneCollection.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{3D7E2C90-58A4-4B1F-8E62-A19C0F4D7B21}", "VeltraneCollection")
