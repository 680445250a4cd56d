// The trace store of the shared helpers, under the host services' names.
#pragma once

#include "vltbase/trace.h"

namespace vlt::core::host {
using vltbase::TraceClose;
using vltbase::TraceCopyFile;
using vltbase::TraceEnable;
using vltbase::TraceEnabled;
using vltbase::TraceFileOf;
using vltbase::TraceOpen;
using vltbase::TraceRead;
using vltbase::TraceWrite;
}  // namespace vlt::core::host
