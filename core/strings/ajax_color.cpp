#include "ajax_color.h"

#include "VeltraneCoreStrings.h"

#include "atl/module.h"
#include "string_rules.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::core::strings {

namespace {

class CAjaxColor final : public atl::Object<CAjaxColor, atl::IDispatchImpl<IAjaxColor>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxColor::iid ? S_OK : S_FALSE; }

  HRESULT Init(const VARIANT& r, const VARIANT& g, const VARIANT& b) {
    // Only the type of g tells one argument (a colour) from channels.
    if (g.vt == VT_ERROR) return Parse(r);
    rgb_[0] = vltbase::VariantToLong(r, rgb_[0]);
    rgb_[1] = vltbase::VariantToLong(g, rgb_[1]);
    rgb_[2] = vltbase::VariantToLong(b, rgb_[2]);
    return S_OK;
  }

  HRESULT get_Value(LONG* result) override {
    return atl::SetOut(result, ((rgb_[0] & 0xFF) << 16) | ((rgb_[1] & 0xFF) << 8) | (rgb_[2] & 0xFF));
  }
  HRESULT get_Red(LONG* result) override { return Channel(0, result); }
  HRESULT get_Green(LONG* result) override { return Channel(1, result); }
  HRESULT get_Blue(LONG* result) override { return Channel(2, result); }

  HRESULT ToString(VARIANT vPrefix, BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      long channels[3] = {rgb_[0], rgb_[1], rgb_[2]};
      std::u16string text = FormatColorText(vltbase::VariantToString(vPrefix, u"#"), channels);
      *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return *result ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT Parse(VARIANT vValue) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string text = vltbase::VariantToString(vValue);
      if (!text.empty() && text[0] == u'#') {
        long channels[3] = {rgb_[0], rgb_[1], rgb_[2]};
        if (!ParseColorText(text, channels))
          return atl::SetErrorInfoText(E_INVALIDARG, u"a colour text is # followed by six hexadecimal digits");
        for (int i = 0; i < 3; ++i) rgb_[i] = static_cast<LONG>(channels[i]);
        return S_OK;
      }
      LONG n = vltbase::VariantToLong(vValue, 0);
      rgb_[0] = (n >> 16) & 0xFF;
      rgb_[1] = (n >> 8) & 0xFF;
      rgb_[2] = n & 0xFF;
      return S_OK;
    });
  }

 private:
  HRESULT Channel(int i, LONG* result) { return atl::SetOut(result, rgb_[i]); }
  LONG rgb_[3] = {0, 0, 0};  // not clamped: script may store any whole number
};

}  // namespace

HRESULT CreateAjaxColor(const VARIANT& r, const VARIANT& g, const VARIANT& b, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CAjaxColor> color;
  HRESULT hr = atl::CreateInstance(color);
  if (FAILED(hr)) return hr;
  color->Init(r, g, b);  // its result is not the caller's: a bad text leaves a black colour
  *out = static_cast<IAjaxColor*>(color.Detach());
  return S_OK;
}

}  // namespace vlt::core::strings
