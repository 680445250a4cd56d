// The options store: named values in "Veltrane/options.mdb" under the user's data folder. The
// agent context creates and releases it; nothing opens its store, so as the system stands every
// get and put answers E_FAIL.
#pragma once

#include "VeltraneServer.h"

namespace server {

HRESULT CreateOptions(IOptions** out);
// Opens (creating when missing) the store file of an options object made by CreateOptions.
HRESULT OpenOptionsStore(IOptions* options);

}  // namespace server
