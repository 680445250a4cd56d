// Code pages: text between UTF-16 and the byte encodings Windows names by number.
//
// CP_ACP and CP_THREAD_ACP are Windows-1252 here (GetACP), CP_OEMCP is 437. 1252 and 28591 are
// built in (1252's five unassigned bytes map to the C1 controls of the same value, as Windows'
// table does), and so is CP_UTF8; these go through iconv: 437, 850, 866, 874, 932, 936 (GB2312 as
// Windows extends it: GBK), 949, 950, 1250-1258, 20936, 54936 (GB18030), 28592-28599, 28603,
// 28605, 51932, 51949. Others (UTF-7 among them) fail with ERROR_INVALID_PARAMETER; IsValidCodePage
// says which are there.
//
// Bytes that are not valid in the code page become U+FFFD, or fail the call with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. Characters the code page lacks become the
// default character ("?" unless given) and set *usedDefault; there is no "best fit" mapping. For
// CP_UTF8 a lone surrogate becomes U+FFFD (or fails under WC_ERR_INVALID_CHARS), and defaultChar /
// usedDefault must be null, as Windows requires.
//
// Lengths: -1 means zero-terminated, the zero converted and counted too. A zero output size asks
// for the size needed; too small an output fails with ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include "com/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);
UINT GetACP();
// The system's and the user's locale: English (United States), the one fixed locale table the
// conversions use (its code page is GetACP's).
LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);
