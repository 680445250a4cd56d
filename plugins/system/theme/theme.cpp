// The theme store: the user's theme, the folder of a named theme (or of the current one) under the
// installation, the installed themes with their descriptions, the theme suited to the installed
// browser, and the calling process's protocol handler told of a change.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "inet/urlmon.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

CComPtr<IDispatch> Child(IDispatch* node, const char16_t* path) {
  CComVariant v;
  if (node) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, node, u"selectSingleNode", {CComVariant(path)});
  return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
}
std::u16string Attribute(IDispatch* element, const char16_t* name) {
  CComVariant v;
  if (element) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, element, u"getAttribute", {CComVariant(name)});
  return vltbase::VariantToString(v);
}

class CTheme final : public atl::Object<CTheme, atl::IDispatchImpl<ITheme>, atl::IProvideClassInfo2Impl<coclass_Theme>> {
 public:
  static constexpr bool aggregatable = true;

  HRESULT get_Current(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = CComBSTR(Current()).Detach();
    return S_OK;
  }
  // As given: whether the folder exists is the protocol handler's business (it falls back).
  HRESULT put_Current(BSTR value) override {
    LONG r = vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme", vlt::bstr_view(value));
    return r == ERROR_SUCCESS ? S_OK : atl::SetErrorInfoText(HRESULT_FROM_WIN32(r), u"The theme could not be stored");
  }
  // The "ie6" theme only for a browser older than 7.0 (none installed counts as older).
  HRESULT Fix() override {
    return atl::guard([&] {
      std::u16string theme = Current();
      std::u16string version =
          vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"Version").value_or(u"");
      if (version.size() > 260) version.resize(260);
      bool old = vltbase::CompareVersionStrings(version, u"7.0") < 0;
      bool ie6 = vlt::iequals(theme, u"ie6");
      if (old && !ie6) atl::check(put_Current(CComBSTR(u"ie6")));
      if (!old && ie6) atl::check(put_Current(CComBSTR(u"default")));
    });
  }
  // The protocol handler of this process forgets the theme's folder; the request itself fails.
  HRESULT ConfirmChanged() override {
    CComPtr<IStream> stream;
    URLOpenBlockingStreamW(nullptr, u"vlt://{00000000-0000-0000-0000-000000000001}/__changed__", &stream, 0, nullptr);
    SetErrorInfo(0, nullptr);  // the request's failure is its answer, not this call's
    return S_OK;
  }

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

  // One record per folder of the installation's theme folder that holds a theme.xml, in name order.
  HRESULT get_EnumThemes(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> set;
      atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&set)));
      std::u16string root = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root").value_or(u"");
      std::vector<std::filesystem::path> folders;
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(vlt::to_utf8(root)) / "theme", ec))
        if (e.is_directory(ec) && std::filesystem::exists(e.path() / "theme.xml", ec)) folders.push_back(e.path());
      std::sort(folders.begin(), folders.end());
      std::u16string current = Current();
      for (auto& folder : folders) {
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew"));
        // One description that cannot be read leaves its record empty; the listing goes on.
        atl::guard([&] {
          CComPtr<IDispatch> doc;
          atl::check(doc.CoCreateInstance(u"Msxml2.DOMDocument"));
          vltbase::PutPropertyByName(doc, u"async", CComVariant(false));
          CComVariant ok;
          std::u16string file = vlt::from_utf8((folder / "theme.xml").string());
          atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, doc, u"load", {CComVariant(file.c_str())}));
          CComPtr<IDispatch> info = Child(doc, u"*/info"), author = Child(doc, u"*/author");
          if (!info && !author) return;
          std::u16string name = Attribute(info, u"name");
          const std::pair<const char16_t*, std::u16string> fields[] = {
              {u"name", name},
              {u"title", Attribute(info, u"title")},
              {u"version", Attribute(info, u"version")},
              {u"releaseTime", Attribute(info, u"releaseTime")},
              {u"authorName", Attribute(author, u"name")},
              {u"companyName", Attribute(author, u"companyName")},
              {u"email", Attribute(author, u"email")},
              {u"homePage", Attribute(author, u"homePage")}};
          for (auto& [field, value] : fields) Put(set, field, CComVariant(value.c_str()));
          Put(set, u"current", CComVariant(name == current));
        });
      }
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"MoveFirst");
      *out = set.Detach();
    });
  }

 private:
  static void Put(IDispatch* set, const char16_t* name, const CComVariant& value) {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                             {CComVariant(name), vltbase::MissingVariant(), value}));
  }
  static std::u16string Current() {
    auto v = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme");
    return v && !v->empty() ? *v : std::u16string(u"default");
  }
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Theme, CTheme)
