// What every benchmark program sets up first: a home of its own (VELTRANE_HOME, HOME and the XDG
// folders in one fresh temporary folder, so a run writes nothing into the person's real ones,
// removed when the program ends), and the build tree's libraries registered in it.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "com/com.h"

namespace bench {

inline const std::string& BenchHome() {
  // Kept for the whole run (never destroyed): the exit handler still needs it.
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/vlt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    std::string d = tmpl;
    setenv("VELTRANE_HOME", d.c_str(), 1);
    setenv("HOME", d.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      setenv(v, (d + "/" + v).c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (d + "/Documents").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(BenchHome(), ec);
    });
    return new std::string(d);
  }();
  return *dir;
}

// The build tree: the folder above this program's bin/ (bench/) folder.
inline std::string BuildDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

// <build>/lib/<name> registered in the benchmark's registry; false when it does not load or register.
inline bool RegisterBuilt(const char* name) {
  BenchHome();
  void* h = dlopen((BuildDir() + "/lib/" + name).c_str(), RTLD_NOW);
  auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return reg && SUCCEEDED(reg());
}

}  // namespace bench
