// The shell tools object's detail-frame URL.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::ParseDetailFrameUrl(VARIANT, BSTR*) { return E_NOTIMPL; }

}  // namespace services
