// The user's theme: the folder of a named theme, or of the current one, under the installation.
#include "VeltraneSystem.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

class CTheme final : public atl::Object<CTheme, atl::IDispatchImpl<ITheme>> {
 public:
  HRESULT get_ThemePath(VARIANT name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const VARIANT* v = name.vt == (VT_BYREF | VT_VARIANT) && name.pvarVal ? name.pvarVal : &name;
    std::u16string theme = v->vt == VT_BSTR ? vltbase::VariantToString(*v) : Current();
    // A theme is a folder name: anything that could climb out of the theme folder names none.
    if (theme.empty() || theme.find_first_of(u"/\\") != std::u16string::npos || theme == u"." || theme == u"..")
      return atl::SetErrorInfoText(E_INVALIDARG, u"'" + theme + u"' is not a theme name");
    std::u16string root = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root").value_or(u"");
    *out = CComBSTR(root + u"/theme/" + theme).Detach();
    return S_OK;
  }

 private:
  static std::u16string Current() {
    auto v = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme");
    return v && !v->empty() ? *v : std::u16string(u"default");
  }
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Theme, CTheme)
