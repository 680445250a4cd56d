// Small shared pieces of the host services: result helpers, the scripting-safety
// answer of objects that page script must not drive, and the per-user application-data folder.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCoreHost.h"
#include "atl/object.h"
#include "vltbase/system_helpers.h"
#include "win32/files.h"

namespace vlt::core::host {

inline HRESULT ReturnString(std::u16string_view s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
inline VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// The file system's calls read a path up to a NUL: a path holding one would reach another file
// than the one every check looked at, so such paths are refused wherever they come in.
inline bool HoldsNul(std::u16string_view s) { return s.find(u'\0') != std::u16string_view::npos; }

// A file's whole size from its attributes: both halves, as files grow past 4 GB.
inline LONGLONG FileSizeOf(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

// Fails with a description that the caller's script reads.
[[noreturn]] void Fail(HRESULT hr, std::u16string_view description);

// The IObjectSafety answer of objects that reach the registry or the file system: no interface is
// safe for untrusted callers, so a host that honours scripting safety refuses them to a page.
#define VLT_HOST_NOT_SAFE_FOR_SCRIPTING                                                   \
  HRESULT GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) override { \
    if (!supported || !enabled) return E_POINTER;                                        \
    *supported = 0;                                                                      \
    *enabled = 0;                                                                        \
    return S_OK;                                                                         \
  }                                                                                      \
  HRESULT SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled) override {        \
    return (mask & enabled) == 0 ? S_OK : E_FAIL;                                        \
  }

// The per-user application-data folder: the one the system plug-in's services share.
using vltbase::GetLocalAppDataFolder;

// The temporary folder with a sub-folder (created) and no trailing separator; none: the folder
// itself with one trailing separator.
std::u16string GetTempSubfolder(std::u16string_view sub);
// This user's private scratch folder under the temporary folder ("Veltrane-<uid>", mode 0700),
// refused (empty) when something else of that name is there: a shared temporary folder must not
// let another user see or redirect the copies made in it.
std::u16string PrivateScratchFolder();
// A new empty file with a unique name in that folder, created exclusively (so no other process can
// take the name in between); its name. Empty on failure.
std::u16string NewTempFile(std::u16string_view folder, std::u16string_view prefix);

// File contents by the path rule of win32/files.h.
// A file larger than one byte array or text counts (32 bits) is refused unread with this: read,
// its count would wrap and hand out a few bytes as the whole file.
inline constexpr HRESULT kFileTooLarge = HRESULT_FROM_WIN32(223);  // ERROR_FILE_TOO_LARGE
HRESULT ReadWholeFile(std::u16string_view path, std::string& bytes);
// Writes through a temporary file beside the target that is renamed over it once every byte is
// written, so that a failed write leaves the old file whole. Failures are reported, also when no
// temporary file can be made beside the target: the file is then never written in place.
HRESULT ReplaceFileContent(std::u16string_view path, std::string_view bytes);

}  // namespace vlt::core::host
