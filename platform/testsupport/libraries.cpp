// Registers libraries of the build tree in the test's own registry.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/api.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/recording_server.h"
#include "win32/registry.h"

namespace vlt::test {
long register_built_library(const std::string& file) {
  std::string path = file.starts_with('/') ? file : build_dir() + "/lib/" + file;
  void* h = dlopen(path.c_str(), RTLD_NOW);
  if (!h) return static_cast<long>(0x8007007E);  // the module was not found
  // Called through its own type: HRESULT is 32 bits, a long 64 (a mismatch is undefined behaviour).
  auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(h, "DllRegisterServer"));
  if (!fn) return static_cast<long>(0x8007007F);  // the procedure was not found
  return fn();
}
}  // namespace vlt::test

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace vlt::test {
int run_built_program(const std::string& name, const std::vector<std::string>& args) {
  std::string path = build_dir() + "/bin/" + name;
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string install_agent(const std::vector<std::string>& libraries) {
  for (const std::string& lib : libraries)
    if (long hr = register_built_library(lib); hr < 0) return lib + " was not registered: " + std::to_string(hr);
  if (int rc = run_built_program("VeltraneAgent", {"-RegServer"}); rc != 0)
    return "VeltraneAgent -RegServer ended with " + std::to_string(rc);
  if (vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(build_dir() + "/install")) !=
      ERROR_SUCCESS)
    return "the install root was not set";
  return "";
}

long register_shipped_plugins() {
  for (const char* lib : {"libVeltraneFeed.so", "libVeltraneBookmark.so", "libVeltraneFile.so", "libVeltranePage.so",
                          "libVeltraneCollection.so", "libVeltraneForm.so"})
    if (long hr = register_built_library(lib); hr < 0) return hr;
  return 0;
}
}  // namespace vlt::test

namespace vlt::test {
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
std::vector<std::string> file_names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator e(folder, ec), end; !ec && e != end; e.increment(ec))
    out.push_back(e->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace vlt::test

#include <sys/stat.h>

namespace vlt::test {
std::string register_recording_server(REFCLSID clsid, int status) {
  static int made = 0;
  std::string script = home() + "/recording-server-" + std::to_string(++made);
  std::string log = script + ".log";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexit " + std::to_string(status) + "\n");
  if (chmod(script.c_str(), 0700) != 0) return {};
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(clsid, &text))) return {};
  std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\LocalServer32";
  CoTaskMemFree(text);
  if (reg::set_string(HKEY_CLASSES_ROOT, key, u"", from_utf8(script)) != ERROR_SUCCESS) return {};
  return log;
}
}  // namespace vlt::test
