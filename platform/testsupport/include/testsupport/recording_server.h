// A stand-in for a class's local server, for a program a real one cannot replace in a test (the
// main program started from a library's test).
#pragma once

#include <string>

struct GUID;

namespace vlt::test {
// Registers in this test's registry, as the class's local server, a script that appends the
// arguments it is started with to the file whose path it returns (one start a line) and ends with
// `status`. "" when it could not be registered.
std::string register_recording_server(const GUID& clsid, int status = 0);
}  // namespace vlt::test
