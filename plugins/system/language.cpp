// The user's interface language: the current code from the user's settings, the locale of a
// language tag, and subscriptions to language changes through the event service.
#include <algorithm>
#include <iterator>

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
// The locale identifiers of the language tags the system ships texts for, and their neighbours,
// with their English names (this platform has no multi-language service to name them).
constexpr struct {
  const char16_t* tag;
  LONG lcid;
  const char16_t* title;
} kLocales[] = {{u"en-us", 1033, u"English (United States)"}, {u"en-gb", 2057, u"English (United Kingdom)"},
                {u"de-de", 1031, u"German (Germany)"},         {u"de-at", 3079, u"German (Austria)"},
                {u"de-ch", 2055, u"German (Switzerland)"},     {u"fr-fr", 1036, u"French (France)"},
                {u"it-it", 1040, u"Italian (Italy)"},          {u"es-es", 3082, u"Spanish (Spain)"},
                {u"pt-br", 1046, u"Portuguese (Brazil)"},      {u"pt-pt", 2070, u"Portuguese (Portugal)"},
                {u"nl-nl", 1043, u"Dutch (Netherlands)"},      {u"sv-se", 1053, u"Swedish (Sweden)"},
                {u"da-dk", 1030, u"Danish (Denmark)"},         {u"nb-no", 1044, u"Norwegian Bokmal (Norway)"},
                {u"fi-fi", 1035, u"Finnish (Finland)"},        {u"pl-pl", 1045, u"Polish (Poland)"},
                {u"cs-cz", 1029, u"Czech (Czech Republic)"},   {u"hu-hu", 1038, u"Hungarian (Hungary)"},
                {u"ru-ru", 1049, u"Russian (Russia)"},         {u"tr-tr", 1055, u"Turkish (Turkey)"},
                {u"el-gr", 1032, u"Greek (Greece)"},           {u"ja-jp", 1041, u"Japanese (Japan)"},
                {u"ko-kr", 1042, u"Korean (Korea)"},           {u"zh-cn", 2052, u"Chinese (PRC)"},
                {u"zh-tw", 1028, u"Chinese (Taiwan)"}};
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

void PutField(IDispatch* set, const char16_t* name, const CComVariant& value) {
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                           {CComVariant(name), vltbase::MissingVariant(), value}));
}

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
      // The list travels to the event service by reference: the caller's callback (a native
      // delegate, which cannot be copied into another apartment) stays where it was made.
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"AsDCOM", {CComVariant(true)}));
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

  // One record per installed language (the machine's list), in the list's order.
  HRESULT get_Enum1766(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> set;
      atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&set)));
      std::u16string installed =
          vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Language").value_or(u"");
      std::u16string current = CurrentCode();
      for (const std::u16string& tag : vltbase::SplitCommaList(installed)) {
        const auto* found = std::find_if(std::begin(kLocales), std::end(kLocales),
                                         [&](const auto& l) { return vlt::iequals(tag, l.tag); });
        if (found == std::end(kLocales)) atl::check(Error(u"The language '" + tag + u"' has no locale here", E_INVALIDARG));
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew"));
        PutField(set, u"lcid", CComVariant(found->lcid));
        PutField(set, u"name", CComVariant(found->tag));
        PutField(set, u"title", CComVariant(found->title));
        PutField(set, u"current", CComVariant(current == found->tag));
      }
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"MoveFirst");
      *out = set.Detach();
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
