#include "ajax_string.h"

#include <memory>
#include <optional>
#include <vector>

#include "VeltraneCoreStrings.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "html_filter.h"
#include "mshtml/interfaces.h"
#include "string_rules.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "tools_text.h"

namespace vlt::core::strings {
namespace {

constexpr DISPID kFormatId = 7;
constexpr DISPID kEscapeXmlId = 11;

HRESULT ReturnText(std::u16string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DateArgument(const VARIANT& v, DATE& out) {
  bool wasNow = false;
  return vlt::core::host::VariantToDateTime(v, out, wasNow);
}

vlt::html::Node* NativeNode(IUnknown* unk) {
  CComQIPtr<IHTMLNative> native(unk);
  return native ? native->node() : nullptr;
}

class CAjaxString final
    : public atl::Object<CAjaxString, atl::IDispatchImpl<IAjaxString>, IAjaxString_helper,
                         atl::IProvideClassInfo2Impl<coclass_AjaxString>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;

  void SetPage(IDispatch* page) { page_ = page; }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxString::iid ? S_OK : S_FALSE; }

  // Format takes any number of values, which the type information cannot describe.
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    if (id == kEscapeXmlId) {
      if (std::optional<HRESULT> hr = EscapeXmlCall(flags, params, result, excep)) return *hr;
    }
    if (id != kFormatId)
      return atl::IDispatchImpl<IAjaxString>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    HRESULT hr = atl::guard([&]() -> HRESULT { return FormatFromArguments(params, result); });
    if (FAILED(hr) && excep) {
      atl::FillExcepInfo(excep, hr);
      return DISP_E_EXCEPTION;
    }
    return hr;
  }

  HRESULT FormatDateTime(VARIANT vDate, VARIANT vbIgnoreDate, VARIANT vbIgnoreTime, VARIANT vnLCID,
                         BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      DATE date = 0;
      if (FAILED(DateArgument(vDate, date))) return atl::SetErrorInfoText(E_INVALIDARG, u"the value is not a date");
      ULONG flags = VAR_FOURDIGITYEARS;
      if (vltbase::VariantToBool(vbIgnoreDate, false)) flags |= VAR_TIMEVALUEONLY;
      if (vltbase::VariantToBool(vbIgnoreTime, false)) flags |= VAR_DATEVALUEONLY;
      // Only a locale left out altogether means the page's; an empty one is locale 0.
      LCID lcid = vnLCID.vt == VT_ERROR ? static_cast<LCID>(GetPageLocale())
                                        : static_cast<LCID>(vltbase::VariantToLong(vnLCID, 0));
      BSTR text = nullptr;
      if (FAILED(VarBstrFromDate(date, lcid, flags, &text)) || !text) return ReturnText(u"Invalid DateTime", result);
      *result = text;
      return S_OK;
    });
  }

  HRESULT Compare(BSTR bstr1, BSTR bstr2, LONG* result) override {
    if (!result) return E_POINTER;
    if (!bstr2) return atl::SetErrorInfoText(E_FAIL, u"the second text is missing");
    std::u16string_view a = vlt::bstr_view(bstr1), b = vlt::bstr_view(bstr2);
    int c = a.compare(b);
    *result = c < 0 ? -1 : c > 0 ? 1 : 0;
    return S_OK;
  }

  HRESULT CompareNoCase(BSTR bstr1, BSTR bstr2, LONG* result) override {
    if (!result) return E_POINTER;
    if (!bstr2) return atl::SetErrorInfoText(E_FAIL, u"the second text is missing");
    int c = vlt::icompare(vlt::bstr_view(bstr1), vlt::bstr_view(bstr2));
    *result = c < 0 ? -1 : c > 0 ? 1 : 0;
    return S_OK;
  }

  HRESULT Trim(BSTR bstr, VARIANT vTarget, BSTR* result) override { return TrimCore(bstr, vTarget, TrimSide::both, result); }
  HRESULT TrimLeft(BSTR bstr, VARIANT vTarget, BSTR* result) override { return TrimCore(bstr, vTarget, TrimSide::left, result); }
  HRESULT TrimRight(BSTR bstr, VARIANT vTarget, BSTR* result) override { return TrimCore(bstr, vTarget, TrimSide::right, result); }

  HRESULT Format(BSTR, BSTR* result) override {
    if (result) *result = nullptr;
    return atl::SetErrorInfoText(E_NOTIMPL, u"Format is called through dispatch");
  }

  HRESULT IsEmpty(VARIANT vStr, VARIANT_BOOL* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = vltbase::VariantToString(vStr).empty() ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }

  HRESULT SafeHTML(VARIANT vHTML, BSTR* result) override {
    return atl::guard([&]() -> HRESULT { return FilterHTMLCore(vHTML, {true, true, std::nullopt}, result); });
  }

  HRESULT FilterHTML(VARIANT vHTML, VARIANT vSafe, VARIANT vAbsoluteUrl, VARIANT vBaseUrl, BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      FilterSettings s;
      s.safe = vltbase::VariantToBool(vSafe, false);
      s.fixUrls = true;
      if (vltbase::VariantToBool(vAbsoluteUrl, false)) s.baseUrl = vltbase::VariantToString(vBaseUrl);
      return FilterHTMLCore(vHTML, s, result);
    });
  }

  HRESULT EscapeXML(BSTR bstrSource, VARIANT vOnlyQuot, BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      return ReturnText(EscapeXmlText(vlt::bstr_view(bstrSource), vltbase::VariantToBool(vOnlyQuot, false)), result);
    });
  }

  // A compiled template's [*Field*], escapeXML(value, flag) with a value read from a record, about
  // four a row: what the general dispatch gives, without its frame and copies. Nothing when the
  // call is of another shape or its text does not convert (the general path answers those).
  std::optional<HRESULT> EscapeXmlCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep) {
    if (!(flags & DISPATCH_METHOD) || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) || !params ||
        params->cNamedArgs != 0 || (params->cArgs != 1 && params->cArgs != 2) || !params->rgvarg)
      return std::nullopt;
    const VARIANT& source = params->rgvarg[params->cArgs - 1];
    VARIANT missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    const VARIANT& onlyQuot = params->cArgs == 2 ? params->rgvarg[0] : missing;
    if ((onlyQuot.vt & VT_BYREF) || (source.vt & VT_BYREF)) return std::nullopt;
    CComVariant text;
    if (source.vt != VT_BSTR && (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN ||
                                 FAILED(VariantChangeType(&text, &source, 0, VT_BSTR))))
      return std::nullopt;
    if (result) VariantInit(result);
    BSTR out = nullptr;
    HRESULT hr = EscapeXML(source.vt == VT_BSTR ? source.bstrVal : text.bstrVal, onlyQuot, &out);
    if (FAILED(hr)) {
      if (!excep) return hr;
      atl::FillExcepInfo(excep, hr);
      return DISP_E_EXCEPTION;
    }
    if (result) {
      result->vt = VT_BSTR;
      result->bstrVal = out;
    } else {
      SysFreeString(out);
    }
    return hr;
  }

  HRESULT CompileCode(BSTR bstrSource, VARIANT vEntityName, VARIANT vFunctionDefine, VARIANT vbOnlyQuot,
                      BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string entity = vltbase::VariantToString(vEntityName);
      std::u16string define = vltbase::VariantToString(vFunctionDefine);
      return _CompileCode(bstrSource, entity.c_str(), define.c_str(), vltbase::VariantToBool(vbOnlyQuot, false) ? 1 : 0,
                          result);
    });
  }

  HRESULT _CompileCode(LPCOLESTR szSource, LPCOLESTR szEntityName, LPCOLESTR szFunctionDefine, BOOL bOnlyQuot,
                       BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      return ReturnText(CompileTemplate(vlt::view(szSource), vlt::view(szEntityName), vlt::view(szFunctionDefine),
                                        bOnlyQuot != 0),
                        result);
    });
  }

  HRESULT SafeText(BSTR bstrText, BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      return ReturnText(SafeXmpText(vlt::bstr_view(bstrText)), result);
    });
  }

  HRESULT IndexOfI(BSTR bstrText, BSTR bstrSub, VARIANT vStartIndex, LONG* result) override {
    if (!result) return E_POINTER;
    *result = -1;
    if (!bstrText || !bstrSub) return S_OK;
    *result = IndexOfNoCase(vlt::bstr_view(bstrText), vlt::bstr_view(bstrSub), vltbase::VariantToLong(vStartIndex, 0));
    return S_OK;
  }

  HRESULT LastIndexOfI(BSTR bstrText, BSTR bstrSub, VARIANT vStartIndex, LONG* result) override {
    if (!result) return E_POINTER;
    *result = -1;
    if (!bstrText || !bstrSub) return S_OK;
    std::optional<long> end;
    if (!vltbase::IsVariantEmpty(vStartIndex)) end = vltbase::VariantToLong(vStartIndex, 0);
    *result = LastIndexOfNoCase(vlt::bstr_view(bstrText), vlt::bstr_view(bstrSub), end);
    return S_OK;
  }

 private:
  HRESULT FormatFromArguments(DISPPARAMS* params, VARIANT* result) {
    if (!result) return E_POINTER;
    if (!params || params->cArgs == 0)
      return atl::SetErrorInfoText(DISP_E_BADPARAMCOUNT, u"Format needs the format text");
    // The array holds the arguments last first.
    auto arg = [&](UINT i) -> std::u16string {
      CComVariant v;
      VariantCopyInd(&v, &params->rgvarg[params->cArgs - 1 - i]);
      return vltbase::VariantToString(v);
    };
    std::u16string format = arg(0);
    std::u16string text;
    if (!format.empty()) {
      std::vector<std::u16string> values;
      for (UINT i = 1; i < params->cArgs; ++i) values.push_back(arg(i));
      std::optional<std::u16string> filled = FormatPlaceholders(format, values);
      if (!filled) return atl::SetErrorInfoText(E_OUTOFMEMORY, u"the formatted text would be too long");
      text = std::move(*filled);
    }
    CComBSTR out{std::u16string_view(text)};
    if (!out) return E_OUTOFMEMORY;
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = out.Detach();
    return S_OK;
  }

  HRESULT TrimCore(BSTR text, const VARIANT& target, TrimSide side, BSTR* result) {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      return ReturnText(TrimText(vlt::bstr_view(text), vltbase::VariantToString(target), side), result);
    });
  }

  // The page language's locale, read once; 0 without a page or a language.
  LONG GetPageLocale() {
    if (locale_ != -1) return locale_;
    locale_ = 0;
    if (!page_) return locale_;
    CComVariant context, language, locale;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &context, page_, u"ClientContext")) ||
        context.vt != VT_DISPATCH || !context.pdispVal)
      return locale_;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &language, context.pdispVal, u"Language")) ||
        language.vt != VT_DISPATCH || !language.pdispVal)
      return locale_;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &locale, language.pdispVal, u"Locale")))
      return locale_;
    locale_ = vltbase::VariantToLong(locale, 0);
    return locale_;
  }

  // The document scratch elements are made in: the page's when it has one, else our own.
  vlt::html::Document* ScratchDocument() {
    if (page_) {
      CComVariant doc;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &doc, page_, u"Document")) &&
          doc.vt == VT_DISPATCH && doc.pdispVal) {
        vlt::html::Node* n = NativeNode(doc.pdispVal);
        if (n && n->type() == vlt::html::NodeType::document) return static_cast<vlt::html::Document*>(n);
      }
    }
    if (!filterDocument_) filterDocument_ = vlt::html::Document::create();
    return filterDocument_.get();
  }

  HRESULT FilterHTMLCore(const VARIANT& html, const FilterSettings& s, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if ((html.vt == VT_DISPATCH || html.vt == VT_UNKNOWN) && html.punkVal) {
      CComPtr<IHTMLElement> element;
      HRESULT hr = html.punkVal->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(&element));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the value to filter is not an HTML element");
      vlt::html::Node* n = NativeNode(element);
      vlt::html::Element* e = n ? n->as_element() : nullptr;
      if (!e) return atl::SetErrorInfoText(E_INVALIDARG, u"the element is not a node of this document model");
      std::shared_ptr<vlt::html::Node> keep = e->shared_from_this();  // the filter may remove it
      vlt::html::Node* parent = e->parent();
      hr = FilterElementTree(*e, s);
      if (FAILED(hr)) return hr;
      // A script-bearing element handed in is gone; its raw content must not come back as markup.
      if (parent && !e->parent()) return ReturnText(u"", result);
      return ReturnText(e->inner_html(), result);
    }
    vlt::html::Document* doc = ScratchDocument();
    vlt::html::ElementPtr div = doc ? doc->create_element(u"div") : nullptr;
    if (!div) return atl::SetErrorInfoText(E_FAIL, u"no element to filter the text in");
    struct Emptied {
      vlt::html::Element& e;
      ~Emptied() { e.set_inner_html(u""); }
    } emptied{*div};
    HRESULT hr = div->insert_adjacent_html(u"afterBegin", vltbase::VariantToString(html));
    if (FAILED(hr)) return hr;
    hr = FilterElementTree(*div, s);
    if (FAILED(hr)) return hr;
    return ReturnText(div->inner_html(), result);
  }

  IDispatch* page_ = nullptr;  // not owned
  LONG locale_ = -1;
  std::shared_ptr<vlt::html::Document> filterDocument_;
};

}  // namespace

HRESULT CreateAjaxString(IDispatch* page, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CAjaxString> obj;
  HRESULT hr = atl::CreateInstance(obj);
  if (FAILED(hr)) return hr;
  obj->SetPage(page);
  *out = static_cast<IAjaxString*>(obj.Detach());
  return S_OK;
}

}  // namespace vlt::core::strings

VLT_OBJECT_ENTRY_AUTO(AjaxString, vlt::core::strings::CAjaxString)
