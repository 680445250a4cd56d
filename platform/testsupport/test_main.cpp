#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "testsupport/home.h"

namespace {
std::string g_home;
pid_t g_owner = 0;

void remove_home() {
  // Only the process that made it removes it (forked children exit through here too).
  if (!g_home.empty() && getpid() == g_owner) {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  }
}

// The tests run in a child; once it has ended, what they started must end too (a server ends
// with its last client). What still runs after a grace is named, ended, and fails the run.
int RunAndCheckNothingIsLeft(int argc, char** argv) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::testing::InitGoogleTest(&argc, argv);
    std::exit(RUN_ALL_TESTS());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // An agent nobody attached ends by its own idle bound: the grace is that bound and a margin.
  long idleMs = 30000;
  if (const char* v = std::getenv("VELTRANE_AGENT_IDLE_MS"); v && *v) idleMs = std::strtol(v, nullptr, 10);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(15000L, idleMs + 5000));
  auto left = vlt::test::processes_of_home();
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = vlt::test::processes_of_home();
  }
  for (auto& p : left) {
    std::fprintf(stderr, "FAILED: process %d of the test's home still runs after the tests: %s\n", p.pid,
                 p.command.c_str());
    kill(p.pid, SIGKILL);
  }
  return left.empty() ? rc : (rc ? rc : 1);
}
}  // namespace

namespace vlt::test {
const std::string& home() { return g_home; }

std::vector<HomeProcess> processes_of_home() { return processes_of_home(g_home); }

std::vector<HomeProcess> wait_for_processes_of_home_to_end(const std::string& name, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<HomeProcess> left;
    for (auto& p : processes_of_home())
      if (p.command.find(name) != std::string::npos) left.push_back(p);
    auto now = std::chrono::steady_clock::now();
    if (left.empty() || now >= until) return left;
    // The first one's end, or the next look (another may have been started meanwhile).
    int fd = static_cast<int>(syscall(SYS_pidfd_open, left.front().pid, 0));
    auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now), std::chrono::milliseconds(200));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(wait.count()));
      close(fd);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

std::vector<HomeProcess> processes_of_home(const std::string& home) {
  // A process may end while it is looked at: its files then read as what was read, never as an
  // error (the stream's read of an ended process's file threw and ended the test program).
  auto read = [](const std::filesystem::path& p) {
    std::string s;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
  };
  std::string mark = std::string(1, '\0') + "VELTRANE_HOME=" + home + '\0';
  std::vector<HomeProcess> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    if (pid == getpid()) continue;
    if ((std::string(1, '\0') + read(e.path() / "environ")).find(mark) == std::string::npos) continue;
    std::string st = read(e.path() / "stat");
    auto close = st.rfind(')');
    if (close == std::string::npos || (close + 2 < st.size() && st[close + 2] == 'Z')) continue;
    std::string command = read(e.path() / "cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    while (!command.empty() && command.back() == ' ') command.pop_back();
    out.push_back({pid, command});
  }
  return out;
}
ScopedTempFolder::ScopedTempFolder(const std::string& folder) {
  if (const char* t = getenv("TMPDIR")) {
    before_ = t;
    had_ = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  setenv("TMPDIR", folder.c_str(), 1);
}
ScopedTempFolder::~ScopedTempFolder() {
  if (had_) setenv("TMPDIR", before_.c_str(), 1);
  else unsetenv("TMPDIR");
}
std::string build_dir() {
  const char* b = getenv("VLT_BUILD_DIR");
  return b ? b : ".";
}
}  // namespace vlt::test

int main(int argc, char** argv) {
  // A child test started by another test shares its parent's home.
  if (const char* keep = getenv("VLT_KEEP_HOME"); keep && *keep && getenv("VELTRANE_HOME")) {
    g_home = getenv("VELTRANE_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "vlt-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  g_home = tmpl;
  g_owner = getpid();
  setenv("VELTRANE_HOME", g_home.c_str(), 1);
  // Registration writes desktop entries and MIME types under the XDG data folder, an agent makes
  // its default data file in the documents folder: the test's own, and the home they are found
  // from too, so that nothing lands in the person's home.
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/xdg-data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/xdg-config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_home + "/xdg-cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_home + "/xdg-state").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (g_home + "/Documents").c_str(), 1);
  atexit(remove_home);
  // Test programs of servers (the agent, the surrogate host) ask for the check.
  if (const char* check = getenv("VLT_NOTHING_LEFT"); check && *check) return RunAndCheckNothingIsLeft(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
