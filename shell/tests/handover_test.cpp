// Handing an address to the main program while it is still starting: the hand-over waits for the
// program's first tab and then succeeds, or, when the program never gets there, ends in words a
// person reads. The real main program, held in its start by its pause for tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "vltbase/main_program.h"
#include "win32/sync.h"

extern char** environ;

namespace {

bool MainProgramRuns() {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, vltbase::kMainProgramMutex);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

// The main program of the build tree with the address, its start paused for `pauseMs`; no window
// (no display named) and nothing written to the test's output.
pid_t StartMainProgram(const std::string& url, long pauseMs) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("VELTRANE_START_PAUSE_MS=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("VELTRANE_START_PAUSE_MS=" + std::to_string(pauseMs));
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = vlt::test::build_dir() + "/bin/Veltrane";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits (bounded) until the program holds its place as the running one.
bool Holds(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;) {
    if (MainProgramRuns()) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void End(pid_t pid) {
  kill(pid, SIGTERM);
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !ended && std::chrono::steady_clock::now() < until;) {
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A copy COM started for a try of the hand-over that found the program gone when it looked is
  // a main program of its own: ended too, so that the next case starts with none.
  for (auto& p : vlt::test::wait_for_processes_of_home_to_end("/bin/Veltrane ", 2000)) kill(p.pid, SIGTERM);
  for (auto& p : vlt::test::wait_for_processes_of_home_to_end("/bin/Veltrane ", 10000)) kill(p.pid, SIGKILL);
}

class StartingMainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's tab list is the core library's list.
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK) << "the core library must load";
    ASSERT_EQ(vlt::test::run_built_program("Veltrane", {"/RegServer"}), 0);
    // The copies COM starts for a client meanwhile show no window either.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(StartingMainProgram, AProgramStillStartingTakesTheAddressOnceReadyOrTheWaitEndsInWords) {
  struct Case {
    const char* name;
    long pauseMs;
    bool taken;
    const char* said;  // in the description of a failure
  } cases[] = {
      {"ready within the wait", 1500, true, ""},
      {"never ready within the wait", 60000, false, "still starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = StartMainProgram("about:blank", c.pauseMs);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Holds(pid)) << "the main program did not start";
    auto asked = std::chrono::steady_clock::now();
    HRESULT hr = vltbase::HandOverToRunningMainProgram(u"about:blank#handed");
    auto waited = std::chrono::steady_clock::now() - asked;
    std::string said = vlt::to_utf8(atl::TakeErrorDescription());
    if (c.taken) {
      EXPECT_EQ(hr, S_OK) << said;
      // The address is a second tab beside the one the program started with.
      bool found = false;
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !found && std::chrono::steady_clock::now() < until;) {
        found = vltbase::FindMainProgramTab([](const std::u16string& url) { return url == u"about:blank#handed"; }) != nullptr;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(found) << "no tab shows the address handed over";
    } else {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(said.find("0x"), std::string::npos) << "a code instead of words: " << said;
      EXPECT_LT(waited, std::chrono::seconds(20)) << "the wait has no end";
    }
    End(pid);
  }
}

}  // namespace
