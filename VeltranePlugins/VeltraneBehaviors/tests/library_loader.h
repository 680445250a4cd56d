// The built libraries of the behaviour tests, loaded as the browser loads them. A library that
// does not load fails the test that asked for it.
#pragma once

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "com/com.h"
#include "testsupport/home.h"

namespace behaviors_test {

constexpr char16_t kDefaultBehaviors[] = u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors";

using EntryPoint = HRESULT (*)();
inline EntryPoint Export(const char* lib, const char* name) {
  std::string path = vlt::test::build_dir() + "/lib/" + lib;
  void* h = dlopen(path.c_str(), RTLD_NOW);
  if (!h) {
    ADD_FAILURE() << path << ": " << dlerror();
    return nullptr;
  }
  return reinterpret_cast<EntryPoint>(dlsym(h, name));
}

}  // namespace behaviors_test
