// The file plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltraneFile.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{2C807DEA-BC4F-424B-AB91-35678670ABCB}", "VeltraneFile")
