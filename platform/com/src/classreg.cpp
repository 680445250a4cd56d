// Activation: ProgIDs and CLSIDs through HKEY_CLASSES_ROOT, in-process servers loaded with dlopen,
// class objects registered in this process, and local servers through the transport.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "atl/module.h"
#include "atl/registrar.h"
#include "com/internal/activation.h"
#include "win32/registry.h"

namespace {

// ProgIDs are at most 39 characters; longer ones are cut, at registration and look-up alike.
// ProgIDs are kept to 39 characters; a versioned one keeps its version number and loses the end
// of its name instead ("Library.AVeryLongClassNam.1").
std::u16string progid_key(std::u16string_view progid) {
  constexpr size_t kMax = 39;
  if (progid.size() <= kMax) return std::u16string(progid);
  size_t dot = progid.rfind(u'.');
  bool versioned = dot != std::u16string_view::npos && dot + 1 < progid.size() &&
                   progid.find_first_not_of(u"0123456789", dot + 1) == std::u16string_view::npos;
  size_t suffix = versioned ? progid.size() - dot : 0;
  if (!versioned || suffix >= kMax) return std::u16string(progid.substr(0, kMax));
  return std::u16string(progid.substr(0, kMax - suffix)) + std::u16string(progid.substr(dot));
}

std::u16string clsid_text(REFCLSID clsid) {
  OLECHAR buf[39];
  StringFromGUID2(clsid, buf, 39);
  return std::u16string(buf, 38);
}

// Activation reads the same few registry values over and over (every behaviour of a page
// creates objects by ProgID): they are cached while the registry files are unchanged.
struct Lookups {
  std::mutex lock;
  std::uint64_t stamp = 0;
  std::map<std::u16string, std::optional<std::u16string>> values;
};
Lookups& lookups() {
  static auto* l = new Lookups();
  return *l;
}

std::optional<std::u16string> cached_value(const std::u16string& key) {
  std::uint64_t stamp = vlt::reg::change_stamp();
  std::u16string folded = vlt::to_lower(key);
  Lookups& l = lookups();
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (stamp == 0 || stamp != l.stamp) {
      l.values.clear();
      l.stamp = stamp;
    } else if (auto it = l.values.find(folded); it != l.values.end()) {
      return it->second;
    }
  }
  auto v = vlt::reg::get_string(HKEY_CLASSES_ROOT, key, u"");
  if (stamp != 0) {
    std::lock_guard<std::mutex> g(l.lock);
    if (l.stamp == stamp) l.values[folded] = v;
  }
  return v;
}

std::optional<std::u16string> class_value(REFCLSID clsid, std::u16string_view sub) {
  std::u16string key = u"CLSID\\" + clsid_text(clsid);
  if (!sub.empty()) key += u"\\" + std::u16string(sub);
  return cached_value(key);
}

std::mutex g_libs_lock;
// Libraries stay loaded for the life of the process: objects and factories may outlive any count.
std::map<std::string, void*>& libraries() {
  static auto* libs = new std::map<std::string, void*>();
  return *libs;
}

// The entry points found for in-process classes, by class id, while the registry files are
// unchanged: objects marshalled by value and event deliveries activate the same few classes for
// every call, and the look-up by text (key, case folding, library map, dlsym) was most of it.
struct ClassHash {
  size_t operator()(const CLSID& c) const {
    std::uint64_t a, b;
    std::memcpy(&a, &c, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&c) + 8, 8);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
struct InprocEntries {
  std::mutex lock;
  std::uint64_t stamp = 0;
  std::unordered_map<CLSID, PFN_DllGetClassObject, ClassHash> entries;
};
InprocEntries& inproc_entries() {
  static auto* e = new InprocEntries();
  return *e;
}

// Class ids found by ProgID, by the text asked for, while the registry files are unchanged: an
// event delivery names its class by ProgID, and the look-up by text (the key built, case-folded,
// looked up in a map of strings, the id parsed) cost more than the activation after it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
};
struct ProgIdIds {
  std::mutex lock;
  std::uint64_t stamp = 0;
  std::unordered_map<std::u16string, CLSID, TextHash, std::equal_to<>> ids;
};
ProgIdIds& progid_ids() {
  static auto* p = new ProgIdIds();
  return *p;
}

HRESULT inproc_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  std::uint64_t stamp = vlt::reg::change_stamp();
  InprocEntries& known = inproc_entries();
  if (stamp != 0) {
    PFN_DllGetClassObject get = nullptr;
    {
      std::lock_guard<std::mutex> g(known.lock);
      if (known.stamp != stamp) {
        known.entries.clear();
        known.stamp = stamp;
      } else if (auto it = known.entries.find(clsid); it != known.entries.end()) {
        get = it->second;
      }
    }
    if (get) return get(clsid, riid, ppv);
  }
  auto path = class_value(clsid, u"InprocServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  std::string file = vlt::to_utf8(*path);
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_libs_lock);
    auto& libs = libraries();
    auto it = libs.find(file);
    if (it != libs.end()) {
      handle = it->second;
    } else {
      handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = dlerror();
        return atl::SetErrorInfoText(CO_E_DLLNOTFOUND, u"cannot load " + *path + u": " + vlt::from_utf8(why ? why : ""));
      }
      libs.emplace(file, handle);
    }
  }
  auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  if (!get) return atl::SetErrorInfoText(CO_E_ERRORINDLL, *path + u" exports no DllGetClassObject");
  if (stamp != 0) {
    std::lock_guard<std::mutex> g(known.lock);
    if (known.stamp == stamp) known.entries.emplace(clsid, get);
  }
  return get(clsid, riid, ppv);
}

}  // namespace

// Weak fallbacks: the apartments part of the library provides the real ones.
namespace vlt::com {
__attribute__((weak)) HRESULT find_registered_class_object(REFCLSID, DWORD, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}
__attribute__((weak)) HRESULT get_local_server_class_object(REFCLSID, const std::u16string&, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CO_E_SERVER_EXEC_FAILURE;
}
__attribute__((weak)) HRESULT create_global_interface_table(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}
}  // namespace vlt::com

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out) {
  if (!progid || !out) return E_INVALIDARG;
  const std::u16string_view asked = vlt::view(progid);
  const std::uint64_t stamp = vlt::reg::change_stamp();
  ProgIdIds& known = progid_ids();
  if (stamp != 0) {
    std::lock_guard<std::mutex> g(known.lock);
    if (known.stamp != stamp) {
      known.ids.clear();
      known.stamp = stamp;
    } else if (auto it = known.ids.find(asked); it != known.ids.end()) {
      *out = it->second;
      return S_OK;
    }
  }
  auto found = [&] {
    if (stamp == 0) return S_OK;
    std::lock_guard<std::mutex> g(known.lock);
    if (known.stamp == stamp) known.ids.emplace(std::u16string(asked), *out);
    return S_OK;
  };
  std::u16string key = progid_key(asked);
  if (key.empty()) return CO_E_CLASSSTRING;
  for (int hop = 0; hop < 2; ++hop) {
    if (auto text = cached_value(key + u"\\CLSID")) {
      if (SUCCEEDED(IIDFromString(text->c_str(), out))) return found();
      return CO_E_CLASSSTRING;
    }
    // A version-independent ProgID may name its current version only.
    auto cur = cached_value(key + u"\\CurVer");
    if (!cur || cur->empty()) break;
    key = progid_key(*cur);
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  auto progid = class_value(clsid, u"ProgID");
  if (!progid) return class_value(clsid, u"") ? REGDB_E_KEYMISSING : REGDB_E_CLASSNOTREG;
  size_t bytes = (progid->size() + 1) * sizeof(OLECHAR);
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(progid->begin(), progid->end(), *out);
  (*out)[progid->size()] = 0;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = vlt::com::find_registered_class_object(clsid, clsctx, riid, ppv);
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  HRESULT last = REGDB_E_CLASSNOTREG;
  if (clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    last = inproc_class_object(clsid, riid, ppv);
    if (last != REGDB_E_CLASSNOTREG) return last;
  }
  if (clsctx & CLSCTX_LOCAL_SERVER) {
    auto command = class_value(clsid, u"LocalServer32");
    if (command && !command->empty()) return vlt::com::get_local_server_class_object(clsid, *command, riid, ppv);
  }
  return last;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && !(riid == IUnknown::iid)) return E_INVALIDARG;
  if (clsid == CLSID_StdGlobalInterfaceTable) return vlt::com::create_global_interface_table(riid, ppv);
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IClassFactory::iid, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoFreeUnusedLibraries() { return S_OK; }

namespace {
// The surrogate host beside the platform library: <lib>/../bin/vltsurrogate.
std::u16string surrogate_program() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&CoGetObject), &info) || !info.dli_fname) return {};
  char resolved[4096];
  std::string lib = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  std::string dir = lib.substr(0, lib.rfind('/'));
  return vlt::from_utf8(dir.substr(0, dir.rfind('/')) + "/bin/vltsurrogate");
}
}  // namespace

HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* opts, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::u16string_view n = vlt::view(name);
  constexpr std::u16string_view prefix = u"Elevation:Administrator!new:";
  if (n.size() <= prefix.size() || !vlt::iequals(n.substr(0, prefix.size()), prefix)) return MK_E_SYNTAX;
  std::u16string text(n.substr(prefix.size()));
  CLSID clsid;
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return MK_E_SYNTAX;
  DWORD ctx = CLSCTX_LOCAL_SERVER;
  if (opts && opts->cbStruct >= sizeof(BIND_OPTS2) && static_cast<BIND_OPTS2*>(opts)->dwClassContext)
    ctx = static_cast<BIND_OPTS2*>(opts)->dwClassContext;
  if (!(ctx & CLSCTX_LOCAL_SERVER)) return CoCreateInstance(clsid, nullptr, ctx, riid, ppv);
  if (auto local = class_value(clsid, u"LocalServer32"); local && !local->empty())
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, riid, ppv);
  // A library class runs in the surrogate host when its application id allows one.
  auto appid = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid_text(clsid), u"AppID");
  auto library = class_value(clsid, u"InprocServer32");
  if (!appid || appid->empty() || !library || library->empty() ||
      !vlt::reg::get_string(HKEY_CLASSES_ROOT, u"AppID\\" + *appid, u"DllSurrogate"))
    return REGDB_E_CLASSNOTREG;
  std::u16string host = surrogate_program();
  if (host.empty()) return CO_E_SERVER_EXEC_FAILURE;
  std::u16string command = u"\"" + host + u"\" \"" + *library + u"\" " + clsid_text(clsid);
  CComPtr<IClassFactory> factory;
  HRESULT hr = vlt::com::get_local_server_class_object(clsid, command, IClassFactory::iid,
                                                      reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, riid, ppv);
}

// ---------------------------------------------------------------- module support

namespace atl {

namespace {

class ClassFactory final : public Object<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(HRESULT (*create)(IUnknown*, REFIID, void**)) : create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return guard([&] { return create_(outer, riid, ppv); });
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ModuleLock();
    else ModuleUnlock();
    return S_OK;
  }

 private:
  HRESULT (*create_)(IUnknown*, REFIID, void**);
};

std::u16string module_path(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[4096];
  if (realpath(info.dli_fname, resolved)) return vlt::from_utf8(resolved);
  return vlt::from_utf8(info.dli_fname);
}

std::u16string class_script(const CoClassInfo& c, bool localServer = false) {
  std::u16string id = clsid_text(c.clsid);
  std::u16string name = c.name ? c.name : u"";
  std::u16string s = u"HKCR\n{\n  NoRemove CLSID\n  {\n    ForceRemove " + id + u" = s '" + name + u"'\n    {\n";
  if (c.progid) s += u"      ProgID = s '" + progid_key(c.progid) + u"'\n";
  if (c.versionIndependentProgid) s += u"      VersionIndependentProgID = s '" + progid_key(c.versionIndependentProgid) + u"'\n";
  if (localServer) {
    s += u"      LocalServer32 = s '%MODULE%'\n      Programmable\n    }\n  }\n";
  } else {
    s += u"      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s '";
    s += c.threadingModel ? c.threadingModel : u"Apartment";
    s += u"'\n      }\n      Programmable\n    }\n  }\n";
  }
  if (c.progid) s += u"  ForceRemove '" + progid_key(c.progid) + u"' = s '" + name + u"'\n  {\n    CLSID = s '" + id + u"'\n  }\n";
  if (c.versionIndependentProgid) {
    s += u"  ForceRemove '" + progid_key(c.versionIndependentProgid) + u"' = s '" + name + u"'\n  {\n    CLSID = s '" + id +
         u"'\n";
    if (c.progid) s += u"    CurVer = s '" + progid_key(c.progid) + u"'\n";
    s += u"  }\n";
  }
  s += u"}\n";
  return s;
}

}  // namespace

HRESULT CreateClassFactory(HRESULT (*create)(IUnknown*, REFIID, void**), REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComPtr<ClassFactory> f;
  HRESULT hr = CreateInstance(f, create);
  if (FAILED(hr)) return hr;
  return f->InternalQueryInterface(riid, ppv);
}

namespace {
// Each class's factory, made on first use and kept, as ATL keeps it in its object map: a factory
// holds nothing but its class's creation function, and every activation made a new one after
// looking for the class in the module's lists. A kept factory does not hold the module.
struct FactoryKey {
  const ObjectEntry* entries;
  CLSID clsid;
  bool operator==(const FactoryKey&) const = default;
};
struct FactoryKeyHash {
  size_t operator()(const FactoryKey& k) const {
    std::uint64_t a, b;
    std::memcpy(&a, &k.clsid, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&k.clsid) + 8, 8);
    return static_cast<size_t>((a * 0x9E3779B97F4A7C15ull ^ b) + reinterpret_cast<std::uintptr_t>(k.entries));
  }
};
struct KeptFactories {
  std::mutex lock;
  std::unordered_map<FactoryKey, IClassFactory*, FactoryKeyHash> factories;  // never released
};
KeptFactories& kept_factories() {
  static auto* k = new KeptFactories();
  return *k;
}
}  // namespace

HRESULT ModuleGetClassObject(const ObjectEntry* entries, const std::vector<ObjectEntry>& more, REFCLSID clsid, REFIID riid,
                             void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  KeptFactories& kept = kept_factories();
  const FactoryKey key{entries, clsid};
  {
    std::lock_guard<std::mutex> g(kept.lock);
    if (auto it = kept.factories.find(key); it != kept.factories.end()) return it->second->QueryInterface(riid, ppv);
  }
  HRESULT (*create)(IUnknown*, REFIID, void**) = nullptr;
  for (const ObjectEntry* e = entries; e && e->info && !create; ++e)
    if (e->info->clsid == clsid) create = e->create;
  for (const ObjectEntry& e : more)
    if (!create && e.info && e.info->clsid == clsid) create = e.create;
  if (!create) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* made = nullptr;
  HRESULT hr = CreateClassFactory(create, IClassFactory::iid, reinterpret_cast<void**>(&made));
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> g(kept.lock);
    auto [it, added] = kept.factories.emplace(key, made);
    if (added) ModuleUnlock();  // the kept one holds the module no longer
    else made->Release();       // another thread kept one first
    made = it->second;
  }
  return made->QueryInterface(riid, ppv);
}

HRESULT ModuleCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ModuleRegisterServer(const ObjectEntry* entries, const std::vector<ObjectEntry>& more, const char16_t* moduleScript,
                             const char16_t* const* extra, const void* address, bool install) {
  std::vector<const ObjectEntry*> all;
  for (const ObjectEntry* e = entries; e && e->info; ++e) all.push_back(e);
  for (const ObjectEntry& e : more)
    if (e.info) all.push_back(&e);
  std::u16string path = module_path(address);
  if (path.empty()) return SetErrorInfoText(E_FAIL, u"cannot find the library's own path");
  // MODULE_PATH is the library's folder without the final separator.
  std::u16string folder = path.substr(0, path.rfind(u'/'));
  Replacements table = {{u"MODULE", path}, {u"MODULE_PATH", folder}, {u"MODULE_FILE_PATH", path}};
  for (const char16_t* const* e = extra; e && e[0]; e += 2) table.emplace_back(e[0], e[1] ? e[1] : u"");
  HRESULT hr = S_OK;
  auto run = [&](std::u16string_view script) {
    HRESULT r = RunRegistryScript(script, table, install);
    if (FAILED(r) && SUCCEEDED(hr)) hr = r;
  };
  if (install) {
    for (const ObjectEntry* e : all) {
      run(class_script(*e->info));
      if (e->registryScript) run(e->registryScript);
    }
    if (moduleScript) run(moduleScript);
  } else {
    if (moduleScript) run(moduleScript);
    for (const ObjectEntry* e : all) {
      if (e->registryScript) run(e->registryScript);
      run(class_script(*e->info));
    }
  }
  return hr;
}

HRESULT ModuleInstall(BOOL install, LPCWSTR cmdLine, HRESULT (*registerServer)(bool install)) {
  bool user = cmdLine && vlt::iequals(std::u16string_view(cmdLine), u"user");
  bool was = PerUserRegistration();
  SetPerUserRegistration(was || user);
  HRESULT hr = registerServer(install != FALSE);
  if (install && FAILED(hr)) registerServer(false);
  SetPerUserRegistration(was);
  return hr;
}

HRESULT ProgramRegisterServer(std::initializer_list<const CoClassInfo*> classes, const char16_t* moduleScript,
                              bool install) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return SetErrorInfoText(E_FAIL, u"cannot find the program's own path");
  std::u16string path = vlt::from_utf8(std::string(self, static_cast<size_t>(n)));
  std::u16string folder = path.substr(0, path.rfind(u'/'));
  Replacements table = {{u"MODULE", path}, {u"MODULE_PATH", folder}, {u"MODULE_FILE_PATH", path}};
  HRESULT hr = S_OK;
  auto run = [&](std::u16string_view script) {
    HRESULT r = RunRegistryScript(script, table, install);
    if (FAILED(r) && SUCCEEDED(hr)) hr = r;
  };
  if (!install && moduleScript) run(moduleScript);
  for (const CoClassInfo* c : classes)
    if (c) run(class_script(*c, true));
  if (install && moduleScript) run(moduleScript);
  return hr;
}

}  // namespace atl
