// The safe plug-in's class table, its exported entry points and its application id; the entry
// object lists itself from its own source.
#include "VeltraneSafe.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{F4F48D95-EDC1-403A-931C-9319C9185CF8}", "VeltraneSafe")
