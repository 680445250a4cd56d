// The policy library's class table, its exported entry points and its application id; the
// classes list themselves from their own sources.
#include "VeltranePolicy.h"
#include "atl/module.h"

VLT_OBJECT_MAP_WITH_APPID("{825B27F8-3C54-40D3-B9B3-642DC8D85449}", "VeltranePolicy")
