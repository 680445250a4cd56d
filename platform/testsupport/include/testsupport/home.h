// Test helpers: every test process runs with a fresh VELTRANE_HOME.
#pragma once

#include <string>
#include <vector>

namespace vlt::test {
// The temporary VELTRANE_HOME of this test process (removed when the process ends).
const std::string& home();
// The build tree (for test programs and libraries built beside the tests).
std::string build_dir();
// Loads <build>/lib/<file> (or the absolute path given) and runs its DllRegisterServer in this test's registry; its HRESULT.
long register_built_library(const std::string& file);
// Registers the data plug-ins that ship with the system (the install's configuration names them,
// so a data file's check runs their schema steps); the first failure's HRESULT, else 0.
long register_shipped_plugins();
// The agent installed as the tests run it: each library (as register_built_library takes them)
// registered, the agent program registered as the local server, and the install root
// (HKLM\SOFTWARE\Veltrane\Root) the built install. "" when all went; else what failed.
std::string install_agent(const std::vector<std::string>& libraries);
// Runs <build>/bin/<name> with the arguments and this test's environment; its exit status
// (128 + the signal when one ended it, -1 when it could not run).
int run_built_program(const std::string& name, const std::vector<std::string>& args);
// The running processes (zombies not counted) whose environment names this test's home, this one
// excepted, with their command lines: what the tests started and activation started for them.
struct HomeProcess {
  int pid = 0;
  std::string command;  // arguments joined by spaces
};
std::vector<HomeProcess> processes_of_home();
// The same for another home (a child test's).
std::vector<HomeProcess> processes_of_home(const std::string& home);
// Waits, at most `ms`, until no process of this test's home whose command line holds `name` runs
// (an agent told to quit is gone before the home is removed); what still runs then.
std::vector<HomeProcess> wait_for_processes_of_home_to_end(const std::string& name, int ms);
// While it lives, the temporary folder (TMPDIR) is `folder`, made when missing: what the code
// under test leaves there goes with the test's home. The one before comes back at its end.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& folder);
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  std::string before_;
  bool had_ = false;
};
// A file's bytes as they are (empty when it cannot be read), and a file written with exactly these.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The names of the entries of a folder, sorted (none when there is no such folder).
std::vector<std::string> file_names(const std::string& folder);
}  // namespace vlt::test
