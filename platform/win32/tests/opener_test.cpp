// Programs of the desktop: found on PATH, the opener's command with its target as one argument,
// and a start that hands every argument over as it is, with no shell to read it.
#include "win32/opener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved_ = p ? p : "";
    dir_ = fs::path(std::getenv("HOME")) / "opener-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // An executable script that writes its argument count and arguments to `record`.
  std::string Program(const std::string& folder, const std::string& name) {
    fs::path file = dir_ / folder / name;
    std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir_ / "record").string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  void Path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  std::string Record() {
    std::stringstream s;
    s << std::ifstream(dir_ / "record").rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(OpenerTest, ProgramsAreFoundInPathOrderAndTheOpenerIsXdgOpenElseGio) {
  std::string gio = Program("a", "gio"), xdg = Program("b", "xdg-open");
  std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
  Path("::" + a + ":" + b);
  EXPECT_EQ(vlt::desktop::find_program("gio"), gio);
  EXPECT_EQ(vlt::desktop::find_program("xdg-open"), xdg);
  EXPECT_EQ(vlt::desktop::find_program("none-such-program"), "");
  EXPECT_EQ(vlt::desktop::find_program("a/gio"), "") << "a name, not a path";
  EXPECT_EQ(vlt::desktop::opener_command("x y.wav"), (std::vector<std::string>{xdg, "x y.wav"}));
  Path(a);
  EXPECT_EQ(vlt::desktop::opener_command("x y.wav"), (std::vector<std::string>{gio, "open", "x y.wav"}));
  Path((dir_ / "none").string());
  EXPECT_TRUE(vlt::desktop::opener_command("x").empty());
  EXPECT_FALSE(vlt::desktop::open_with_desktop("x"));
}

TEST_F(OpenerTest, EveryArgumentReachesTheProgramAsItIs) {
  std::string program = Program("a", "recorder");
  Path((dir_ / "a").string());
  pid_t pid = vlt::desktop::spawn({"recorder", "a b; rm -rf ~", "$(id)", "`x`"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Record(), "3\na b; rm -rf ~\n$(id)\n`x`\n");
  EXPECT_EQ(vlt::desktop::spawn({}), -1);
  EXPECT_EQ(vlt::desktop::spawn({"none-such-program"}), -1);
}

}  // namespace
