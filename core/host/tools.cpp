// Tools: the object, its guard, identities, values, module paths and files.
#include "tools.h"

#include <cwctype>

#include "atl/module.h"
#include "com/strings.h"
#include "registry_path.h"
#include "tools_open.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "atl/setout.h"

namespace vlt::core::host {

HRESULT CTools::SetPage(IDispatch* pPage) {
  page_ = pPage;
  return S_OK;
}

HRESULT CTools::SetTrustedHost(VARIANT_BOOL trusted) {
  trustedHost_ = trusted != VARIANT_FALSE;
  return S_OK;
}

HRESULT CTools::CheckNotRestricted() {
  bool restricted = true;
  if (page_) {
    // The page says whether it is restricted; a page that cannot say counts as restricted.
    CComVariant r;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &r, page_, u"Restricted")))
      restricted = vltbase::VariantToBool(r, true);
  } else {
    restricted = !trustedHost_;
  }
  if (!restricted) return S_OK;
  return atl::SetErrorInfoText(E_ACCESSDENIED, u"This page is not allowed to use this member.", {}, ITools::iid);
}

// ---- identities and values

HRESULT CTools::NewGuid(BSTR* pbstrGuid) {
  if (!pbstrGuid) return E_POINTER;
  GUID g{};
  char16_t text[40] = {};
  if (FAILED(CoCreateGuid(&g)) || StringFromGUID2(g, text, 40) == 0) return ReturnString(u"", pbstrGuid);
  std::u16string s(text);
  for (auto& c : s) c = static_cast<char16_t>(std::towupper(c));
  return ReturnString(s, pbstrGuid);
}

HRESULT CTools::EmptyGuid(BSTR* result) { return ReturnString(u"{00000000-0000-0000-0000-000000000000}", result); }

HRESULT CTools::IsGuidValid(VARIANT vGuid, VARIANT_BOOL* pbValid) {
  if (!pbValid) return E_POINTER;
  *pbValid = VARIANT_FALSE;
  if (vGuid.vt != VT_BSTR) return S_OK;
  std::u16string_view s = vlt::bstr_view(vGuid.bstrVal);
  if (s.empty() || s.find_first_of(u"\\/:*?%& '\"<>|") != std::u16string_view::npos) return S_OK;
  while (!s.empty() && s.front() == u'{') s.remove_prefix(1);
  while (!s.empty() && s.back() == u'}') s.remove_suffix(1);
  GUID g{};
  *pbValid = Bool(s.size() == 36 && UuidFromStringW(std::u16string(s).c_str(), &g) == 0);
  return S_OK;
}

HRESULT CTools::IsCatalogNameValid(BSTR bstrCatalogName, VARIANT_BOOL* pbValid) {
  return atl::SetOut(pbValid, Bool(vlt::bstr_view(bstrCatalogName).find_first_of(vltbase::kCatalogNameForbidden) == std::u16string_view::npos));
}

// Version texts compared number by number; a text with more parts is the greater.
LONG CompareVersionStrings(std::u16string_view one, std::u16string_view two) {
  auto next = [](std::u16string_view& s, std::u16string_view& token) {
    size_t b = s.find_first_not_of(u".,");
    if (b == std::u16string_view::npos) {
      s = {};
      return false;
    }
    s.remove_prefix(b);
    size_t e = s.find_first_of(u".,");
    token = s.substr(0, e);
    s = e == std::u16string_view::npos ? std::u16string_view() : s.substr(e);
    return true;
  };
  auto number = [](std::u16string_view t) {
    // Leading blanks and sign as the C run time reads them; digits until the first other character.
    size_t i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) neg = t[i++] == u'-';
    long long n = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) n = std::min<long long>(n * 10 + (t[i] - u'0'), 0x7FFFFFFF);
    return neg ? -n : n;
  };
  for (;;) {
    std::u16string_view a, b;
    bool ha = next(one, a), hb = next(two, b);
    if (!ha && !hb) return 0;
    if (!ha) return -1;
    if (!hb) return 1;
    long long na = number(a), nb = number(b);
    if (na != nb) return na > nb ? 1 : -1;
  }
}

HRESULT CTools::CompareVersion(BSTR bstrOne, BSTR bstrTwo, LONG* pnValue) {
  return atl::SetOut(pnValue, CompareVersionStrings(vlt::bstr_view(bstrOne), vlt::bstr_view(bstrTwo)));
}

HRESULT CTools::IsObjectValid(VARIANT vObject, VARIANT_BOOL* pbValid) {
  if (!pbValid) return E_POINTER;
  *pbValid = VARIANT_FALSE;
  if ((vObject.vt != VT_UNKNOWN && vObject.vt != VT_DISPATCH) || !vObject.punkVal) return S_OK;
  // Only an answer that says the object or its process is gone makes it invalid: a live peer
  // busy in a call of its own answers "retry later" to the question for its interface as well.
  CComPtr<IDispatch> disp;
  HRESULT hr = vObject.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&disp));
  if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !disp)) return S_OK;
  if (SUCCEEDED(hr)) {
    LPOLESTR name = const_cast<LPOLESTR>(u"Ping");
    DISPID id = 0;
    hr = disp->GetIDsOfNames(GUID_NULL, &name, 1, 0x400, &id);
  }
  *pbValid = Bool(!vltbase::IsAgentGone(hr));
  return S_OK;
}

HRESULT CTools::AdjustNullOfVariant(VARIANT vValue, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VariantInit(pvValue);
  bool none = vltbase::IsVariantEmpty(vValue) || (vValue.vt == VT_BSTR && SysStringLen(vValue.bstrVal) == 0);
  if (none) {
    pvValue->vt = VT_NULL;
    return S_OK;
  }
  return VariantCopy(pvValue, &vValue);
}

HRESULT CTools::get_NULLObject(VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VariantInit(pvValue);
  pvValue->vt = VT_DISPATCH;
  pvValue->pdispVal = nullptr;
  return S_OK;
}

HRESULT CTools::Sleep(LONG dwMilliseconds) {
  ::Sleep(static_cast<DWORD>(std::max<LONG>(dwMilliseconds, 0)));
  return S_OK;
}

// ---- module, path and file members

HRESULT CTools::GetCurrentThreadId2(LONG* pnValue) {
  if (!pnValue) return E_POINTER;
  VLT_TOOLS_GUARD();
  *pnValue = static_cast<LONG>(GetCurrentThreadId());
  return S_OK;
}

HRESULT CTools::GetModuleHandle2(BSTR bstrModuleName, LONGLONG* pnHandle) {
  if (!pnHandle) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string name(vlt::bstr_view(bstrModuleName));
  HMODULE m = GetModuleHandleW(name.empty() ? nullptr : name.c_str());
  *pnHandle = static_cast<LONGLONG>(reinterpret_cast<LONG_PTR>(m));
  return S_OK;
}

namespace {
bool ModuleFileName(LONGLONG handle, std::u16string& out) {
  char16_t buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<LONG_PTR>(handle)), buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  out.assign(buf, n);
  return true;
}
}  // namespace

HRESULT CTools::GetModuleFileName2(LONGLONG nModuleHandle, BSTR* pbFileName) {
  if (!pbFileName) return E_POINTER;
  *pbFileName = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string name;
  if (!ModuleFileName(nModuleHandle, name)) return S_OK;
  return ReturnString(name, pbFileName);
}

HRESULT CTools::GetModulePathName2(LONGLONG nModuleHandle, BSTR* pbPathName) {
  if (!pbPathName) return E_POINTER;
  *pbPathName = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string name;
  if (!ModuleFileName(nModuleHandle, name)) return S_OK;
  size_t cut = name.find_last_of(u"\\/");
  return ReturnString(cut == std::u16string::npos ? name : name.substr(0, cut), pbPathName);
}

HRESULT CTools::GetAppDataFolder(BSTR bstrSubFolder, VARIANT vbFolder, BSTR* pbstrPath) {
  if (!pbstrPath) return E_POINTER;
  *pbstrPath = nullptr;
  VLT_TOOLS_GUARD();
  bool create = !(vbFolder.vt == VT_BOOL && vbFolder.boolVal == VARIANT_FALSE);
  std::u16string path;
  HRESULT hr = GetLocalAppDataFolder(vlt::bstr_view(bstrSubFolder), create, path);
  if (hr == E_INVALIDARG)
    return atl::SetErrorInfoText(hr, u"The sub-folder must be a relative path inside the application-data folder.", {},
                                 ITools::iid);
  if (FAILED(hr)) return S_OK;
  return ReturnString(path, pbstrPath);
}

HRESULT CTools::get_VeltraneRootPath(BSTR* pbstrValue) {
  if (!pbstrValue) return E_POINTER;
  *pbstrValue = nullptr;
  VLT_TOOLS_GUARD();
  CComVariant v;
  HRESULT hr = ReadRegistryPathDefault(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Root", CComVariant(u""), &v);
  if (FAILED(hr)) return hr;
  return ReturnString(vltbase::VariantToString(v), pbstrValue);
}

HRESULT CTools::NulInPath() {
  return atl::SetErrorInfoText(E_INVALIDARG, u"A path cannot hold a NUL character.", {}, ITools::iid);
}

HRESULT CTools::FileExists(BSTR bstrFileName, VARIANT_BOOL* pbExists) {
  if (!pbExists) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string path(vlt::bstr_view(bstrFileName));
  *pbExists = Bool(!path.empty() && !HoldsNul(path) && PathFileExistsW(path.c_str()));
  return S_OK;
}

HRESULT CTools::GetFileLastWriteTime(BSTR bstrFileName, VARIANT* pvDate) {
  if (!pvDate) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string path(vlt::bstr_view(bstrFileName));
  if (HoldsNul(path)) return NulInPath();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return E_FAIL;
  // File times count 100 ns from 1601; OLE dates count days from 1899-12-30.
  ULONGLONG ticks = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  double seconds = static_cast<double>(ticks / 10000000ULL) - 9435312000.0;  // 1601 to 1899-12-30
  VariantInit(pvDate);
  pvDate->vt = VT_DATE;
  pvDate->date = seconds / 86400.0;
  return S_OK;
}

HRESULT CTools::GetFileSize(BSTR bstrFileName, LONGLONG* pnSize) {
  if (!pnSize) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string path(vlt::bstr_view(bstrFileName));
  if (HoldsNul(path)) return NulInPath();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return E_FAIL;
  *pnSize = FileSizeOf(data);
  return S_OK;
}

HRESULT CTools::GetContentType(BSTR bstrExtName, BSTR* pbstrContentType) {
  if (!pbstrContentType) return E_POINTER;
  *pbstrContentType = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string name(vlt::bstr_view(bstrExtName));
  std::u16string ext = PathFindExtensionW(name.c_str());
  CComVariant v;
  if (!ext.empty()) ReadRegistryPathDefault(u"HKEY_CLASSES_ROOT\\" + ext + u"\\Content Type", vltbase::MissingVariant(), &v);
  return ReturnString(vltbase::VariantToString(v, u"application/octet-stream"), pbstrContentType);
}

HRESULT CTools::GetFileContent(BSTR bstrFileName, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string path(vlt::bstr_view(bstrFileName));
  if (HoldsNul(path)) return NulInPath();
  std::string bytes;
  HRESULT hr = ReadWholeFile(path, bytes);
  if (hr == kFileTooLarge) return atl::SetErrorInfoText(hr, u"The file is too large to be read whole.", {}, ITools::iid);
  if (FAILED(hr)) {
    // Another program may hold the file: read a scratch copy instead, and remove it afterwards.
    std::u16string scratch = PrivateScratchFolder();
    std::u16string copy = scratch.empty() ? std::u16string() : NewTempFile(scratch, u"fc_");
    if (copy.empty() || !CopyFileW(path.c_str(), copy.c_str(), FALSE)) {
      if (!copy.empty()) DeleteFileW(copy.c_str());
      return atl::SetErrorInfoText(E_FAIL, u"The file could not be read.", {}, ITools::iid);
    }
    hr = ReadWholeFile(copy, bytes);
    DeleteFileW(copy.c_str());
    if (FAILED(hr)) return hr;
  }
  return InitVariantFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()), pvValue);
}

// ---- members that need parts of the system this library does not hold yet

HRESULT CTools::Login(VARIANT vForceLogin, VARIANT_BOOL* pbValue) {
  if (!pbValue) return E_POINTER;
  VLT_TOOLS_GUARD();
  *pbValue = VARIANT_FALSE;
  return atl::guard([&]() -> HRESULT {
    bool force = vltbase::VariantToBool(vForceLogin, false);
    static const CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
    CComPtr<IDispatch> helper;
    HRESULT hr = CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper));
    if (FAILED(hr)) return hr;
    CComVariant missing = vltbase::MissingVariant();
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                       {CComVariant(u"tools.login"), missing, missing, missing});
    if (FAILED(hr)) return hr;
    // Whether the data manager has a data file open.
    auto opened = [&]() -> bool {
      CComVariant context = vltbase::GetPropertyByName(helper, u"ClientContext");
      if (context.vt != VT_DISPATCH || !context.pdispVal) atl::check(E_FAIL);
      CComVariant manager = vltbase::GetPropertyByName(context.pdispVal, u"DataManager");
      if (manager.vt != VT_DISPATCH || !manager.pdispVal) atl::check(E_FAIL);
      CComVariant open;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &open, manager.pdispVal, u"Opened");
      return vltbase::VariantToBool(open, false);
    };
    bool result = true;
    if (force || !opened()) {
      CComVariant dialogResult;
      hr = ShowHTMLDialog(CComVariant(u"vlt://{system}/login.htm?close=true"), missing, missing, missing, &dialogResult);
      if (FAILED(hr)) return hr;
      result = opened();
    }
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
    *pbValue = Bool(result);
    return S_OK;
  });
}

// ---- language values: the language object answers one text per name

HRESULT CTools::GetLanguageValues(IDispatch* pAgentOrLanguage, BSTR bstrNames, VARIANT vGuid, VARIANT vRaw,
                                  IDispatch** ppList) {
  if (!ppList) return E_POINTER;
  *ppList = nullptr;
  if (!pAgentOrLanguage) return E_INVALIDARG;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> language(pAgentOrLanguage);
    // The agent hands out its language object; anything else is the language object itself.
    static const GUID kAgent = "37411C9D-95C0-460A-95FC-C4839A83EDDD"_guid;
    CComPtr<IUnknown> agent;
    if (SUCCEEDED(pAgentOrLanguage->QueryInterface(kAgent, reinterpret_cast<void**>(&agent))) && agent) {
      CComVariant lang = vltbase::GetPropertyByName(pAgentOrLanguage, u"Language");
      if (lang.vt != VT_DISPATCH || !lang.pdispVal) return E_FAIL;
      language = lang.pdispVal;
    }
    CComVariant guid(vGuid);
    if (vGuid.vt == VT_BSTR && vlt::iequals(vlt::bstr_view(vGuid.bstrVal), u"{theme}"))
      guid = CComVariant(u"{00000000-0000-0000-0000-000000000001}");
    CComVariant names(vlt::bstr_view(bstrNames));
    CComVariant result;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &result, language, u"GetValues",
                                               {names, guid, vltbase::MissingVariant(), vRaw});
    if (FAILED(hr)) return hr;
    if ((result.vt != VT_DISPATCH && result.vt != VT_UNKNOWN) || !result.punkVal) return E_FAIL;
    return result.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(ppList));
  });
}

}  // namespace vlt::core::host

VLT_OBJECT_ENTRY_AUTO(Tools, vlt::core::host::CTools)
