// HtmlTools: HTML fragments for list cells, links and images. Every value is escaped for the
// place it goes, and links and images keep only addresses that cannot run script.
#include "atl/module.h"
#include "host_util.h"
#include "html_sanitize.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"

namespace vlt::core::host {
namespace {

const GUID kAdoField = "00000569-0000-0010-8000-00AA006D2EA4"_guid;

// ` title="…"` of a title given (escaped), or nothing.
std::u16string TitleAttribute(const VARIANT& v) {
  std::u16string title = vltbase::VariantToString(v);
  return title.empty() ? std::u16string() : u" title=\"" + HtmlEscape(title) + u"\"";
}

// A CSS length: digits, a point, a unit or a percent sign; anything else would leave the value.
std::u16string CssLength(std::u16string_view w) {
  for (char16_t c : w)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' || c == u'%'))
      return {};
  return std::u16string(w);
}

std::u16string SafeAddress(std::u16string_view url) {
  auto address = vltbase::url::Check(url, vltbase::url::Use::kLink, vltbase::url::Trust::kTrusted);
  return address ? HtmlEscape(address.url) : std::u16string(u"about:blank");
}

}  // namespace

class CHtmlTools : public atl::Object<CHtmlTools, atl::IDispatchImpl<IHtmlTools>, IProvideClassInfo> {
 public:
  static constexpr bool aggregatable = true;  // stateless: other objects may carry it inside them
  HRESULT AdjustFieldValue(VARIANT vField, VARIANT vForHtml, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    bool forHtml = !((vForHtml.vt == VT_BOOL && vForHtml.boolVal == VARIANT_FALSE) || (vForHtml.vt == VT_I2 && vForHtml.iVal == 0));
    CComVariant value;
    if (vField.vt == VT_DISPATCH || vField.vt == VT_UNKNOWN) {
      if (vField.punkVal) {
        CComPtr<IDispatch> field;
        if (FAILED(vField.punkVal->QueryInterface(kAdoField, reinterpret_cast<void**>(&field))) || !field)
          return atl::SetErrorInfoText(E_INVALIDARG, u"The object is not a record field.", {}, IHtmlTools::iid);
        DISPPARAMS none{};
        HRESULT hr = field->Invoke(0, GUID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        if (FAILED(hr)) return hr;
      }
    } else {
      value = vField;
    }
    std::u16string text = value.vt == VT_EMPTY || value.vt == VT_NULL ? std::u16string() : vltbase::VariantToString(value);
    if (forHtml) return ReturnString(text.empty() ? std::u16string(u"&nbsp;") : HtmlEscape(text), result);
    return ReturnString(text, result);
  }
  HRESULT TdStart(BSTR bstrWidth, VARIANT vTitle, BSTR* result) override {
    std::u16string s = u"<td><div class=\"ellipsis\" style=\"width:" + CssLength(vlt::bstr_view(bstrWidth)) + u"\"";
    return ReturnString(s + TitleAttribute(vTitle) + u">", result);
  }
  HRESULT TdEnd(BSTR* result) override { return ReturnString(u"</div></td>", result); }
  HRESULT AStart(BSTR bstrHref, VARIANT vTitle, BSTR* result) override {
    std::u16string s = u"<a class=\"tabnew\" target=\"_blank\" href=\"" + SafeAddress(vlt::bstr_view(bstrHref)) + u"\"";
    return ReturnString(s + TitleAttribute(vTitle) + u">", result);
  }
  HRESULT AEnd(BSTR* result) override { return ReturnString(u"</a>", result); }
  HRESULT Img(BSTR bstrSrc, VARIANT vTitle, BSTR* result) override {
    std::u16string s = u"<img src=\"" + SafeAddress(vlt::bstr_view(bstrSrc)) + u"\" border=\"0\"";
    return ReturnString(s + TitleAttribute(vTitle) + u" />", result);
  }
  // HTML that came from the web (a feed's articles), made safe to show in a trusted page: the
  // allow-list of formatting, and links and images only where restricted content may link.
  HRESULT SanitizeHtml(BSTR bstrHtml, VARIANT vBase, BSTR* result) override {
    return atl::guard([&] {
      std::u16string base = vBase.vt == VT_ERROR ? std::u16string() : vltbase::VariantToString(vBase);
      // The base is where the text was read from: a web address, or none.
      auto from = vltbase::url::Check(base, vltbase::url::Use::kFetch, vltbase::url::Trust::kRestricted);
      base = from && !from.relative() ? from.url : std::u16string();
      return ReturnString(SanitizeHtmlFragment(vlt::bstr_view(bstrHtml), base, UrlRule::kWeb), result);
    });
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_HtmlTools, out); }
};

}  // namespace vlt::core::host

VLT_OBJECT_ENTRY_AUTO(HtmlTools, vlt::core::host::CHtmlTools)
