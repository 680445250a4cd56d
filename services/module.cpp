// The configuration and event-class library's class table, its exported entry points and its
// application id; the classes list themselves from their own sources.
#include "VeltraneGeneral2.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{6E4977D9-0569-428F-9873-64E92E50BF46}", "VeltraneGeneral2")
