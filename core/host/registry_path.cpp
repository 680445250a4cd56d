#include "registry_path.h"

#include <vector>

#include "com/strings.h"
#include "vltbase/variant_util.h"

namespace vlt::core::host {
namespace {

struct RootName {
  const char16_t* name;
  HKEY key;
};
const RootName kRoots[] = {
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKCR", HKEY_CLASSES_ROOT},
    {u"HKEY_USERS", HKEY_USERS},                 {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Closes the key on every way out.
struct KeyHolder {
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) RegCloseKey(key);
  }
};

constexpr DWORD kNameChars = 260;  // the name buffer of both walks; a longer name ends the walk

// The key at `path` opened to read, for the walks: false when the path is bad or the key is not there.
bool OpenToWalk(std::u16string_view path, KeyHolder& key) {
  RegistryPath p;
  return SUCCEEDED(ParseRegistryPath(path, p)) &&
         RegOpenKeyExW(p.root, p.keyPath.c_str(), 0, KEY_READ, &key.key) == ERROR_SUCCESS;
}

HRESULT MakeArray(const std::vector<CComVariant>& items, VARIANT* out) {
  return vltbase::MakeVariantArray(items.data(), items.size(), out);
}

// The key path's parts; empty parts do not count (the registry ignores them).
std::vector<std::u16string_view> KeyParts(std::u16string_view keyPath) {
  std::vector<std::u16string_view> parts;
  for (std::size_t b = 0; b <= keyPath.size();) {
    std::size_t e = keyPath.find(u'\\', b);
    if (e == std::u16string_view::npos) e = keyPath.size();
    if (e > b) parts.push_back(keyPath.substr(b, e - b));
    b = e + 1;
  }
  return parts;
}

bool IsOneOf(std::u16string_view part, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names)
    if (vlt::iequals(part, std::u16string_view(n))) return true;
  return false;
}

// A recursive delete may not take a whole hive: never a root, nor a key directly under the user's,
// the machine's or the configuration root ("Software", "System"), nor the class store or one of its
// collections, by whichever root it is reached: HKCR\CLSID is also HKLM\Software\Classes\CLSID,
// HKCU\Software\Classes\CLSID and HKEY_USERS\<user>\Software\Classes\CLSID.
bool MayDeleteTree(const RegistryPath& p) {
  std::vector<std::u16string_view> parts = KeyParts(p.keyPath);
  if (p.root == HKEY_USERS) {  // every user hive under it is the current user's
    if (parts.size() <= 1) return false;
    parts.erase(parts.begin());
  }
  if (p.root == HKEY_CLASSES_ROOT) {
    static const std::u16string_view kClasses[] = {u"Software", u"Classes"};
    parts.insert(parts.begin(), std::begin(kClasses), std::end(kClasses));
  }
  if (parts.size() <= 1) return false;
  if (!vlt::iequals(parts[0], u"Software")) return true;
  std::size_t at = 1;
  if (vlt::iequals(parts[at], u"Wow6432Node")) {
    if (parts.size() == 2) return false;
    ++at;
  }
  if (!vlt::iequals(parts[at], u"Classes")) return true;
  if (parts.size() == at + 1) return false;  // the class store itself
  if (parts.size() == at + 2)
    return !IsOneOf(parts[at + 1], {u"CLSID", u"Interface", u"TypeLib", u"AppID", u"Wow6432Node"});
  return true;
}

}  // namespace

HRESULT ParseRegistryPath(std::u16string_view path, RegistryPath& out) {
  // The registry reads names up to a NUL: a path holding one would name another key than the one
  // every check here looks at.
  if (path.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
  size_t first = path.find(u'\\');
  if (first == std::u16string_view::npos) return E_FAIL;
  std::u16string_view root = path.substr(0, first);
  std::u16string_view rest = path.substr(first + 1);
  size_t last = rest.rfind(u'\\');
  if (last == std::u16string_view::npos) return E_FAIL;
  for (const RootName& r : kRoots) {
    if (vlt::iequals(root, std::u16string_view(r.name))) {
      out.root = r.key;
      out.rootName = std::u16string(root);
      out.keyPath = std::u16string(rest.substr(0, last));
      out.valueName = std::u16string(rest.substr(last + 1));
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT WriteRegistryPath(std::u16string_view path, const VARIANT& value) {
  RegistryPath p;
  HRESULT hr = ParseRegistryPath(path, p);
  if (FAILED(hr)) return hr;
  // Convert first, so that a value that cannot be stored creates no key.
  DWORD type = REG_DWORD;
  std::vector<BYTE> data;
  if (value.vt == VT_BSTR) {
    type = REG_SZ;
    std::u16string_view text = vlt::bstr_view(value.bstrVal);
    data.resize((text.size() + 1) * sizeof(char16_t));
    std::copy(reinterpret_cast<const BYTE*>(text.data()), reinterpret_cast<const BYTE*>(text.data() + text.size()),
              data.begin());
  } else if (value.vt == (VT_ARRAY | VT_UI1)) {
    type = REG_BINARY;
    if (SAFEARRAY* psa = value.parray) {
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(psa, 1, &lo);
      SafeArrayGetUBound(psa, 1, &hi);
      void* raw = nullptr;
      if (hi >= lo && SUCCEEDED(SafeArrayAccessData(psa, &raw))) {
        data.assign(static_cast<BYTE*>(raw), static_cast<BYTE*>(raw) + (hi - lo + 1));
        SafeArrayUnaccessData(psa);
      }
    }
  } else {
    CComVariant n;
    hr = VariantChangeType(&n, &value, 0, VT_I4);
    if (FAILED(hr)) return hr;
    DWORD d = static_cast<DWORD>(n.lVal);
    data.resize(sizeof d);
    std::copy(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + sizeof d, data.begin());
  }
  KeyHolder key;
  if (RegCreateKeyExW(p.root, p.keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key.key,
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  if (RegSetValueExW(key.key, p.valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())) !=
      ERROR_SUCCESS)
    return E_FAIL;
  return S_OK;
}

HRESULT ReadRegistryPath(std::u16string_view path, VARIANT* out) {
  RegistryPath p;
  HRESULT hr = ParseRegistryPath(path, p);
  if (FAILED(hr)) return hr;
  KeyHolder key;
  if (RegOpenKeyExW(p.root, p.keyPath.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.key, p.valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return E_FAIL;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD) return E_FAIL;
  std::vector<BYTE> data(size + sizeof(char16_t), 0);
  DWORD got = size;
  if (RegQueryValueExW(key.key, p.valueName.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS) return E_FAIL;
  if (type == REG_DWORD) {
    if (got < sizeof(DWORD)) return E_FAIL;
    DWORD d = 0;
    std::copy(data.begin(), data.begin() + sizeof d, reinterpret_cast<BYTE*>(&d));
    VariantClear(out);
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(d);
    return S_OK;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return E_FAIL;
  std::u16string text(reinterpret_cast<const char16_t*>(data.data()), got / sizeof(char16_t));
  if (size_t z = text.find(u'\0'); z != std::u16string::npos) text.resize(z);
  if (type == REG_EXPAND_SZ) {
    // Sized by the expansion itself: a long expansion is neither cut nor written past its buffer.
    DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (need == 0) return E_FAIL;
    std::u16string expanded(need, u'\0');
    DWORD done = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), need);
    if (done == 0 || done > need) return E_FAIL;
    expanded.resize(done - 1);
    text = std::move(expanded);
  }
  VariantClear(out);
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReadRegistryPathDefault(std::u16string_view path, const VARIANT& def, VARIANT* out) {
  CComVariant read;
  if (FAILED(ReadRegistryPath(path, &read))) read.Clear();
  CComVariant result;
  vltbase::CoerceVariantLikeDefault(read, def, &result);
  VariantClear(out);
  return VariantCopy(out, &result);
}

HRESULT DeleteRegistryPath(std::u16string_view path) {
  RegistryPath p;
  HRESULT hr = ParseRegistryPath(path, p);
  if (FAILED(hr)) return hr;
  if (p.valueName.empty()) {
    if (!MayDeleteTree(p)) return E_ACCESSDENIED;
    return RegDeleteTreeW(p.root, p.keyPath.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
  }
  KeyHolder key;
  if (RegOpenKeyExW(p.root, p.keyPath.c_str(), 0, KEY_WRITE, &key.key) != ERROR_SUCCESS) return E_FAIL;
  return RegDeleteValueW(key.key, p.valueName.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT EnumRegistryKeys(std::u16string_view path, VARIANT* out) {
  std::vector<CComVariant> names;
  KeyHolder key;
  if (OpenToWalk(path, key)) {
    for (DWORD i = 0;; ++i) {
      char16_t name[kNameChars];
      DWORD len = kNameChars;
      if (RegEnumKeyExW(key.key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(std::u16string(name, len));
    }
  }
  return MakeArray(names, out);
}

HRESULT EnumRegistryValues(std::u16string_view path, VARIANT* out) {
  std::vector<CComVariant> values, names;
  KeyHolder key;
  if (OpenToWalk(path, key)) {
    for (DWORD i = 0;; ++i) {
      char16_t name[kNameChars];
      DWORD len = kNameChars, type = 0, size = 0;
      LONG rc = RegEnumValueW(key.key, i, name, &len, nullptr, &type, nullptr, &size);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) break;
      std::vector<BYTE> data(size + 4, 0);
      DWORD got = size;
      len = kNameChars;
      if (RegEnumValueW(key.key, i, name, &len, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) continue;
      if (type == REG_SZ) {
        std::u16string text(reinterpret_cast<const char16_t*>(data.data()), got / sizeof(char16_t));
        if (size_t z = text.find(u'\0'); z != std::u16string::npos) text.resize(z);
        values.emplace_back(text);
      } else if (type == REG_DWORD) {
        DWORD d = 0;
        std::copy(data.begin(), data.begin() + sizeof d, reinterpret_cast<BYTE*>(&d));
        values.emplace_back(static_cast<int>(d));
      } else {
        continue;
      }
      names.emplace_back(std::u16string(name, len));
    }
  }
  values.insert(values.end(), names.begin(), names.end());
  return MakeArray(values, out);
}

}  // namespace vlt::core::host
