// Opening an address in the main program, for every program that has one to show (the main
// program's own second start, the agent's tray and popups, pages without a browser): a running
// main program takes it over COM as a new tab of its first browser; with none running, the
// program its class registration names is started with the address, as a person's double-click
// starts it.
// Threading: any thread of an initialised apartment; a call may wait up to about 10 s for a main
// program that is starting or busy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "atl/ptr.h"
#include "com/types.h"

namespace vltbase {

// The main program's application object and the name of the mutex the running one holds.
inline constexpr CLSID kMainProgramClsid = "5CC33DB5-BC4E-474F-A874-68504A33224A"_guid;
inline constexpr char16_t kMainProgramMutex[] = u"Veltrane";

// The address as a new tab of the running main program; one still starting (its object not yet
// offered, or no tab yet), or busy inside a call of its own, is asked again for about 10 s. Fails
// with a description a person reads (still starting, busy, ended, or why it refused).
HRESULT HandOverToRunningMainProgram(const std::u16string& url);

// The address (without the quotes around it, checked and encoded by MainProgramArgument:
// E_INVALIDARG with a description when it is no address the main program shows) in the running main program, else in one started for
// it. A program that cannot be started, or that ends at its start, fails the call.
HRESULT OpenUrlInMainProgram(std::u16string_view url);

// Whether `url` is the page `page` (its case aside), with or without a query or a fragment.
bool IsPageAddress(std::u16string_view url, std::u16string_view page);

// The running main program's first tab (its browser) whose address `match` takes; null when none
// does, or when no main program runs (none is started for the question).
CComPtr<IDispatch> FindMainProgramTab(const std::function<bool(const std::u16string& url)>& match);

// Brings the running main program's first tab whose address `match` takes to the front; false
// when no tab shows one.
bool ShowMainProgramTab(const std::function<bool(const std::u16string& url)>& match);

// Tests of the callers stand in for the main program with this: it receives the checked argument
// (an empty function: the real main program).
void OverrideMainProgramOpener(std::function<HRESULT(const std::u16string& argument)> opener);

}  // namespace vltbase
