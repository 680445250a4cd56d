// The feed plug-in library's class table and exported entry points; the classes list themselves
// from their own sources.
#include "VeltraneFeed.h"
#include "atl/module.h"

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP()
