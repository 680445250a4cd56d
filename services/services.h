// What the configuration library's classes share: the core library's objects they use, registry
// reads through the core library's Reg, the install root, and GUID checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "atl/ptr.h"

namespace services {

inline constexpr CLSID kCoreReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
inline constexpr CLSID kCoreTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
inline constexpr CLSID kCoreAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
inline constexpr CLSID kCoreAjaxTimer = "7225BCC8-AEEC-4AC3-8672-96EB1D7DE2E5"_guid;
inline constexpr CLSID kHandlerClsid = "FCC882F6-437F-4261-9F79-EF28D8BCF0D9"_guid;
inline constexpr IID kHandlerIid = "1C8944BE-135B-48EB-96F8-FBDAE9942434"_guid;
inline constexpr char16_t kDisabledValue[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Disabled";

// Creates a class by CLSID (all contexts); raises atl::com_error on failure.
CComPtr<IDispatch> CreateCoreObject(REFCLSID clsid);
CComVariant RegRead(std::u16string_view path, const CComVariant& def);
std::vector<std::u16string> RegKeys(std::u16string_view path);
// The installation root (the core library's Tools.VeltraneRootPath).
std::u16string InstallRoot();

// Unless one hexadecimal digit occurs more than ten times.
bool IsPlausiblePluginGuid(std::u16string_view guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool IsGuidText(std::u16string_view s);

// Writes the disabled list through the machine-wide registry writer (a process of its own).
void WriteDisabledList(const std::u16string& text);

}  // namespace services
