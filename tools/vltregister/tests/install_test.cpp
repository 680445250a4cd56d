// Installing over a running install: every file is replaced by a new one beside it, so that a
// running program and a library mapped by a running process keep their old files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/home.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
ino_t Inode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A build tree of its own: a "library", a program that runs for a while, a test program and a
// data file of the install tree.
fs::path MakeBuild(const std::string& version) {
  fs::path build = fs::path(vlt::test::home()) / "build";
  fs::create_directories(build / "lib");
  fs::create_directories(build / "bin");
  fs::create_directories(build / "install/system");
  std::ofstream(build / "lib/libVeltraneFake.so", std::ios::binary | std::ios::trunc) << "library " << version;
  fs::copy_file("/bin/sleep", build / "bin/VeltraneSleeper", fs::copy_options::overwrite_existing);
  fs::copy_file("/bin/true", build / "bin/vlt_some_testprogram", fs::copy_options::overwrite_existing);
  std::ofstream(build / "install/system/config.xml", std::ios::trunc) << "<config version=\"" << version << "\"/>";
  return build;
}

TEST(Install, ASecondInstallReplacesFilesBesideTheRunningOnesAndLeavesTestProgramsOut) {
  fs::path home = fs::path(vlt::test::home()) / "veltrane";
  fs::path build = MakeBuild("1");
  ASSERT_EQ(vlt::test::run_built_program("vltregister", {"--install", build.string(), home.string()}), 0);
  fs::path installed = home / "install";
  EXPECT_TRUE(fs::exists(installed / "bin/VeltraneSleeper"));
  EXPECT_FALSE(fs::exists(installed / "bin/vlt_some_testprogram")) << "a test program was installed";

  // What the first install left in use: its program running, its library mapped.
  std::string program = (installed / "bin/VeltraneSleeper").string();
  char seconds[] = "30";
  char* argv[] = {program.data(), seconds, nullptr};
  pid_t running = -1;
  ASSERT_EQ(posix_spawn(&running, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int fd = ::open((installed / "lib/libVeltraneFake.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 9, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ino_t oldLib = Inode(installed / "lib/libVeltraneFake.so"), oldProgram = Inode(program);

  MakeBuild("2");
  EXPECT_EQ(vlt::test::run_built_program("vltregister", {"--install", build.string(), home.string()}), 0);
  EXPECT_EQ(Bytes(installed / "lib/libVeltraneFake.so"), "library 2");
  EXPECT_EQ(Bytes(installed / "system/config.xml"), "<config version=\"2\"/>");
  EXPECT_NE(Inode(installed / "lib/libVeltraneFake.so"), oldLib);
  EXPECT_NE(Inode(program), oldProgram);
  // The running ones keep what they had.
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), 9), "library 1");
  EXPECT_EQ(kill(running, 0), 0) << "the running program ended";
  // Nothing half-made is left beside the files.
  for (auto& e : fs::recursive_directory_iterator(installed))
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();

  munmap(mapped, 9);
  ::close(fd);
  kill(running, SIGTERM);
  waitpid(running, nullptr, 0);
}

TEST(Install, AnInstallThatCannotWriteSaysSoAndDoesNotAbort) {
  fs::path build = MakeBuild("1");
  // The install root is a file: nothing can be made under it.
  fs::path home = fs::path(vlt::test::home()) / "blocked";
  fs::create_directories(home);
  std::ofstream(home / "install") << "not a folder";
  int rc = vlt::test::run_built_program("vltregister", {"--install", build.string(), home.string()});
  EXPECT_EQ(rc, 1);  // a clear failure, not a signal
}

}  // namespace
