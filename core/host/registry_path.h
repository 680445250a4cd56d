// Registry paths: one text names a root key, a key path and a value name, separated by
// backslashes ("HKCU\\Software\\x\\name"). A path ending in a backslash names the key's default
// value for reads and writes and the key itself for deletes and enumeration.
#pragma once

#include <string>
#include <string_view>

#include "atl/ptr.h"
#include "win32/registry.h"

namespace vlt::core::host {

struct RegistryPath {
  HKEY root = nullptr;
  std::u16string rootName;
  std::u16string keyPath;
  std::u16string valueName;
};

// E_FAIL when a backslash is missing (two are needed) or the root name is unknown; E_INVALIDARG
// for a path holding U+0000.
HRESULT ParseRegistryPath(std::u16string_view path, RegistryPath& out);
// Strings as REG_SZ, byte arrays as REG_BINARY, anything else converted to VT_I4 as REG_DWORD.
// The value write's own failure is reported (E_FAIL).
HRESULT WriteRegistryPath(std::u16string_view path, const VARIANT& value);
// REG_SZ and REG_EXPAND_SZ (expanded) as strings, REG_DWORD as VT_I4; E_FAIL otherwise.
HRESULT ReadRegistryPath(std::u16string_view path, VARIANT* out);
// ReadRegistryPath, then the default rule of CoerceVariantLikeDefault; always S_OK.
HRESULT ReadRegistryPathDefault(std::u16string_view path, const VARIANT& def, VARIANT* out);
// A value is deleted from its existing key (a missing key or value gives E_FAIL and creates
// nothing). A path ending in a backslash deletes that key with its subkeys; a root, a key directly
// under a root, the class store (Software\Classes) and its collections (CLSID, Interface, TypeLib,
// AppID, ...) are refused (E_ACCESSDENIED) through every root that reaches them, so that one call
// cannot wipe a whole hive.
HRESULT DeleteRegistryPath(std::u16string_view path);
// The key's direct subkey names as VT_ARRAY|VT_VARIANT of strings; empty when the key is missing.
HRESULT EnumRegistryKeys(std::u16string_view path, VARIANT* out);
// The key's REG_SZ and REG_DWORD values, then their names, in one VT_ARRAY|VT_VARIANT.
HRESULT EnumRegistryValues(std::u16string_view path, VARIANT* out);

}  // namespace vlt::core::host
