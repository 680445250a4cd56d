// Shared by the file, INI and code-page helpers of platform/win32.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace vlt::win32::detail {
// Writes a whole file so that a crash leaves either the old contents or the new, never a mix: a
// temporary file beside it, flushed, then renamed over it (keeping the old file's mode).
// Returns 0 or an errno value.
int write_file_atomically(const std::string& path, std::string_view bytes);
// Reads a whole file; false (errno set) when it cannot be read.
bool read_file(const std::string& path, std::string& out);
// Win32 error code for an errno value.
DWORD error_from_errno(int e);
// Windows-1252 (also the ANSI code page here) to and from UTF-16; unmappable characters become '?'
// and make the strict form fail.
std::u16string from_cp1252(std::string_view s);
bool to_cp1252(std::u16string_view s, std::string& out);
}  // namespace vlt::win32::detail
