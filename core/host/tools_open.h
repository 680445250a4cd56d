// Opening URLs from Tools: the helpers OpenUrl shares with the rest of Tools, and what it expects
// of the browser objects it drives.
//
// Browsers are reached by name through IDispatch, as script would reach them:
//   browser:  Navigate2(url, flags, target, postData, headers), LocationURL (get), Document (get);
//             IServiceProvider: kSidTopLevelBrowser gives the top-level browser's service
//             provider, kSidWebBrowserApp the browser itself (as IDispatch), and the host of a
//             system HTML window answers IToolsExternalObjects.
//   document: URL, parentWindow, body (get). body: CanShowFrame (get), NewTab(url, name).
//   window:   open(url, name, features, replace), document, navigator.userAgent (get);
//             IServiceProvider: kSidWebBrowserApp gives the window's browser.
// An object handed to OpenUrl that has a Navigate2 member is taken as a browser, any other as a
// window. The main program takes its addresses through vltbase/main_program.h (started when none runs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/types.h"
#include "vltbase/browser.h"
#include "vltbase/entity_item_helper.h"
#include "vltbase/url_policy.h"

namespace vlt::core::host {

inline constexpr GUID kSidTopLevelBrowser = vltbase::kSidTopLevelBrowser;
inline constexpr GUID kSidWebBrowserApp = vltbase::kSidWebBrowserApp;

// Navigate2 flags: open in a new tab in front, or behind the current one.
inline constexpr LONG kNavOpenInNewTab = 0x800;
inline constexpr LONG kNavOpenInBackgroundTab = 0x1000;

// -1, 0 or 1, number by number over "." and "," separated parts; the text with more parts wins.
LONG CompareVersionStrings(std::u16string_view one, std::u16string_view two);

// A program, script or launcher file (or a URL of a scheme that may start one): opening it starts
// code, so a person must agree first.
bool IsProgramFile(std::u16string_view file);

// A path of this machine's file system rather than a URL (the base library's one rule).
using vltbase::IsLocalFilePath;

// The address as the one argument the main program takes (the base library's one rule).
using vltbase::MainProgramArgument;

// Whether this process is the tabbed browser program itself (its file name is iexplore.exe). Tests stand in for it with the
// override (nullopt: ask the program's file name).
bool IsBrowserProgram();
void OverrideBrowserProgram(std::optional<bool> isBrowser);

}  // namespace vlt::core::host
