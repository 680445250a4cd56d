// vlt::reg: the registry for native code, in a few calls over the Reg* calls.
//
// Owns: root names written into a path ("HKLM\\...", "HKEY_CURRENT_USER\\..."), reading a string
// or a DWORD, writing one (making the key), and listing subkeys.
// Invariants: a name or path holding a NUL is refused (the calls below read names up to one, so it
// would reach another key); a string read is whole, however it grew while it was read, or none.
// Threading: any thread (each Reg* call takes the lock).
#include <optional>

#include "com/strings.h"
#include "registry_internal.h"

namespace vlt::reg {

namespace {

// Splits a leading root name ("HKLM", "HKEY_LOCAL_MACHINE", ...) off a path.
std::pair<HKEY, std::u16string> resolve(HKEY root, std::u16string_view key) {
  static const std::pair<const char16_t*, HKEY> names[] = {
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
      {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {u"HKCU", HKEY_CURRENT_USER},
      {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKCR", HKEY_CLASSES_ROOT},
      {u"HKEY_USERS", HKEY_USERS},                 {u"HKU", HKEY_USERS},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKCC", HKEY_CURRENT_CONFIG}};
  std::size_t lead = key.find_first_not_of(u'\\');
  std::u16string_view k = lead == std::u16string_view::npos ? std::u16string_view() : key.substr(lead);
  std::u16string_view first = k.substr(0, k.find(u'\\'));
  for (auto& [n, h] : names)
    if (vlt::iequals(first, n)) return {h, std::u16string(k.substr(first.size()))};
  return {root, std::u16string(key)};
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// The calls below read names up to a NUL: a name holding one would reach another key.
bool has_nul(std::u16string_view a, std::u16string_view b = {}) {
  return a.find(u'\0') != std::u16string_view::npos || b.find(u'\0') != std::u16string_view::npos;
}

}  // namespace

std::optional<std::u16string> get_string(HKEY root, std::u16string_view key, std::u16string_view value) {
  if (has_nul(key, value)) return std::nullopt;
  auto [r, path] = resolve(root, key);
  std::u16string name(value);
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::u16string buf(size / 2 + 1, u'\0');
    DWORD got = static_cast<DWORD>(buf.size() * 2);
    DWORD type = 0;
    LONG rc = RegGetValueW(r, path.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buf.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    buf.resize(got / 2);
    while (!buf.empty() && buf.back() == 0) buf.pop_back();
    return buf;
  }
  return std::nullopt;
}

std::optional<DWORD> get_dword(HKEY root, std::u16string_view key, std::u16string_view value) {
  if (has_nul(key, value)) return std::nullopt;
  auto [r, path] = resolve(root, key);
  std::u16string name(value);
  DWORD v = 0, size = sizeof v;
  if (RegGetValueW(r, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

namespace {
LONG set_raw(HKEY root, std::u16string_view key, std::u16string_view value, DWORD type, const void* data,
             DWORD size) {
  if (has_nul(key, value)) return ERROR_INVALID_PARAMETER;
  auto [r, path] = resolve(root, key);
  Key k;
  LONG rc = RegCreateKeyExW(r, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string name(value);
  return RegSetValueExW(k.h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}
}  // namespace

LONG set_string(HKEY root, std::u16string_view key, std::u16string_view value, std::u16string_view data,
                DWORD type) {
  std::u16string s(data);
  s.push_back(0);
  if (type == REG_MULTI_SZ && s.size() > 1 && s[s.size() - 2] != 0) s.push_back(0);
  return set_raw(root, key, value, type, s.data(), static_cast<DWORD>(s.size() * 2));
}

LONG set_dword(HKEY root, std::u16string_view key, std::u16string_view value, DWORD data) {
  return set_raw(root, key, value, REG_DWORD, &data, sizeof data);
}

bool key_exists(HKEY root, std::u16string_view key) {
  if (has_nul(key)) return false;
  auto [r, path] = resolve(root, key);
  Key k;
  return RegOpenKeyExW(r, path.c_str(), 0, KEY_READ, &k.h) == ERROR_SUCCESS;
}

LONG create_key(HKEY root, std::u16string_view key) {
  if (has_nul(key)) return ERROR_INVALID_PARAMETER;
  auto [r, path] = resolve(root, key);
  Key k;
  return RegCreateKeyExW(r, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
}

std::vector<std::u16string> subkeys(HKEY root, std::u16string_view key) {
  std::vector<std::u16string> out;
  if (has_nul(key)) return out;
  auto [r, path] = resolve(root, key);
  Key k;
  if (RegOpenKeyExW(r, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return out;
  char16_t buf[detail::kMaxKeyName + 1];
  for (DWORD i = 0;; ++i) {
    DWORD len = detail::kMaxKeyName + 1;
    if (RegEnumKeyExW(k.h, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(buf, len);
  }
  return out;
}

}  // namespace vlt::reg
