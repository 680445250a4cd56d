// The toolbar library's class table and exported entry points; the classes list themselves from
// their own sources. Registration also lists the toolbar band with the browser by its CLSID only
// and makes the browser forget its cached lists of explorer bars; unregistration removes the
// band and the system's explorer bar from the browser's registry. Keys of others stay.
#include "VeltraneBars.h"
#include "atl/module.h"
#include "atl/registrar.h"

namespace {

constexpr char16_t kAppId[] = u"{159C8A01-FCDB-480E-82F3-89245F736684}";

// The application entry and the band, which has no ProgID and no type library entry.
constexpr char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'VeltraneBars'
    'VeltraneBars.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
  NoRemove CLSID
  {
    ForceRemove {AB04F4DE-9113-460F-B1CE-0255C35E0FF8} = s 'Veltrane Toolbar'
    {
      InProcServer32 = s '%MODULE_FILE_PATH%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
}
HKLM
{
  NoRemove Software
  {
    NoRemove Microsoft
    {
      NoRemove 'Internet Explorer'
      {
        NoRemove Toolbar
        {
          val {AB04F4DE-9113-460F-B1CE-0255C35E0FF8} = s ''
        }
      }
    }
  }
}
)";

// Removed (never written) after registration: the horizontal explorer-bar category's caches.
constexpr char16_t kCategoryCaches[] = uR"(HKCR
{
  NoRemove 'Component Categories'
  {
    NoRemove {00021494-0000-0000-C000-000000000046}
    {
      Enum
    }
  }
}
HKCU
{
  NoRemove Software
  {
    NoRemove Microsoft
    {
      NoRemove Windows
      {
        NoRemove CurrentVersion
        {
          NoRemove Explorer
          {
            NoRemove Discardable
            {
              NoRemove PostSetup
              {
                NoRemove 'Component Categories'
                {
                  NoRemove {00021494-0000-0000-C000-000000000046}
                  {
                    Enum
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}
)";

// Removed (never written) after unregistration: the band's place in the toolbar list, the
// system's explorer bar and its membership of the horizontal explorer-bar category.
constexpr char16_t kBrowserEntries[] = uR"(HKLM
{
  NoRemove Software
  {
    NoRemove Microsoft
    {
      NoRemove 'Internet Explorer'
      {
        NoRemove Toolbar
        {
          val {AB04F4DE-9113-460F-B1CE-0255C35E0FF8} = s ''
        }
        NoRemove 'Explorer Bars'
        {
          {F3552187-F0F5-43CB-8D53-0E9D658BCB28}
        }
      }
    }
  }
}
HKCR
{
  NoRemove CLSID
  {
    NoRemove {F3552187-F0F5-43CB-8D53-0E9D658BCB28}
    {
      NoRemove 'Implemented Categories'
      {
        {00021494-0000-0000-C000-000000000046}
      }
    }
  }
}
)";

constexpr const char16_t* kReplacements[] = {u"APPID", kAppId, nullptr};

const ::atl::ObjectEntry vlt_object_map[] = {{nullptr, nullptr, nullptr}};

HRESULT Register(bool install) {
  HRESULT hr = ::atl::ModuleRegisterServer(vlt_object_map, ::atl::detail::auto_entries(), kModuleScript, kReplacements,
                                           reinterpret_cast<const void*>(&vlt_object_map), install);
  if (FAILED(hr)) return hr;
  // Removal of what these scripts name; failures (nothing there) are of no account.
  ::atl::RunRegistryScript(install ? kCategoryCaches : kBrowserEntries, {}, false);
  return S_OK;
}

}  // namespace

VLT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ::atl::ModuleGetClassObject(vlt_object_map, ::atl::detail::auto_entries(), clsid, riid, ppv);
}
VLT_EXPORT HRESULT DllCanUnloadNow() { return ::atl::ModuleCanUnloadNow(); }
VLT_EXPORT HRESULT DllRegisterServer() { return Register(true); }
VLT_EXPORT HRESULT DllUnregisterServer() { return Register(false); }
