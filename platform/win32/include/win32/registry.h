// The registry, file-backed: one SQLite (SQLCipher, unkeyed) file for HKEY_LOCAL_MACHINE and one for
// HKEY_CURRENT_USER under VELTRANE_HOME; HKEY_CLASSES_ROOT is the merged view of their
// Software\Classes (the user's entries first; writes go to the machine's unless the user key exists).
// Keys compare without regard to case and keep the case they were created with; values keep their
// types; enumeration order is stable (creation order); every write is a transaction, safe against
// other processes writing at once. Return values are Win32 error codes (ERROR_SUCCESS, ...).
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

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                     void* security, PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// data null: only the type and size are returned. size is in bytes; strings include their zero.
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
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async);
inline constexpr DWORD RRF_RT_REG_SZ = 0x2;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;

#include <optional>
#include <string>
#include <vector>

namespace vlt::reg {
// Convenience over the calls above, for native code (path is "HKLM\\Software\\..." or relative).
std::optional<std::u16string> get_string(HKEY root, std::u16string_view key, std::u16string_view value);
std::optional<DWORD> get_dword(HKEY root, std::u16string_view key, std::u16string_view value);
LONG set_string(HKEY root, std::u16string_view key, std::u16string_view value, std::u16string_view data,
                DWORD type = REG_SZ);
LONG set_dword(HKEY root, std::u16string_view key, std::u16string_view value, DWORD data);
std::vector<std::u16string> subkeys(HKEY root, std::u16string_view key);
// VELTRANE_HOME: the folder that holds the registry files and the user's data.
std::string home();
// Closes cached database handles (tests that swap VELTRANE_HOME call it).
void reset();
}  // namespace vlt::reg
