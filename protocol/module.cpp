// The protocol library's class: the vlt: scheme's handler, registered as the scheme's pluggable
// protocol so that the URL transfers of any process load it on first use.
#include "VeltraneProtocol.h"
#include "atl/module.h"
#include "atl/object.h"
#include "protocol.h"

namespace {

class CProtocol final : public atl::Object<CProtocol, IUrlSchemeHandler, IVeltraneProtocol> {
 public:
  // The handler is made with the class: the XML loader learns of vlt: as soon as it is loaded.
  CProtocol() { protocol::ProcessHandler(); }

  HRESULT Serve(const vlt::inet::Request* request, vlt::inet::Response* response) override {
    if (!request || !response) return E_POINTER;
    return atl::guard([&]() -> HRESULT {
      protocol::ProcessHandler().Serve(*request, *response);
      return response->hr;
    });
  }
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY_SCRIPT(Protocol, CProtocol,
                        u"HKCR\n{\n  NoRemove PROTOCOLS\n  {\n    NoRemove Handler\n    {\n      ForceRemove vlt\n"
                        u"      {\n        val CLSID = s '{2D906EB4-7C53-4B8F-9E4A-93F507CB1268}'\n      }\n    }\n  }\n}\n")
VLT_END_OBJECT_MAP()
