// The refresh service as the autorun item runs it while a data file is open: a scheduler over an
// object package (its ClientContext, page, Sys and Sys2).
#pragma once

#include "atl/ptr.h"
#include "refresh.h"

namespace vlt::feed {

// Makes and starts the service (raises atl::com_error); engine is its scheduler.
CComPtr<IDispatch> StartParserService(IDispatch* package, ParserService** engine = nullptr);
// Stops it: timers, subscription, downloads and comment walks end.
void StopParserService(IDispatch* service);

}  // namespace vlt::feed
