// The shell tools object of page script (VeltraneGeneral2.VLTTools): readers that turn the plug-in
// configuration into what the shell shows (texts, nodes, lists), and the shell's actions (plug-in
// calls, windows, popups, navigation, alerts, mail). A page creates it on the first read of its
// VLTTools property and hands itself to Initialize; every member works through the object
// package made there.
//
// The class frame (construction, Initialize and Dispose, the host-process checks, the plug-in walk
// and the session-cached lists) is in tools.cpp; each group of members has a source of its own:
// tools_texts.cpp, tools_lists.cpp, tools_detail.cpp (readers), tools_calls.cpp,
// tools_windows.cpp, tools_items.cpp, tools_alerts.cpp, tools_mail.cpp (actions), and
// webpartcatalog.cpp (the web-part catalog of a plug-in context).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "VeltraneCore.h"
#include "VeltraneGeneral2.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "msxml/com.h"

namespace services {

// The list-builder callback of the plug-in walk, called once per enabled plug-in with the two caller
// values, the plug-in's GUID, its configuration node, the walker's object package (a plug-in
// context for EachPluginOfContext) and the translate flag. True stops the walk at this plug-in.
// Failures are raised as atl::com_error and end the walk with their HRESULT.
using PluginWalkCallback = bool (*)(const VARIANT& param1, const VARIANT& param2, const std::u16string& guid,
                                    IXMLDOMNode* plugin, IDispatch* package, bool translate);

// Whether this process is a given program: computed once, then kept.
struct HostProcessCheck {
  explicit HostProcessCheck(const char16_t* exe) : exeName(exe) {}
  bool computed = false;
  bool result = false;
  std::u16string exeName;
  // The program's file name equals exeName, with or without its ".exe", ignoring letter case (or
  // the path holds exeName itself).
  static bool Matches(std::u16string_view programPath, std::u16string_view exeName);
};

// The session-value keys of the ten shared lists.
namespace session_keys {
inline constexpr char16_t kPluginsForToolbar[] = u"{C89CE414-CA7D-4f3f-972D-1B53A01AC03B}";
inline constexpr char16_t kEntities[] = u"{AB722898-B025-421a-AC37-4DD27AD733E2}";
inline constexpr char16_t kMenuItems[] = u"{54328A11-9DF7-4ae3-AACF-E8DDD8C94D8D}";
inline constexpr char16_t kNewItems[] = u"{9A231B33-EEC6-4d2e-B27B-DFACF16F701D}";
inline constexpr char16_t kBandItems[] = u"{7184D83A-13A1-40ce-AB9A-64D25842179A}";
inline constexpr char16_t kWebParts[] = u"{E3DF4719-44A4-403a-86A2-48643C709731}";
inline constexpr char16_t kOptions[] = u"{5AFB70BB-6F73-43a0-AFDF-3C14E5E9202D}";
inline constexpr char16_t kToolbars[] = u"{C26D5836-D6F0-4b53-BE14-82D94BE60B0D}";
inline constexpr char16_t kHelps[] = u"{9D3B5EA7-52CA-465e-BF96-92C2DD1C917D}";
inline constexpr char16_t kAlerts[] = u"{4B9110F5-49D2-4de3-8C0E-08D1BBF5BA90}";
}  // namespace session_keys

inline constexpr char16_t kSystemPluginGuid[] = u"{00000000-0000-0000-0001-000000000000}";
inline constexpr CLSID kCoreEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
inline constexpr CLSID kCoreObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
inline constexpr CLSID kCoreAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;
inline constexpr CLSID kCoreObjectEx = "647F46A3-35F4-41A6-968D-7150ECD35740"_guid;

class CVLTTools final : public atl::Object<CVLTTools, atl::IDispatchImpl<IVLTTools>, IVLTTools_helper,
                                           atl::IProvideClassInfo2Impl<coclass_VLTTools>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease();
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  // Dispatch ids 64 and 65 take any number of arguments and are served here; every other id goes
  // through the type information.
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;

  // ---- frame (tools.cpp)
  HRESULT Initialize(IDispatch* pPage) override;
  HRESULT Dispose() override;
  HRESULT Each(LONGLONG pCallback, VARIANT vParam1, VARIANT vParam2, VARIANT_BOOL bCheckIfError,
               VARIANT_BOOL bTranlate, IDispatch** ppPluginNode) override;

  // ---- texts, nodes and capabilities (tools_texts.cpp)
  HRESULT GetPluginText(BSTR bstrPluginGuid, BSTR* pbstrText) override;
  HRESULT GetPluginEntityText(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR* pbstrText) override;
  HRESULT GetPluginEntityBandGuid(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR* pbstrGuid) override;
  HRESULT GetPluginXMLNode(BSTR bstrPluginGuid, IDispatch** ppNode) override;
  HRESULT GetPluginEntitySearchXMLNode(BSTR bstrPluginGuid, LONG nEntityIndex, IDispatch** ppNode) override;
  HRESULT GetPluginEntityUseCode(BSTR bstrPluginGuid, LONG nEntityIndex, VARIANT_BOOL* pbValue) override;

  // ---- lists (tools_lists.cpp)
  HRESULT GetPluginsForToolbar(IDispatch** ppEntityset) override;
  HRESULT GetEntities(IDispatch** ppEntityset) override;
  HRESULT GetLanguageItems(IDispatch** ppEntityset) override;
  HRESULT GetThemeItems(IDispatch** ppEntityset) override;
  HRESULT GetMenuItems(IDispatch** ppEntityset) override;
  HRESULT GetPluginMenuItems(BSTR bstrPluginGuid, IDispatch** ppEntityset) override;
  HRESULT GetBandItems(IDispatch** ppEntityset) override;
  HRESULT GetNewItems(IDispatch** ppEntityset) override;
  HRESULT GetPluginNewItems(BSTR bstrPluginGuid, IDispatch** ppEntityset) override;
  HRESULT GetWebParts(IDispatch** ppEntityset) override;
  HRESULT GetOptions(IDispatch** ppEntityset) override;
  HRESULT GetPluginOptions(BSTR bstrPluginGuid, IDispatch** ppEntityset) override;
  HRESULT GetToolbars(IDispatch** ppEntityset) override;
  HRESULT GetHelps(IDispatch** ppEntityset) override;
  HRESULT GetAlerts(IDispatch** ppEntityset) override;

  // ---- detail-frame URL (tools_detail.cpp)
  HRESULT ParseDetailFrameUrl(VARIANT vParams, BSTR* pbstrUrl) override;

  // ---- plug-in calls, service windows and host identity (tools_calls.cpp)
  HRESULT Call_A(VARIANT vCallback, BSTR bstrThreadGuid, BSTR bstrMethodName, SAFEARRAY* vArgs,
                 LONG* pnCookie) override;
  HRESULT Call_A2(VARIANT vThreadFlag, VARIANT vCallback, BSTR bstrThreadGuid, BSTR bstrMethodName,
                  SAFEARRAY* vArgs, LONG* pnCookie) override;
  HRESULT WindowService_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                   VARIANT* pvResult) override;
  HRESULT WindowService_OpenWindow(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams,
                                   VARIANT* pvResult) override;
  HRESULT Local_OpenDialog(BSTR bstrURL, VARIANT vTitle, VARIANT vArgIn, VARIANT vParams, VARIANT* pvResult) override;
  HRESULT get_InVeltraneAgent(VARIANT_BOOL* pbValue) override;
  HRESULT get_InVeltrane(VARIANT_BOOL* pbValue) override;
  HRESULT GetClientId(BSTR* pbstrId) override;

  // ---- popups, start page, bands and tray (tools_windows.cpp)
  HRESULT ShowBand(VARIANT vBandGuid, VARIANT vTarget) override;
  HRESULT ShowStartPage(VARIANT vTarget) override;
  HRESULT ShowPopupWindow(VARIANT vPopupType, VARIANT vParams) override;
  HRESULT HidePopupWindow(VARIANT vForceHide) override;
  HRESULT LockPopupWindow() override;
  HRESULT UnlockPopupWindow(VARIANT vForceShow) override;
  HRESULT CombineURLByBandGuid(VARIANT vBandGuid, BSTR* pbstrUrl) override;
  HRESULT PublishTrayMessage(VARIANT vEntityParams) override;

  // ---- item navigation, pickers and item icons (tools_items.cpp)
  HRESULT SelectCatalog(IDispatch* pProperties, VARIANT* pvResult) override;
  HRESULT SelectItem(IDispatch* pProperties, VARIANT* pvResult) override;
  HRESULT ShowHTMLEditorDialog(VARIANT vContent, VARIANT* pvResult) override;
  HRESULT GetItemEntityInfo(BSTR bstrItemId, VARIANT vPluginGuid, VARIANT vEntityIndex, IDispatch** ppEntity) override;
  HRESULT GotoItem(BSTR bstrViewType, BSTR bstrItemId, VARIANT vbTabNew, VARIANT vbTabNewActive, VARIANT vTabName,
                   VARIANT vTarget, VARIANT vWebBrowser) override;
  HRESULT GetItemIcon(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR bstrItemId, VARIANT vItemIcon,
                      BSTR* pbstrIcon) override;

  // ---- alert switches (tools_alerts.cpp)
  HRESULT get_AlertEnabled(BSTR bstrAlertGuid, VARIANT* pvValue) override;
  HRESULT put_AlertEnabled(BSTR bstrAlertGuid, VARIANT vValue) override;

  // ---- export by mail and sending mail (tools_mail.cpp)
  HRESULT ExportAndEmail(IDispatch* pProperties) override;
  HRESULT MAPISendMail(VARIANT vHwnd, VARIANT vSubject, VARIANT vNoteText, VARIANT vRecips, VARIANT vFiles) override;

  // ---- shared by the members (tools.cpp); each raises atl::com_error on failure
  // The object package; E_POINTER while there is none.
  // Counted: a call into the package may wait, and the page's Dispose release it meanwhile.
  CComPtr<IDispatch> Package();
  // A member of the package read by name (an object, else E_POINTER).
  CComPtr<IDispatch> PackageMember(const char16_t* name);
  // The package's configuration node.
  CComPtr<IXMLDOMNode> ConfigNode();
  // The walk over the enabled plug-ins; the node at which the callback stopped it, or null.
  CComPtr<IXMLDOMNode> WalkPlugins(PluginWalkCallback callback, const VARIANT& param1, const VARIANT& param2,
                                   bool checkIfError, bool translate);
  // A list kept in the system plug-in's session values under key, built by the walk with builder
  // when it is not there (or no longer matches the configuration and data state it was built in).
  CComPtr<IDispatch> GetSessionList(const char16_t* key, PluginWalkCallback builder);
  // The same with the list's own steps: build gives a new list, positioned as it likes.
  CComPtr<IDispatch> SessionList(const char16_t* key, const std::function<CComPtr<IEntityset>()>& build);
  // The system plug-in's proxy (its session values).
  CComPtr<IDispatch> SystemPlugin();
  // A digest of the package's configuration node: what a stored list was built from.
  const std::u16string& ConfigStamp();
  // The plug-in's translated configuration node, cached per GUID (E_POINTER for an unknown GUID).
  CComPtr<IXMLDOMNode> LookupPluginNode(const std::u16string& guid);
  // The declaration of an alert in any plug-in (E_INVALIDARG when none declares it).
  void GetAlertDefinition(const std::u16string& alertGuid, bool& useData, CComVariant& defaultValue);
  bool IsHostProcess(HostProcessCheck& check);

  // ---- helpers of the actions half, defined beside their members
  // Call_A / Call_A2 through the asynchronous method class; params as Invoke received them.
  HRESULT CallPluginAsync(DISPPARAMS* params, VARIANT* result, bool threadFlagLeads);

  // The members' state.
  CComPtr<IDispatch> m_spPackage;
  std::unordered_map<std::u16string, CComPtr<IDispatch>> m_mapEntityClass;
  std::unordered_map<std::u16string, CComPtr<IXMLDOMNode>> m_mapPluginNode;
  std::unordered_map<std::u16string, bool> m_mapUseCode;
  HostProcessCheck m_checkAgent{u"VeltraneAgent.exe"};
  HostProcessCheck m_checkShell{u"Veltrane.exe"};
  HostProcessCheck m_checkSidebar{u"sidebar.exe"};
  std::u16string m_configStamp;  // of the current package; empty until computed
};

// The web-part catalog of all enabled plug-ins for code that holds a plug-in context rather than a
// page (webpartcatalog.cpp): a new entity set of group records on every call.
CComPtr<IDispatch> BuildWebPartGroups(IDispatch* pluginContext);
// The plug-in walk over a plug-in context's configuration; the builder's fifth argument is the
// plug-in context.
CComPtr<IXMLDOMNode> EachPluginOfContext(PluginWalkCallback builder, const VARIANT& param1, const VARIANT& param2,
                                         IDispatch* pluginContext, bool checkIfError, bool translate);

}  // namespace services
