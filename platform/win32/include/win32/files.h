// Files and paths with the Windows rules the system's code relies on.
//
// Mapping Windows paths onto the Linux file system, the one rule every call here follows:
// backslashes become slashes and the text is UTF-8; nothing else changes ("a\\b.txt" is the
// relative path "a/b.txt", "\\tmp\\x" is "/tmp/x"). Drive letters ("C:\\x", "C:x") and UNC or
// device paths ("\\\\server\\share", "\\\\?\\...") are not supported: calls given one fail with
// ERROR_BAD_PATHNAME. Paths this layer hands out (module, temporary) are Linux paths with '/'.
//
// Pure text functions (PathIsRelativeW, PathIsURLW, ...) touch no file. PathIsRelativeW and
// PathIsURLW judge any input exactly as Windows does ("/x" is relative there); the functions that
// split or join paths also take '/' as a separator, so that the paths above work with them.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"
#include "win32/sync.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

inline constexpr DWORD MAX_PATH = 260;
inline constexpr LONG ERROR_NO_MORE_FILES = 18;
inline constexpr LONG ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;
inline constexpr LONG ERROR_NOT_SAME_DEVICE = 17;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// Modules. null: the program. A library's own handle comes from vlt::win32::this_module().
// Failures set the last error; file calls below return FALSE / 0 / INVALID_* and set it too.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size);  // cut to size - 1: ERROR_INSUFFICIENT_BUFFER
// null, a full path or a file name; "Name.dll" or "Name" also finds libName.so and Name.so.
HMODULE GetModuleHandleW(LPCWSTR name);

// Temporary files: TMPDIR or /tmp, with a trailing '/'. Returns the length; too small a buffer:
// the length needed with its zero.
DWORD GetTempPathW(DWORD size, LPWSTR out);
// <path>/<up to 3 of prefix><hex>.tmp into out (MAX_PATH). unique 0: a new, empty file is made
// with a number not yet used; else the name is only formed. Returns the number, 0 on failure.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out);

// Text only.
BOOL PathIsURLW(LPCWSTR path);       // "scheme:" with a scheme of 2+ letters, digits, '+', '-', '.'
BOOL PathIsRelativeW(LPCWSTR path);  // FALSE only for "\\..." and "X:..."
LPWSTR PathFindExtensionW(LPCWSTR path);  // the last '.' of the last part, or the terminating zero
LPWSTR PathFindFileNameW(LPCWSTR path);
// dir and file joined and made canonical ("." and ".." parts resolved); an absolute file wins.
// out holds MAX_PATH characters; null when the result would not fit or both are null.
LPWSTR PathCombineW(LPWSTR out, LPCWSTR dir, LPCWSTR file);
BOOL PathAppendW(LPWSTR path, LPCWSTR more);  // path holds MAX_PATH characters
LPWSTR StrStrIW(LPCWSTR text, LPCWSTR find);                   // null for an empty find
LPWSTR StrRStrIW(LPCWSTR text, LPCWSTR end, LPCWSTR find);     // last match starting before end (null: the end)

// The file system.
BOOL PathFileExistsW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
// Copies through a temporary file renamed into place, keeping the source's mode.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void* info);
// The matches of "folder\\pattern" ('*' and '?', "*.*" matches every name, "." and ".." included
// as Windows lists them) in name order without regard to case, as a snapshot taken by the first call.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);  // FALSE with ERROR_NO_MORE_FILES at the end
BOOL FindClose(HANDLE find);

// Known folders, as Linux names them: CSIDL_PERSONAL is the XDG documents folder (XDG_DOCUMENTS_DIR
// of user-dirs.dirs, else ~/Documents), CSIDL_FAVORITES its "Favorites" folder (the internet
// shortcuts of the favourites), CSIDL_LOCAL_APPDATA and CSIDL_APPDATA the XDG data folder
// (XDG_DATA_HOME, else ~/.local/share). With CSIDL_FLAG_CREATE a missing folder is made; with
// CSIDL_FLAG_DONT_VERIFY the path is given whether it exists or not. out holds MAX_PATH
// characters. E_INVALIDARG for other folders, E_FAIL when it cannot be found or made.
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
HRESULT SHGetFolderPathW(void* hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR out);

namespace vlt::win32 {
// The Linux path for a Windows path by the rule above; false for the unsupported forms.
bool native_path(std::u16string_view windows, std::string& out);
// The mode for a file written at path: the present file's own, else what a new file gets (0666
// less the process's umask).
unsigned new_file_mode(const std::string& path);
// The n-th name a new file takes beside `first` where files of the names before stand: `first`
// itself for n 1, then "name (n).ext" ("a.txt", "a (2).txt", ...). A copy or a shortcut the
// person did not ask to replace a file with takes the first that can be made new.
std::string numbered_path(const std::string& first, int n);
// The module (program or shared library) that holds an address.
HMODULE module_of(const void* address);
// The calling library's (or program's) own module: every library that includes this header gets
// its own copy of the anchor.
static inline HMODULE this_module() {
  static const char anchor = 0;
  return module_of(&anchor);
}
// Wildcard match of one name against a pattern with Windows' rules, without regard to case.
bool match_wildcard(std::u16string_view pattern, std::u16string_view name);
}  // namespace vlt::win32
