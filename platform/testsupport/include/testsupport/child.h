// A program of the build tree as a child process of the test, spoken to one line at a time
// through its standard input and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vlt::test {

class Child {
 public:
  // Starts <build>/bin/<program> with the arguments and this test's environment. `quit`, when
  // given, is the line that asks it to end, written before its input is closed.
  explicit Child(const std::string& program, std::vector<std::string> args = {}, std::string quit = {});
  ~Child();  // ends it as Wait does
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(const std::string& line);
  // The next line it writes, without its line end; "eof" once its output is closed, "timeout"
  // when none comes within `ms` (a failing test does not hang; -1 waits for it).
  std::string Read(int ms = -1);
  std::string Ask(const std::string& line, int ms = -1) {
    Send(line);
    return Read(ms);
  }
  // Whether it wrote something within `ms` that is not read yet.
  bool AnswersWithin(int ms);
  pid_t Pid() const { return pid_; }
  // Asks it to end (the quit line, then its input closed) and waits for that: its exit status,
  // 128 + the signal when one ended it, -1 when it is not running.
  int Wait();
  // Ends it at once.
  void Kill();

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string quit_, pending_;
};

}  // namespace vlt::test
