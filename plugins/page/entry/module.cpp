// The page plug-in's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltranePage.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{5B0D3A64-7C21-4E59-9A8F-2D61C4E07B35}", "VeltranePage")
