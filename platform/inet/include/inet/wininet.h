// The WinINet calls the system uses: connection state, cookies, HTTP dates and URL combining.
#pragma once

#include <string>

#include "com/com.h"

inline constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
inline constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
inline constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

inline constexpr DWORD ICU_NO_ENCODE = 0x20000000;
inline constexpr DWORD ICU_DECODE = 0x10000000;
inline constexpr DWORD ICU_NO_META = 0x08000000;
inline constexpr DWORD ICU_ENCODE_SPACES_ONLY = 0x04000000;
inline constexpr DWORD ICU_BROWSER_MODE = 0x02000000;

// TRUE when a network interface other than loopback is up; flags tell how (or OFFLINE).
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);
BOOL InternetGetCookieW(LPCWSTR url, LPCWSTR name, LPWSTR data, DWORD* cch);
BOOL InternetSetCookieW(LPCWSTR url, LPCWSTR name, LPCWSTR data);
// Parses an HTTP date (RFC 1123, RFC 850 or asctime form).
BOOL InternetTimeToSystemTimeW(LPCWSTR time, SYSTEMTIME* out, DWORD reserved);
// Formats an RFC 1123 date ("Sat, 01 Jan 2000 00:00:00 GMT").
BOOL InternetTimeFromSystemTimeW(const SYSTEMTIME* st, DWORD rfc, LPWSTR out, DWORD cbOut);
BOOL InternetCombineUrlW(LPCWSTR base, LPCWSTR relative, LPWSTR out, DWORD* cch, DWORD flags);

namespace vlt::inet {
// Tests (and later a settings page) can pin the state that InternetGetConnectedState reports.
void set_connected_state(DWORD flags, bool connected);
void clear_connected_state();
// The cookie text ("a=1; b=2") that requests to url carry, and what a Set-Cookie answer adds.
std::string cookies_for(const std::u16string& url);
void store_cookie(const std::u16string& url, const std::string& setCookie);
void clear_cookies();
// RFC 3986 resolution; empty when either side is unusable.
std::u16string combine_url(std::u16string_view base, std::u16string_view relative);
}  // namespace vlt::inet
