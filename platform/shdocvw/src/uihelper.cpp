// The shell's helper of pages (Shell.UIHelper): favourites added by address and title.
#include "atl/module.h"
#include "mshtml/favorites.h"
#include "shdocvw.h"
#include "win32/desktop.h"

namespace {

class CShellUIHelper : public atl::Object<CShellUIHelper, atl::IDispatchImpl<IShellUIHelper>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  HRESULT AddFavorite(BSTR url, VARIANT title) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string name;
      if (title.vt == VT_BSTR) {
        name = vlt::bstr_text(title.bstrVal);
      } else if (title.vt != VT_ERROR && title.vt != VT_EMPTY && title.vt != VT_NULL) {
        CComVariant text;
        if (FAILED(VariantChangeType(&text, &title, 0, VT_BSTR))) return E_INVALIDARG;
        name = vlt::bstr_text(text.bstrVal);
      }
      std::u16string address = vlt::bstr_text(url);
      if (name.empty()) name = address;
      // Nothing is asked for an address that cannot be kept (add_favorite answers why).
      bool cancelled = false, unshown = false;
      HRESULT hr = vlt::html::add_favorite(address, name, [&](const std::u16string& suggested) -> std::optional<std::u16string> {
        auto chosen = vlt::desktop::add_favorite_dialog(suggested, address);
        if (!chosen) (CommDlgExtendedError() == CDERR_DIALOGFAILURE ? unshown : cancelled) = true;
        return chosen;
      });
      if (unshown) return atl::SetErrorInfoText(E_FAIL, u"cannot add the favourite: nothing can show the \"Add to favourites\" dialog");
      return cancelled ? S_OK : hr;
    });
  }
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(ShellUIHelper, CShellUIHelper)
VLT_END_OBJECT_MAP()
