// The shell tools object's alert switches.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::get_AlertEnabled(BSTR, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::put_AlertEnabled(BSTR, VARIANT) { return E_NOTIMPL; }

}  // namespace services
