// Starting other programs of the desktop: a program found on PATH, started with its arguments as
// given (never through a shell, so no argument is read as a command), and the desktop's own
// opener of files and addresses (xdg-open, else gio open) with the target as one argument.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vlt::desktop {

// The first executable of that name in a folder of PATH; empty when there is none.
std::string find_program(std::string_view name);

// The desktop opener's command for `target`, program first; empty when the desktop has none.
std::vector<std::string> opener_command(std::string_view target);

// Starts argv[0] (looked up on PATH when it names no folder) with these arguments, in a process
// group of its own with the default signal dispositions, so that it outlives what this process's
// group is sent. The process id, or -1 when it could not start. The caller reaps it.
pid_t spawn(const std::vector<std::string>& argv);

// Opens `target` with the desktop's opener, which hands it on and ends; it is reaped here. False
// when the desktop has no opener or it could not start.
bool open_with_desktop(std::string_view target);

struct Request;
// Hands a "SendMail" request of the desktop model (arguments as MAPISendMailW records them) to
// the desktop's mail program: xdg-email with --subject, --body, an --attach per file, --cc and
// --bcc per such recipient, then the "to" addresses. SUCCESS_SUCCESS once xdg-email ended with 0
// within `limit`; MAPI_E_FAILURE when there is no xdg-email on PATH, it could not start, failed,
// did not end in time (it is reaped here later), or an address would be read as an option or as
// more than an address.
unsigned long send_mail_with_desktop(const Request& request, std::chrono::milliseconds limit);
// Answers this process's "SendMail" requests with send_mail_with_desktop, waiting 30 s at most.
void mail_with_desktop();

}  // namespace vlt::desktop
