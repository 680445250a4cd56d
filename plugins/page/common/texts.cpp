#include "common/texts.h"

#include "VltBase.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::page {

using vltbase::InvokeDispatchByName;
using vltbase::VariantToString;

std::u16string LanguageText(IDispatch* language, const char16_t* key, bool raw) {
  if (!language) return {};
  CComVariant v;
  if (FAILED(InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, language, u"getValue",
                                  {CComVariant(key), CComVariant(kPagePluginGuid), vltbase::MissingVariant(), CComVariant(raw)})))
    return {};
  return VariantToString(v);
}

std::u16string TranslatedText(IDispatch* language, IDispatch* tools, const char16_t* key) {
  std::u16string raw = LanguageText(language, key, true);
  if (raw.empty() || !tools) return raw;
  CComVariant v;
  if (FAILED(InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, tools, u"TranslateString",
                                  {CComVariant(language), CComVariant(raw.c_str()), CComVariant(kPagePluginGuid), CComVariant(true)})))
    return raw;
  return VariantToString(v);
}

std::map<std::u16string, std::u16string> ReadWebPartCatalog(IDispatch* package) {
  std::map<std::u16string, std::u16string> catalog;
  auto item = [](IDispatch* set, const char16_t* field) {
    CComVariant v;
    InvokeDispatchByName(vltbase::kInvokeGet, false, &v, set, u"Item", {CComVariant(field), CComVariant(u"")});
    return v;
  };
  auto walk = [](IDispatch* set, auto each) {
    if (!set) return;
    InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"MoveFirst");
    for (;;) {
      CComVariant end;
      if (FAILED(InvokeDispatchByName(vltbase::kInvokeGet, false, &end, set, u"End")) || vltbase::VariantToBool(end, true)) break;
      each();
      if (FAILED(InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"MoveNext"))) break;
    }
  };
  CComVariant tools, list;
  if (FAILED(InvokeDispatchByName(vltbase::kInvokeGet, true, &tools, package, u"VLTTools")) || !vltbase::QueryDispatchIn(tools) ||
      FAILED(InvokeDispatchByName(vltbase::kInvokeMethod, true, &list, vltbase::QueryDispatchIn(tools), u"GetWebParts"))) {
    SetErrorInfo(0, nullptr);
    return catalog;
  }
  CComPtr<IDispatch> groups = vltbase::QueryDispatchIn(list);
  walk(groups, [&] {
    CComVariant list;
    InvokeDispatchByName(vltbase::kInvokeGet, false, &list, groups, u"Item", {CComVariant(u"webparts")});
    CComPtr<IDispatch> parts = vltbase::QueryDispatchIn(list);
    walk(parts, [&] { catalog[VariantToString(item(parts, u"guid"))] = VariantToString(item(parts, u"__webpart")); });
  });
  return catalog;
}

}  // namespace vlt::page
