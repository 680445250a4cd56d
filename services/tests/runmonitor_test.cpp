// The run monitor ends a process that overruns its time-out with a failure status, and leaves one
// that stops it in time alone; the regular-expression runner answers under it.
#include <gtest/gtest.h>

#include "testsupport/home.h"

namespace {

TEST(RunMonitor, AnArmedProcessEndsByItselfUnlessStoppedInTime) {
  for (const char* lib : {"libVeltraneCore.so", "libVeltraneGeneral2.so"})
    ASSERT_EQ(vlt::test::register_built_library(lib), 0) << lib;
  EXPECT_EQ(vlt::test::run_built_program("vlt_runmonitor_child", {"expire"}), 3);
  EXPECT_EQ(vlt::test::run_built_program("vlt_runmonitor_child", {"stop"}), 0);
  EXPECT_EQ(vlt::test::run_built_program("vlt_runmonitor_child", {"restart"}), 0);
}

TEST(RunMonitor, TheRegularExpressionRunnerMatchesUnderTheMonitor) {
  for (const char* lib : {"libVeltraneCore.so", "libVeltraneGeneral2.so"})
    ASSERT_EQ(vlt::test::register_built_library(lib), 0) << lib;
  EXPECT_EQ(vlt::test::run_built_program("VeltraneRun", {"10000", "a+b", "xxaab"}), 0);
  EXPECT_EQ(vlt::test::run_built_program("VeltraneRun", {"10000", "(unclosed", "x"}), 2);
  EXPECT_EQ(vlt::test::run_built_program("VeltraneRun", {"10000"}), 2);
}

}  // namespace
