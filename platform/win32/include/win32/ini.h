// INI files ("profile" files): [section] lines, key=value lines, ';' comment lines. Section and key
// names compare without regard to case. Values are read with surrounding blanks removed and one
// pair of matching quotes stripped. The first of duplicate sections or keys wins.
//
// Files are read as UTF-16LE when they start with its BOM, as UTF-8 when they start with its BOM or
// are valid UTF-8, else as Windows-1252. Writes keep the file's encoding and line endings (new files
// are UTF-8 with CRLF; a Windows-1252 file becomes UTF-8 with a BOM when it gets a character 1252
// lacks, or when its bytes would otherwise read back as UTF-8), and go to a temporary file renamed over the old one, so a crash never truncates it.
// Section names, keys and values containing a line break, keys containing '=' or starting with
// '[' or ';', and section names containing ']' are refused (FALSE, ERROR_INVALID_PARAMETER): they
// would write lines that read back as other keys. The file name follows the path rule of
// win32/files.h. Two processes writing one file at once may lose one of the writes.
#pragma once

#include "com/types.h"

// app null: the section names; key null: the section's key names; both lists are zero-separated
// and end with an extra zero. Returns the characters copied without the final zero; when the buffer
// is too small the text is cut and the return is size - 1 (one string) or size - 2 (lists).
// A missing key gives def (null: ""), without its trailing blanks.
DWORD GetPrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR out, DWORD size, LPCWSTR file);
// The key's value as an unsigned number from its leading decimal digits; def when the key is
// missing, 0 when its value is not a number or is negative.
UINT GetPrivateProfileIntW(LPCWSTR app, LPCWSTR key, INT def, LPCWSTR file);
// "key=value" strings of a section, zero-separated with an extra zero; cut like the lists above.
DWORD GetPrivateProfileSectionW(LPCWSTR app, LPWSTR out, DWORD size, LPCWSTR file);
DWORD GetPrivateProfileSectionNamesW(LPWSTR out, DWORD size, LPCWSTR file);
// value null deletes the key; key null deletes the whole section. Creates the file when needed.
BOOL WritePrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR file);
