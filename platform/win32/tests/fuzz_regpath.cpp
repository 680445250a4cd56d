// Subkey paths, value names and data from the input go through create, open, set, query,
// enumerate and delete; nothing may crash, leak or corrupt the registry's own bookkeeping.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "com/strings.h"
#include "win32/registry.h"

namespace {

struct Home {
  std::string dir;
  Home() {
    // Memory-backed when there is one: the registry's flushes are slow on a real disk.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::string t = (base / "vlt-fuzz-XXXXXX").string();
    if (mkdtemp(t.data())) dir = t;
    setenv("VELTRANE_HOME", dir.c_str(), 1);
  }
  ~Home() {
    vlt::reg::reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Fields separated by '|'; with the high bit of the first byte they are raw UTF-16 (lone
// surrogates included), otherwise UTF-8.
std::vector<std::u16string> fields(const std::uint8_t* p, std::size_t n, bool raw) {
  std::vector<std::u16string> out(1);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '|') {
      out.emplace_back();
      continue;
    }
    if (raw) {
      if (i + 1 < n && p[i + 1] != '|') {
        out.back() += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        ++i;
      } else {
        out.back() += static_cast<char16_t>(p[i]);
      }
    } else {
      std::size_t j = i;
      while (j < n && p[j] != '|') ++j;
      out.back() += vlt::from_utf8(std::string_view(reinterpret_cast<const char*>(p + i), j - i));
      i = j - 1;
    }
  }
  while (out.size() < 4) out.emplace_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Home home;
  if (size == 0) return 0;
  std::uint8_t ops = data[0];
  auto f = fields(data + 1, size - 1, ops & 0x80);
  const std::u16string &path = f[0], &name = f[1], &other = f[2], &payload = f[3];
  HKEY root = (ops & 0x40) ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
  HKEY base = nullptr;
  if (root == HKEY_CURRENT_USER) {
    if (RegCreateKeyExW(root, u"Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base, nullptr) != ERROR_SUCCESS)
      return 0;
  } else {
    base = root;
  }

  HKEY k = nullptr;
  DWORD disp = 0;
  if (RegCreateKeyExW(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp) == ERROR_SUCCESS) {
    DWORD type = payload.empty() ? REG_SZ : payload[0] % 12;
    RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(payload.data()),
                   static_cast<DWORD>(payload.size() * 2 + (ops & 1)));
    for (DWORD buffer : {0u, 1u, 2u, 3u, 64u}) {
      BYTE out[64];
      DWORD got = buffer;
      RegQueryValueExW(k, name.c_str(), nullptr, &type, out, &got);
      got = buffer;
      RegGetValueW(k, nullptr, name.c_str(), (ops & 2) ? RRF_RT_ANY : RRF_RT_REG_SZ | RRF_ZEROONFAILURE, &type,
                   out, &got);
    }
    char16_t n[300];
    for (DWORD i = 0; i < 3; ++i) {
      DWORD len = (ops & 4) ? 2 : 300, dl = 8;
      BYTE d[8];
      RegEnumValueW(k, i, n, &len, nullptr, &type, d, &dl);
      len = (ops & 4) ? 2 : 300;
      RegEnumKeyExW(base, i, n, &len, nullptr, nullptr, nullptr, nullptr);
    }
    DWORD a = 0, b = 0, c = 0, e = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &a, &b, nullptr, &c, &e, nullptr, nullptr, nullptr);
    if (ops & 8) RegDeleteValueW(k, name.c_str());
    if (ops & 16) RegDeleteKeyW(base, path.c_str());
    RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
  }
  HKEY o = nullptr;
  if (RegOpenKeyExW(base, other.c_str(), 0, KEY_READ, &o) == ERROR_SUCCESS) {
    DWORD size2 = 0;
    RegGetValueW(o, path.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, &size2);
    RegCloseKey(o);
  }
  if (ops & 32) RegDeleteTreeW(base, other.c_str());
  vlt::reg::get_string(nullptr, other, name);
  vlt::reg::subkeys(root, path);

  if (base != root) RegCloseKey(base);
  // Start every input from an empty registry.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Fuzz");
  if (root == HKEY_CLASSES_ROOT) {
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  }
  return 0;
}
