// The shell tools object's export by mail and sending mail.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::ExportAndEmail(IDispatch*) { return E_NOTIMPL; }

HRESULT CVLTTools::MAPISendMail(VARIANT, VARIANT, VARIANT, VARIANT, VARIANT) { return E_NOTIMPL; }

}  // namespace services
