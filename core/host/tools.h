// Tools: the core library's utility object for page script and native callers. A Tools object
// serves either the page it belongs to (restricted unless that page says it is trusted) or a
// trusted host program that marked it so; one that has neither is treated as restricted, and
// the members that reach files, the registry, the shell, dialogs, the clipboard, mail, processes
// and cookies refuse it with E_ACCESSDENIED.
#pragma once

#include <string>
#include <string_view>

#include "host_util.h"

namespace vlt::core::host {

class CTools : public atl::Object<CTools, atl::IDispatchImpl<ITools>, ITools_Translate, IToolsHost, ISupportErrorInfo,
                                  IProvideClassInfo> {
 public:
  HRESULT NewGuid(BSTR* pbstrGuid) override;
  HRESULT EmptyGuid(BSTR* result) override;
  HRESULT GetModuleHandle2(BSTR bstrModuleName, LONGLONG* pnHandle) override;
  HRESULT GetModuleFileName2(LONGLONG nModuleHandle, BSTR* pbFileName) override;
  HRESULT GetModulePathName2(LONGLONG nModuleHandle, BSTR* pbPathName) override;
  HRESULT GetCurrentThreadId2(LONG* pnValue) override;
  HRESULT GetAppDataFolder(BSTR bstrSubFolder, VARIANT vbFolder, BSTR* pbstrPath) override;
  HRESULT FileExists(BSTR bstrFileName, VARIANT_BOOL* pbExists) override;
  HRESULT GetFileLastWriteTime(BSTR bstrFileName, VARIANT* pvDate) override;
  HRESULT GetFileSize(BSTR bstrFileName, LONGLONG* pnSize) override;
  HRESULT OpenFolderAndSelectFile(BSTR bstrFileName) override;
  HRESULT NewMDBFile(BSTR bstrFileName, VARIANT_BOOL* pbResult) override;
  HRESULT ParseDatetime(VARIANT vDateTime, VARIANT vDefault, VARIANT* pvVal) override;
  HRESULT IsObjectValid(VARIANT vObject, VARIANT_BOOL* pbValid) override;
  HRESULT NodeFromXML(BSTR bstrXML, VARIANT vWindow, IDispatch** ppDisp) override;
  HRESULT GetLanguageValues(IDispatch* pAgentOrLanguage, BSTR bstrNames, VARIANT vGuid, VARIANT vRaw, IDispatch** ppList) override;
  HRESULT CheckEventOfMouseOver(IDispatch* pElement, IDispatch* pEvent, VARIANT_BOOL* pbValue) override;
  HRESULT CheckEventOfMouseOut(IDispatch* pElement, IDispatch* pEvent, VARIANT_BOOL* pbValue) override;
  HRESULT IsCatalogNameValid(BSTR bstrCatalogName, VARIANT_BOOL* pbValid) override;
  HRESULT get_VeltraneRootPath(BSTR* pbstrValue) override;
  HRESULT TranslateString(IDispatch* pAgentOrLanguage, BSTR bstrString, VARIANT vGuid, VARIANT vRaw, BSTR* pbstrValue) override;
  HRESULT GetOpenFilename(VARIANT vFilter, VARIANT vFilterIndex, VARIANT vTitle, VARIANT vbMultiSelect, VARIANT vOwnerWindow, VARIANT* pvValue) override;
  HRESULT GetSaveFilename(VARIANT vInitialFilename, VARIANT vFilter, VARIANT vFilterIndex, VARIANT vTitle, VARIANT vOwnerWindow, BSTR* pValue) override;
  HRESULT BrowseForFolder(VARIANT vTitle, VARIANT vOwnerWindow, BSTR* pbstrValue) override;
  HRESULT PasteHTML(VARIANT vSafe, VARIANT vAbsolute, IDispatch** ppEntity) override;
  HRESULT Login(VARIANT vForceLogin, VARIANT_BOOL* pbValue) override;
  HRESULT GetFlagImageUrl(VARIANT vFlag, BSTR* pbstrValue) override;
  HRESULT ParseQueryString(BSTR bstrQueryString, VARIANT vForceTrimPrix, IDispatch** ppEntity) override;
  HRESULT AppendQueryStringValue(BSTR bstrUrl, BSTR bstrName, BSTR bstrValue, BSTR* result) override;
  HRESULT ConfirmFullUrl(BSTR bstrUrl, BSTR bstrPluginGuid, BSTR* result) override;
  HRESULT ConfirmFullUrlAndAppendQueryStringValue(BSTR bstrUrl, BSTR bstrPluginGuid, BSTR bstrName, BSTR bstrValue, BSTR* result) override;
  HRESULT LocalTimeToUTC(VARIANT vLocalTime, VARIANT* pvUTCTime) override;
  HRESULT UTCToLocalTime(VARIANT vUTCTime, VARIANT* pvLocalTime) override;
  HRESULT ShowHTMLDialog(VARIANT vUrl, VARIANT vArgIn, VARIANT vOptions, VARIANT vHWND, VARIANT* pvResult) override;
  HRESULT ShowModelessHTMLDialog(VARIANT vUrl, VARIANT vArgIn, VARIANT vOptions, VARIANT vHWND, IDispatch** ppWindow) override;
  HRESULT OpenPageDialog(const char16_t* member, const VARIANT& vUrl, const VARIANT& vArgIn, const VARIANT& vOptions,
                         const VARIANT& vOwner, VARIANT* result);
  HRESULT GetContentType(BSTR bstrExtName, BSTR* pbstrContentType) override;
  HRESULT GetFileContent(BSTR bstrFileName, VARIANT* pvValue) override;
  HRESULT OpenUrl(VARIANT vUrl, VARIANT vbTabNew, VARIANT vbTabNewActive, VARIANT vTabName, VARIANT vTarget, VARIANT vWebBrowser) override;
  HRESULT Shellexecute(VARIANT vHWND, VARIANT vOperation, VARIANT vFile, VARIANT vParameters, VARIANT vDirectory, VARIANT vShowCmd) override;
  HRESULT MAPISendMail(VARIANT vHWND, VARIANT vSubject, VARIANT vNoteText, VARIANT vRecips, VARIANT vFiles) override;
  HRESULT CreateMD5(VARIANT vVariant, BSTR* result) override;
  HRESULT KillProcess(VARIANT vProcessName, VARIANT_BOOL* result) override;
  HRESULT AdjustNullOfVariant(VARIANT vValue, VARIANT* pvValue) override;
  HRESULT get_NULLObject(VARIANT* pvValue) override;
  HRESULT IsGuidValid(VARIANT vGuid, VARIANT_BOOL* pbValid) override;
  HRESULT GetCookie(BSTR bstrUrl, VARIANT vName, BSTR* result) override;
  HRESULT SetCookie(BSTR bstrUrl, VARIANT vName, VARIANT vValue) override;
  HRESULT CompareVersion(BSTR bstrOne, BSTR bstrTwo, LONG* pnValue) override;
  HRESULT GetUnixTime(VARIANT vLocalTime, LONG* pnValue) override;
  HRESULT ParseUnixTime(LONG nSeconds, VARIANT* pvValue) override;
  HRESULT EscapeUrl(BSTR bstrUrl, VARIANT vCodePage, BSTR* result) override;
  HRESULT UnescapeUrl(BSTR bstrUrl, VARIANT vCodePage, BSTR* result) override;
  HRESULT CombineFormData(VARIANT vBoundary, VARIANT vEntityNormals, VARIANT vEntityFiles, VARIANT vCodePage, IUnknown** ppStreamUnk) override;
  HRESULT Sleep(LONG dwMilliseconds) override;
  HRESULT _TranslateToHGLOBAL(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, LONG nType, BOOL bRaw,
                              HANDLE* pHGlobal, ULONG* pdwSize) override;
  HRESULT _TranslateToStream(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, LONG nType, BOOL bRaw,
                             IStream** ppStream, ULONG* pdwSize) override;
  HRESULT _TranslateToBSTR(IDispatch* pAgentOrLanguageDisp, LPCWSTR szGuid, LPCWSTR szSource, BOOL bRaw, BSTR* pbstrValue,
                           ULONG* pdwSize) override;
  HRESULT SetPage(IDispatch* pPage) override;
  HRESULT SetTrustedHost(VARIANT_BOOL trusted) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ITools::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Tools, out); }

  // E_ACCESSDENIED (with a description) unless this Tools serves a trusted page or host.
  HRESULT CheckNotRestricted();
  bool Restricted() { return CheckNotRestricted() != S_OK; }
  // Parses XML into a DOM document (no external entities) and gives its root element; S_FALSE
  // and no node for empty text.
  HRESULT NodeFromXMLCore(std::u16string_view xml, const VARIANT& window, IDispatch** node);
  // The filled template as UTF-16 text.
  HRESULT TranslateText(IDispatch* language, LPCWSTR guid, LPCWSTR source, BOOL raw, std::u16string& out);

 private:
  HRESULT NulInPath();  // E_INVALIDARG with its description
  // OpenUrl's steps (tools_open.cpp).
  CComPtr<IDispatch> PageBrowser();
  CComPtr<IDispatch> PageDocument();
  CComPtr<IDispatch> BrowserForOpenUrl(const VARIANT& given);
  HRESULT OpenLocalFile(const std::u16string& path);
  HRESULT OpenFallback(const std::u16string& url, bool tabNew, const std::u16string& tabName);
  bool InBrowserProgram();

  IDispatch* page_ = nullptr;  // not counted: the page owns its Tools and clears this on dispose
  bool trustedHost_ = false;
  bool hostChecked_ = false;
  bool hostIsBrowserProcess_ = false;
};

}  // namespace vlt::core::host

// The restricted-page guard at the top of a guarded member.
#define VLT_TOOLS_GUARD()                     \
  do {                                        \
    HRESULT guard_hr_ = CheckNotRestricted(); \
    if (guard_hr_ != S_OK) return guard_hr_;  \
  } while (0)
