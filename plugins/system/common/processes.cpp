#include "common/processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "com/strings.h"
#include "win32/desktop.h"

namespace vlt::system {
namespace {

std::string Base(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadProcess(LONG pid, Process& out) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so from the last ")".
  size_t close = line.rfind(')');
  size_t open = line.find('(');
  if (close == std::string::npos || open == std::string::npos || open > close) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  std::string name;
  char exe[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    name = Base(exe);
    if (name.size() > 10 && name.compare(name.size() - 10, 10, " (deleted)") == 0) name.resize(name.size() - 10);
  } else {
    name = line.substr(open + 1, close - open - 1);  // another user's process: its short name
  }
  out = Process{pid, static_cast<LONG>(parent), vlt::from_utf8(name)};
  return true;
}

}  // namespace

bool ProcessTable::Read() {
  processes_.clear();
  DIR* d = opendir("/proc");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    Process p;
    if (ReadProcess(static_cast<LONG>(pid), p)) processes_[p.pid] = std::move(p);
  }
  closedir(d);
  return true;
}

const Process* ProcessTable::Find(LONG pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

std::u16string ProcessExeName(LONG pid) {
  Process p;
  return pid > 0 && ReadProcess(pid, p) ? p.name : std::u16string();
}

std::u16string WindowTitleOfProcess(LONG) { return {}; }

bool EndProcess(LONG pid) { return pid > 0 && kill(pid, SIGTERM) == 0; }

bool ShellOpenQuoted(const std::u16string& path) {
  if (path.empty()) return false;
  HINSTANCE r = ShellExecuteW(nullptr, u"open", path.c_str(), nullptr, nullptr, SW_SHOW);
  return reinterpret_cast<intptr_t>(r) > 32;
}

}  // namespace vlt::system
