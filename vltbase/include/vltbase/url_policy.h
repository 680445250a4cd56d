// The URL policy as the layers above the platform name it; the policy itself is the platform's
// (inet/url_policy.h), so that the browser view decides by it too.
#pragma once

#include "inet/url_policy.h"

namespace vltbase {
namespace url = vlt::inet::url;
}  // namespace vltbase
