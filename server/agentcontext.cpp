// The agent context: the agent's one door into the data server.
#include "VeltraneServer.h"
#include "atl/module.h"
#include "win32/message.h"

namespace server {
namespace {

class CAgentContext final
    : public atl::Object<CAgentContext, atl::IDispatchImpl<IAgentContext>, IAgentContext_helper> {
 public:
  HRESULT Initialize(IDispatch*, VARIANT_BOOL* need) override { return need ? (*need = VARIANT_FALSE, E_NOTIMPL) : E_POINTER; }
  HRESULT Dispose() override { return S_OK; }
  HRESULT ReadyDispose(VARIANT_BOOL, VARIANT_BOOL* ready) override { return ready ? (*ready = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_PluginProxy(BSTR, IDispatch** p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
  HRESULT get_SessionId(BSTR* p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_Config(IDispatch** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_Language(IDispatch** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_Event(IDispatch** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_DataManager(IDispatch** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_RemoteObject(IDispatch** p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT GetGuidPath(BSTR, BSTR* p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT GetNameGuid(BSTR, BSTR* p) override { return p ? (*p = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT get_PluginProxyTry(BSTR, IDispatch** p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
  HRESULT PreTranslateMessage(MSG*) override { return S_OK; }
};

}  // namespace
}  // namespace server

VLT_OBJECT_ENTRY_AUTO(AgentContext, server::CAgentContext)
