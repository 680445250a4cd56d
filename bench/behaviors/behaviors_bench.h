// The behaviour benchmarks' page: an application page of the given body, made by the registered
// root behaviour in a window with script, on the manual clock.
#pragma once

#include "../common/page_support.h"

namespace bench_behaviors {
using Page = vlt::bench::AppPage;
}  // namespace bench_behaviors
