// Small value, text, path and stream helpers that the system plug-in's services share with other
// libraries: GUID texts, URL hosts and combination, the per-user product folder, the temporary
// sub-folders, Base64 in lines, stream rewinding.
#pragma once

#include <string>
#include <string_view>

#include "atl/ptr.h"

struct IStream;

namespace vltbase {

// VARIANT_TRUE when the flag's low byte is set.
inline VARIANT_BOOL ToVariantBool(int flag) { return (flag & 0xFF) ? VARIANT_TRUE : VARIANT_FALSE; }
// A null text equals the empty text.
bool IsEqualString(std::u16string_view a, std::u16string_view b);
bool IsEqualStringNoCase(std::u16string_view a, std::u16string_view b);

// A new GUID in registry form ("{8-4-4-4-12}", upper case); the empty text when none can be made.
std::u16string NewGuidString();
// The part after the first "://" (the whole text without one) up to its first "/"; user
// information and port stay.
std::u16string GetUrlHost(std::u16string_view url);
// The relative URL combined with the base; the empty text when they do not combine.
std::u16string CombineUrl(std::u16string_view base, std::u16string_view relative, DWORD flags = 0);

// The per-user product folder (made when missing) or a sub-folder of it (made when create is set).
// A sub-folder that is absolute or climbs out with ".." is refused (E_INVALIDARG); E_FAIL when there
// is no per-user folder.
HRESULT GetLocalAppDataFolder(std::u16string_view sub, bool create, std::u16string& out);
// The temporary folder without its trailing separators, followed by sub (given with its leading
// separator), made when missing; a failure to make it is not reported.
std::u16string CreateTempSubfolder(std::u16string_view sub);

// Base64 of the bytes: complete groups in lines of 76 characters, each line followed by CR LF and
// the last CR LF taken back, then the padded remainder.
std::u16string Base64EncodeToString(std::string_view bytes);

// Moves the stream by zero bytes from the origin (STREAM_SEEK_SET rewinds it).
HRESULT SeekStream(IStream* stream, DWORD origin);

// The base address of one of the maker's services, without a trailing '/': the setting `name` of
// HKCU (else HKLM) Software\Veltrane\Services, "https://host", "http://host:8080" or a bare host,
// which means https. Empty when nothing is set, or what is set is no address a path can follow.
std::u16string MakerServiceBase(std::u16string_view name);
// The comment-form service (the form gallery), which the form-version check, form matching,
// download and form reports all reach: the maker's service "FormGallery", else the setting that
// earlier builds read for form matching, HKCU Software\Veltrane\Forms\ServiceAddress.
std::u16string FormServiceBase();

}  // namespace vltbase
