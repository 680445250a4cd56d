// A library of COM classes exports its entry points and nothing else. Interface names are shared
// between libraries under different identities (the page toolbar's IToolbarButton and the toolbar
// band's), and an exported identity or helper binds process-wide to whichever library loaded
// first: a query for a library's own interface then fails. The library is named by ctest
// (VLT_EXPORTS_LIBRARY, one test per library, vlt_export_test).
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>

#include "testsupport/exports.h"

namespace {

std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? text.get() : name;
}

TEST(Exports, TheEntryPointsAndNothingElse) {
  const char* file = std::getenv("VLT_EXPORTS_LIBRARY");
  ASSERT_TRUE(file && *file) << "VLT_EXPORTS_LIBRARY names no library";
  void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(h) << dlerror();
  const std::set<std::string> entries{"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"};
  for (const std::string& entry : entries) EXPECT_TRUE(dlsym(h, entry.c_str())) << entry;
  dlclose(h);
  // What the linker defines in every shared library, and the optional install entry.
  const std::set<std::string> allowed{"DllInstall", "_init", "_fini", "_edata", "_end", "__bss_start"};
  // The standard library's instantiations stay visible whatever the preset (its headers say so):
  // the same code in every library, so whichever one binds is alike.
  const std::regex standard("_Z(TI|TS|TV|TT|GV)?Z?N?[KVr]*(St|9__gnu_cxx).*");
  std::vector<std::string> names;
  ASSERT_TRUE(vlt::test::exported_symbols(file, names)) << file << " has no dynamic symbol table";
  std::string others;
  std::size_t count = 0;
  for (const std::string& name : names) {
    if (entries.count(name) || allowed.count(name) || std::regex_match(name, standard)) continue;
    if (++count <= 20) others += "\n  " + Demangled(name);
  }
  EXPECT_EQ(count, 0u) << file << " exports " << count << " more symbols, among them:" << others;
}

}  // namespace
