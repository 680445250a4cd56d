// The toolbar library's class table and exported entry points; the classes list themselves from
// their own sources.
#include "VeltraneBars.h"
#include "atl/module.h"

VLT_BEGIN_OBJECT_MAP()
VLT_END_OBJECT_MAP()
