// The behaviour library's class table and its exported entry points; the classes list
// themselves from their own sources.
#include "VeltraneBehaviors.h"
#include "atl/module.h"

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP()
