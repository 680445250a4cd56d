// Tools: URLs, query strings, cookies, form data, dates and times.
#include <cmath>
#include <ctime>
#include <functional>
#include <regex>

#include "com/strings.h"
#include "entityset.h"
#include "inet/wininet.h"
#include "tools.h"
#include "tools_text.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "vltbase/list_walk.h"

namespace vlt::core::host {

// ---- code pages and escaping

LONG CodePageFromCharsetName(std::u16string_view name) {
  static const struct {
    const char16_t* name;
    LONG cp;
  } kSets[] = {
      {u"utf-8", 65001},        {u"utf8", 65001},         {u"unicode", 1200},        {u"utf-16", 1200},
      {u"utf-16le", 1200},      {u"utf-16be", 1201},      {u"unicodefffe", 1201},    {u"iso-8859-1", 28591},
      {u"latin1", 28591},       {u"iso-8859-2", 28592},   {u"iso-8859-5", 28595},    {u"iso-8859-7", 28597},
      {u"iso-8859-9", 28599},   {u"iso-8859-15", 28605},  {u"windows-1250", 1250},   {u"windows-1251", 1251},
      {u"windows-1252", 1252},  {u"windows-1253", 1253},  {u"windows-1254", 1254},   {u"windows-1255", 1255},
      {u"windows-1256", 1256},  {u"windows-1257", 1257},  {u"windows-1258", 1258},   {u"gb2312", 936},
      {u"gbk", 936},            {u"gb18030", 54936},      {u"big5", 950},            {u"shift_jis", 932},
      {u"shift-jis", 932},      {u"euc-jp", 51932},       {u"euc-kr", 51949},        {u"ks_c_5601-1987", 949},
      {u"windows-874", 874},    {u"ibm437", 437},         {u"ibm850", 850},          {u"cp866", 866},
  };
  for (const auto& s : kSets)
    if (vlt::iequals(name, std::u16string_view(s.name))) return s.cp;
  return -1;
}

LONG CodePageFromVariant(const VARIANT& v) {
  if (v.vt == VT_BSTR) return CodePageFromCharsetName(vlt::bstr_view(v.bstrVal));
  return vltbase::VariantToLong(v, -1);
}

bool WideToCodePage(std::u16string_view text, LONG codePage, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  UINT cp = codePage == -1 ? CP_UTF8 : static_cast<UINT>(codePage);
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr) == n;
}

std::u16string EscapeUrlInCodePage(std::u16string_view text, LONG codePage) {
  std::string bytes;
  if (!WideToCodePage(text, codePage, bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::u16string out;
  for (unsigned char b : bytes) {
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                std::string_view("!'()*-./:_~").find(static_cast<char>(b)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char16_t>(b);
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  return out;
}

std::u16string UnescapeUrlInCodePage(std::u16string_view text, LONG codePage) {
  std::string bytes;
  if (!WideToCodePage(text, codePage, bytes)) return {};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      decoded += bytes[i];
      continue;
    }
    int h = i + 2 < bytes.size() ? hex(bytes[i + 1]) : -1, l = i + 2 < bytes.size() ? hex(bytes[i + 2]) : -1;
    if (h < 0 || l < 0) break;  // an invalid escape ends the decoding
    decoded += static_cast<char>(h * 16 + l);
    i += 2;
  }
  if (decoded.empty()) return {};
  UINT cp = codePage == -1 ? CP_UTF8 : static_cast<UINT>(codePage);
  int n = MultiByteToWideChar(cp, 0, decoded.data(), static_cast<int>(decoded.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, decoded.data(), static_cast<int>(decoded.size()), out.data(), n);
  return out;
}

namespace {
std::u16string_view Trim(std::u16string_view s) {
  size_t b = s.find_first_not_of(u" \t\r\n\v\f");
  if (b == std::u16string_view::npos) return {};
  size_t e = s.find_last_not_of(u" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}
}  // namespace

HRESULT ParseNameValuePairs(const BSTR text, char16_t sep, bool trim, IEntityset** out) {
  *out = nullptr;
  CComPtr<vlt::core::CEntityset> set = atl::make<vlt::core::CEntityset>();
  if (!set) return E_FAIL;
  HRESULT hr = set->AddNew();
  if (FAILED(hr)) return hr;
  if (text) {
    std::u16string_view all = vlt::bstr_view(text);
    size_t start = 0;
    for (;;) {
      size_t end = all.find(sep, start);
      std::u16string_view piece = all.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
      size_t eq = piece.find(u'=');
      if (eq != std::u16string_view::npos) {
        std::u16string_view name = piece.substr(0, eq), value = piece.substr(eq + 1);
        if (trim) {
          name = Trim(name);
          value = Trim(value);
        }
        CComVariant n(UnescapeUrlInCodePage(name, -1)), v(UnescapeUrlInCodePage(value, -1));
        hr = set->put_Item(n, vltbase::MissingVariant(), v);
        if (FAILED(hr)) return hr;
      }
      if (end == std::u16string_view::npos) break;
      start = end + 1;
    }
  }
  return set->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(out));
}

// ---- URL members

HRESULT CTools::EscapeUrl(BSTR bstrUrl, VARIANT vCodePage, BSTR* result) {
  return ReturnString(EscapeUrlInCodePage(vlt::bstr_view(bstrUrl), CodePageFromVariant(vCodePage)), result);
}

HRESULT CTools::UnescapeUrl(BSTR bstrUrl, VARIANT vCodePage, BSTR* result) {
  return ReturnString(UnescapeUrlInCodePage(vlt::bstr_view(bstrUrl), CodePageFromVariant(vCodePage)), result);
}

HRESULT CTools::AppendQueryStringValue(BSTR bstrUrl, BSTR bstrName, BSTR bstrValue, BSTR* result) {
  std::u16string url(vlt::bstr_view(bstrUrl));
  url += url.find(u'?') == std::u16string::npos ? u'?' : u'&';
  url += EscapeUrlInCodePage(vlt::bstr_view(bstrName), -1) + u"=" + EscapeUrlInCodePage(vlt::bstr_view(bstrValue), -1);
  return ReturnString(url, result);
}

HRESULT CTools::ConfirmFullUrl(BSTR bstrUrl, BSTR bstrPluginGuid, BSTR* result) {
  std::u16string url(vlt::bstr_view(bstrUrl));
  // Empty texts and root paths stay as they are here (the plug-in URL rule would complete both).
  if (url.empty() || url.front() == u'/') return ReturnString(url, result);
  return ReturnString(vltbase::ResolvePluginUrl(vlt::bstr_view(bstrPluginGuid), url), result);
}

HRESULT CTools::ConfirmFullUrlAndAppendQueryStringValue(BSTR bstrUrl, BSTR bstrPluginGuid, BSTR bstrName, BSTR bstrValue,
                                                        BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  CComBSTR full;
  HRESULT hr = ConfirmFullUrl(bstrUrl, bstrPluginGuid, &full);
  if (FAILED(hr)) return hr;
  if (full.Length() == 0) return S_OK;
  return AppendQueryStringValue(full, bstrName, bstrValue, result);
}

HRESULT CTools::GetFlagImageUrl(VARIANT vFlag, BSTR* pbstrValue) {
  return ReturnString(u"vlt://images/flag/" + vlt::from_utf8(std::to_string(vltbase::VariantToLong(vFlag, 0))) + u".ico",
                      pbstrValue);
}

HRESULT CTools::ParseQueryString(BSTR bstrQueryString, VARIANT vForceTrimPrix, IDispatch** ppEntity) {
  if (!ppEntity) return E_POINTER;
  *ppEntity = nullptr;
  CComBSTR text(bstrQueryString);
  if (vltbase::VariantToBool(vForceTrimPrix, false)) {
    std::u16string_view all = vlt::bstr_view(bstrQueryString);
    size_t q = all.find(u'?');
    text = q == std::u16string_view::npos ? CComBSTR(u"") : CComBSTR(all.substr(q + 1));
  }
  CComPtr<IEntityset> set;
  HRESULT hr = ParseNameValuePairs(text, u'&', false, &set);
  if (FAILED(hr)) return hr;
  return set->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(ppEntity));
}

// ---- cookies

HRESULT CTools::GetCookie(BSTR bstrUrl, VARIANT vName, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string url(vlt::bstr_view(bstrUrl)), name = vltbase::VariantToString(vName);
  DWORD size = 0;
  std::u16string text;
  if (InternetGetCookieW(url.c_str(), nullptr, nullptr, &size) && size > 0) {
    std::u16string buf(size, u'\0');
    if (InternetGetCookieW(url.c_str(), nullptr, buf.data(), &size)) text.assign(buf.c_str());
  }
  if (text.empty() || name.empty()) return ReturnString(text, result);
  CComPtr<IEntityset> set;
  CComBSTR all(text);
  HRESULT hr = ParseNameValuePairs(all, u';', true, &set);
  if (FAILED(hr)) return hr;
  CComVariant v;
  hr = set->get_Item(CComVariant(name), CComVariant(u""), &v);
  if (FAILED(hr)) return hr;
  return ReturnString(vltbase::VariantToString(v), result);
}

HRESULT CTools::SetCookie(BSTR bstrUrl, VARIANT vName, VARIANT vValue) {
  VLT_TOOLS_GUARD();
  std::u16string url(vlt::bstr_view(bstrUrl)), name = vltbase::VariantToString(vName), value = vltbase::VariantToString(vValue);
  if (name.empty()) {
    InternetSetCookieW(url.c_str(), nullptr, value.c_str());
  } else {
    std::u16string data = EscapeUrlInCodePage(name, -1) + u"=" + EscapeUrlInCodePage(value, -1);
    InternetSetCookieW(url.c_str(), nullptr, data.c_str());
  }
  return S_OK;
}

// ---- multipart form data

namespace {

// A quoted header parameter cannot carry its own quote or a line break.
std::u16string HeaderParameter(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c == u'"') out += u"%22";
    else if (c == u'\r') out += u"%0D";
    else if (c == u'\n') out += u"%0A";
    else out += c;
  }
  return out;
}

HRESULT WriteTextInCodePage(IStream* stm, std::u16string_view text, LONG codePage) {
  std::string bytes;
  if (!WideToCodePage(text, codePage, bytes)) return E_INVALIDARG;
  if (bytes.empty()) return S_OK;
  ULONG written = 0;
  HRESULT hr = stm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

std::u16string ContentTypeOfPath(std::u16string_view path) {
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return u"application/octet-stream";
  auto value = vlt::reg::get_string(HKEY_CLASSES_ROOT, path.substr(dot), u"Content Type");
  return value && !value->empty() ? *value : u"application/octet-stream";
}

// Calls fn(name, value) for every field of the current record, in field order.
HRESULT EachField(const VARIANT& source, const std::function<HRESULT(const std::u16string&, const std::u16string&)>& fn) {
  if ((source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN) || !source.punkVal) return S_OK;
  CComPtr<IEntityset> set;
  HRESULT hr = source.punkVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&set));
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> listDisp;
  hr = set->get_FieldList(&listDisp);
  if (FAILED(hr)) return hr;
  CComPtr<IAjaxList> list;
  if (!listDisp || FAILED(hr = listDisp->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&list)))) return FAILED(hr) ? hr : E_FAIL;
  return vltbase::ForEachListValue(list.p, [&](const CComVariant& name) {
    CComVariant value;
    HRESULT got = set->get_Item(name, CComVariant(u""), &value);
    return FAILED(got) ? got : fn(vltbase::VariantToString(name), vltbase::VariantToString(value));
  });
}

}  // namespace

HRESULT CTools::CombineFormData(VARIANT vBoundary, VARIANT vEntityNormals, VARIANT vEntityFiles, VARIANT vCodePage,
                                IUnknown** ppStreamUnk) {
  if (!ppStreamUnk) return E_POINTER;
  *ppStreamUnk = nullptr;
  std::u16string boundary = vltbase::VariantToString(vBoundary);
  if (boundary.empty() || boundary.find_first_of(u"\r\n") != std::u16string::npos)
    return atl::SetErrorInfoText(E_INVALIDARG, u"The form boundary must be a non-empty single line.", {}, ITools::iid);
  std::u16string delimiter = u"--" + boundary;
  LONG cp = CodePageFromVariant(vCodePage);
  if (cp == -1) cp = 65001;
  CComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stm);
  if (FAILED(hr)) return hr;
  hr = EachField(vEntityNormals, [&](const std::u16string& name, const std::u16string& value) {
    return WriteTextInCodePage(stm, delimiter + u"\r\nContent-Disposition: form-data; name=\"" + HeaderParameter(name) +
                                        u"\"\r\n\r\n" + value + u"\r\n",
                               cp);
  });
  if (FAILED(hr)) return hr;
  bool mayReadFiles = CheckNotRestricted() == S_OK;  // a restricted page never uploads a local file
  hr = EachField(vEntityFiles, [&](const std::u16string& name, const std::u16string& path) {
    std::u16string type = u"application/octet-stream", fileName;
    CComPtr<IStream> file;
    if (mayReadFiles && !path.empty() && !HoldsNul(path) && PathFileExistsW(path.c_str()) &&
        SUCCEEDED(SHCreateStreamOnFile(path.c_str(), 0 /* STGM_READ */, &file)) && file) {
      fileName = PathFindFileNameW(path.c_str());
      type = ContentTypeOfPath(path);
    } else {
      file.Release();
    }
    HRESULT h = WriteTextInCodePage(stm, delimiter + u"\r\nContent-Disposition: form-data; name=\"" + HeaderParameter(name) +
                                             u"\"; filename=\"" + HeaderParameter(fileName) + u"\"\r\nContent-Type: " +
                                             HeaderParameter(type) + u"\r\n\r\n",
                                    cp);
    if (FAILED(h)) return h;
    if (file) {
      ULARGE_INTEGER all;
      all.QuadPart = ~0ULL;
      h = file->CopyTo(stm, all, nullptr, nullptr);
      if (FAILED(h)) return h;
    }
    return WriteTextInCodePage(stm, u"\r\n", cp);
  });
  if (FAILED(hr)) return hr;
  hr = WriteTextInCodePage(stm, delimiter + u"--\r\n", cp);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  *ppStreamUnk = stm.Detach();
  return S_OK;
}

// ---- dates and times

namespace {

constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 as an OLE date

bool DateToTm(DATE d, std::tm& tm, double& fraction) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return false;
  tm = {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  DATE whole = 0;
  SystemTimeToVariantTime(&st, &whole);
  fraction = d - whole;
  return true;
}

DATE TmToDate(const std::tm& tm) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

DATE NowLocal() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return TmToDate(tm);
}

// Seconds to add to a local time to get UTC at that date (daylight saving included).
bool LocalToUtcOffset(DATE local, double& seconds) {
  std::tm tm{};
  double frac = 0;
  if (!DateToTm(local, tm, frac)) return false;
  std::tm asUtc = tm, asLocal = tm;
  asLocal.tm_isdst = -1;
  std::time_t utc = mktime(&asLocal);
  std::time_t naive = timegm(&asUtc);
  if (utc == static_cast<std::time_t>(-1) && naive != static_cast<std::time_t>(-1)) return false;
  seconds = static_cast<double>(utc - naive);
  return true;
}

bool UtcToLocalOffset(DATE utcDate, double& seconds) {
  std::tm tm{};
  double frac = 0;
  if (!DateToTm(utcDate, tm, frac)) return false;
  std::time_t utc = timegm(&tm);
  std::tm local{};
  if (!localtime_r(&utc, &local)) return false;
  seconds = static_cast<double>(timegm(&local) - utc);
  return true;
}

}  // namespace

HRESULT VariantToDateTime(const VARIANT& v, DATE& out, bool& wasNow) {
  wasNow = false;
  if (vltbase::IsVariantEmpty(v)) {
    out = NowLocal();
    wasNow = true;
    return S_OK;
  }
  if (v.vt == VT_DATE) {
    out = v.date;
    return S_OK;
  }
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
    CComPtr<IDispatch> d;
    if (FAILED(v.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d))) || !d) return E_INVALIDARG;
    CComVariant r;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, d, u"getVarDate")) || r.vt != VT_DATE)
      return E_INVALIDARG;
    out = r.date;
    return S_OK;
  }
  CComVariant d;
  if (FAILED(VariantChangeType(&d, &v, 0, VT_DATE))) return E_INVALIDARG;
  out = d.date;
  return S_OK;
}

HRESULT ConvertDateTimeZone(const VARIANT& v, bool toUtc, DATE& out) {
  DATE d = 0;
  bool wasNow = false;
  HRESULT hr = VariantToDateTime(v, d, wasNow);
  if (FAILED(hr)) return hr;
  if (wasNow) {
    // Now needs no conversion (mktime's would read the zone file again for every call).
    if (toUtc) {
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&t, &tm);
      d = TmToDate(tm);
    }
    out = d;
    return S_OK;
  }
  double seconds = 0;
  if (!(toUtc ? LocalToUtcOffset(d, seconds) : UtcToLocalOffset(d, seconds))) return E_INVALIDARG;
  out = d + seconds / 86400.0;
  return S_OK;
}

namespace {

bool PlatformDate(const std::u16string& text, DATE& out) {
  return SUCCEEDED(VarDateFromStr(text.c_str(), 1024, 0, &out));
}

bool HttpDate(const std::u16string& text, DATE& out) {
  SYSTEMTIME st{};
  if (!InternetTimeToSystemTimeW(text.c_str(), &st, 0)) return false;
  return SystemTimeToVariantTime(&st, &out) != 0;
}

}  // namespace

bool ParseDatetimeText(std::u16string_view text, DATE& out) {
  if (text.empty()) return false;
  std::u16string whole(text);
  if (PlatformDate(whole, out)) return true;
  std::string utf8 = vlt::to_utf8(whole);
  std::smatch m;
  static const std::regex kIsoLike(
      "(\\d+-\\d+-\\d+|\\d+\xE5\xB9\xB4\\d+\xE6\x9C\x88\\d+\xE6\x97\xA5|\\d+/\\d+/\\d+)(?:.*?(\\d+:\\d+:\\d+|\\d+:\\d+))?");
  if (std::regex_search(utf8, m, kIsoLike)) {
    std::string date = m[1].str();
    for (const char* cjk : {"\xE5\xB9\xB4", "\xE6\x9C\x88", "\xE6\x97\xA5"}) {
      for (size_t p; (p = date.find(cjk)) != std::string::npos;) date.replace(p, 3, "-");
    }
    while (!date.empty() && date.back() == '-') date.pop_back();
    std::u16string candidate = vlt::from_utf8(date + " " + (m[2].matched ? m[2].str() : std::string()));
    while (!candidate.empty() && candidate.back() == u' ') candidate.pop_back();
    if (PlatformDate(candidate, out)) return true;
  }
  if (HttpDate(whole, out)) return true;
  static const std::regex kRfcLike("(\\d\\d [A-Za-z]{3} \\d{4} \\d\\d:\\d\\d:\\d\\d)");
  if (std::regex_search(utf8, m, kRfcLike)) {
    if (HttpDate(vlt::from_utf8("Tue, " + m[1].str() + " GMT"), out)) return true;
  }
  return false;
}

HRESULT CTools::ParseDatetime(VARIANT vDateTime, VARIANT vDefault, VARIANT* pvVal) {
  if (!pvVal) return E_POINTER;
  VariantInit(pvVal);
  DATE d = 0;
  if (ParseDatetimeText(vltbase::VariantToString(vDateTime), d)) {
    pvVal->vt = VT_DATE;
    pvVal->date = d;
    return S_OK;
  }
  return VariantCopy(pvVal, &vDefault);
}

HRESULT CTools::LocalTimeToUTC(VARIANT vLocalTime, VARIANT* pvUTCTime) {
  if (!pvUTCTime) return E_POINTER;
  DATE d = 0;
  HRESULT hr = ConvertDateTimeZone(vLocalTime, true, d);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The value is not a date.", {}, ITools::iid);
  VariantInit(pvUTCTime);
  pvUTCTime->vt = VT_DATE;
  pvUTCTime->date = d;
  return S_OK;
}

HRESULT CTools::UTCToLocalTime(VARIANT vUTCTime, VARIANT* pvLocalTime) {
  if (!pvLocalTime) return E_POINTER;
  DATE d = 0;
  HRESULT hr = ConvertDateTimeZone(vUTCTime, false, d);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The value is not a date.", {}, ITools::iid);
  VariantInit(pvLocalTime);
  pvLocalTime->vt = VT_DATE;
  pvLocalTime->date = d;
  return S_OK;
}

HRESULT CTools::GetUnixTime(VARIANT vLocalTime, LONG* pnValue) {
  if (!pnValue) return E_POINTER;
  CComVariant utc;
  HRESULT hr = LocalTimeToUTC(vLocalTime, &utc);
  if (FAILED(hr)) return hr;
  double seconds = std::round((utc.date - kUnixEpoch) * 86400.0);
  if (seconds < -2147483648.0 || seconds > 2147483647.0)
    return atl::SetErrorInfoText(DISP_E_OVERFLOW, u"The date lies outside the range of 32-bit Unix times.", {}, ITools::iid);
  *pnValue = static_cast<LONG>(seconds);
  return S_OK;
}

HRESULT CTools::ParseUnixTime(LONG nSeconds, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VariantInit(pvValue);
  pvValue->vt = VT_R8;
  pvValue->dblVal = kUnixEpoch + static_cast<double>(nSeconds) / 86400.0;
  return S_OK;
}

}  // namespace vlt::core::host
