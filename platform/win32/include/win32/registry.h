// The registry, file-backed: one SQLite (SQLCipher, unkeyed) file for HKEY_LOCAL_MACHINE and one for
// HKEY_CURRENT_USER under VELTRANE_HOME; HKEY_CLASSES_ROOT is the merged view of their
// Software\Classes (the user's entries first; writes go to the machine's unless the user key exists).
// Keys compare without regard to case and keep the case they were created with; values keep their
// types; enumeration order is stable (creation order); every write is a transaction, safe against
// other processes writing at once. Return values are Win32 error codes (ERROR_SUCCESS, ...).
// New keys directly under HKEY_CLASSES_ROOT go to the machine's; deleting through it removes the key
// from both. HKEY_USERS holds ".DEFAULT" and the login name, both the current user's keys;
// HKEY_CURRENT_CONFIG is a tree of its own in the machine file. A closed or unknown handle answers
// ERROR_INVALID_HANDLE, a handle whose key was deleted ERROR_KEY_DELETED, a file that is not a
// registry ERROR_BADDB. The access asked for at open is enforced for value reads and writes and
// for enumeration (ERROR_ACCESS_DENIED). Subkey paths use "\\"; empty parts (leading, trailing or
// doubled backslashes) are ignored; a key name is at most 255 characters.
#pragma once

#include "com/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000005u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_DELETE = 0x00010000;  // DELETE
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_GENERIC_READ = 0x80000000u;
inline constexpr REGSAM KEY_GENERIC_WRITE = 0x40000000u;
inline constexpr REGSAM KEY_GENERIC_ALL = 0x10000000u;
inline constexpr REGSAM KEY_MAXIMUM_ALLOWED = 0x02000000u;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;  // kept like any other key
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                     void* security, PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// data null: only the type and size are returned. size is in bytes; strings include their zero.
// String values read back with their terminator even when they were stored without one: the size
// asked for includes it; a buffer of just the stored size gets the stored bytes unterminated.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);   // fails with ERROR_ACCESS_DENIED when it has subkeys
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);  // recursive; subKey null deletes key's contents
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, LPWSTR cls,
                   DWORD* clsLen, FILETIME* lastWrite);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataLen);
LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, DWORD* clsLen, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                      DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                      DWORD* securityDescriptor, FILETIME* lastWrite);
LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* size);
// One-shot: the event (CreateEventW) is set once the key's subkeys (REG_NOTIFY_CHANGE_NAME) or values
// (REG_NOTIFY_CHANGE_LAST_SET) change, below it too with watchSubtree, or when the key is deleted
// or its handle closed. This process's writes signal at once, other processes' within ~50 ms.
// async FALSE waits for the change instead (event unused).
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async);
inline constexpr DWORD RRF_RT_REG_NONE = 0x1;
inline constexpr DWORD RRF_RT_REG_SZ = 0x2;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x4;  // only with RRF_NOEXPAND
inline constexpr DWORD RRF_RT_REG_BINARY = 0x8;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x20;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x40;
inline constexpr DWORD RRF_RT_DWORD = 0x18;
inline constexpr DWORD RRF_RT_QWORD = 0x48;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;
inline constexpr DWORD RRF_NOEXPAND = 0x10000000;
inline constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// %NAME% replaced by the environment variable (exact name first, then without regard to case);
// unknown names and lone % stay as written. Returns the characters needed including the zero;
// when size is too small nothing but that count is meaningful. 0 on bad arguments.
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlt::reg {
// Convenience over the calls above, for native code (path is "HKLM\\Software\\..." or relative).
// A key or value name holding U+0000 is refused (nothing read or written).
std::optional<std::u16string> get_string(HKEY root, std::u16string_view key, std::u16string_view value);
std::optional<DWORD> get_dword(HKEY root, std::u16string_view key, std::u16string_view value);
LONG set_string(HKEY root, std::u16string_view key, std::u16string_view value, std::u16string_view data,
                DWORD type = REG_SZ);
LONG set_dword(HKEY root, std::u16string_view key, std::u16string_view value, DWORD data);
std::vector<std::u16string> subkeys(HKEY root, std::u16string_view key);
bool key_exists(HKEY root, std::u16string_view key);
// Creates the key and the keys above it when missing (ERROR_SUCCESS when it is there).
LONG create_key(HKEY root, std::u16string_view key);
// VELTRANE_HOME: the folder that holds the registry files and the user's data.
std::string home();
// Closes cached database handles (tests that swap VELTRANE_HOME call it).
void reset();
// Changes whenever either registry file changes, in this process or another: what a cache of
// registry reads compares to know it still holds. 0 when the files cannot be read.
std::uint64_t change_stamp();
}  // namespace vlt::reg
