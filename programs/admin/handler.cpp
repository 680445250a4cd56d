// The machine-wide registry writer. The configuration store activates it through the elevation
// moniker (a process of its own) to write the disabled-plug-in list.
#include "VeltraneAdmin.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

constexpr CLSID kCoreReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
constexpr char16_t kDisabledValue[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Disabled";

class CHandler final : public atl::Object<CHandler, atl::IDispatchImpl<IHandler>, ISupportErrorInfo> {
 public:
  // v1 the value's registry path, v2 unused, v3 the value.
  HRESULT method_1(VARIANT v1, VARIANT, VARIANT v3) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string path = vltbase::VariantToString(v1);
      // A writer that runs with more rights than its caller writes only the value it exists for.
      if (!vlt::iequals(path, kDisabledValue))
        return Error(u"Only the disabled plug-in list can be written here", E_ACCESSDENIED);
      CComPtr<IDispatch> reg;
      atl::check(CoCreateInstance(kCoreReg, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&reg)));
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, reg, u"Write",
                                           {CComVariant(path.c_str()), v3, vltbase::MissingVariant()});
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IHandler::iid ? S_OK : S_FALSE; }
};

// The application id lets the class run in the surrogate host, as the elevation moniker needs.
constexpr char16_t kHandlerScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    ForceRemove '%APPID%' = s 'VeltraneAdmin'
    {
      val DllSurrogate = s ''
    }
  }
  NoRemove CLSID
  {
    {FCC882F6-437F-4261-9F79-EF28D8BCF0D9}
    {
      val AppID = s '%APPID%'
    }
  }
}
)";
constexpr const char16_t* kReplacements[] = {u"APPID", u"{B3F5D1A2-6C47-4E89-9A0B-2D4E6F8A1C35}", nullptr};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY_SCRIPT(Handler, CHandler, kHandlerScript)
VLT_END_OBJECT_MAP_EX(nullptr, kReplacements)
