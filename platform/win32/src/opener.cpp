#include "win32/opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "com/strings.h"
#include "win32/desktop.h"

extern char** environ;

namespace vlt::desktop {

std::string find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "/usr/bin:/bin");
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the current folder, whatever it is
    std::string candidate = dir + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> opener_command(std::string_view target) {
  if (std::string p = find_program("xdg-open"); !p.empty()) return {p, std::string(target)};
  if (std::string p = find_program("gio"); !p.empty()) return {p, "open", std::string(target)};
  return {};
}

pid_t spawn(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return -1;
  std::vector<std::string> native(args);
  std::vector<char*> argv;
  for (auto& a : native) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, native[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

bool open_with_desktop(std::string_view target) {
  std::vector<std::string> command = opener_command(target);
  if (command.empty()) return false;
  pid_t pid = spawn(command);
  if (pid <= 0) return false;
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

namespace {

// "path|name" as MAPISendMailW records an attachment: the path, split where its own file name
// (or nothing) follows, since either part may hold a bar.
std::u16string attachment_path(std::u16string_view s) {
  for (std::size_t bar = s.find(u'|'); bar != std::u16string_view::npos; bar = s.find(u'|', bar + 1)) {
    std::u16string_view path = s.substr(0, bar), name = s.substr(bar + 1);
    std::size_t slash = path.find_last_of(u'/');
    if (name.empty() || path.substr(slash == std::u16string_view::npos ? 0 : slash + 1) == name) return std::u16string(path);
  }
  std::size_t last = s.rfind(u'|');
  return std::u16string(s.substr(0, last));
}

}  // namespace

unsigned long send_mail_with_desktop(const Request& request, std::chrono::milliseconds limit) {
  const auto& args = request.args;
  std::string program = find_program("xdg-email");
  if (program.empty() || args.size() < 3) return MAPI_E_FAILURE;
  std::vector<std::string> command{program};
  if (!args[0].empty()) command.insert(command.end(), {"--subject", to_utf8(args[0])});
  if (!args[1].empty()) command.insert(command.end(), {"--body", to_utf8(args[1])});
  std::vector<std::string> to;
  for (std::size_t i = 3; i < args.size(); ++i) {
    std::u16string_view a = args[i];
    if (a.starts_with(u"file:")) {
      command.insert(command.end(), {"--attach", to_utf8(attachment_path(a.substr(5)))});
      continue;
    }
    // "class:name<address>"
    std::size_t colon = a.find(u':'), open = a.rfind(u'<');
    if (colon == std::u16string_view::npos || open == std::u16string_view::npos || open < colon || !a.ends_with(u'>'))
      return MAPI_E_FAILURE;
    std::string address = to_utf8(a.substr(open + 1, a.size() - open - 2));
    if (address.empty()) continue;
    // xdg-email would take "-..." for an option, and puts the address into a mailto: address
    // unescaped, where "?" or "&" would add fields (attachments among them) to the message.
    if (address[0] == '-' || address.find_first_of("?&#%,\"<> \t\r\n") != std::string::npos) return MAPI_E_FAILURE;
    std::u16string_view kind = a.substr(0, colon);
    if (kind == u"2") command.insert(command.end(), {"--cc", address});
    else if (kind == u"3") command.insert(command.end(), {"--bcc", address});
    else to.push_back(address);
  }
  command.insert(command.end(), to.begin(), to.end());
  pid_t pid = spawn(command);
  if (pid <= 0) return MAPI_E_FAILURE;
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return MAPI_E_FAILURE;
    if (std::chrono::steady_clock::now() >= until) {
      // Left running: it may still be handing the message over, which the person then sees.
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
      return MAPI_E_FAILURE;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

void mail_with_desktop() {
  respond("SendMail", [](const Request& r) {
    std::string code = std::to_string(send_mail_with_desktop(r, std::chrono::seconds(30)));
    return std::u16string(code.begin(), code.end());
  });
}

}  // namespace vlt::desktop
