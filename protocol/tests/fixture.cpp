// Stand-ins for parts outside this build that the agent consults while it serves the handler.
#include <cstdlib>

#include "atl/module.h"
#include "atl/object.h"
#include "com/strings.h"
#include "fixture.h"
#include "win32/registry.h"

namespace {

// The theme store: "<VELTRANE_HOME>/theme/<name>", the name given or the current user's Theme.
class CFixtureTheme final : public atl::Object<CFixtureTheme, atl::IDispatchImpl<IFixtureTheme>> {
 public:
  HRESULT get_ThemePath(VARIANT name, BSTR* out) override {
    if (!out) return E_POINTER;
    std::u16string theme = name.vt == VT_BSTR ? std::u16string(vlt::bstr_view(name.bstrVal))
                                              : vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme")
                                                    .value_or(u"default");
    std::u16string path = vlt::from_utf8(vlt::reg::home()) + u"/theme/" + theme;
    *out = SysAllocString(path.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(FixtureTheme, CFixtureTheme)
VLT_END_OBJECT_MAP()
