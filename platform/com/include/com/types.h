// Basic scalar types, HRESULTs and GUIDs of the COM runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

using BYTE = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = int;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;
using DATE = double;
using OLECHAR = char16_t;
using WCHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using BSTR = OLECHAR*;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                      : static_cast<HRESULT>((e & 0x0000FFFF) | 0x80070000u);
}
constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code) {
  return static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) |
                              static_cast<DWORD>(code));
}

#define VLT_HR(name, value) inline constexpr HRESULT name = static_cast<HRESULT>(value##u)
VLT_HR(S_OK, 0x00000000);
VLT_HR(S_FALSE, 0x00000001);
VLT_HR(E_NOTIMPL, 0x80004001);
VLT_HR(E_NOINTERFACE, 0x80004002);
VLT_HR(E_POINTER, 0x80004003);
VLT_HR(E_ABORT, 0x80004004);
VLT_HR(E_FAIL, 0x80004005);
VLT_HR(E_UNEXPECTED, 0x8000FFFF);
VLT_HR(E_ACCESSDENIED, 0x80070005);
VLT_HR(E_HANDLE, 0x80070006);
VLT_HR(E_OUTOFMEMORY, 0x8007000E);
VLT_HR(E_INVALIDARG, 0x80070057);
VLT_HR(E_PENDING, 0x8000000A);
VLT_HR(CLASS_E_NOAGGREGATION, 0x80040110);
VLT_HR(CLASS_E_CLASSNOTAVAILABLE, 0x80040111);
VLT_HR(REGDB_E_CLASSNOTREG, 0x80040154);
VLT_HR(REGDB_E_READREGDB, 0x80040150);
VLT_HR(REGDB_E_WRITEREGDB, 0x80040151);
VLT_HR(REGDB_E_KEYMISSING, 0x80040152);
VLT_HR(CO_E_CLASSSTRING, 0x800401F3);
VLT_HR(CO_E_DLLNOTFOUND, 0x800401F8);
VLT_HR(CO_E_ERRORINDLL, 0x800401F9);
VLT_HR(CO_E_NOTINITIALIZED, 0x800401F0);
VLT_HR(CO_E_SERVER_EXEC_FAILURE, 0x80080005);
VLT_HR(CO_E_OBJNOTCONNECTED, 0x800401FD);
VLT_HR(MK_E_UNAVAILABLE, 0x800401E3);
VLT_HR(MK_E_SYNTAX, 0x800401E4);
VLT_HR(STG_E_INVALIDFUNCTION, 0x80030001);
VLT_HR(STG_E_FILENOTFOUND, 0x80030002);
VLT_HR(STG_E_ACCESSDENIED, 0x80030005);
VLT_HR(STG_E_INVALIDPOINTER, 0x80030009);
VLT_HR(STG_E_MEDIUMFULL, 0x80030070);
VLT_HR(STG_E_READFAULT, 0x8003001E);
VLT_HR(STG_E_WRITEFAULT, 0x8003001D);
VLT_HR(STG_E_INVALIDPARAMETER, 0x80030057);
VLT_HR(STG_E_SEEKERROR, 0x80030019);
VLT_HR(STG_E_INVALIDHEADER, 0x800300FB);
VLT_HR(STG_E_DOCFILECORRUPT, 0x80030109);
VLT_HR(DISP_E_UNKNOWNINTERFACE, 0x80020001);
VLT_HR(DISP_E_MEMBERNOTFOUND, 0x80020003);
VLT_HR(DISP_E_PARAMNOTFOUND, 0x80020004);
VLT_HR(DISP_E_TYPEMISMATCH, 0x80020005);
VLT_HR(DISP_E_UNKNOWNNAME, 0x80020006);
VLT_HR(DISP_E_NONAMEDARGS, 0x80020007);
VLT_HR(DISP_E_BADVARTYPE, 0x80020008);
VLT_HR(DISP_E_EXCEPTION, 0x80020009);
VLT_HR(DISP_E_OVERFLOW, 0x8002000A);
VLT_HR(DISP_E_BADINDEX, 0x8002000B);
VLT_HR(DISP_E_UNKNOWNLCID, 0x8002000C);
VLT_HR(DISP_E_ARRAYISLOCKED, 0x8002000D);
VLT_HR(DISP_E_BADPARAMCOUNT, 0x8002000E);
VLT_HR(DISP_E_PARAMNOTOPTIONAL, 0x8002000F);
VLT_HR(DISP_E_BADCALLEE, 0x80020010);
VLT_HR(DISP_E_NOTACOLLECTION, 0x80020011);
VLT_HR(DISP_E_DIVBYZERO, 0x80020012);
VLT_HR(TYPE_E_ELEMENTNOTFOUND, 0x8002802B);
VLT_HR(TYPE_E_LIBNOTREGISTERED, 0x8002801D);
VLT_HR(RPC_E_CALL_REJECTED, 0x80010001);
VLT_HR(RPC_E_CALL_CANCELED, 0x80010002);
VLT_HR(RPC_E_CANTCALLOUT_INASYNCCALL, 0x80010004);
VLT_HR(RPC_E_CONNECTION_TERMINATED, 0x80010006);
VLT_HR(RPC_E_SERVER_DIED, 0x80010007);
VLT_HR(RPC_E_DISCONNECTED, 0x80010108);
VLT_HR(RPC_E_SERVERCALL_RETRYLATER, 0x8001010A);
VLT_HR(RPC_E_SERVERCALL_REJECTED, 0x8001010B);
VLT_HR(RPC_E_WRONG_THREAD, 0x8001010E);
VLT_HR(RPC_E_CHANGED_MODE, 0x80010106);
VLT_HR(RPC_E_INVALID_DATAPACKET, 0x80010009);
VLT_HR(RPC_E_SERVERFAULT, 0x80010105);
VLT_HR(RPC_E_TIMEOUT, 0x8001011F);
VLT_HR(RPC_S_SERVER_UNAVAILABLE_HR, 0x800706BA);
VLT_HR(RPC_S_CALL_FAILED_HR, 0x800706BE);
VLT_HR(RPC_S_CALL_FAILED_DNE_HR, 0x800706BF);
VLT_HR(CONNECT_E_NOCONNECTION, 0x80040200);
VLT_HR(CONNECT_E_ADVISELIMIT, 0x80040201);
VLT_HR(CONNECT_E_CANNOTCONNECT, 0x80040202);
VLT_HR(OLE_E_BLANK, 0x80040007);
VLT_HR(INET_E_RESOURCE_NOT_FOUND, 0x800C0005);
VLT_HR(INET_E_DOWNLOAD_FAILURE, 0x800C0008);
// The system's own codes.
VLT_HR(VLT_E_SESSION_CHANGED, 0x80040320);   // the page's session differs
VLT_HR(VLT_E_PLUGIN_TOO_OLD, 0x80040321);    // plug-in older than the data file
VLT_HR(VLT_E_NO_DATA_FILE, 0x80040322);      // no data file open
VLT_HR(VLT_E_0x80040323, 0x80040323);
VLT_HR(VLT_E_DATA_MANAGER_BUSY, 0x80040324); // data manager busy
VLT_HR(VLT_E_AGENT_BUSY, 0x80040325);        // agent starting or quitting; retry
// Why a data file cannot be opened (each with its own text in the error information).
VLT_HR(VLT_E_WRONG_PASSWORD, 0x80040326);    // the password does not open the data file
VLT_HR(VLT_E_NOT_DATA_FILE, 0x80040327);     // not a data file of this system (left unwritten)
VLT_HR(VLT_E_DATA_FILE_DAMAGED, 0x80040328); // a data file whose pages fail the check
VLT_HR(VLT_E_DATA_FILE_IN_USE, 0x80040329);  // held by another process or agent
VLT_HR(VLT_E_DATA_DISK_FULL, 0x8004032A);    // no space left for the data file
VLT_HR(VLT_E_DATA_ACCESS_DENIED, 0x8004032B);// no permission to read or write it
VLT_HR(VLT_E_DATA_FILE_MISSING, 0x8004032C); // no such file
#undef VLT_HR

// Win32 error codes (registry and file calls return these, not HRESULTs).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_TIMEOUT = 1460;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace vlt::detail {
constexpr int hexval(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : throw "bad hex digit in GUID literal";
}
constexpr std::uint64_t hexrun(const char* s, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | static_cast<std::uint64_t>(hexval(s[i]));
  return v;
}
}  // namespace vlt::detail

// Compile-time GUID from "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces optional).
constexpr GUID operator""_guid(const char* s, std::size_t n) {
  if (n == 38) { ++s; n -= 2; }
  if (n != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(vlt::detail::hexrun(s, 8));
  g.Data2 = static_cast<std::uint16_t>(vlt::detail::hexrun(s + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(vlt::detail::hexrun(s + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(vlt::detail::hexrun(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(vlt::detail::hexrun(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(vlt::detail::hexrun(s + 24 + 2 * i, 2));
  return g;
}

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// __uuidof: every interface declares `static constexpr IID iid`.
template <class T>
constexpr const IID& uuidof() { return T::iid; }
#define __uuidof(T) (::uuidof<std::remove_cvref_t<std::remove_pointer_t<decltype(std::declval<T>())>>>())

struct CY {
  LONGLONG int64;  // value times 10,000
};

struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;  // 0x80 = negative
  ULONG Hi32;
  ULONGLONG Lo64;
};
inline constexpr BYTE DECIMAL_NEG = 0x80;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

union LARGE_INTEGER {
  struct { DWORD LowPart; LONG HighPart; } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct { DWORD LowPart; DWORD HighPart; } u;
  ULONGLONG QuadPart;
};

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LOCALE_NEUTRAL = 0;
