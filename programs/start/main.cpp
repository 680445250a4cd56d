// VeltraneStart, the launcher: starts the agent and the main program, and opens what it is given
// (a switch, a URL, a file) in the main program.
//   VeltraneStart [/organize | /startpage | /tray | /vltx <file> | <URL> | <file>]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "atl/object.h"
#include "com/strings.h"

extern char** environ;

namespace {

constexpr CLSID kAgent = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;
constexpr char kOrganize[] = "vlt://{general}/start.htm?mode=organize";
constexpr char kStartPage[] = "vlt://{general}/start.htm";
constexpr char kImport[] = "vlt://{general}/import.htm?filename=";
// What the main program prints once it runs (its last line at start), or once it handed its
// address to the one already running.
constexpr char kStopLine[] = "to stop the organiser";
constexpr char kHandedOver[] = "in the running main program";

std::string Escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Absolute(const std::string& file) {
  std::error_code ec;
  auto p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

// The agent is the session's local server; COM starts it when none runs.
bool StartAgent() {
  CComPtr<IUnknown> agent;
  HRESULT hr = CoCreateInstance(kAgent, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, reinterpret_cast<void**>(&agent));
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "VeltraneStart: the agent could not be started (0x%08X); pages that need it will say so.\n",
               static_cast<unsigned>(hr));
  return false;
}

// Veltrane's first lines (its window's address, how to stop it, or the hand-over to a running
// one) are passed on before the launcher ends, so that they come before the shell's prompt.
int StartMain(const std::string& address) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string program = (ec ? std::filesystem::path(".") : self.parent_path()) / "Veltrane";
  std::vector<char*> argv{program.data(), const_cast<char*>(address.c_str()), nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    std::fprintf(stderr, "VeltraneStart: %s could not be started\n", program.c_str());
    return 1;
  }
  std::string pending;
  bool started = false;
  char buf[1024];
  for (ssize_t n; !started && (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      std::fputs(line.c_str(), stdout);
      if (line.find(kStopLine) != std::string::npos || line.find(kHandedOver) != std::string::npos) started = true;
    }
  }
  std::fputs(pending.c_str(), stdout);
  std::fflush(stdout);
  // Later lines of the main program find the pipe closed and are dropped.
  close(out[0]);
  if (started) return 0;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string address = kOrganize;
  bool agentOnly = false;
  if (!args.empty()) {
    const std::string& a = args[0];
    if (a == "/organize") address = kOrganize;
    else if (a == "/startpage") address = kStartPage;
    else if (a == "/tray") agentOnly = true;  // the tray belongs to the agent's system plug-in
    else if (a == "/vltx" && args.size() == 2) address = kImport + Escape(Absolute(args[1]));
    else if (a.size() > 1 && a[0] == '/' && !std::filesystem::exists(a)) {
      std::fprintf(stderr, "VeltraneStart: unknown switch %s\n"
                           "usage: VeltraneStart [/organize | /startpage | /tray | /vltx <file> | <URL> | <file>]\n",
                   a.c_str());
      return 2;
    } else if (a.find("://") != std::string::npos) address = a;
    else if (std::filesystem::path(a).extension() == ".vlt")
      address = "vlt://{system}/login.htm?filename=" + Escape(Absolute(a));
    else if (std::filesystem::path(a).extension() == ".vltx")
      address = kImport + Escape(Absolute(a));
    else address = "file://" + Escape(Absolute(a));
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  StartAgent();
  CoUninitialize();
  return agentOnly ? 0 : StartMain(address);
}
