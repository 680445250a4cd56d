// Code without a page of its own: what the page helper, the client helper and the background
// script engine share.
#pragma once

#include "VeltraneCoreBg.h"

namespace vlt::bg {

inline constexpr std::u16string_view kGeneralPluginGuid = u"{00000000-0000-0000-0001-000000000001}";
inline constexpr std::u16string_view kScriptEngineLogo = u"ScriptEngineForAsync";

// How long one call into a background script may run before it is interrupted (E_ABORT), in
// milliseconds of the platform clock.
inline constexpr DWORD kDefaultScriptTimeBudget = 30000;

}  // namespace vlt::bg
