// Installs built libraries into VELTRANE_HOME and registers their classes.
//
//   vltregister --install <build-dir> <home>   copy lib/*.so into <home>/install/lib, the programs
//                                              into install/bin and the data tree <build-dir>/install
//                                              into install (each file beside its target, then
//                                              renamed over it: running programs keep their old
//                                              files), write the install root, run each
//                                              library's DllRegisterServer and the -RegServer
//                                              of each program <build-dir>/localservers.txt lists
//   vltregister --register <library.so>...     register libraries where they are
//   vltregister --unregister <library.so>...
//   vltregister --list                         print the registered classes, a count per library
//   -v (with --install or --list)              every class with its ProgID and server
#include <dlfcn.h>
#include <unistd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "com/com.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

int run_export(const fs::path& lib, const char* name, bool quiet_if_missing, bool tell = true) {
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
  if (tell) std::printf("  %-32s %s\n", lib.filename().c_str(), name);
  return 0;
}

// The system's programs register their local-server classes themselves ("-RegServer").
int run_program(const fs::path& program, const char* sw, bool tell = true) {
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
  if (tell) std::printf("  %-32s %s\n", program.filename().c_str(), sw);
  return 0;
}

bool is_server(const fs::path& p) {
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  return dlsym(h, "DllRegisterServer") != nullptr;
}

// The registered classes: a count per library (or program), or every class with verbose.
void list(bool verbose) {
  auto classes = vlt::reg::subkeys(HKEY_CLASSES_ROOT, u"CLSID");
  std::map<std::string, int> perServer;
  if (verbose) std::printf("%zu registered classes:\n", classes.size());
  for (auto& c : classes) {
    auto progid = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\ProgID", u"");
    auto server = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\InprocServer32", u"");
    auto local = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + c + u"\\LocalServer32", u"");
    std::string where = server ? fs::path(vlt::to_utf8(*server)).filename().string()
                        : local ? fs::path(vlt::to_utf8(*local)).filename().string()
                                : std::string("(no server)");
    ++perServer[where];
    // ProgIDs are printed whole: the registry keeps them as they were given.
    if (verbose)
      std::printf("  %s  %-40s %s\n", vlt::to_utf8(c).c_str(), progid ? vlt::to_utf8(*progid).c_str() : "-",
                  server ? where.c_str() : local ? vlt::to_utf8(*local).c_str() : "");
  }
  if (verbose) return;
  std::printf("%zu registered classes (vltregister --list -v names each):\n", classes.size());
  for (auto& [where, n] : perServer) std::printf("  %-32s %d\n", where.c_str(), n);
}

// Puts a copy of `from` at `to` without writing over the file at `to`: the copy is made beside
// it and renamed over it, so that a running program that has the old file mapped keeps its
// inode (writing in place would change the code under it, or fail with "Text file busy").
void install_file(const fs::path& from, const fs::path& to) {
  fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".new-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove(tmp, ec);
  try {
    fs::copy_file(from, tmp);
    fs::permissions(tmp, fs::status(from).permissions());
    fs::rename(tmp, to);
  } catch (...) {
    fs::remove(tmp, ec);
    throw;
  }
}

// The programs a person runs, and the hosts and tools they start; the build tree's test and
// fuzz programs stay out of the install.
bool is_installed_program(const std::string& name) {
  return name.rfind("Veltrane", 0) == 0 || name == "vltsurrogate" || name == "vltregister";
}

int install(const fs::path& build, const fs::path& home, bool verbose) {
  fs::path root = home / "install";
  fs::path libdir = root / "lib";
  int failures = 0;
  std::vector<fs::path> libs;
  try {
    fs::create_directories(libdir);
    for (auto& e : fs::directory_iterator(build / "lib"))
      if (e.path().extension() == ".so") libs.push_back(e.path());
    std::sort(libs.begin(), libs.end());
    for (auto& lib : libs) install_file(lib, libdir / lib.filename());
    fs::path from = build / "bin";
    if (fs::exists(from)) {
      fs::create_directories(root / "bin");
      for (auto& e : fs::directory_iterator(from))
        if (e.is_regular_file() && (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none &&
            is_installed_program(e.path().filename().string()))
          install_file(e.path(), root / "bin" / e.path().filename());
    }
    // The data the system reads from its install folder (configuration, languages, plug-in
    // folders), each file replaced whole as well: a running agent may be reading it.
    fs::path data = build / "install";
    if (fs::exists(data)) {
      for (auto& e : fs::recursive_directory_iterator(data)) {
        fs::path to = root / fs::relative(e.path(), data);
        if (e.is_directory()) fs::create_directories(to);
        else if (e.is_regular_file()) install_file(e.path(), to);
      }
    }
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "vltregister: cannot install into %s: %s\n", root.c_str(), e.what());
    return 1;
  }
  std::u16string rootText = vlt::from_utf8(root.string());
  if (vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", rootText) != ERROR_SUCCESS) {
    std::fprintf(stderr, "vltregister: cannot write the install root\n");
    return 1;
  }
  // Each registration is named with -v only: the count per library below says what came of them,
  // and a failure is told on its own.
  std::printf("Installed into %s\n", root.c_str());
  if (verbose) std::printf("Registering:\n");
  // The copies are registered, so the classes point into the install folder.
  setenv("LD_LIBRARY_PATH", libdir.c_str(), 1);
  for (auto& lib : libs) {
    fs::path copy = libdir / lib.filename();
    if (is_server(copy)) failures += run_export(copy, "DllRegisterServer", false, verbose);
  }
  // The programs that are local servers, as the build lists them.
  std::ifstream servers(build / "localservers.txt");
  for (std::string name; std::getline(servers, name);)
    if (!name.empty() && fs::exists(root / "bin" / name)) failures += run_program(root / "bin" / name, "-RegServer", verbose);
  list(verbose);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-v") {
      verbose = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  if (argc >= 4 && std::string(argv[1]) == "--install") {
    setenv("VELTRANE_HOME", argv[3], 1);
    return install(argv[2], argv[3], verbose);
  }
  if (argc >= 3 && (std::string(argv[1]) == "--register" || std::string(argv[1]) == "--unregister")) {
    bool reg = std::string(argv[1]) == "--register";
    int failures = 0;
    for (int i = 2; i < argc; ++i)
      failures += run_export(fs::absolute(argv[i]), reg ? "DllRegisterServer" : "DllUnregisterServer", false);
    return failures ? 1 : 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--list") {
    list(verbose);
    return 0;
  }
  std::fprintf(stderr,
               "usage: vltregister [-v] --install <build-dir> <home> | --register <lib>... | --unregister <lib>... | --list\n");
  return 2;
}
