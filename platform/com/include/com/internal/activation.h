// The seam between activation (class registry) and the local-server transport.
#pragma once

#include <string>

#include "com/api.h"

namespace vlt::com {
// Class objects this process registered with CoRegisterClassObject; REGDB_E_CLASSNOTREG when none.
HRESULT find_registered_class_object(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv);
// Connects to the local server registered for clsid (starting `command`, its LocalServer32
// command line, when none runs) and returns a proxy of its class object.
HRESULT get_local_server_class_object(REFCLSID clsid, const std::u16string& command, REFIID riid, void** ppv);
// References that other processes hold on this process's objects (their proxies' counts, which
// go when they release them or when their connection ends). A server that exists for its
// clients ends when this falls to 0.
long references_held_by_other_processes();
// The process's global interface table (CoCreateInstance of CLSID_StdGlobalInterfaceTable).
HRESULT create_global_interface_table(REFIID riid, void** ppv);
}  // namespace vlt::com
