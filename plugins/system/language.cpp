// The user's interface language: the current code from the user's settings, the locale of a
// language tag, and subscriptions to language changes through the event service.
#include "VeltraneSystem.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;

// The locale identifiers of the language tags the system ships texts for, and their neighbours.
constexpr struct {
  const char16_t* tag;
  LONG lcid;
} kLocales[] = {{u"en-us", 1033}, {u"en-gb", 2057}, {u"de-de", 1031}, {u"de-at", 3079}, {u"de-ch", 2055},
                {u"fr-fr", 1036}, {u"it-it", 1040}, {u"es-es", 3082}, {u"pt-br", 1046}, {u"pt-pt", 2070},
                {u"nl-nl", 1043}, {u"sv-se", 1053}, {u"da-dk", 1030}, {u"nb-no", 1044}, {u"fi-fi", 1035},
                {u"pl-pl", 1045}, {u"cs-cz", 1029}, {u"hu-hu", 1038}, {u"ru-ru", 1049}, {u"tr-tr", 1055},
                {u"el-gr", 1032}, {u"ja-jp", 1041}, {u"ko-kr", 1042}, {u"zh-cn", 2052}, {u"zh-tw", 1028}};

class CLanguage final : public atl::Object<CLanguage, atl::IDispatchImpl<ISystemLanguage>, ISupportErrorInfo> {
 public:
  HRESULT get_Current(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = CComBSTR(CurrentCode()).Detach();
    return S_OK;
  }

  HRESULT LocaleFrom1766(VARIANT name, LONG* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    const VARIANT* v = name.vt == (VT_BYREF | VT_VARIANT) && name.pvarVal ? name.pvarVal : &name;
    std::u16string tag = v->vt == VT_BSTR ? vltbase::VariantToString(*v) : CurrentCode();
    for (auto& l : kLocales)
      if (vlt::iequals(tag, l.tag)) return *out = l.lcid, S_OK;
    return Error(u"The language '" + tag + u"' has no locale here", E_INVALIDARG);
  }

  HRESULT AddSubscription(IDispatch* method, VARIANT level, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!method) return E_INVALIDARG;
    return atl::guard([&] {
      CComPtr<IDispatch> service = EventService();
      CComPtr<IDispatch> params;
      atl::check(vltbase::NewAjaxList(&params));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, params, u"AddTail",
                                               {CComVariant(method)}));
      bool first = vltbase::VariantToLong(level, 0) == 0;
      CComVariant c;
      atl::check(vltbase::InvokeDispatchByName(
          vltbase::kInvokeMethod, false, &c, service, u"AddSubscription",
          {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(static_cast<IDispatch*>(params)),
           CComVariant(first ? u"languageinfoChanged" : u"languageinfoChanged_1")}));
      *cookie = vltbase::VariantToLong(c, 0);
    });
  }

  HRESULT DeleteSubscription(LONG cookie) override {
    return atl::guard([&] {
      CComPtr<IDispatch> service = EventService();
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, service, u"DeleteSubscription",
                                               {CComVariant(cookie)}));
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ISystemLanguage::iid ? S_OK : S_FALSE; }

 private:
  static std::u16string CurrentCode() {
    auto v = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language");
    return v && !v->empty() ? *v : std::u16string(u"en-us");
  }
  static CComPtr<IDispatch> EventService() {
    CComPtr<IDispatch> d;
    atl::check(CoCreateInstance(kEventService, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
    return d;
  }
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Language, CLanguage)
