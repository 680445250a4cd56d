// The programs' answers to bad command lines: each says what is wrong and exits non-zero, before
// anything is started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/home.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

// Runs a program of the build tree with args; its standard error (or, with `out`, its standard
// output) is read whole.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, bool out = false) {
  int pipefd[2];
  Outcome o;
  if (pipe2(pipefd, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], out ? 1 : 2);
  if (!out) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string path = vlt::test::build_dir() + "/bin/" + program;
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return o;
  }
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) o.err.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

TEST(CommandLines, BadCommandLinesAreRefusedWithTheirMessageAndExitCode) {
  const std::string missing = vlt::test::home() + "/no-such-page.htm";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {"Veltrane", {"/bogus"}, 2, "unknown switch /bogus"},
      {"Veltrane", {"-x"}, 2, "unknown switch -x"},
      {"Veltrane", {missing}, 1, "no such file"},
      {"Veltrane", {"a.htm", "b.htm"}, 2, "one address or file only"},
      {"VeltraneStart", {"/bogus"}, 2, "unknown switch /bogus"},
  };
  for (const Case& c : cases) {
    std::string line = c.program;
    for (auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    Outcome o = RunProgram(c.program, c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

// Ended, or a zombie nobody reaps yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// The launcher ends once the main program says where its window is and how to stop it (so that a
// script's last line says so); the stop it names ends the main program cleanly.
TEST(CommandLines, TheLauncherPassesOnTheAddressAndTheWayToStop) {
  std::string page = vlt::test::home() + "/start.htm";
  std::ofstream(page) << "<html><body>started</body></html>";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Outcome o = RunProgram("VeltraneStart", {"file://" + page}, true);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("main window is at http://127.0.0.1:"), std::string::npos) << o.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.err, m, std::regex("to stop the organiser, run: kill (\\d+)\n$"))) << o.err;
  pid_t pid = std::stoi(m[1]);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Ended(pid));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 200 && !Ended(pid); ++i) usleep(50000);
  EXPECT_TRUE(Ended(pid)) << "the main program still runs after SIGTERM";
}

}  // namespace
