// Tools: translation templates. "{{name}}" is replaced by the language text of name; "{{{"
// stands for two literal braces.
#include <cstring>
#include <vector>

#include "ajax_list.h"
#include "win32/codepage.h"
#include "tools.h"
#include "vltbase/variant_util.h"
#include "vltbase/list_walk.h"

namespace vlt::core::host {
namespace {

std::u16string Unescape(std::u16string_view s) {
  std::u16string out(s);
  for (size_t p = 0; (p = out.find(u"{{{", p)) != std::u16string::npos; p += 2) out.replace(p, 3, u"{{");
  return out;
}

struct Template {
  std::vector<std::u16string> literals;
  std::vector<std::u16string> names;
};

// The first placeholder at or after `from`: a character that is not '{', "{{", a name without
// '{', "}}". Gives the position of that first character, and the name's bounds.
bool FindPlaceholder(std::u16string_view s, size_t from, size_t& at, size_t& nameStart, size_t& nameEnd) {
  for (size_t i = from; i + 4 < s.size() + 1 && i + 2 < s.size(); ++i) {
    if (s[i] == u'{' || s[i + 1] != u'{' || s[i + 2] != u'{') continue;
    size_t j = i + 3;
    size_t k = j;
    for (; k + 1 < s.size(); ++k) {
      if (s[k] == u'{') break;
      if (s[k] == u'}' && s[k + 1] == u'}') break;
    }
    if (k + 1 < s.size() && s[k] == u'}' && s[k + 1] == u'}') {
      at = i;
      nameStart = j;
      nameEnd = k;
      return true;
    }
  }
  return false;
}

Template SplitTranslationTemplate(const char16_t* source) {
  Template t;
  if (!source) {
    t.literals.emplace_back();
    return t;
  }
  std::u16string_view s(source);
  size_t pos = 0;
  if (s.substr(0, 2) == u"{{" && s.substr(0, 3) != u"{{{") {
    size_t close = s.find(u"}}", 2);
    if (close != std::u16string_view::npos) {
      t.literals.emplace_back();
      t.names.emplace_back(s.substr(2, close - 2));
      pos = close + 2;
    }
  }
  while (pos < s.size()) {
    size_t at = 0, ns = 0, ne = 0;
    if (!FindPlaceholder(s, pos, at, ns, ne)) {
      t.literals.push_back(Unescape(s.substr(pos)));
      return t;
    }
    t.literals.push_back(Unescape(s.substr(pos, at + 1 - pos)));
    t.names.emplace_back(s.substr(ns, ne - ns));
    pos = ne + 2;
  }
  if (t.literals.empty()) t.literals.emplace_back();
  return t;
}

}  // namespace

HRESULT CTools::TranslateText(IDispatch* language, LPCWSTR guid, LPCWSTR source, BOOL raw, std::u16string& out) {
  if (!language) return E_INVALIDARG;
  Template t = SplitTranslationTemplate(source);
  std::vector<std::u16string> values;
  if (!t.names.empty()) {
    std::u16string joined;
    for (auto& n : t.names) joined += n + u",";
    CComBSTR names(joined);
    CComPtr<IDispatch> listDisp;
    HRESULT hr = GetLanguageValues(language, names, CComVariant(guid ? guid : u""), CComVariant(raw != FALSE), &listDisp);
    if (FAILED(hr)) return hr;
    CComPtr<IAjaxList> list;
    hr = listDisp->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&list));
    if (FAILED(hr)) return hr;
    vltbase::ForEachListValue(list.p, [&](const CComVariant& v) {
      if (v.vt == VT_BSTR) values.emplace_back(vlt::bstr_view(v.bstrVal));
    });
  }
  out.clear();
  for (size_t i = 0; i < t.literals.size(); ++i) {
    out += t.literals[i];
    if (i < values.size()) out += values[i];
  }
  return S_OK;
}

HRESULT CTools::_TranslateToHGLOBAL(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, LONG nType, BOOL bRaw,
                                    HANDLE* pHGlobal, ULONG* pdwSize) {
  if (!pHGlobal || !pdwSize) return E_POINTER;
  *pHGlobal = nullptr;
  *pdwSize = 0;
  std::u16string text;
  HRESULT hr = TranslateText(pAgentOrLanguageDisp, szGuid, szSource, bRaw, text);
  if (FAILED(hr)) return hr;
  std::string bytes;
  if (nType == 1) {
    bytes = "\xEF\xBB\xBF";
    if (!text.empty()) {
      int n = WideCharToMultiByte(65001, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(std::max(n, 0)), '\0');
      if (n > 0) WideCharToMultiByte(65001, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
      bytes += utf8;
    }
  } else {
    if (nType == 2) bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    if (nType == 3) bytes.append(2, '\0');
  }
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return E_FAIL;
  if (!bytes.empty()) {
    void* p = GlobalLock(h);
    if (!p) {
      GlobalFree(h);
      return E_FAIL;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
  }
  *pHGlobal = h;
  *pdwSize = static_cast<ULONG>(bytes.size());
  return S_OK;
}

HRESULT CTools::_TranslateToStream(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, LONG nType, BOOL bRaw,
                                   IStream** ppStream, ULONG* pdwSize) {
  if (!ppStream || !pdwSize) return E_POINTER;
  *ppStream = nullptr;
  HANDLE h = nullptr;
  HRESULT hr = _TranslateToHGLOBAL(pAgentOrLanguageDisp, szGuid, szSource, nType, bRaw, &h, pdwSize);
  if (FAILED(hr)) return hr;
  hr = CreateStreamOnHGlobal(h, TRUE, ppStream);
  if (FAILED(hr)) GlobalFree(h);
  return hr;
}

HRESULT CTools::_TranslateToBSTR(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, BOOL bRaw, BSTR* pbstrValue,
                                 ULONG* pdwSize) {
  if (!pbstrValue) return E_POINTER;
  *pbstrValue = nullptr;
  std::u16string text;
  HRESULT hr = TranslateText(pAgentOrLanguageDisp, szGuid, szSource, bRaw, text);
  if (FAILED(hr)) return hr;
  if (pdwSize) *pdwSize = static_cast<ULONG>((text.size() + 1) * sizeof(char16_t));
  return ReturnString(text, pbstrValue);
}

HRESULT CTools::TranslateString(IDispatch* pAgentOrLanguage, BSTR bstrString, VARIANT vGuid, VARIANT vRaw, BSTR* pbstrValue) {
  if (!pbstrValue) return E_POINTER;
  *pbstrValue = nullptr;
  if (!pAgentOrLanguage) return E_INVALIDARG;
  std::u16string guid = vltbase::VariantToString(vGuid, u"{00000000-0000-0000-0000-000000000001}");
  if (guid.empty()) return E_INVALIDARG;
  std::u16string source(vlt::bstr_view(bstrString));
  ULONG size = 0;
  return _TranslateToBSTR(pAgentOrLanguage, guid.c_str(), bstrString ? source.c_str() : nullptr,
                          vltbase::VariantToBool(vRaw, false) ? TRUE : FALSE, pbstrValue, &size);
}

}  // namespace vlt::core::host
