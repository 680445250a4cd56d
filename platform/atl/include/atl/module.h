// A shared library's class table and its exported entry points.
//
//   VLT_BEGIN_OBJECT_MAP()
//     VLT_OBJECT_ENTRY(TestObject, CTestObject)            // coclass name from the .vidl, C++ class
//     VLT_OBJECT_ENTRY_SCRIPT(Other, COther, u"HKCR {...}") // with an extra registry script
//   VLT_END_OBJECT_MAP()     (or _SCRIPT(script), or _EX(script, replacements))
//
// defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
// Registration writes the standard class keys (CLSID, InprocServer32 with the library's path and
// threading model, ProgID, VersionIndependentProgID, the ProgID keys with CurVer) and runs the
// extra scripts with %MODULE% and the other replacements.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "atl/dispatch.h"

namespace atl {

struct ObjectEntry {
  const CoClassInfo* info;
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
  const char16_t* registryScript;
};

HRESULT ModuleGetClassObject(const ObjectEntry* entries, const std::vector<ObjectEntry>& more, REFCLSID clsid, REFIID riid,
                             void** ppv);
HRESULT ModuleCanUnloadNow();
// address: any address inside the library (its path is found from it).
// extra: more replacements as name, value pairs ending with a null name (APPID, APP_VERSION, ...).
HRESULT ModuleRegisterServer(const ObjectEntry* entries, const std::vector<ObjectEntry>& more, const char16_t* moduleScript,
                             const char16_t* const* extra, const void* address, bool install);
// DllInstall: the command line "user" (in any case) registers for the current user only; a
// failed registration is undone; !install unregisters.
HRESULT ModuleInstall(BOOL install, LPCWSTR cmdLine, HRESULT (*registerServer)(bool install));

namespace detail {
// Classes a library lists from their own source files (VLT_OBJECT_ENTRY_AUTO). Hidden, so that
// every library keeps its own list.
[[gnu::visibility("hidden")]] inline std::vector<ObjectEntry>& auto_entries() {
  static std::vector<ObjectEntry> entries;
  return entries;
}
struct AutoEntry {
  explicit AutoEntry(ObjectEntry e) { auto_entries().push_back(e); }
};
}  // namespace detail

// A program's classes as a local server (what its "-RegServer" and "-UnregServer" switches do):
// the class keys with LocalServer32 naming the program's own path, the ProgID keys, then the
// program's own script (%MODULE% the program, %MODULE_PATH% its folder).
HRESULT ProgramRegisterServer(std::initializer_list<const CoClassInfo*> classes, const char16_t* moduleScript,
                              bool install);

// A class factory over a creation function.
HRESULT CreateClassFactory(HRESULT (*create)(IUnknown*, REFIID, void**), REFIID riid, void** ppv);

}  // namespace atl

#define VLT_EXPORT extern "C" __attribute__((visibility("default")))

// Lists a class from its own source file; the library's one object map serves it too.
#define VLT_OBJECT_ENTRY_AUTO(coclass, cls)                    \
  namespace {                                                  \
  const ::atl::detail::AutoEntry vlt_auto_entry_##coclass{     \
      {&coclass_##coclass, &::atl::CreateAndQuery<cls>, nullptr}}; \
  }

// The same with a registry script of the class's own (run with the class's registration).
#define VLT_OBJECT_ENTRY_AUTO_SCRIPT(coclass, cls, script)    \
  namespace {                                                  \
  const ::atl::detail::AutoEntry vlt_auto_entry_##coclass{     \
      {&coclass_##coclass, &::atl::CreateAndQuery<cls>, script}}; \
  }

#define VLT_BEGIN_OBJECT_MAP() \
  namespace {                  \
  const ::atl::ObjectEntry vlt_object_map[] = {
#define VLT_OBJECT_ENTRY(coclass, cls) {&coclass_##coclass, &::atl::CreateAndQuery<cls>, nullptr},
#define VLT_OBJECT_ENTRY_SCRIPT(coclass, cls, script) {&coclass_##coclass, &::atl::CreateAndQuery<cls>, script},
#define VLT_END_OBJECT_MAP_EX(moduleScript, extra)                                                       \
  {nullptr, nullptr, nullptr}};                                                                         \
  [[maybe_unused]] HRESULT vlt_register_module(bool install) {                                          \
    return ::atl::ModuleRegisterServer(vlt_object_map, ::atl::detail::auto_entries(), moduleScript, extra, \
                                       reinterpret_cast<const void*>(&vlt_object_map), install);          \
  }                                                                                                     \
  }                                                                                                     \
  VLT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {                        \
    return ::atl::ModuleGetClassObject(vlt_object_map, ::atl::detail::auto_entries(), clsid, riid, ppv);                               \
  }                                                                                                     \
  VLT_EXPORT HRESULT DllCanUnloadNow() { return ::atl::ModuleCanUnloadNow(); }                          \
  VLT_EXPORT HRESULT DllRegisterServer() { return vlt_register_module(true); }                          \
  VLT_EXPORT HRESULT DllUnregisterServer() { return vlt_register_module(false); }
// After the object map: the library also exports DllInstall. It registers through its own
// object map, not through the exported names, which another library's may override.
#define VLT_DLL_INSTALL()                                                  \
  VLT_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR cmdLine) {           \
    return ::atl::ModuleInstall(install, cmdLine, &vlt_register_module);    \
  }
#define VLT_END_OBJECT_MAP_SCRIPT(moduleScript) VLT_END_OBJECT_MAP_EX(moduleScript, nullptr)
#define VLT_END_OBJECT_MAP() VLT_END_OBJECT_MAP_EX(nullptr, nullptr)
// The class table of a library that registers its application id under its name: the AppID key,
// and the DLL's name pointing at it. appid and name are string literals ("{...}", "VeltraneX").
#define VLT_OBJECT_MAP_WITH_APPID(appid, name)                                                              \
  VLT_BEGIN_OBJECT_MAP()                                                                                   \
  VLT_END_OBJECT_MAP_SCRIPT(u"HKCR\n{\n  NoRemove AppID\n  {\n    '" appid "' = s '" name "'\n    '" name \
                            ".DLL'\n    {\n      val AppID = s '" appid "'\n    }\n  }\n}\n")
