#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
}  // namespace

namespace vlt::test {
const std::string& home() { return g_home; }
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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
