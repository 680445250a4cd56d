// Registers libraries of the build tree in the test's own registry.
#include <dlfcn.h>

#include "testsupport/home.h"

namespace vlt::test {
long register_built_library(const std::string& file) {
  std::string path = build_dir() + "/lib/" + file;
  void* h = dlopen(path.c_str(), RTLD_NOW);
  if (!h) return static_cast<long>(0x8007007E);  // the module was not found
  auto fn = reinterpret_cast<long (*)()>(dlsym(h, "DllRegisterServer"));
  if (!fn) return static_cast<long>(0x8007007F);  // the procedure was not found
  return fn();
}
}  // namespace vlt::test
