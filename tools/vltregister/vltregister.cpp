// Installs built libraries into VELTRANE_HOME and registers their classes.
//
//   vltregister --install <build-dir> <home>   copy lib/*.so into <home>/install/lib, the programs
//                                              into install/bin and the data tree <build-dir>/install
//                                              into install, write the install root, run each
//                                              library's DllRegisterServer and the -RegServer
//                                              of each program <build-dir>/localservers.txt lists
//   vltregister --register <library.so>...     register libraries where they are
//   vltregister --unregister <library.so>...
//   vltregister --list                         print the registered classes
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/com.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

int run_export(const fs::path& lib, const char* name, bool quiet_if_missing) {
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "vltregister: cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(h, name));
  if (!fn) {
    if (!quiet_if_missing) std::fprintf(stderr, "vltregister: %s has no %s\n", lib.c_str(), name);
    return quiet_if_missing ? 0 : 1;
  }
  HRESULT hr = fn();
  if (FAILED(hr)) {
    std::fprintf(stderr, "vltregister: %s %s failed: 0x%08X\n", lib.filename().c_str(), name, static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("  %-32s %s\n", lib.filename().c_str(), name);
  return 0;
}

// The system's programs register their local-server classes themselves ("-RegServer").
int run_program(const fs::path& program, const char* sw) {
  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>(sw), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "vltregister: cannot run %s\n", path.c_str());
    return 1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vltregister: %s %s failed\n", program.filename().c_str(), sw);
    return 1;
  }
  std::printf("  %-32s %s\n", program.filename().c_str(), sw);
  return 0;
}

bool is_server(const fs::path& p) {
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  return dlsym(h, "DllRegisterServer") != nullptr;
}

void list() {
  auto classes = vlt::reg::subkeys(HKEY_CLASSES_ROOT, u"CLSID");
  std::printf("%zu registered classes:\n", classes.size());
  for (auto& c : classes) {
    auto progid = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\ProgID", u"");
    auto server = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\InprocServer32", u"");
    auto local = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\LocalServer32", u"");
    std::printf("  %s  %-40s %s\n", vlt::to_utf8(c).c_str(), progid ? vlt::to_utf8(*progid).c_str() : "-",
                server ? fs::path(vlt::to_utf8(*server)).filename().c_str()
                       : local ? vlt::to_utf8(*local).c_str() : "");
  }
}

int install(const fs::path& build, const fs::path& home) {
  fs::path root = home / "install";
  fs::path libdir = root / "lib";
  fs::create_directories(libdir);
  int failures = 0;
  std::vector<fs::path> libs;
  for (auto& e : fs::directory_iterator(build / "lib"))
    if (e.path().extension() == ".so") libs.push_back(e.path());
  std::sort(libs.begin(), libs.end());
  for (auto& lib : libs) fs::copy_file(lib, libdir / lib.filename(), fs::copy_options::overwrite_existing);
  for (auto& sub : {"bin"}) {
    fs::path from = build / sub;
    if (!fs::exists(from)) continue;
    fs::create_directories(root / sub);
    for (auto& e : fs::directory_iterator(from))
      if (e.is_regular_file() && (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
        fs::copy_file(e.path(), root / sub / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  // The data the system reads from its install folder (configuration, languages, plug-in folders).
  if (fs::exists(build / "install"))
    fs::copy(build / "install", root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::u16string rootText = vlt::from_utf8(root.string());
  if (vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", rootText) != ERROR_SUCCESS) {
    std::fprintf(stderr, "vltregister: cannot write the install root\n");
    return 1;
  }
  std::printf("Installed into %s\nRegistering:\n", root.c_str());
  // The copies are registered, so the classes point into the install folder.
  setenv("LD_LIBRARY_PATH", libdir.c_str(), 1);
  for (auto& lib : libs) {
    fs::path copy = libdir / lib.filename();
    if (is_server(copy)) failures += run_export(copy, "DllRegisterServer", false);
  }
  // The programs that are local servers, as the build lists them.
  std::ifstream servers(build / "localservers.txt");
  for (std::string name; std::getline(servers, name);)
    if (!name.empty() && fs::exists(root / "bin" / name)) failures += run_program(root / "bin" / name, "-RegServer");
  list();
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--install") {
    setenv("VELTRANE_HOME", argv[3], 1);
    return install(argv[2], argv[3]);
  }
  if (argc >= 3 && (std::string(argv[1]) == "--register" || std::string(argv[1]) == "--unregister")) {
    bool reg = std::string(argv[1]) == "--register";
    int failures = 0;
    for (int i = 2; i < argc; ++i)
      failures += run_export(fs::absolute(argv[i]), reg ? "DllRegisterServer" : "DllUnregisterServer", false);
    return failures ? 1 : 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--list") {
    list();
    return 0;
  }
  std::fprintf(stderr,
               "usage: vltregister --install <build-dir> <home> | --register <lib>... | --unregister <lib>... | --list\n");
  return 2;
}
