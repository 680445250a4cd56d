// Starting a registered local server on first use.
//
// Owns: finding the class object a running server publishes, and starting the server from its
// registered command line (Windows splitting rules, "-Embedding" added) when none runs.
// Invariants: one client at a time starts a server of a class (a lock file in the private
// folder); the others find it running once they get the lock. The server runs detached from the
// client's session with none of the client's descriptors open, and is reaped when it ends. A
// client waits 10 s at most, and a server that exits or never publishes fails the call
// (CO_E_SERVER_EXEC_FAILURE, with the command in the error text); one that runs but is inside a
// call of its own answers that (RPC_E_SERVERCALL_RETRYLATER) and no other is started.
// Threading: any thread; the lock is per class and across processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "atl/object.h"
#include "com/internal/activation.h"
#include "transport_internal.h"

extern char** environ;

namespace vlt::com::detail {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// Windows command-line splitting: spaces separate, double quotes group, backslashes before a
// quote escape it.
std::vector<std::string> split_command(const std::u16string& cmd) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  std::string s = vlt::to_utf8(cmd);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < s.size() && s[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < s.size() && s[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) cur += '"';
        else quoted = !quoted;
      } else {
        cur.append(n, '\\');
        --i;
      }
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

pid_t spawn_server(const std::u16string& command) {
  auto args = split_command(command);
  if (args.empty()) return -1;
  args.push_back("-Embedding");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // detached from the client's session
#endif
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // nothing of the client's stays open
  // Nor any other descriptor: one opened without close-on-exec (a library's socket) would keep
  // the client's port or file alive in the server for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// The server runs and answered: with the object, a refusal, or that it is inside a call of its own
// (it asks to be called again); or it runs and did not answer in time (another would not help).
// Only a server nobody answers for is started.
bool answered(HRESULT hr) {
  return SUCCEEDED(hr) || hr == E_ACCESSDENIED || hr == E_NOINTERFACE || hr == RPC_E_SERVERCALL_RETRYLATER ||
         hr == RPC_E_CALL_REJECTED || hr == RPC_E_TIMEOUT;
}

}  // namespace

}  // namespace vlt::com::detail

using namespace vlt::com::detail;

namespace vlt::com {

HRESULT get_local_server_class_object(REFCLSID clsid, const std::u16string& command, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::string name = guid_name("c-", clsid);
  auto deadline = Clock::now() + kStartTimeout;
  HRESULT hr = get_published(name, riid, ppv, deadline);
  if (answered(hr)) return hr;

  // None runs: start it, one client at a time (the others find it running once they get the lock).
  std::string dir = sock_dir();
  if (dir.empty()) return E_ACCESSDENIED;
  int lock = open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return CO_E_SERVER_EXEC_FAILURE;
  bool locked = false;
  while (Clock::now() < deadline) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!locked) {
    ::close(lock);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  hr = get_published(name, riid, ppv, deadline);
  if (!answered(hr)) {
    pid_t pid = spawn_server(command);
    hr = CO_E_SERVER_EXEC_FAILURE;
    if (pid > 0) {
      bool exited = false;
      while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          exited = true;
          break;
        }
        hr = get_published(name, riid, ppv, deadline);
        if (answered(hr)) break;
        hr = CO_E_SERVER_EXEC_FAILURE;
      }
      if (!exited) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped when it ends
    }
  }
  flock(lock, LOCK_UN);
  ::close(lock);
  if (hr == CO_E_SERVER_EXEC_FAILURE)
    atl::SetErrorInfoText(hr, u"The local server " + command + u" did not start");
  return hr;
}
}  // namespace vlt::com
