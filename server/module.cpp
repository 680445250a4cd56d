// The data server library's class table, its exported entry points and its registration: the
// install root and version, the application id, and the file types, which are also declared the
// desktop's way (a desktop entry and shared MIME types under the user's XDG data folder).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VeltraneServer.h"
#include "atl/module.h"
#include "atl/registrar.h"
#include "com/strings.h"

namespace {

// The library sits in <root>/lib: the install root is the folder above it.
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'VeltraneServer'
    'VeltraneServer.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
  'Veltrane.VLTX' = s 'Veltrane.VLTX'
  {
    shell
    {
      open
      {
        command = s '"%INSTALL_ROOT%/bin/VeltraneStart" /vltx "%%1"'
      }
    }
  }
  '.vltx' = s 'Veltrane.VLTX'
  {
    val 'Content Type' = s 'text/xml'
  }
  'Veltrane.VLT' = s 'Veltrane.VLT'
  {
    shell
    {
      open
      {
        command = s '"%INSTALL_ROOT%/bin/VeltraneStart" "vlt://{system}/login.htm?filename=%%1"'
      }
    }
  }
  '.vlt' = s 'Veltrane.VLT'
}
HKLM
{
  NoRemove Software
  {
    NoRemove Veltrane
    {
      val Root = s '%INSTALL_ROOT%'
      val Version = s '%APP_VERSION%'
    }
  }
}
HKCU
{
  NoRemove Software
  {
    NoRemove Veltrane
    {
      NoRemove help
      NoRemove MRU
    }
  }
}
)";

constexpr char16_t kAppId[] = u"{E7B99EF6-7064-4B21-994E-6EEEDF048611}";
constexpr char16_t kAppVersion[] = u"2011.0410";

namespace fs = std::filesystem;

fs::path XdgDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local/share";
  return {};
}

std::string InstallRoot(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  if (ec) lib = info.dli_fname;
  return lib.parent_path().parent_path().string();
}

// The desktop's declaration of the two file types, opening with the launcher.
bool WriteDesktopFiles(const std::string& root, bool install) {
  fs::path data = XdgDataHome();
  if (data.empty()) return false;
  fs::path desktop = data / "applications" / "veltrane.desktop";
  fs::path mime = data / "mime" / "packages" / "veltrane.xml";
  std::error_code ec;
  if (!install) {
    fs::remove(desktop, ec);
    fs::remove(mime, ec);
    return true;
  }
  fs::create_directories(desktop.parent_path(), ec);
  fs::create_directories(mime.parent_path(), ec);
  std::ofstream d(desktop, std::ios::trunc);
  d << "[Desktop Entry]\nType=Application\nName=Veltrane\nExec=\"" << root << "/bin/VeltraneStart\" %f\n"
    << "MimeType=application/x-veltrane-data;application/x-veltrane-exchange;\nTerminal=false\n"
    << "Categories=Office;\n";
  std::ofstream m(mime, std::ios::trunc);
  m << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    << "  <mime-type type=\"application/x-veltrane-data\">\n    <comment>Veltrane data file</comment>\n"
    << "    <glob pattern=\"*.vlt\"/>\n  </mime-type>\n"
    << "  <mime-type type=\"application/x-veltrane-exchange\">\n    <comment>Veltrane exchange file</comment>\n"
    << "    <sub-class-of type=\"text/xml\"/>\n    <glob pattern=\"*.vltx\"/>\n  </mime-type>\n"
    << "</mime-info>\n";
  return d.good() && m.good();
}

const ::atl::ObjectEntry kObjects[] = {{nullptr, nullptr, nullptr}};

HRESULT Register(bool install) {
  std::u16string root = vlt::from_utf8(InstallRoot(reinterpret_cast<const void*>(&kObjects)));
  if (root.empty()) return atl::SetErrorInfoText(E_FAIL, u"The data server cannot find its own folder");
  const char16_t* extra[] = {u"APPID", kAppId, u"APP_VERSION", kAppVersion, u"INSTALL_ROOT", root.c_str(), nullptr};
  HRESULT hr = ::atl::ModuleRegisterServer(kObjects, ::atl::detail::auto_entries(), kModuleScript, extra,
                                           reinterpret_cast<const void*>(&kObjects), install);
  if (FAILED(hr)) return hr;
  if (!WriteDesktopFiles(vlt::to_utf8(root), install))
    return atl::SetErrorInfoText(E_FAIL, u"The desktop entry and file types could not be written");
  return S_OK;
}

}  // namespace

VLT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ::atl::ModuleGetClassObject(kObjects, ::atl::detail::auto_entries(), clsid, riid, ppv);
}
VLT_EXPORT HRESULT DllCanUnloadNow() { return ::atl::ModuleCanUnloadNow(); }
VLT_EXPORT HRESULT DllRegisterServer() { return Register(true); }
VLT_EXPORT HRESULT DllUnregisterServer() { return Register(false); }
