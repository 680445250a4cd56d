// Windows of their own: how a process shows the top-level windows of the desktop model whose
// documents its view server serves. Where Chromium runs on a display each is an app window of
// the user's Chromium profile at its rectangle (a second start hands over to the running
// browser); with VELTRANE_WINDOWS=print, or where none can be shown, the address and rectangle
// are printed for a browser the person opens, and with VELTRANE_WINDOWS=print also appended to
// VELTRANE_HOME/windows.log, with the page errors of the windows' pages (a program started by
// activation has no output of its own).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "shdocvw/browser.h"
#include "shdocvw/view.h"
#include "win32/gdi.h"

namespace vlt::shdocvw {

// Whether windows of their own are shown here (else a program keeps its dialogs as tabs).
bool own_windows();
// Starts Chromium's app mode at `address` (at `rect` when given) with the user's profile; the
// process id, or -1 when no Chromium or no display.
pid_t open_app_window(const std::string& address, const RECT* rect = nullptr);
// Installs the desktop model's presenter for this process.
void present_windows();
// Message boxes of this thread are asked in the browser that shows `browser()`'s page (an alert
// or a confirm there); from another thread, or with no browser attached, the desktop model's
// default answer stands.
void ask_message_boxes_in(std::function<WebBrowser*()> browser);
// The process's view server: the one set, else one started on this thread and kept for the
// process (its windows are shown with present_windows). Null when it cannot listen.
ViewServer* process_server();
// Stops the view server process_server started (its thread ends), before the process ends: a
// request it served while the process exits would use the crypto library after its exit cleanup.
void stop_process_server();

}  // namespace vlt::shdocvw
