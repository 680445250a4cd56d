// The programs' answers to bad command lines: each says what is wrong and exits non-zero, before
// anything is started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/home.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

// Runs a program of the build tree with args; its standard error is read whole.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
  int pipefd[2];
  Outcome o;
  if (pipe2(pipefd, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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

}  // namespace
