#include "testsupport/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testsupport/home.h"

extern char** environ;

namespace vlt::test {

Child::Child(const std::string& program, std::vector<std::string> args, std::string quit) : quit_(std::move(quit)) {
  int in[2], out[2];
  // Close-on-exec: no other child keeps these ends open.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string path = build_dir() + "/bin/" + program;
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

Child::~Child() {
  if (pid_ > 0) Wait();
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
}

void Child::Send(const std::string& line) {
  if (to_ < 0) return;
  std::string all = line + "\n";
  for (size_t at = 0; at < all.size();) {
    ssize_t n = write(to_, all.data() + at, all.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string Child::Read(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (from_ < 0) return "eof";
    int left = -1;
    if (ms >= 0) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (rest <= 0) return "timeout";
      left = static_cast<int>(rest);
    }
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[256];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line end still counts.
      if (pending_.empty()) return "eof";
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool Child::AnswersWithin(int ms) {
  if (!pending_.empty()) return true;
  pollfd p{from_, POLLIN, 0};
  return from_ >= 0 && poll(&p, 1, ms) > 0;
}

int Child::Wait() {
  if (pid_ <= 0) return -1;
  if (!quit_.empty()) Send(quit_);
  if (to_ >= 0) {
    close(to_);
    to_ = -1;
  }
  int status = 0;
  pid_t p = pid_;
  pid_ = -1;
  if (waitpid(p, &status, 0) != p) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vlt::test
