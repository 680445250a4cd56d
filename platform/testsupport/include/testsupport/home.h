// Test helpers: every test process runs with a fresh VELTRANE_HOME.
#pragma once

#include <string>

namespace vlt::test {
// The temporary VELTRANE_HOME of this test process (removed when the process ends).
const std::string& home();
// The build tree (for test programs and libraries built beside the tests).
std::string build_dir();
// Loads <build>/lib/<file> and runs its DllRegisterServer in this test's registry; its HRESULT.
long register_built_library(const std::string& file);
}  // namespace vlt::test
