#include "vltbase/plugin_helpers.h"

#include <vector>

#include "atl/object.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace vltbase {

namespace {
constexpr CLSID kAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;
constexpr CLSID kConfig = "02005450-BF67-4610-909E-D327C0BC93CC"_guid;

// The numbers of a version text: tokens between runs of "." and "," (so never an empty one), each
// read as C's wtoi does (leading white space, a sign, the leading digits; none gives 0).
std::vector<long long> Components(std::u16string_view v) {
  std::vector<long long> out;
  size_t i = 0;
  for (;;) {
    i = v.find_first_not_of(u".,", i);
    if (i == std::u16string_view::npos) break;
    size_t end = v.find_first_of(u".,", i);
    if (end == std::u16string_view::npos) end = v.size();
    size_t k = i;
    while (k < end && (v[k] == u' ' || (v[k] >= u'\t' && v[k] <= u'\r'))) ++k;
    bool negative = k < end && v[k] == u'-';
    if (k < end && (v[k] == u'-' || v[k] == u'+')) ++k;
    long long n = 0;
    for (; k < end && v[k] >= u'0' && v[k] <= u'9'; ++k)
      if (n < 1000000000000LL) n = n * 10 + (v[k] - u'0');
    out.push_back(negative ? -n : n);
    i = end;
  }
  return out;
}

bool IsList(IDispatch* d) {
  // A script list answers Join; anything else is taken by its text.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Join")};
  DISPID id = DISPID_UNKNOWN;
  return d && SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) &&
         SUCCEEDED(InvokeDispatchByName(kInvokeGet, true, nullptr, d, u"AsDCOM"));
}
}  // namespace

int CompareVersionStrings(std::u16string_view a, std::u16string_view b) {
  auto x = Components(a), y = Components(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() > y.size() ? 1 : -1;
}

HRESULT NewAjaxList(IDispatch** out) {
  return CoCreateInstance(kAjaxList, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(out));
}

bool ClsidOfText(const std::u16string& text, CLSID& clsid) {
  if (!text.empty() && text[0] == u'{') return SUCCEEDED(CLSIDFromString(text.c_str(), &clsid));
  return !text.empty() && SUCCEEDED(CLSIDFromProgID(text.c_str(), &clsid));
}

bool ClassDeclaredByPlugins(REFCLSID clsid, std::initializer_list<const char16_t*> paths) {
  CComPtr<IDispatch> config;
  if (FAILED(CoCreateInstance(kConfig, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&config))) ||
      FAILED(InvokeDispatchByName(kInvokeMethod, false, nullptr, config, u"Init", {CComVariant(false)})))
    return false;
  CComVariant plugins;
  if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &plugins, config, u"GetNodePlugins")) ||
      plugins.vt != VT_DISPATCH || !plugins.pdispVal)
    return false;
  for (const char16_t* path : paths) {
    CComVariant nodes;
    if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &nodes, plugins.pdispVal, u"selectNodes", {CComVariant(path)})) ||
        nodes.vt != VT_DISPATCH || !nodes.pdispVal)
      continue;
    CComVariant length;
    InvokeDispatchByName(kInvokeGet, false, &length, nodes.pdispVal, u"length");
    for (LONG i = 0, n = VariantToLong(length); i < n; ++i) {
      CComVariant node, text;
      if (FAILED(InvokeDispatchByName(kInvokeGet, false, &node, nodes.pdispVal, u"item", {CComVariant(i)})) ||
          node.vt != VT_DISPATCH || !node.pdispVal)
        continue;
      InvokeDispatchByName(kInvokeGet, false, &text, node.pdispVal, u"text");
      CLSID declared;
      if (ClsidOfText(VariantToString(text), declared) && declared == clsid) return true;
    }
  }
  return false;
}

HRESULT QueuePluginCall(IDispatch* eventService, const VARIANT& threadFlag, const VARIANT& callback,
                        const VARIANT* args, size_t count, VARIANT* cookie) {
  if (!eventService) return E_POINTER;
  CComPtr<IDispatch> list;
  HRESULT hr = NewAjaxList(&list);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = InvokeDispatchByName(kInvokePut, false, nullptr, list, u"AsDCOM", {CComVariant(true)}))) return hr;
  auto add = [&](const VARIANT& v) {
    return InvokeDispatchByName(kInvokeMethod, false, nullptr, list, u"AddTail", {v});
  };
  // The asynchronous method list: target, method, argument count, arguments, completion target,
  // completion method (empty: the callback is called as itself), completion argument count.
  if (FAILED(hr = add(CComVariant(u"VeltraneGeneral2.EventClassPluginCallA"))) || FAILED(hr = add(CComVariant(u"Action"))) ||
      FAILED(hr = add(CComVariant(static_cast<LONG>(count)))))
    return hr;
  for (size_t i = 0; i < count; ++i)
    if (FAILED(hr = add(args[i]))) return hr;
  if (FAILED(hr = add(callback)) || FAILED(hr = add(CComVariant(u""))) || FAILED(hr = add(CComVariant(0L)))) return hr;
  CComVariant answer;
  hr = InvokeDispatchByName(kInvokeMethod, false, &answer, eventService, u"AsyncMethod",
                            {CComVariant(list.p), threadFlag});
  if (SUCCEEDED(hr) && cookie) {
    VariantClear(cookie);
    answer.Detach(cookie);
  }
  return hr;
}

std::vector<std::u16string> SplitCommaList(std::u16string_view text, bool skipEmpty, CommaTrim trim) {
  std::vector<std::u16string> out;
  if (text.empty()) return out;
  auto control = [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t'; };
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(u',', at);
    std::u16string_view piece = text.substr(at, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - at);
    if (trim == CommaTrim::Controls) {
      while (!piece.empty() && control(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && control(piece.back())) piece.remove_suffix(1);
    }
    if (!piece.empty() || !skipEmpty) out.emplace_back(piece);
    if (comma == std::u16string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

std::u16string VariantToCommaString(const VARIANT& list) {
  const VARIANT* v = &list;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if ((v->vt == VT_DISPATCH) && v->pdispVal && IsList(v->pdispVal)) {
    CComVariant joined;
    if (SUCCEEDED(InvokeDispatchByName(kInvokeMethod, false, &joined, v->pdispVal, u"Join", {CComVariant(u",")})))
      return VariantToString(joined);
  }
  if (IsVariantMissing(*v) || IsVariantEmpty(*v)) return {};
  return VariantToString(*v);
}

HRESULT VariantToAjaxList(const VARIANT& list, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const VARIANT* v = &list;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_DISPATCH && v->pdispVal && IsList(v->pdispVal)) return (*out = v->pdispVal)->AddRef(), S_OK;
  CComPtr<IDispatch> l;
  HRESULT hr = NewAjaxList(&l);
  if (FAILED(hr)) return hr;
  std::u16string text = VariantToCommaString(*v);
  if (!text.empty()) {
    hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, l, u"Split", {CComVariant(text.c_str()), CComVariant(u",")});
    if (FAILED(hr)) return hr;
  }
  *out = l.Detach();
  return S_OK;
}

HRESULT CopyToAjaxList(const VARIANT& list, IDispatch** out) {
  CComVariant text(VariantToCommaString(list).c_str());
  return VariantToAjaxList(text, out);
}

HRESULT VariantToGuidList(const VARIANT& list, IDispatch** out) {
  HRESULT hr = VariantToAjaxList(list, out);
  if (FAILED(hr)) return hr;
  CComVariant count;
  if (FAILED(hr = InvokeDispatchByName(kInvokeGet, false, &count, *out, u"Count")) ||
      (VariantToLong(count, 0) == 0 &&
       FAILED(hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, *out, u"AddTail",
                                        {CComVariant(u"{00000000-0000-0000-0000-000000000000}")})))) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

std::u16string GetParentFolderList(std::u16string_view paths) {
  std::u16string out;
  for (const auto& item : SplitCommaList(paths)) {
    size_t sep = item.find_last_of(u"\\/");
    if (sep == std::u16string::npos) continue;
    out += item.substr(0, sep + 1);
    out += u',';
  }
  while (!out.empty() && out.back() == u',') out.pop_back();
  return out;
}

CComVariant VariantNullIfEmpty(const VARIANT& v) {
  CComVariant out;
  if (IsVariantEmpty(v) || (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0)) {
    out.vt = VT_NULL;
    return out;
  }
  atl::check(VariantCopy(&out, &v));
  return out;
}

bool SessionChanged(IDispatch* clientContext) {
  CComVariant changed;
  return clientContext && SUCCEEDED(InvokeDispatchByName(kInvokeGet, false, &changed, clientContext, u"SessionChanged")) &&
         VariantToBool(changed, false);
}

std::u16string GetDataFileGuidHash(IDispatch* package) {
  if (!package) return {};
  CComVariant context, options, guid;
  if (FAILED(InvokeDispatchByName(kInvokeGet, false, &context, package, u"ClientContext")) || !DispatchIn(context) ||
      FAILED(InvokeDispatchByName(kInvokeGet, false, &options, context.pdispVal, u"Options")) || !DispatchIn(options))
    return {};
  if (FAILED(InvokeDispatchByName(kInvokeGet, false, &guid, options.pdispVal, u"Item", {CComVariant(u"DataFileGUID")})))
    return {};
  std::u16string text = VariantToString(guid);
  if (text.empty()) return {};
  CComVariant tools = InvokeMemberByName(package, u"Tools", {}, kInvokeGet);
  return VariantToString(InvokeMemberByName(NeedDispatchIn(tools), u"CreateMD5", {CComVariant(text.c_str())}));
}

std::u16string ResolvePluginUrl(std::u16string_view guid, std::u16string_view url) {
  std::u16string text(url);
  if (!text.empty() && text.front() == u'/') return u"vlt:/" + text;
  if (!guid.empty() && !PathIsURLW(text.c_str()) && PathIsRelativeW(text.c_str()))
    return u"vlt://" + std::u16string(guid) + u"/" + text;
  return text;
}

std::u16string CatalogNameFrom(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (kCatalogNameForbidden.find(c) != std::u16string_view::npos) c = u'_';
  return out;
}

}  // namespace vltbase
