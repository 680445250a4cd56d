// The running processes as the process utilities and the window helpers see them: read from
// /proc, each with its parent and its program's file name.
#pragma once

#include <map>
#include <string>

#include "com/com.h"

namespace vlt::system {

struct Process {
  LONG pid = 0;
  LONG parent = 0;
  std::u16string name;  // the program's file name, without its folder
};

class ProcessTable {
 public:
  // False when the process list cannot be read.
  bool Read();
  const Process* Find(LONG pid) const;

 private:
  std::map<LONG, Process> processes_;
};

// The file name of the program a process runs; empty when it is not running.
std::u16string ProcessExeName(LONG pid);
// A window title of the process: this platform shows no windows of other programs, so none.
std::u16string WindowTitleOfProcess(LONG pid);
// Ends the process (SIGTERM); ids that name no single process (0, negative) are never signalled,
// since they would reach a whole process group. False when it could not be signalled.
bool EndProcess(LONG pid);

// Opens the file with the desktop's "open", the path as one argument (never through a command
// processor, and without waiting); false when the desktop refused it.
bool ShellOpenQuoted(const std::u16string& path);

}  // namespace vlt::system
