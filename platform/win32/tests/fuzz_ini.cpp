// Any file content is read without crashing, and a key written to it reads back as written.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/strings.h"
#include "win32/ini.h"

namespace {
struct Dir {
  std::string path;
  Dir() {
    // Memory-backed when there is one: every write is flushed to disk, which is slow on a real one.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::string t = (base / "vlt-fuzz-ini-XXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~Dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
[[noreturn]] void fail(const std::uint8_t* data, std::size_t size) {
  if (const char* out = getenv("VLT_FUZZ_CRASH")) {
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Dir dir;
  if (dir.path.empty()) return 0;
  std::string file = dir.path + "/f.ini";
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::u16string w = vlt::from_utf8(file);
  char16_t buf[512];
  DWORD n = GetPrivateProfileSectionNamesW(buf, 512, w.c_str());
  std::u16string first = n ? std::u16string(buf) : u"S";
  GetPrivateProfileStringW(first.c_str(), nullptr, u"", buf, 512, w.c_str());
  std::u16string key = buf[0] ? std::u16string(buf) : u"k";
  GetPrivateProfileStringW(first.c_str(), key.c_str(), u"d", buf, 7, w.c_str());
  GetPrivateProfileSectionW(first.c_str(), buf, 9, w.c_str());
  GetPrivateProfileIntW(first.c_str(), key.c_str(), 5, w.c_str());

  // A plain value (no surrounding blanks or quotes) must read back exactly.
  const std::u16string value = u"fuzz value 1";
  if (WritePrivateProfileStringW(first.c_str(), key.c_str(), value.c_str(), w.c_str())) {
    GetPrivateProfileStringW(first.c_str(), key.c_str(), u"", buf, 512, w.c_str());
    if (value != buf) fail(data, size);
    if (!WritePrivateProfileStringW(first.c_str(), key.c_str(), nullptr, w.c_str())) fail(data, size);
    GetPrivateProfileStringW(first.c_str(), key.c_str(), u"gone", buf, 512, w.c_str());
    if (std::u16string(buf) == value) fail(data, size);
  }
  WritePrivateProfileStringW(first.c_str(), nullptr, nullptr, w.c_str());
  return 0;
}
