// The whole COM runtime in one include.
#pragma once

#include "com/types.h"
#include "com/variant.h"
#include "com/interfaces.h"
#include "com/api.h"
#include "com/strings.h"
