// Shared pieces of the behaviour library's own classes.
#pragma once

#include <memory>

#include "atl/module.h"
#include "mshtml/window.h"

namespace vlt::behaviors {

HRESULT CreateDelayManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageEvents(IUnknown* outer, REFIID riid, void** ppv);
// The engine's window behind an object package's Window, else null.
std::shared_ptr<vlt::html::Window> WindowOfPackage(IDispatch* package);

}  // namespace vlt::behaviors
