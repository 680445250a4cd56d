// Files and paths with the Windows rules the system's code relies on.
//
// Mapping Windows paths onto the Linux file system, the one rule every call here follows:
// backslashes become slashes and the text is UTF-8; nothing else changes ("a\\b.txt" is the
// relative path "a/b.txt", "\\tmp\\x" is "/tmp/x"). Drive letters ("C:\\x", "C:x") and UNC or
// device paths ("\\\\server\\share", "\\\\?\\...") are not supported: calls given one fail with
// ERROR_BAD_PATHNAME. Pure text functions (PathIsRelativeW, PathCombineW, ...) judge any input the
// way Windows does and touch no file.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"
#include "win32/sync.h"

namespace vlt::win32 {
// The Linux path for a Windows path by the rule above; false for the unsupported forms.
bool native_path(std::u16string_view windows, std::string& out);
}  // namespace vlt::win32
